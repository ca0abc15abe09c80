// The page's run of one installation: start, install, phase changes and the result. Plain
// TypeScript over a state object the view renders, so it runs without a page too.
import type { AppInfo } from '../config/appInfo';
import { configText, configValue, installArguments } from '../config/lookup';
import {
  Command,
  ShellEvent,
  INIT_REPLY_TRACE_URL,
  type Bridge,
  type InstallCause,
  type InstallResult,
  type InstallStatePayload,
} from '../contract';
import { rateLimit, type RateLimited } from './rateLimiter';
import { busyLine, createBusyCountdown } from './busyLine';
import { readCause } from './causeLine';
import { createSpeedMeter } from './speed';
import { State, type Tracker } from './tracker';

export type View = 'getInfo' | 'download' | 'install' | 'error' | 'success';

// Where the backend's role name lies in the status line, as offsets into the text.
export interface RoleSpan {
  start: number;
  end: number;
}

export interface PageState {
  progressType: View;
  progress: number | null;
  installInfo: string;
  // Where the backend's role name lies in installInfo: the view isolates its writing direction
  // from that of the sentence around it.
  roleSpan: RoleSpan | null;
  downloadSpeed: string;
  // Seconds until the next try while every download waits on a busy server: the status line
  // says so instead of showing a speed that stands still.
  retryIn: number | null;
  msg: string;
  // Why the run failed, when the backend said so in terms this page knows.
  cause: InstallCause | null;
}

// What a run needs of the shell's bridge.
export type InstallerBridge = Pick<Bridge, 'invoke' | 'listen'>;

export interface InstallerOptions {
  bridge: InstallerBridge;
  state: PageState;
  appInfo: AppInfo;
  tracker: Tracker;
  t: (key: string) => string;
  nextTick: () => Promise<void>;
  console?: Pick<Console, 'log' | 'error'>;
}

export const STATE_PERIOD_MS = 150;
export const QUIT_DELAY_MS = 300;

export function initialState(): PageState {
  return {
    progressType: 'getInfo',
    progress: 0,
    installInfo: '',
    roleSpan: null,
    downloadSpeed: '',
    retryIn: null,
    msg: '',
    cause: null,
  };
}

export function quitApp(bridge: InstallerBridge, log: Pick<Console, 'log' | 'error'> = console) {
  return bridge
    .invoke(Command.QUIT_APP)
    .then(() => log.log('quit_app success'))
    .catch((error) => log.error('quit_app error:', error));
}

// The tracking override in init's reply, a JSON text {"env":{"traceURL":"…"}}.
function traceUrlOf(reply: unknown, log: Pick<Console, 'error'>): string {
  try {
    const parsed = typeof reply === 'string' ? JSON.parse(reply) : reply;
    const [env, traceURL] = INIT_REPLY_TRACE_URL;
    const url = parsed?.[env]?.[traceURL];
    return typeof url === 'string' ? url : '';
  } catch (error) {
    // The override is optional: without it the configured tracking pages serve.
    log.error('init reply is no JSON:', error);
    return '';
  }
}

const number = (value: unknown): number | null =>
  typeof value === 'number' && Number.isFinite(value) ? value : null;

interface Run {
  limiter: RateLimited<InstallStatePayload>;
  finished: boolean;
}

export function createInstaller(options: InstallerOptions) {
  const { bridge, state, appInfo, tracker, t } = options;
  const log = options.console ?? console;
  const meter = createSpeedMeter((text) => (state.downloadSpeed = text));
  const countdown = createBusyCountdown((seconds) => {
    state.retryIn = seconds;
    state.installInfo = busyLine(t, seconds);
  });
  const endWait = () => {
    countdown.stop();
    state.retryIn = null;
  };
  let current: Run | undefined;
  let waitingFrom: number | null = null; // the seconds the current wait was first told with
  let unlisteners: Array<() => void> = [];

  function onState(run: Run, payload: InstallStatePayload) {
    if (run !== current || run.finished || !payload) return;
    const progress = number(payload.progress);
    switch (payload.state) {
      case State.PARSE:
        tracker.post(State.PARSE);
        break;
      case State.DOWNLOAD:
        state.progress = progress;
        state.progressType = 'download';
        state.roleSpan = null;
        meter.setDownloaded((number(payload.total_bytes) ?? 0) * ((progress ?? 0) / 100));
        tracker.post(State.DOWNLOAD);
        {
          const retryIn = number(payload.retry_in);
          if (retryIn !== null) {
            // A new wait restarts the count; later events of the same wait carry it again.
            if (state.retryIn === null || retryIn !== waitingFrom) countdown.start(retryIn);
            waitingFrom = retryIn;
            break;
          }
        }
        endWait();
        waitingFrom = null;
        state.installInfo = `${t('Downloading')}...`;
        break;
      case State.INSTALL: {
        state.progressType = 'install';
        state.progress = progress;
        const lead = payload.role ? `${t('Installing')} ` : t('Installing');
        const role = payload.role ?? '';
        state.installInfo = `${lead}${role}, ${t('please be patient...')}`;
        state.roleSpan = role ? { start: lead.length, end: lead.length + role.length } : null;
        tracker.post(State.INSTALL);
        meter.stop();
        endWait();
        break;
      }
    }
  }

  async function onFinish(run: Run, result: InstallResult) {
    if (run !== current || run.finished) return;
    run.finished = true;
    run.limiter.stop();
    meter.stop();
    endWait();
    // After any view update already on its way.
    await options.nextTick();
    if (result?.error) {
      state.progressType = 'error';
      state.msg = typeof result.message === 'string' ? result.message : '';
      state.cause = readCause(result.cause);
      tracker.post(State.ERROR);
      return;
    }
    state.progressType = 'success';
    tracker.post(State.SUCCESS);
    const extraInfo = configValue(appInfo, 'extraInfo');
    if (extraInfo !== undefined && extraInfo !== null && extraInfo !== '') {
      try {
        await bridge.invoke(Command.WRITE_EXTRA_APP_INFO, {
          name: configText(appInfo, 'name'),
          info: JSON.stringify(extraInfo),
        });
      } catch (error) {
        // Stay on the result; the user can still close the window.
        log.error('write_extra_app_info error:', error);
        return;
      }
    }
    setTimeout(() => quitApp(bridge, log), QUIT_DELAY_MS);
  }

  function install(run: Run) {
    bridge.invoke(Command.INSTALL, installArguments(appInfo)).catch((error) => {
      log.error('install error', error);
      if (run !== current || run.finished) return;
      meter.stop();
      state.progressType = 'error';
    });
    meter.start();
  }

  async function start() {
    current?.limiter.stop();
    const run: Run = { limiter: rateLimit((p) => onState(run, p), STATE_PERIOD_MS), finished: false };
    current = run;
    meter.stop();
    state.progressType = 'getInfo';
    state.msg = '';
    state.cause = null;

    log.log('frontend init');
    bridge.invoke(Command.LOG, { message: 'frontend init' }).catch((error) => log.error(error));

    // One handler of each event: those of an earlier start go first.
    for (const unlisten of unlisteners.splice(0)) unlisten();
    const subscriptions = [
      await bridge.listen(ShellEvent.INSTALL_STATE_CHANGED, (e) => run.limiter(e.payload)),
      await bridge.listen(ShellEvent.INSTALL_FINISHED, (e) => void onFinish(run, e.payload)),
    ];
    if (run !== current) {
      for (const unlisten of subscriptions) unlisten();
      return;
    }
    unlisteners = subscriptions;

    let reply: unknown;
    try {
      reply = await bridge.invoke(Command.INIT);
    } catch (error) {
      log.error('init error', error);
      if (run === current) state.progressType = 'error';
      return;
    }
    if (run !== current) return;
    tracker.setTraceURL(traceUrlOf(reply, log));
    install(run);
  }

  return { start };
}
