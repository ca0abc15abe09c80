// Copies the two Nunito Sans faces and their licence into the build as /font/…: the page style
// sheet refers to them by these fixed names, so they are not fingerprinted.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import type { Plugin } from 'vite';

const PACKAGE = '@expo-google-fonts/nunito-sans';

export const FONT_FILES: Record<string, string> = {
  'font/Nunito Sans-Bold600.ttf': '600SemiBold/NunitoSans_600SemiBold.ttf',
  'font/Nunito Sans-Bold700.ttf': '700Bold/NunitoSans_700Bold.ttf',
  'font/OFL.txt': 'LICENSE_FONT',
};

function packageDir(): string {
  const require = createRequire(import.meta.url);
  return dirname(require.resolve(`${PACKAGE}/package.json`));
}

export function fonts(): Plugin {
  return {
    name: 'tavrin-fonts',
    apply: 'build',
    generateBundle() {
      const dir = packageDir();
      for (const [fileName, source] of Object.entries(FONT_FILES)) {
        const bytes = readFileSync(join(dir, source));
        // The faces may only ship with their open licence beside them.
        if (source === 'LICENSE_FONT' && !bytes.toString('utf8').includes('SIL Open Font License')) {
          this.error(`${PACKAGE}: ${source} is not the SIL Open Font License`);
        }
        this.emitFile({ type: 'asset', fileName, source: bytes });
      }
    },
  };
}
