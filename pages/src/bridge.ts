// The installer shell's page bridge. The shell serves it itself as /bridge.js (it is no part
// of this build), so its interface is written down here.
// @ts-expect-error The module exists only at run time.
import * as shell from '/bridge.js';

export interface CloseRequestedEvent {
  preventDefault(): void;
  isPreventDefault(): boolean;
}

export interface ShellBridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (event: { event: string; payload: T }) => void): Promise<() => void>;
  setInnerSize(width: number, height: number): Promise<unknown>;
  onCloseRequested(handler: (event: CloseRequestedEvent) => unknown): Promise<() => void>;
}

export const bridge: ShellBridge = shell;
