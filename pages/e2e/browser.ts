// Headless Debian Chromium driven by playwright-core, and the page opened on the stand-in bridge.
import { join } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { SCREENS_DIR } from './paths';

export const VIEWPORT = { width: 588, height: 388 };

export interface Box {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

// Where the element the selector finds lies in the window.
export const box = (p: Page, selector: string): Promise<Box> =>
  p.locator(selector).evaluate((e) => e.getBoundingClientRect().toJSON());

export function launch(): Promise<Browser> {
  // Playwright starts Chromium with a fresh profile folder of its own (--user-data-dir).
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
  at: number;
  listeners: { install_state_changed: number; install_finished: number };
}

export type Reply = { value: unknown } | { error: unknown };

export interface OpenOptions {
  replies?: Record<string, Reply>;
  locale?: string;
}

export class InstallerPage {
  readonly errors: Error[] = [];

  constructor(readonly page: Page) {
    page.on('pageerror', (error) => this.errors.push(error));
  }

  static async open(browser: Browser, base: string, options: OpenOptions = {}) {
    const context = await browser.newContext({
      viewport: VIEWPORT,
      locale: options.locale ?? 'en-US',
    });
    const page = await context.newPage();
    const installer = new InstallerPage(page);
    await page.addInitScript((replies) => {
      (window as unknown as { __bridgeConfig: unknown }).__bridgeConfig = { replies };
    }, options.replies ?? {});
    await page.goto(`${base}/index.html`);
    await page.waitForFunction(() =>
      (window as unknown as { __calls?: Call[] }).__calls?.some((c) => c.cmd === 'init'),
    );
    await page.evaluate(() => document.fonts.ready);
    return installer;
  }

  calls(cmd?: string): Promise<Call[]> {
    return this.page.evaluate(
      (name) =>
        (window as unknown as { __calls: Call[] }).__calls.filter((c) => !name || c.cmd === name),
      cmd,
    );
  }

  async commands(): Promise<string[]> {
    return (await this.calls()).map((c) => c.cmd);
  }

  // Sends an event and returns the page time it was sent at.
  emit(event: string, payload: unknown): Promise<number> {
    return this.page.evaluate(
      ([e, p]) => (window as unknown as BridgeWindow).__bridge.emit(e as string, p),
      [event, payload] as const,
    );
  }

  // An install_state_changed event, past the 150 ms limit of the one before.
  async change(payload: Record<string, unknown>) {
    await this.page.waitForTimeout(200);
    await this.emit('install_state_changed', {
      role: null,
      progress: null,
      total_bytes: null,
      ...payload,
    });
  }

  // The cause goes as the backend sends it, whatever its shape.
  finish(
    error: boolean,
    message: string | null,
    cause: unknown = error ? { code: 'other', missing_bytes: null } : null,
  ) {
    return this.emit('install_finished', { error, message, cause });
  }

  requestClose(): Promise<boolean> {
    return this.page.evaluate(() => (window as unknown as BridgeWindow).__bridge.requestClose());
  }

  setReply(cmd: string, reply: Reply | undefined) {
    return this.page.evaluate(
      ([c, r]) => (window as unknown as BridgeWindow).__bridge.setReply(c as string, r),
      [cmd, reply] as const,
    );
  }

  async screenshot(name: string) {
    await this.page.evaluate(() => document.fonts.ready);
    await this.page.screenshot({ path: join(SCREENS_DIR, `${name}.png`) });
  }

  text(selector: string): Promise<string> {
    return this.page.locator(selector).innerText();
  }

  close() {
    return this.page.context().close();
  }
}

interface BridgeWindow {
  __bridge: {
    emit(event: string, payload: unknown): number;
    requestClose(): Promise<boolean>;
    setReply(cmd: string, reply: unknown): void;
  };
}
