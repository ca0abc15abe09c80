import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { VIEWPORT, box, type Box, type InstallerPage } from './browser';
import { locale, pageSession } from './session';

const MiB = 1024 * 1024;
const ASK = 'Are you sure you want to exit the installation ?';
// An address as the backend puts it in its error texts: 400 characters without a break.
const ADDRESS = 'https://very.long.host.example/with/a/very/long/path/';
const LONG_ERROR = ADDRESS + 'x'.repeat(400 - ADDRESS.length);
const openPage = pageSession();

// The boxes of the status line's text before the role, of the role and of the text after it.
const statusPieces = (p: Page) =>
  p.locator('.install-info').evaluate((line) =>
    [...line.childNodes].map((node) => {
      const range = document.createRange();
      range.selectNodeContents(node);
      const { left, right } = range.getBoundingClientRect();
      return {
        text: node.textContent,
        dir: node instanceof HTMLElement ? node.getAttribute('dir') : null,
        left,
        right,
      };
    }),
  );

// The boxes of the speed's number and of its unit.
const speedPieces = (p: Page) =>
  p.locator('.speed').evaluate((speed) =>
    [/^[\d.]+/, /[KM]B\/s$/].map((pattern) => {
      const text = speed.firstChild!;
      const found = pattern.exec(text.textContent!)!;
      const range = document.createRange();
      range.setStart(text, found.index);
      range.setEnd(text, found.index + found[0].length);
      return range.getBoundingClientRect().toJSON() as Box;
    }),
  );

// Which of the dialog's buttons has focus, if any, whether focus is in the open dialog, and the
// style of its ring.
const focused = (p: Page) =>
  p.evaluate(() => {
    const element = document.activeElement as HTMLElement;
    return {
      name: ['close-icon', 'quit', 'continue'].find((c) => element.classList.contains(c)) ?? '',
      inDialog: !!element.closest('dialog[open]'),
      outline: getComputedStyle(element).outlineStyle,
    };
  });

async function installing(page: InstallerPage, role: string) {
  await page.change({ state: 'Installing', role, progress: 50 });
  await page.page.waitForFunction(
    (name) => document.querySelector('.install-info')?.textContent?.includes(name),
    role,
  );
}

describe.each([
  { tag: 'ar', ui: 'ar', lang: 'ar', dir: 'rtl' },
  { tag: 'he-IL', ui: 'he', lang: 'he-IL', dir: 'rtl' },
  { tag: 'de-DE', ui: 'de', lang: 'de', dir: 'ltr' },
  { tag: 'en-US', ui: 'en', lang: 'en', dir: 'ltr' },
])('in $tag', ({ tag, ui, lang, dir }) => {
  const texts = locale('ui', ui);
  const rtl = dir === 'rtl';

  it(`declares lang ${lang} and dir ${dir}, the slides unmirrored`, async () => {
    const { page: p } = await openPage({ locale: tag });
    const root = await p.evaluate(() => ({
      lang: document.documentElement.lang,
      dir: document.documentElement.dir,
    }));
    expect(root).toEqual({ lang, dir });
    // The slide pictures keep their own layout.
    const slide = await p.locator('.swiper-slide-active').boundingBox();
    expect(slide).toMatchObject({ x: 1, width: 586 });
  });

  it(`starts the status row at the ${rtl ? 'right' : 'left'}, the speed at the end`, async () => {
    const page = await openPage({ locale: tag });
    const { page: p } = page;
    await page.change({ state: 'Downloading', progress: 40, total_bytes: 50 * MiB });
    await p.waitForFunction(() => /\S/.test(document.querySelector('.speed')?.textContent ?? ''));
    const [bar, info, speed] = await Promise.all(
      ['.bar', '.install-info', '.speed'].map((s) => box(p, s)),
    );
    const [start, end] = rtl ? (['right', 'left'] as const) : (['left', 'right'] as const);
    expect(info[start]).toBeCloseTo(bar[start], 0);
    expect(speed[end]).toBeCloseTo(bar[end], 0);
    expect(rtl ? info.left > speed.right : info.right < speed.left).toBe(true);
    // "20.00 MB/s" in every language: the number before its unit.
    const [number, unit] = await speedPieces(p);
    expect(number!.right).toBeLessThanOrEqual(unit!.left);

    // The bar is named by the status line for assistive technology.
    const named = p.getByRole('progressbar', { name: `${texts.Downloading}...`, exact: true });
    expect(await named.count()).toBe(1);
    expect(await named.getAttribute('aria-valuenow')).toBe('40');
  });

  it('says the server is busy with the seconds left, in place of the speed', async () => {
    const page = await openPage({ locale: tag });
    const { page: p } = page;
    await page.change({ state: 'Downloading', progress: 40, total_bytes: 50 * MiB, retry_in: 12 });
    const busy = texts['The server is busy. Trying again in %s s…']!;
    await p.waitForFunction(
      (line) => document.querySelector('.install-info')?.textContent === line,
      busy.replace('%s', '12'),
    );
    expect(await p.locator('.speed').count()).toBe(0);
    const [bar, info] = await Promise.all(['.bar', '.install-info'].map((s) => box(p, s)));
    const start = rtl ? 'right' : 'left';
    expect(info[start]).toBeCloseTo(bar[start], 0);
    expect(info.left).toBeGreaterThanOrEqual(bar.left - 0.5);
    expect(info.right).toBeLessThanOrEqual(bar.right + 0.5);
    await page.screenshot(`lang-${tag}-busy`);
    // A second later the count is one lower.
    await p.waitForFunction(
      (line) => document.querySelector('.install-info')?.textContent === line,
      busy.replace('%s', '11'),
      { timeout: 3000 },
    );
  });

  it('keeps the role name in its place inside the status sentence', async () => {
    const page = await openPage({ locale: tag });
    await installing(page, 'node_modules');
    const pieces = await statusPieces(page.page);
    expect(pieces.map(({ text, dir }) => ({ text, dir }))).toEqual([
      { text: `${texts.Installing} `, dir: null },
      { text: 'node_modules', dir: 'auto' },
      { text: `, ${texts['please be patient...']}`, dir: null },
    ]);
    // Read from the start side: the verb, the role, the plea.
    const [before, role, after] = rtl ? pieces : [...pieces].reverse();
    expect(before!.left).toBeGreaterThanOrEqual(role!.right - 0.5);
    expect(role!.left).toBeGreaterThanOrEqual(after!.right - 0.5);
  });

  it('keeps a 400-character unbroken error inside the window, whole in its tooltip', async () => {
    const page = await openPage({ locale: tag });
    const { page: p } = page;
    await page.finish(true, LONG_ERROR);
    await p.locator('.result.error').waitFor();
    const outside = await p.evaluate(
      (width) =>
        [...document.querySelectorAll('body *')]
          .map((e) => ({ e: e.getAttribute('class') ?? e.tagName, r: e.getBoundingClientRect() }))
          .filter(({ r }) => r.left < -0.5 || r.right > width + 0.5)
          .map(({ e }) => String(e)),
      VIEWPORT.width,
    );
    expect(outside).toEqual([]);
    expect(await p.evaluate(() => document.documentElement.scrollWidth)).toBe(VIEWPORT.width);
    const picture = await box(p, '.result img');
    const header = await box(p, '.header');
    expect(picture.top).toBeGreaterThanOrEqual(header.top);
    expect(picture.bottom).toBeLessThanOrEqual(header.bottom);
    expect(await box(p, '.message').then((m) => m.bottom)).toBeLessThanOrEqual(header.bottom);
    const message = p.locator('.message');
    expect(await message.getAttribute('title')).toBe(LONG_ERROR);
    expect(await message.getAttribute('dir')).toBe('auto');
    expect(await message.textContent()).toBe(LONG_ERROR);
  });

  it('holds the keyboard in the close dialog and closes it with Escape', async () => {
    const page = await openPage({ locale: tag });
    const { page: p } = page;
    await page.finish(true, 'download error');
    const retry = p.locator('.content button');
    await retry.focus();
    const starts = (await page.calls('init')).length;

    await page.requestClose();
    await p.locator('.dialog').waitFor();
    expect(await p.getByRole('dialog', { name: texts[ASK], exact: true }).count()).toBe(1);
    expect(await p.getByRole('button', { name: texts.Close, exact: true }).count()).toBe(1);
    expect((await focused(p)).name).toBe('continue');

    // Round and round inside, with a visible ring on each button.
    const seen = [];
    for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Tab']) {
      await p.keyboard.press(key);
      seen.push(await focused(p));
    }
    expect(seen.map((f) => f.name)).toEqual([
      'close-icon',
      'quit',
      'continue',
      'close-icon',
      'continue',
      'quit',
      'continue',
    ]);
    expect(seen.every((f) => f.inDialog && f.outline !== 'none')).toBe(true);

    // Retry behind cannot take focus, so Enter answers the question instead of starting a run.
    await retry.evaluate((e) => (e as HTMLElement).focus());
    expect(await focused(p)).toMatchObject({ name: 'continue', inDialog: true });
    await p.keyboard.press('Enter');
    await p.locator('dialog').waitFor({ state: 'detached' });

    // Escape is the same safe answer; focus goes back where it was each time.
    expect(await retry.evaluate((e) => e === document.activeElement)).toBe(true);
    await page.requestClose();
    await p.locator('.dialog').waitFor();
    await p.keyboard.press('Escape');
    await p.locator('dialog').waitFor({ state: 'detached' });
    expect(await retry.evaluate((e) => e === document.activeElement)).toBe(true);
    expect(await page.commands()).not.toContain('quit_app');
    expect(await page.commands()).not.toContain('window.close');
    expect((await page.calls('init')).length).toBe(starts);
    expect(await p.locator('.result.error').count()).toBe(1);
  });

  it('gives a long question room on both sides, growing the body', async () => {
    const page = await openPage({ locale: tag });
    const { page: p } = page;
    await page.requestClose();
    await p.locator('.question').waitFor();
    await p.locator('.question').evaluate((e) => (e.textContent = `${e.textContent} `.repeat(4)));
    const [dialog, body, question] = await Promise.all(
      ['.dialog', '.dialog-body', '.question'].map((s) => box(p, s)),
    );
    const endGap = rtl ? question.left - dialog.left : dialog.right - question.right;
    expect(endGap).toBeGreaterThanOrEqual(20);
    expect(body.bottom - body.top).toBeGreaterThan(48);
    expect(question.top).toBeGreaterThan(body.top);
    expect(question.bottom).toBeLessThan(body.bottom);
  });
});

describe('look', () => {
  it('falls back to the system fonts after the page font', async () => {
    const page = await openPage();
    await page.finish(true, 'download error');
    const fonts = await page.page.evaluate(() =>
      ['body', '.content button', '.message'].map(
        (s) => getComputedStyle(document.querySelector(s)!).fontFamily,
      ),
    );
    for (const font of fonts) {
      expect(font).toMatch(/^"Nunito Sans-Regular", system-ui, sans-serif$/);
    }
  });

  it.each(['ar', 'ja'])('shows the result views in %s', async (tag) => {
    const texts = locale('ui', tag);
    const page = await openPage({ locale: tag });
    const { page: p } = page;
    await page.finish(true, LONG_ERROR);
    await p.locator('.result.error').waitFor();
    expect(await page.text('.content button')).toBe(texts.Retry);
    await page.screenshot(`lang-${tag}-error`);

    await p.locator('.content button').click();
    await p.locator('.info').waitFor();
    await page.finish(false, null);
    await p.locator('.result.success').waitFor();
    expect(await page.text('.content button')).toBe(texts.OK);
    await page.screenshot(`lang-${tag}-success`);
  });
});
