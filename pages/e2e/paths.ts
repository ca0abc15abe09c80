import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const PAGES_DIR = fileURLToPath(new URL('..', import.meta.url));
// Output of the tests: screenshots and the theme builds.
export const OUT_DIR = process.env.PAGES_OUT || join(tmpdir(), 'tavrin-pages-e2e');
// The page as built for the product (built here too when the build system gives none).
export const DIST_DIR = process.env.PAGES_DIST || join(OUT_DIR, 'dist');
export const SCREENS_DIR = join(OUT_DIR, 'screens');

// Builds with another theme name in settings.json, to see each theme and the fallback.
export const VARIANT_THEMES = ['green', 'orange', 'cyan', 'red'];
export const variantDir = (theme: string) => join(OUT_DIR, 'variants', theme);
