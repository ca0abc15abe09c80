/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import vue from '@vitejs/plugin-vue';
import { createLogger, defineConfig, type Plugin } from 'vite';
import { fonts } from './build/fonts.ts';

// A build for another product or key names its settings file in TAVRIN_SETTINGS; the page's
// imports of settings.json then read that file.
const settingsFile = process.env.TAVRIN_SETTINGS
  ? resolve(process.env.TAVRIN_SETTINGS)
  : fileURLToPath(new URL('../settings.json', import.meta.url));
const settings = JSON.parse(readFileSync(settingsFile, 'utf8')) as { name: string };

function chosenSettings(): Plugin {
  return {
    name: 'tavrin-settings-file',
    enforce: 'pre',
    resolveId: (source) => (source.endsWith('/settings.json') ? settingsFile : undefined),
  };
}

// The document title names the installer as the executable does.
function pageTitle(): Plugin {
  return {
    name: 'tavrin-page-title',
    transformIndexHtml: (html) => html.replace('%PAGE_TITLE%', `${settings.name} Installer`),
  };
}

// The fonts plugin adds /font/… to the output itself, so the style sheet's references to them
// cannot resolve while it is built; that is expected, not worth a warning.
const logger = createLogger();
const warnOnce = logger.warnOnce.bind(logger);
logger.warnOnce = (message, options) => {
  if (!/^\n?\/font\/Nunito Sans-Bold\d+\.ttf referenced in/.test(message)) warnOnce(message, options);
};

export default defineConfig({
  base: '/',
  customLogger: logger,
  plugins: [chosenSettings(), vue(), fonts(), pageTitle()],
  define: {
    __VUE_OPTIONS_API__: 'false',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
    __VUE_I18N_FULL_INSTALL__: 'false',
    __VUE_I18N_LEGACY_API__: 'false',
    __INTLIFY_PROD_DEVTOOLS__: 'false',
  },
  build: {
    // The theme sheets are separate files that the page links at run time, never data URLs.
    assetsInlineLimit: (file) => (file.endsWith('.css') ? false : undefined),
    modulePreload: { polyfill: false },
    // Style sheets keep their colours as written (the minifier rounds rgba alphas into hex).
    cssMinify: false,
    rolldownOptions: {
      // The shell serves its page bridge itself.
      external: ['/bridge.js'],
      checks: { bundlerTimings: false },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
