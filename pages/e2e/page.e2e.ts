import { describe, expect, it } from 'vitest';
import settings from '../../settings.json';
import { VIEWPORT, type InstallerPage, type Reply } from './browser';
import { locale, pageSession } from './session';

const MiB = 1024 * 1024;
const en = locale('ui', 'en');
const openPage = pageSession();

describe('start', () => {
  it('sizes the window, subscribes, then installs the product of settings.json', async () => {
    const page = await openPage();
    await page.page.waitForFunction(() =>
      (window as unknown as { __calls: { cmd: string }[] }).__calls.some((c) => c.cmd === 'install'),
    );
    expect(await page.commands()).toEqual(['setInnerSize', 'log', 'init', 'install']);
    const [size, log, , install] = await page.calls();
    expect(size?.args).toEqual({ width: 588, height: 388 });
    expect(log?.args).toEqual({ message: 'frontend init' });
    expect(install?.args).toEqual({
      name: settings.name,
      appId: settings.appId,
      feedUrl: settings.mac.feedURL,
      business: settings.business,
      product: settings.app,
      brand: settings.brand,
    });
    expect(install?.listeners).toEqual({ install_state_changed: 1, install_finished: 1 });
  });

  it('suppresses the context menu and F5', async () => {
    const page = await openPage();
    const prevented = await page.page.evaluate(() => {
      const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      const f5 = new KeyboardEvent('keydown', { key: 'F5', bubbles: true, cancelable: true });
      const other = new KeyboardEvent('keydown', { key: 'a', bubbles: true, cancelable: true });
      document.body.dispatchEvent(menu);
      document.body.dispatchEvent(f5);
      document.body.dispatchEvent(other);
      return [menu.defaultPrevented, f5.defaultPrevented, other.defaultPrevented];
    });
    expect(prevented).toEqual([true, true, false]);
  });

  it.each([
    { tag: 'de-AT', ui: 'de', caption: 'de' },
    { tag: 'uk', ui: 'en', caption: 'uk' },
  ])('speaks the catalogue language of $tag', async ({ tag, ui, caption }) => {
    const page = await openPage({ locale: tag });
    const texts = locale('ui', ui);
    expect(await page.text('.info')).toBe(
      `${texts['Getting installation information']}, ${texts['please be patient...']}`,
    );
    const captions = await page.page.locator('.caption p').allTextContents();
    expect(captions).toContain(locale('captions', caption).slideItem00);
  });
});

describe('views', () => {
  it('goes from the slide show through download and install to the error view', async () => {
    const page = await openPage();
    const { page: p } = page;

    // getInfo: slide show and the waiting line.
    expect(await page.text('.info')).toBe('Retrieving installation info, please be patient...');
    expect(await p.locator('.swiper-slide').count()).toBeGreaterThanOrEqual(4);
    const slide = await p.locator('.swiper-slide-active').boundingBox();
    expect(slide).toMatchObject({ width: 586, height: 250 });
    expect(await p.evaluate(() => document.documentElement.scrollHeight)).toBe(VIEWPORT.height);
    await page.screenshot('view-getInfo');

    // download: bar at 40 %, status line, speed after the first second.
    await page.change({ state: 'Parsing' });
    expect(await p.locator('.info').count()).toBe(1);
    await page.change({ state: 'Downloading', progress: 40, total_bytes: 50 * MiB });
    await p.waitForTimeout(700);
    const bar = await p.locator('.bar').boundingBox();
    const fill = await p.locator('.bar-fill').boundingBox();
    expect(bar).toMatchObject({ x: 17, width: 586 - 32, height: 8 });
    expect(fill!.width / bar!.width).toBeCloseTo(0.4, 2);
    expect(await page.text('.install-info')).toBe('Downloading...');
    await p.waitForFunction(() => /^\d+\.\d\d [KM]B\/s$/.test(document.querySelector('.speed')!.textContent!));
    await page.screenshot('view-download');

    // install: a bar of its own, empty without progress; no speed.
    await page.change({ state: 'Installing', role: 'installer' });
    await p.waitForTimeout(700);
    expect((await p.locator('.bar-fill').boundingBox())?.width ?? 0).toBe(0);
    expect(await page.text('.install-info')).toBe('Installing installer, please be patient...');
    expect(await p.locator('.speed').count()).toBe(0);
    await page.screenshot('view-install');

    // error: the theme's image, the backend's text and Retry.
    await page.finish(true, 'download error');
    await p.locator('.result.error').waitFor();
    expect(await p.locator('.result img').getAttribute('src')).toBe('/blue/error.png');
    expect(await page.text('.message')).toBe('download error');
    expect(await page.text('.content button')).toBe(en.Retry);
    expect(await p.locator('.swiper').count()).toBe(0);
    await page.screenshot('view-error');
  });

  it('collapses a burst of state changes into two', async () => {
    const page = await openPage();
    const views = await page.page.evaluate(async () => {
      const seen: string[] = [];
      const observer = new MutationObserver(() => {
        const text = document.querySelector('.install-info')?.textContent ?? '';
        if (text && seen[seen.length - 1] !== text) seen.push(text);
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true });
      const bridge = (window as unknown as { __bridge: { emit(e: string, p: unknown): void } }).__bridge;
      const state = (s: string, role: string | null) =>
        bridge.emit('install_state_changed', { state: s, role, progress: 5, total_bytes: 10 });
      state('Downloading', null);
      for (let i = 0; i < 20; i++) state('Installing', `part${i}`);
      await new Promise((resolve) => setTimeout(resolve, 400));
      observer.disconnect();
      return seen;
    });
    expect(views).toEqual(['Downloading...', 'Installing part19, please be patient...']);
  });

  it('ends a successful run in the success view and quits 300 ms later', async () => {
    const page = await openPage();
    const { page: p } = page;
    await page.change({ state: 'Parsing' });
    for (const progress of [10, 50, 100]) {
      await page.change({ state: 'Downloading', progress, total_bytes: 10 * MiB });
    }
    await page.change({ state: 'Installing', role: 'installer', progress: 100 });
    const finishedAt = await page.finish(false, null);
    await p.locator('.result.success').waitFor();
    expect(await p.locator('.result img').getAttribute('src')).toBe('/blue/succeed.png');
    expect(await page.text('.message')).toBe('');
    const ok = await p.locator('.content button').boundingBox();
    expect(ok?.width).toBeGreaterThanOrEqual(163);
    await page.screenshot('view-success');

    await p.waitForFunction(() =>
      (window as unknown as { __calls: { cmd: string }[] }).__calls.some((c) => c.cmd === 'quit_app'),
    );
    const [quit] = await page.calls('quit_app');
    expect(quit!.at - finishedAt).toBeGreaterThanOrEqual(300);
    expect(quit!.at - finishedAt).toBeLessThan(1500);

    // One tracking page per phase.
    const posted = (await page.calls('post_state_to_tracer')).map((c) => c.args.url as string);
    const { trace } = settings.mac;
    expect(posted.map((url) => url.replace(/&nocache=\d+$/, ''))).toEqual([
      `${trace.download}?state=Downloading`,
      `${trace.install}?state=Installing`,
      `${trace.success}?state=success`,
    ]);
  });

  it('tracks every phase at the override from init, Parsing first', async () => {
    const traceURL = 'http://127.0.0.1:9/track.html';
    const page = await openPage({
      replies: { init: { value: JSON.stringify({ env: { traceURL } }) } },
    });
    await page.change({ state: 'Parsing' });
    await page.change({ state: 'Downloading', progress: 1, total_bytes: 1 });
    await page.finish(true, 'download error');
    await page.page.locator('.result.error').waitFor();
    const posted = (await page.calls('post_state_to_tracer')).map((c) => c.args.url as string);
    expect(posted.map((url) => url.replace(/&nocache=\d+$/, ''))).toEqual([
      `${traceURL}?state=Parsing`,
      `${traceURL}?state=Downloading`,
      `${traceURL}?state=error`,
    ]);
  });
});

describe('retry', () => {
  it.each<{ name: string; replies: Record<string, Reply>; calls: string[] }>([
    { name: 'init', replies: { init: { error: 'init failed' } }, calls: ['log', 'init'] },
    {
      name: 'the install call',
      replies: { install: { error: 'install failed' } },
      calls: ['log', 'init', 'install'],
    },
  ])('starts afresh after $name failed, and ends in success', async ({ replies, calls }) => {
    const page = await openPage({ replies });
    const { page: p } = page;
    await p.locator('.result.error').waitFor();
    expect(await page.text('.message')).toBe('');
    expect((await page.commands()).slice(1)).toEqual(calls);

    for (const cmd of Object.keys(replies)) await page.setReply(cmd, undefined);
    const before = (await page.calls('install')).length;
    await p.locator('.content button').click();
    await p.waitForFunction(
      (n) =>
        (window as unknown as { __calls: { cmd: string }[] }).__calls.filter((c) => c.cmd === 'install')
          .length > n,
      before,
    );
    expect(await p.locator('.info').count()).toBe(1);
    const installs = await page.calls('install');
    expect(installs.at(-1)?.listeners).toEqual({ install_state_changed: 1, install_finished: 1 });

    // A run that fails with a message, then one more retry that succeeds.
    await page.change({ state: 'Downloading', progress: 30, total_bytes: MiB });
    await page.finish(true, 'Download failed');
    await p.locator('.result.error').waitFor();
    expect(await page.text('.message')).toBe('Download failed');
    await p.locator('.content button').click();
    await p.locator('.info').waitFor();
    await page.finish(false, null);
    await p.locator('.result.success').waitFor();
    expect(await page.text('.message')).toBe('');
  });
});

describe('close dialog', () => {
  const closeBy: Record<string, (page: InstallerPage) => Promise<void>> = {
    Continue: (page) => page.page.locator('.dialog .continue').click(),
    'the close icon': (page) => page.page.locator('.close-icon').click(),
    'the overlay': (page) => page.page.mouse.click(10, 10),
    Escape: (page) => page.page.keyboard.press('Escape'),
  };

  it.each(Object.keys(closeBy))('%s only closes the dialog', async (way) => {
    const page = await openPage();
    const { page: p } = page;
    await page.change({ state: 'Downloading', progress: 20, total_bytes: MiB });
    for (let round = 0; round < 2; round++) {
      expect(await page.requestClose()).toBe(true);
      await p.locator('.dialog').waitFor();
      await closeBy[way]!(page);
      await p.locator('.dialog').waitFor({ state: 'detached' });
    }
    expect(await page.commands()).not.toContain('quit_app');
    expect(await page.commands()).not.toContain('window.close');
    expect(await p.locator('.bar').count()).toBe(1);
  });

  it('has its shape and quits with Quit', async () => {
    const page = await openPage();
    const { page: p } = page;
    await page.requestClose();
    await p.locator('.dialog').waitFor();
    const box = (selector: string) => p.locator(selector).boundingBox();
    const dialog = (await box('.dialog'))!;
    expect(dialog.width).toBe(436);
    expect(dialog.x + dialog.width / 2).toBeCloseTo(VIEWPORT.width / 2, 0);
    expect(dialog.y + dialog.height / 2).toBeCloseTo(VIEWPORT.height / 2, 0);
    expect((await box('.dialog-header'))?.height).toBe(40);
    expect((await box('.close-icon'))).toMatchObject({ width: 24, height: 24 });
    expect((await box('.dialog-body'))?.height).toBe(48);
    expect((await box('.dialog-footer'))?.height).toBe(68);
    expect(await page.text('.question')).toBe(en['Are you sure you want to exit the installation ?']);
    expect(await page.text('.dialog .quit')).toBe(en.Quit);
    expect(await page.text('.dialog .continue')).toBe(en.Continue);
    const overlay = await p
      .locator('.overlay')
      .evaluate((e) => getComputedStyle(e).backgroundColor);
    expect(overlay).toBe('rgba(20, 20, 20, 0.15)');
    for (const button of ['.dialog .quit', '.dialog .continue']) {
      expect((await box(button))).toMatchObject({ height: 32 });
      expect((await box(button))!.width).toBeGreaterThanOrEqual(100);
    }
    // Quit sits left of Continue, 8 px apart, 20 px from the right edge.
    const quitBox = (await box('.dialog .quit'))!;
    const continueBox = (await box('.dialog .continue'))!;
    expect(continueBox.x - (quitBox.x + quitBox.width)).toBe(8);
    expect(dialog.x + dialog.width - (continueBox.x + continueBox.width)).toBe(20);
    await page.screenshot('dialog');

    await p.locator('.dialog .quit').click();
    await p.waitForFunction(() =>
      (window as unknown as { __calls: { cmd: string }[] }).__calls.some((c) => c.cmd === 'quit_app'),
    );
    expect(await page.commands()).not.toContain('window.close');
  });
});
