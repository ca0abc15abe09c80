// Builds the page once per further theme (the product build only has one), and the product
// build itself when none was given.
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { build, type Plugin } from 'vite';
import { DIST_DIR, OUT_DIR, PAGES_DIR, SCREENS_DIR, VARIANT_THEMES, variantDir } from './paths';

function themeOverride(theme: string): Plugin {
  return {
    name: 'test-theme-override',
    enforce: 'pre',
    transform(code, id) {
      if (!id.endsWith('/settings.json')) return undefined;
      return JSON.stringify({ ...JSON.parse(code), theme });
    },
  };
}

async function buildPage(outDir: string, plugins: Plugin[] = []) {
  await build({
    root: PAGES_DIR,
    configFile: join(PAGES_DIR, 'vite.config.ts'),
    logLevel: 'error',
    plugins,
    build: { outDir, emptyOutDir: true },
  });
}

export default async function setup() {
  mkdirSync(SCREENS_DIR, { recursive: true });
  if (!existsSync(join(DIST_DIR, 'index.html'))) {
    if (process.env.PAGES_DIST) throw new Error(`no page build in ${DIST_DIR}`);
    await buildPage(DIST_DIR);
  }
  for (const theme of VARIANT_THEMES) await buildPage(variantDir(theme), [themeOverride(theme)]);
  console.log(`page tests: dist ${DIST_DIR}, output ${OUT_DIR}`);
}
