import { describe, expect, it, vi } from 'vitest';
import type { TraceUrls } from '../config/appInfo';
import { State, createTracker, type StateName } from './tracker';

const trace = {
  download: 'https://site.example/install-tracking/mac-x-loading100.html',
  install: 'https://site.example/install-tracking/mac-x-installing100.html',
  success: 'https://site.example/install-tracking/mac-x-success.html',
  error: 'https://site.example/install-tracking/mac-x-running-error.html',
};

function tracker(options: { trace?: TraceUrls; traceURL?: string } = {}) {
  const posted: string[] = [];
  let clock = 1000;
  const t = createTracker({
    trace: options.trace,
    post: async (url) => void posted.push(url),
    now: () => clock++,
  });
  if (options.traceURL) t.setTraceURL(options.traceURL);
  const send = (...states: StateName[]) => states.forEach((s) => t.post(s));
  return { t, posted, send };
}

describe('tracker', () => {
  it('posts each phase once, with the state and a fresh nocache', () => {
    const { posted, send } = tracker({ trace });
    send(...Array<StateName>(10).fill(State.DOWNLOAD), State.INSTALL, State.INSTALL, State.SUCCESS);
    expect(posted).toEqual([
      `${trace.download}?state=Downloading&nocache=1000`,
      `${trace.install}?state=Installing&nocache=1001`,
      `${trace.success}?state=success&nocache=1002`,
    ]);
  });

  it('posts an error again after a retry that downloaded in between', () => {
    const { posted, send } = tracker({ trace });
    send(State.DOWNLOAD, State.ERROR, State.DOWNLOAD, State.ERROR);
    expect(posted.map((url) => url.split('?')[1])).toEqual([
      'state=Downloading&nocache=1000',
      'state=error&nocache=1001',
      'state=Downloading&nocache=1002',
      'state=error&nocache=1003',
    ]);
  });

  it('keeps a state without a tracking page as the last one and sends nothing', () => {
    const { t, posted, send } = tracker({ trace: { ...trace, download: undefined } });
    send(State.PARSE);
    expect(t.last).toBe(State.PARSE);
    send(State.DOWNLOAD);
    expect(t.last).toBe(State.DOWNLOAD);
    expect(posted).toEqual([]);
  });

  it('sends every state, Parsing too, to the override', () => {
    const traceURL = 'http://127.0.0.1:9/track';
    const { posted, send } = tracker({ trace, traceURL });
    send(State.PARSE, State.DOWNLOAD, State.INSTALL, State.SUCCESS);
    expect(posted.map((url) => url.replace(/&nocache=\d+$/, ''))).toEqual([
      `${traceURL}?state=Parsing`,
      `${traceURL}?state=Downloading`,
      `${traceURL}?state=Installing`,
      `${traceURL}?state=success`,
    ]);
  });

  it('writes a failed post to the console and goes on', async () => {
    const error = vi.fn();
    const post = vi.fn().mockRejectedValueOnce('no tracer').mockResolvedValue(null);
    const t = createTracker({ trace, post, console: { error } });
    t.post(State.DOWNLOAD);
    t.post(State.INSTALL);
    await new Promise((resolve) => setTimeout(resolve));
    expect(post).toHaveBeenCalledTimes(2);
    expect(error).toHaveBeenCalledWith('post_state_to_tracer error:', 'no tracer');
  });
});
