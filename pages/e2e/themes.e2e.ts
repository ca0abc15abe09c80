import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { InstallerPage, launch } from './browser';
import { DIST_DIR, variantDir } from './paths';
import { serve, type Served } from './server';
import { THEME_COLOURS, THEME_PROPERTIES } from './themeColours';

// "#0781FC" -> "rgb(7, 129, 252)", as computed styles give colours.
const rgb = (hex: string) =>
  `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;

let browser: Browser;
const servers: Record<string, Served> = {};

beforeAll(async () => {
  browser = await launch();
  servers.blue = await serve(DIST_DIR);
  for (const theme of ['green', 'orange', 'cyan', 'red']) servers[theme] = await serve(variantDir(theme));
});
afterAll(async () => {
  await browser?.close();
  await Promise.all(Object.values(servers).map((s) => s.close()));
});

describe.each([
  { setting: 'blue', theme: 'blue' },
  { setting: 'green', theme: 'green' },
  { setting: 'orange', theme: 'orange' },
  { setting: 'cyan', theme: 'cyan' },
  { setting: 'red', theme: 'blue' },
])('theme setting $setting', ({ setting, theme }) => {
  const colours = THEME_COLOURS[theme]!;
  const colour = (property: string) => colours[THEME_PROPERTIES.indexOf(property)]!;

  it(`links only the ${theme} sheet, with its eleven colours`, async () => {
    const page = await InstallerPage.open(browser, servers[setting]!.url);
    const { page: p } = page;
    const sheets = await p.evaluate(() =>
      [...document.querySelectorAll<HTMLLinkElement>('link[rel=stylesheet]')].map(
        (l) => new URL(l.href).pathname,
      ),
    );
    expect(sheets.filter((s) => !/\/index-[^/]+\.css$/.test(s))).toEqual([
      expect.stringMatching(new RegExp(`^/assets/${theme}-[\\w-]+\\.css$`)),
    ]);
    await p.waitForFunction(() => getComputedStyle(document.documentElement).getPropertyValue('--primary-color') !== '');
    const values = await p.evaluate(
      (names) => names.map((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim()),
      THEME_PROPERTIES,
    );
    expect(values).toEqual(colours);

    // The download view: bar and track.
    await page.change({ state: 'Downloading', progress: 60, total_bytes: 1 << 20 });
    await p.waitForTimeout(700);
    const background = (selector: string) =>
      p.locator(selector).evaluate((e) => getComputedStyle(e).backgroundColor);
    expect(await background('.bar-fill')).toBe(rgb(colour('--progress-bar-color')));
    expect(await background('.bar')).toBe(rgb(colour('--progress-bg-color')));
    await page.screenshot(`theme-${setting}-download`);

    // The error view: image folder, header and Retry in the theme's colours.
    await page.finish(true, 'download error');
    await p.locator('.result.error').waitFor();
    const image = p.locator('.result img');
    expect(await image.getAttribute('src')).toBe(`/${theme}/error.png`);
    expect(await background('.result')).toBe(rgb(colour('--header-bg-color')));
    const retry = p.locator('.content button');
    expect(await retry.evaluate((e) => getComputedStyle(e).backgroundColor)).toBe(
      rgb(colour('--primary-btn-default')),
    );
    expect(await retry.evaluate((e) => getComputedStyle(e).color)).toBe('rgb(255, 255, 255)');
    await retry.hover();
    expect(await retry.evaluate((e) => getComputedStyle(e).backgroundColor)).toBe(
      rgb(colour('--primary-btn-hover')),
    );
    await p.mouse.move(0, 0);
    await page.screenshot(`theme-${setting}-error`);

    expect(page.errors.map(String)).toEqual([]);
    await page.close();
  });
});
