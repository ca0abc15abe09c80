// The page's half of the contract against the list both sides are held to; the shell checks its
// half against the same file (src/core/page_contract_test.cpp).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import contract from '../../tests/fixtures/page-contract.json';
import type { AppInfo } from './config/appInfo';
import {
  CAUSES,
  CAUSE_FIELDS,
  COMMAND_ARGS,
  Command,
  EVENT_FIELDS,
  ShellEvent,
  INIT_REPLY_TRACE_URL,
  Phase,
  type InstallCause,
  type InstallResult,
  type InstallStatePayload,
} from './contract';
import { createInstaller, initialState, type InstallerBridge } from './logic/installer';
import type { StateName, Tracker } from './logic/tracker';

const commandArgs = Object.fromEntries(contract.commands.map((c) => [c.name, c.args]));
const eventFields = Object.fromEntries(contract.events.map((e) => [e.name, e.fields]));
const initReply = contract.commands.find((c) => c.name === Command.INIT)?.reply;

describe('page contract', () => {
  it('names the commands with their argument keys', () => {
    expect(Object.values(Command).sort()).toEqual(Object.keys(commandArgs).sort());
    expect(COMMAND_ARGS).toEqual(commandArgs);
    expect(INIT_REPLY_TRACE_URL).toEqual(initReply);
  });

  it('names the events with their payload fields, and the phases', () => {
    expect(Object.values(ShellEvent).sort()).toEqual(Object.keys(eventFields).sort());
    expect(EVENT_FIELDS).toEqual(eventFields);
    expect(Object.values(Phase)).toEqual(contract.phases);
    expect(CAUSES).toEqual(contract.causes);
    expect(CAUSE_FIELDS).toEqual(contract.cause_fields);
  });

  it('types each payload with exactly its fields', () => {
    // The compiler holds these literals to the payload types: no field missing, none extra.
    const state: InstallStatePayload = { state: Phase.INSTALLING, role: 'x', progress: 1, total_bytes: 2, retry_in: 3 };
    const result: InstallResult = { error: false, message: null, cause: null };
    const cause: InstallCause = { code: 'disk-full', missing_bytes: 1 };
    expect(Object.keys(state)).toEqual(eventFields[ShellEvent.INSTALL_STATE_CHANGED]);
    expect(Object.keys(result)).toEqual(eventFields[ShellEvent.INSTALL_FINISHED]);
    expect(Object.keys(cause)).toEqual(contract.cause_fields);
  });
});

// What a whole run of the page asks of the bridge, with every reply and event written from the
// fixture's names, so the page reacts only when it reads the names the fixture lists.
describe('a page run against the contract', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('calls only listed commands with their keys and follows the listed events', async () => {
    const calls: Array<{ cmd: string; keys: string[] }> = [];
    const handlers = new Map<string, (e: { event: string; payload: unknown }) => void>();
    const [env, traceURL] = initReply ?? ['', ''];
    const bridge: InstallerBridge = {
      invoke: ((cmd: string, args?: Record<string, string>) => {
        calls.push({ cmd, keys: Object.keys(args ?? {}) });
        const trace = { [env]: { [traceURL]: 'http://127.0.0.1/t' } };
        return Promise.resolve(cmd === Command.INIT ? JSON.stringify(trace) : null);
      }) as InstallerBridge['invoke'],
      listen: async (event, handler) => {
        handlers.set(event, handler as never);
        return () => handlers.delete(event);
      },
    };
    const emit = (event: string, values: unknown[]) => {
      const fields = eventFields[event] ?? [];
      handlers.get(event)?.({ event, payload: Object.fromEntries(fields.map((f, i) => [f, values[i]])) });
    };
    const posted: StateName[] = [];
    const traceUrls: string[] = [];
    const tracker: Tracker = {
      setTraceURL: (url) => traceUrls.push(url),
      post: (state) => posted.push(state),
      last: 'none',
    };
    const page = initialState();
    const appInfo: AppInfo = {
      app: 'a',
      brand: 'b',
      name: 'n',
      appId: 'i',
      business: 'c',
      email: 'e',
      mac: { feedURL: 'http://127.0.0.1/f' },
      win: {},
      extraInfo: { x: 1 },
    };
    const installer = createInstaller({
      bridge,
      state: page,
      appInfo,
      tracker,
      t: (key) => key,
      nextTick: () => Promise.resolve(),
      console: { log: () => {}, error: () => {} },
    });

    await installer.start();
    expect([...handlers.keys()].sort()).toEqual(Object.keys(eventFields).sort());
    expect(traceUrls).toEqual(['http://127.0.0.1/t']);

    const [parsing, downloading, installing] = contract.phases;
    emit(ShellEvent.INSTALL_STATE_CHANGED, [parsing, null, null, null]);
    await vi.advanceTimersByTimeAsync(200);
    emit(ShellEvent.INSTALL_STATE_CHANGED, [downloading, null, 40, 1000 * 1024]);
    expect(page).toMatchObject({ progressType: 'download', progress: 40 });
    // A second after the install call: 40 % of the total bytes.
    await vi.advanceTimersByTimeAsync(800);
    expect(page.downloadSpeed).toBe('400.00 KB/s');
    emit(ShellEvent.INSTALL_STATE_CHANGED, [installing, 'node_modules', 100, null]);
    expect(page).toMatchObject({ progressType: 'install', progress: 100 });
    expect(page.installInfo).toContain('node_modules');
    expect(posted).toEqual(contract.phases);

    const [code, missingBytes] = contract.cause_fields;
    emit(ShellEvent.INSTALL_FINISHED, [true, 'disk full', { [code]: 'disk-full', [missingBytes]: 5 }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(page).toMatchObject({
      progressType: 'error',
      msg: 'disk full',
      cause: { code: 'disk-full', missing_bytes: 5 },
    });
    // A retry, then a success writes the extra record and quits.
    await installer.start();
    emit(ShellEvent.INSTALL_FINISHED, [false, null, null]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(page.progressType).toBe('success');

    const used = new Set(calls.map((c) => c.cmd));
    expect([...used].sort()).toEqual(
      [Command.LOG, Command.INIT, Command.INSTALL, Command.WRITE_EXTRA_APP_INFO, Command.QUIT_APP].sort(),
    );
    for (const { cmd, keys } of calls) {
      expect(Object.keys(commandArgs)).toContain(cmd);
      expect(keys.sort(), cmd).toEqual([...(commandArgs[cmd] ?? [])].sort());
    }
  });
});
