// The names this page and the installer shell share: the commands the page calls with their
// argument keys, the events the shell sends with their payloads, and the phase names. The shell
// spells them once more in src/core/page_contract.hpp; tests/fixtures/page-contract.json holds
// both sides to the same list.

export const Command = {
  // One line into the installer's log.
  LOG: 'log',
  // The page has started; replies a JSON text {"env":{"traceURL":"…"}}.
  INIT: 'init',
  // Sends the tracer window to a tracking address.
  POST_STATE_TO_TRACER: 'post_state_to_tracer',
  // The product's extra record (a JSON text) beside the installation.
  WRITE_EXTRA_APP_INFO: 'write_extra_app_info',
  // Closes the window; the program ends a moment later.
  QUIT_APP: 'quit_app',
  // One installation of the product the configuration names.
  INSTALL: 'install',
} as const;
export type CommandName = (typeof Command)[keyof typeof Command];

// Each command's argument keys; every one is required and a text.
export const COMMAND_ARGS = {
  [Command.LOG]: ['message'],
  [Command.INIT]: [],
  [Command.POST_STATE_TO_TRACER]: ['url'],
  [Command.WRITE_EXTRA_APP_INFO]: ['name', 'info'],
  [Command.QUIT_APP]: [],
  [Command.INSTALL]: ['name', 'appId', 'feedUrl', 'business', 'product', 'brand'],
} as const satisfies Record<CommandName, readonly string[]>;
export type CommandArgs<C extends CommandName> = Record<(typeof COMMAND_ARGS)[C][number], string>;

// Where the tracking override lies in init's reply.
export const INIT_REPLY_TRACE_URL = ['env', 'traceURL'] as const;

export const ShellEvent = {
  // A phase began or its progress moved.
  INSTALL_STATE_CHANGED: 'install_state_changed',
  // The run ended; sent once per install.
  INSTALL_FINISHED: 'install_finished',
} as const;
export type EventName = (typeof ShellEvent)[keyof typeof ShellEvent];

// The phases of a run, in the order it goes through them.
export const Phase = {
  PARSING: 'Parsing',
  DOWNLOADING: 'Downloading',
  INSTALLING: 'Installing',
} as const;
export type PhaseName = (typeof Phase)[keyof typeof Phase];

export interface InstallStatePayload {
  state: PhaseName;
  role: string | null; // the component being placed
  progress: number | null; // percent
  total_bytes: number | null; // bytes to download
  // While every download waits on a busy server: whole seconds until the next try.
  retry_in: number | null;
}

// Why a run failed, as install_finished names it.
export const CAUSES = [
  'offline',
  'proxy',
  'captive-portal',
  'server-busy',
  'not-found',
  'tls',
  'clock',
  'corrupted',
  'disk-full',
  'permission',
  'damaged-archive',
  'signature',
  'other',
] as const;
export type CauseCode = (typeof CAUSES)[number];

export interface InstallCause {
  code: CauseCode;
  // For disk-full, when known: the whole bytes the disk needs in addition; else null.
  missing_bytes: number | null;
}

// The cause's fields, in the order the shell writes them.
export const CAUSE_FIELDS = ['code', 'missing_bytes'] as const satisfies ReadonlyArray<
  keyof InstallCause
>;

export interface InstallResult {
  error: boolean;
  message: string | null; // what the error view shows
  cause: InstallCause | null; // why it failed; null on success
}

export interface EventPayloads {
  [ShellEvent.INSTALL_STATE_CHANGED]: InstallStatePayload;
  [ShellEvent.INSTALL_FINISHED]: InstallResult;
}

// Each event's payload fields, in the order the shell writes them.
export const EVENT_FIELDS = {
  [ShellEvent.INSTALL_STATE_CHANGED]: ['state', 'role', 'progress', 'total_bytes', 'retry_in'],
  [ShellEvent.INSTALL_FINISHED]: ['error', 'message', 'cause'],
} as const satisfies { [E in EventName]: ReadonlyArray<keyof EventPayloads[E]> };

export interface CloseRequestedEvent {
  preventDefault(): void;
  isPreventDefault(): boolean;
}

// The shell's page bridge, /bridge.js.
export interface Bridge {
  invoke<C extends CommandName, T = unknown>(cmd: C, args?: CommandArgs<C>): Promise<T>;
  listen<E extends EventName>(
    event: E,
    handler: (event: { event: string; payload: EventPayloads[E] }) => void,
  ): Promise<() => void>;
  setInnerSize(width: number, height: number): Promise<unknown>;
  onCloseRequested(handler: (event: CloseRequestedEvent) => unknown): Promise<() => void>;
}
