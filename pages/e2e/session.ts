// One browser and one server for the built page per test file, the pages a test opens, and the
// check after each test that none of them threw.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser } from 'playwright-core';
import { afterAll, afterEach, beforeAll, expect } from 'vitest';
import { InstallerPage, launch, type OpenOptions } from './browser';
import { DIST_DIR, PAGES_DIR } from './paths';
import { serve, type Served } from './server';

// A message file of the page: kind "ui" or "captions".
export const locale = (kind: string, language: string): Record<string, string> =>
  JSON.parse(readFileSync(join(PAGES_DIR, 'src/locales', kind, `${language}.json`), 'utf8'));

export function pageSession(): (options?: OpenOptions) => Promise<InstallerPage> {
  let browser: Browser;
  let server: Served;
  let open: InstallerPage[] = [];

  beforeAll(async () => {
    [browser, server] = await Promise.all([launch(), serve(DIST_DIR)]);
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  afterEach(async () => {
    // No page may throw, whatever the test looked at.
    for (const page of open) {
      expect(page.errors.map(String)).toEqual([]);
      await page.close();
    }
    open = [];
  });

  return async (options) => {
    const page = await InstallerPage.open(browser, server.url, options);
    open.push(page);
    return page;
  };
}
