import { createI18n } from 'vue-i18n';
import type { Messages } from './files';

// Interface texts and slide captions of every language in one catalogue. Keys are whole English
// phrases (with dots and spaces), so they are looked up as they stand, never as paths; a key no
// language holds is shown as it is, which is how the backend's error texts appear.
export function createCatalogue(
  ui: Record<string, Messages>,
  captions: Record<string, Messages>,
  locale: string,
) {
  const messages: Record<string, Messages> = {};
  for (const [language, texts] of Object.entries(ui)) messages[language] = { ...texts };
  for (const [language, texts] of Object.entries(captions)) {
    messages[language] = { ...messages[language], ...texts };
  }
  return createI18n({
    legacy: false,
    locale,
    // ja-JP falls back to ja, then to English.
    fallbackLocale: 'en',
    messages,
    messageResolver: (obj: unknown, path: string) => {
      const value = (obj as Record<string, unknown>)[path];
      return typeof value === 'string' ? value : null;
    },
    missingWarn: false,
    fallbackWarn: false,
  });
}
