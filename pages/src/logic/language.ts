const PREFIXES = ['en', 'fr', 'de', 'it', 'es', 'pt'];

// The catalogue language for the webview's language tag. Regional tags other than the Chinese
// ones stay as they are; the catalogue then falls back to the bare language and to English.
export function chooseLanguage(tag: string | null | undefined): string {
  if (!tag) return 'en';
  if (tag === 'zh-CN') return 'zh_CN';
  if (tag === 'zh-TW') return 'zh_TW';
  return PREFIXES.find((prefix) => tag.startsWith(prefix)) ?? tag;
}
