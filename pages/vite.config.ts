/// <reference types="vitest/config" />
import vue from '@vitejs/plugin-vue';
import { defineConfig, type Plugin } from 'vite';
import settings from '../settings.json' with { type: 'json' };
import { fonts } from './build/fonts.ts';

// The document title names the installer as the executable does.
function pageTitle(): Plugin {
  return {
    name: 'tavrin-page-title',
    transformIndexHtml: (html) => html.replace('%PAGE_TITLE%', `${settings.name} Installer`),
  };
}

export default defineConfig({
  base: '/',
  plugins: [vue(), fonts(), pageTitle()],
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
    rollupOptions: {
      // The shell serves its page bridge itself.
      external: ['/bridge.js'],
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
