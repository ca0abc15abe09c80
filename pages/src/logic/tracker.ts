import type { TraceUrls } from '../config/appInfo';
import { Phase } from '../contract';

export const State = {
  PARSE: Phase.PARSING,
  DOWNLOAD: Phase.DOWNLOADING,
  INSTALL: Phase.INSTALLING,
  ERROR: 'error',
  SUCCESS: 'success',
  NONE: 'none',
} as const;
export type StateName = (typeof State)[keyof typeof State];

const TRACE_ENTRY: Partial<Record<StateName, keyof TraceUrls>> = {
  [State.DOWNLOAD]: 'download',
  [State.INSTALL]: 'install',
  [State.SUCCESS]: 'success',
  [State.ERROR]: 'error',
};

export interface TrackerOptions {
  trace: TraceUrls | undefined;
  post: (url: string) => Promise<unknown>;
  now?: () => number;
  console?: Pick<Console, 'error'>;
}

export interface Tracker {
  setTraceURL(url: string): void;
  post(state: StateName): void;
  readonly last: StateName;
}

// Sends the tracer window to the tracking page of each new phase, once per change.
export function createTracker(options: TrackerOptions): Tracker {
  const now = options.now ?? Date.now;
  const log = options.console ?? console;
  let last: StateName = State.NONE;
  let traceURL = '';
  return {
    setTraceURL(url) {
      traceURL = url;
    },
    post(state) {
      try {
        if (state === last) return;
        last = state;
        const entry = TRACE_ENTRY[state];
        const base = traceURL || (entry ? options.trace?.[entry] : undefined);
        if (!base) return;
        options
          .post(`${base}?state=${state}&nocache=${now()}`)
          .catch((error) => log.error('post_state_to_tracer error:', error));
      } catch (error) {
        log.error('can not postStateToTracker', error);
      }
    },
    get last() {
      return last;
    },
  };
}
