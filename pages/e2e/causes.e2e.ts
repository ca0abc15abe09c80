// The error view's sentence for each cause the backend names, in the built page.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import contract from '../../tests/fixtures/page-contract.json';
import { CAUSE_KEYS, CAUSE_SENTENCE_KEYS, DISK_SHORT_KEY } from '../src/logic/causeLine';
import { VIEWPORT, box, type InstallerPage } from './browser';
import { PAGES_DIR } from './paths';
import { locale, pageSession } from './session';

const openPage = pageSession();
const MESSAGE = 'download error';

// Waits for the run's install call after the `n` before it.
const installed = (p: Page, n: number) =>
  p.waitForFunction(
    (count) =>
      (window as unknown as { __calls: { cmd: string }[] }).__calls.filter((c) => c.cmd === 'install')
        .length > count,
    n,
  );

// Ends a run with `cause` and waits for the error view; on the error view it retries first.
async function failWith(page: InstallerPage, cause: unknown) {
  const { page: p } = page;
  const before = (await page.calls('install')).length;
  if (await p.locator('.result.error').count()) {
    await p.locator('.content button').click();
    await installed(p, before);
  } else if (before === 0) await installed(p, 0);
  await page.finish(true, MESSAGE, cause);
  await p.locator('.result.error').waitFor();
}

// Where the sentence's first and last characters stand: which way it reads, and on which side
// its closing stop falls.
const ends = (p: Page) =>
  p.locator('.cause').evaluate((line) => {
    const text = line.firstChild!;
    const at = (i: number) => {
      const range = document.createRange();
      range.setStart(text, i);
      range.setEnd(text, i + 1);
      const { left, right } = range.getBoundingClientRect();
      return (left + right) / 2;
    };
    return { first: at(0), last: at(text.textContent!.length - 1) };
  });

describe.each([
  { tag: 'en-US', ui: 'en', dir: 'ltr', size: '1.2 GB' },
  { tag: 'ar', ui: 'ar', dir: 'rtl', size: '1.2 غ.ب' },
])('in $tag', ({ tag, ui, dir, size }) => {
  const texts = locale('ui', ui);

  it('says under the message what each cause means, in the window, reading ' + dir, async () => {
    const page = await openPage({ locale: tag });
    const { page: p } = page;
    for (const code of contract.causes) {
      await failWith(page, { code, missing_bytes: null });
      expect(await page.text('.message'), code).toBe(MESSAGE);
      const key = CAUSE_KEYS[code as keyof typeof CAUSE_KEYS];
      if (!key) {
        expect(await p.locator('.cause').count(), code).toBe(0);
        continue;
      }
      expect(await page.text('.cause'), code).toBe(texts[key]);
      expect(await p.locator('.cause').getAttribute('dir'), code).toBe(dir);
      const [message, cause, retry] = await Promise.all(
        ['.message', '.cause', '.content button'].map((s) => box(p, s)),
      );
      // Under the message, above Retry, all of it inside the window.
      expect(cause.top, code).toBeGreaterThanOrEqual(message.bottom);
      expect(retry.top, code).toBeGreaterThanOrEqual(cause.bottom);
      expect(cause.left, code).toBeGreaterThanOrEqual(0);
      expect(cause.right, code).toBeLessThanOrEqual(VIEWPORT.width);
      expect(retry.bottom, code).toBeLessThanOrEqual(VIEWPORT.height);
      const { first, last } = await ends(p);
      expect(dir === 'rtl' ? last < first : last > first, code).toBe(true);
      if (code === 'permission') await page.screenshot(`cause-${tag}-${code}`);
    }
  });

  it('names the size the disk lacks, in its own direction', async () => {
    const page = await openPage({ locale: tag });
    await failWith(page, { code: 'disk-full', missing_bytes: 1_200_000_000 });
    expect(await page.text('.cause')).toBe(texts[DISK_SHORT_KEY]!.replace('%s', size));
    const sizePart = page.page.locator('.cause bdi');
    expect(await sizePart.textContent()).toBe(size);
    expect(await sizePart.getAttribute('dir')).toBe('auto');
    await page.screenshot(`cause-${tag}-disk`);
  });
});

describe('a cause the page does not know', () => {
  // A newer backend's code, or the plain text an older one sent: the view as before.
  it.each([{ code: 'quota-exceeded', missing_bytes: null }, 'disk-full', 7])(
    '%j shows the message and Retry, without a sentence',
    async (cause) => {
      const page = await openPage();
      await failWith(page, cause);
      expect(await page.text('.message')).toBe(MESSAGE);
      expect(await page.page.locator('.cause').count()).toBe(0);
      expect(await page.text('.content button')).toBe(locale('ui', 'en').Retry);
    },
  );
});

describe('a long sentence', () => {
  it('wraps inside the window', async () => {
    const page = await openPage({ locale: 'ar' });
    const { page: p } = page;
    await failWith(page, { code: 'permission', missing_bytes: null });
    const line = p.locator('.cause');
    const oneLine = await box(p, '.cause');
    await line.evaluate((e) => (e.textContent = `${e.textContent} ${'x'.repeat(150)}`));
    const wrapped = await box(p, '.cause');
    expect(wrapped.bottom - wrapped.top).toBeGreaterThan(oneLine.bottom - oneLine.top);
    expect(wrapped.left).toBeGreaterThanOrEqual(0);
    expect(wrapped.right).toBeLessThanOrEqual(VIEWPORT.width);
    expect(await p.evaluate(() => document.documentElement.scrollWidth)).toBe(VIEWPORT.width);
  });
});

// Every language's longest sentence, put in place of the shown one: between the message and
// Retry, in the window.
describe('every language', () => {
  it('fits its longest sentence in the window', async () => {
    const files = readdirSync(join(PAGES_DIR, 'src/locales/ui'));
    const languages = files.map((f) => f.replace(/\.json$/, ''));
    const longest = languages.map((language) => {
      const texts = locale('ui', language);
      const sentences = CAUSE_SENTENCE_KEYS.map((key) => texts[key]!.replace('%s', '999.9 MB'));
      return { language, text: sentences.reduce((a, b) => (b.length > a.length ? b : a)) };
    });
    const page = await openPage();
    await failWith(page, { code: 'permission', missing_bytes: null });
    const misfits = await page.page.evaluate((rows) => {
      const [header, line, retry] = ['.header', '.cause', '.content button'].map(
        (s) => document.querySelector(s)!,
      );
      return rows
        .filter(({ language, text }) => {
          document.documentElement.lang = language.replace('_', '-');
          line!.textContent = text;
          const [h, c, r] = [header, line, retry].map((e) => e!.getBoundingClientRect());
          const wide = document.documentElement.scrollWidth > innerWidth;
          return c!.top < h!.bottom || r!.top < c!.bottom || r!.bottom > innerHeight || wide;
        })
        .map(({ language }) => language);
    }, longest);
    expect(misfits).toEqual([]);
    expect(longest.length).toBeGreaterThan(1);
  });
});
