import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppInfo } from '../config/appInfo';
import type { InstallResult, InstallStatePayload } from '../contract';
import { createInstaller, initialState, type InstallerBridge } from './installer';
import { createTracker } from './tracker';

const appInfo: AppInfo = {
  app: 'strela',
  brand: 'velmora',
  name: 'Velmora Strela',
  appId: 'com.velmora.strela',
  business: 'video',
  email: 'support@x.example',
  mac: { feedURL: 'https://x.example/latest-mac.yml', trace: {} },
  win: {},
};
const english: Record<string, string> = { 'please be patient...': 'please be patient...' };
const busy = { code: 'server-busy', missing_bytes: null } as const;

// A bridge that records calls and lets the test send events.
function fakeBridge(replies: Record<string, () => Promise<unknown>> = {}) {
  const calls: Array<{ cmd: string; args?: Record<string, unknown> }> = [];
  const handlers = new Map<string, Set<(e: { payload: unknown }) => void>>();
  const bridge: InstallerBridge = {
    invoke: ((cmd: string, args?: Record<string, unknown>) => {
      calls.push({ cmd, args });
      return replies[cmd]?.() ?? Promise.resolve(cmd === 'init' ? '{"env":{"traceURL":""}}' : null);
    }) as InstallerBridge['invoke'],
    listen: async (event, handler) => {
      const set = handlers.get(event) ?? new Set();
      handlers.set(event, set);
      const own = (e: { payload: unknown }) => handler(e as never);
      set.add(own);
      return () => set.delete(own);
    },
  };
  const emit = (event: string, payload: unknown) =>
    [...(handlers.get(event) ?? [])].forEach((h) => h({ payload }));
  return {
    bridge,
    calls,
    commands: () => calls.map((c) => c.cmd),
    handlerCount: (event: string) => handlers.get(event)?.size ?? 0,
    change: (payload: Partial<InstallStatePayload>) =>
      emit('install_state_changed', {
        role: null,
        progress: null,
        total_bytes: null,
        retry_in: null,
        ...payload,
      }),
    finish: (payload: InstallResult) => emit('install_finished', payload),
  };
}

function setUp(
  replies?: Record<string, () => Promise<unknown>>,
  info: AppInfo = appInfo,
) {
  const fake = fakeBridge(replies);
  const state = initialState();
  const tracker = createTracker({ trace: {}, post: async () => null });
  const installer = createInstaller({
    bridge: fake.bridge,
    state,
    appInfo: info,
    tracker,
    t: (key) => english[key] ?? key,
    nextTick: () => Promise.resolve(),
    console: { log: () => {}, error: () => {} },
  });
  return { ...fake, page: state, installer };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

describe('installer page run', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
  });
  afterEach(() => vi.useRealTimers());

  it('subscribes to both events before install, and installs with the product record', async () => {
    const { installer, calls, commands, handlerCount } = setUp();
    await installer.start();
    expect(commands()).toEqual(['log', 'init', 'install']);
    expect(calls[0]?.args).toEqual({ message: 'frontend init' });
    expect(calls[2]?.args).toEqual({
      name: 'Velmora Strela',
      appId: 'com.velmora.strela',
      feedUrl: 'https://x.example/latest-mac.yml',
      business: 'video',
      product: 'strela',
      brand: 'velmora',
    });
    expect([handlerCount('install_state_changed'), handlerCount('install_finished')]).toEqual([1, 1]);
  });

  it.each<{ name: string; replies: Record<string, () => Promise<unknown>>; commands: string[] }>([
    { name: 'init', replies: { init: () => Promise.reject('no init') }, commands: ['log', 'init'] },
    {
      name: 'the install call',
      replies: { install: () => Promise.reject('no install') },
      commands: ['log', 'init', 'install'],
    },
  ])('shows the error view with no message when $name fails', async ({ replies, commands }) => {
    const run = setUp(replies);
    await run.installer.start();
    await flush();
    expect(run.commands()).toEqual(commands);
    expect(run.page).toMatchObject({ progressType: 'error', msg: '' });
    // No speed timer is left running.
    await vi.advanceTimersByTimeAsync(3000);
    expect(run.page.downloadSpeed).toBe('');
  });

  it('shows download progress and speed, then the install view without speed', async () => {
    const { installer, page, ...run } = setUp();
    await installer.start();
    run.change({ state: 'Downloading', progress: 25, total_bytes: 8 * 1024 * 1024 });
    expect(page).toMatchObject({ progressType: 'download', progress: 25, installInfo: 'Downloading...' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(page.downloadSpeed).toBe('2.00 MB/s');
    await vi.advanceTimersByTimeAsync(200);
    run.change({ state: 'Installing', role: 'installer' });
    expect(page).toMatchObject({
      progressType: 'install',
      progress: null,
      installInfo: 'Installing installer, please be patient...',
    });
    run.change({ state: 'Downloading', progress: 90, total_bytes: 80 * 1024 * 1024 });
    await vi.advanceTimersByTimeAsync(5000);
    expect(page.downloadSpeed).toBe('2.00 MB/s');
  });

  it('counts down while every download waits on a busy server, then downloads again', async () => {
    const { installer, page, ...run } = setUp();
    await installer.start();
    run.change({ state: 'Downloading', progress: 25, total_bytes: 1024, retry_in: 12 });
    expect(page).toMatchObject({
      progressType: 'download',
      progress: 25,
      retryIn: 12,
      installInfo: 'The server is busy. Trying again in 12 s…',
    });
    await vi.advanceTimersByTimeAsync(3000);
    expect(page.installInfo).toBe('The server is busy. Trying again in 9 s…');
    // The same wait told again (a collapsed progress event) keeps its count.
    run.change({ state: 'Downloading', progress: 25, total_bytes: 1024, retry_in: 12 });
    await vi.advanceTimersByTimeAsync(200);
    expect(page.retryIn).toBe(9);
    await vi.advanceTimersByTimeAsync(20000);
    expect(page.installInfo).toBe('The server is busy. Trying again in 0 s…');
    run.change({ state: 'Downloading', progress: 30, total_bytes: 1024, retry_in: null });
    expect(page).toMatchObject({ retryIn: null, installInfo: 'Downloading...' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(page.installInfo).toBe('Downloading...');
  });

  it('ends the busy count when the run installs or finishes', async () => {
    for (const end of ['install', 'finish'] as const) {
      const { installer, page, ...run } = setUp();
      await installer.start();
      run.change({ state: 'Downloading', progress: 1, total_bytes: 1, retry_in: 5 });
      await vi.advanceTimersByTimeAsync(200);
      if (end === 'install') run.change({ state: 'Installing', role: 'installer' });
      else run.finish({ error: true, message: 'download error', cause: { code: 'other', missing_bytes: null } });
      await flush();
      const shown = page.installInfo;
      await vi.advanceTimersByTimeAsync(2000);
      expect(page.retryIn).toBeNull();
      expect(page.installInfo).toBe(shown);
    }
  });

  it.each([
    { payload: { state: 'Downloading', progress: 5 }, role: null },
    { payload: { state: 'Installing', role: null }, role: null },
    { payload: { state: 'Installing', role: 'node_modules' }, role: 'node_modules' },
    // A role that is also a word of the sentence is still found at its own place.
    { payload: { state: 'Installing', role: 'Installing' }, role: 'Installing' },
  ] as const)('marks the role of $payload.state $payload.role in the status line', async ({
    payload,
    role,
  }) => {
    const { installer, page, ...run } = setUp();
    await installer.start();
    run.change(payload);
    const { roleSpan, installInfo } = page;
    if (role === null) expect(roleSpan).toBeNull();
    else {
      expect(installInfo.slice(roleSpan!.start, roleSpan!.end)).toBe(role);
      expect(installInfo.slice(roleSpan!.end)).toBe(', please be patient...');
    }
  });

  it('drops a collapsed state change still waiting when the run finishes', async () => {
    const { installer, page, ...run } = setUp();
    await installer.start();
    run.change({ state: 'Downloading', progress: 10, total_bytes: 100 });
    run.change({ state: 'Installing', role: 'installer' });
    run.finish({ error: true, message: 'download error', cause: busy });
    await vi.advanceTimersByTimeAsync(1000);
    expect(page).toMatchObject({ progressType: 'error', msg: 'download error' });
  });

  it.each([
    { name: 'quits 300 ms after a success', extra: undefined, write: 'ok', quitAt: 300 },
    { name: 'writes the extra information first', extra: { a: 1 }, write: 'ok', quitAt: 300 },
    { name: 'stays when the extra information fails', extra: { a: 1 }, write: 'fail', quitAt: null },
  ])('$name', async ({ extra, write, quitAt }) => {
    const info = extra ? { ...appInfo, extraInfo: extra } : appInfo;
    const replies = {
      write_extra_app_info: () => (write === 'ok' ? Promise.resolve(null) : Promise.reject('disk')),
    };
    const { installer, page, ...run } = setUp(replies, info);
    await installer.start();
    run.finish({ error: false, message: null, cause: null });
    await vi.advanceTimersByTimeAsync(299);
    expect(page.progressType).toBe('success');
    const written = run.calls.filter((c) => c.cmd === 'write_extra_app_info');
    expect(written.map((c) => c.args)).toEqual(extra ? [{ name: 'Velmora Strela', info: '{"a":1}' }] : []);
    expect(run.commands()).not.toContain('quit_app');
    await vi.advanceTimersByTimeAsync(1);
    expect(run.commands().includes('quit_app')).toBe(quitAt !== null);
  });

  it('replaces the subscriptions on retry', async () => {
    const { installer, page, ...run } = setUp();
    await installer.start();
    run.finish({ error: true, message: 'download error', cause: busy });
    await flush();
    expect(page.cause).toEqual(busy);
    await installer.start();
    expect(run.handlerCount('install_state_changed')).toBe(1);
    expect(run.handlerCount('install_finished')).toBe(1);
    expect(page).toMatchObject({ progressType: 'getInfo', msg: '', cause: null });
    run.finish({ error: false, message: null, cause: null });
    await flush();
    expect(page).toMatchObject({ progressType: 'success', msg: '' });
  });
});
