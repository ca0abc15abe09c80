/// <reference types="vite/client" />

declare module '*.vue' {
  import type { DefineComponent } from 'vue';
  const component: DefineComponent<object, object, unknown>;
  export default component;
}

// The installer shell's page bridge, served by the shell itself (see src/shell/bridge.js).
declare module '/bridge.js' {
  export interface Event<T> {
    event: string;
    payload: T;
  }
  export interface CloseRequestedEvent {
    preventDefault(): void;
    isPreventDefault(): boolean;
  }
  export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  export function listen<T>(event: string, handler: (event: Event<T>) => void): Promise<() => void>;
  export function setInnerSize(width: number, height: number): Promise<unknown>;
  export function onCloseRequested(
    handler: (event: CloseRequestedEvent) => void | Promise<void>,
  ): Promise<() => void>;
}
