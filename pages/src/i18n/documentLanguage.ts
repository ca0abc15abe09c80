// The language and writing direction the document declares, so that the webview orders and
// aligns the texts as their readers expect and assistive technology reads them in their language.

// Languages written from right to left; of the catalogue's these are Arabic, Persian and Hebrew.
const RIGHT_TO_LEFT = new Set(['ar', 'fa', 'he', 'ur', 'ps', 'yi', 'dv', 'ckb', 'sd', 'ug']);
// Catalogue keys that are not the language's tag.
const TAG_OF_KEY: Record<string, string> = { br: 'pt-BR', ua: 'uk' };

export interface DocumentLanguage {
  lang: string;
  dir: 'ltr' | 'rtl';
}

const bareLanguage = (tag: string) => tag.split(/[-_]/)[0]!.toLowerCase();

// `chosen` is the catalogue language; `catalogue` the languages with interface texts. A language
// without texts of its own shows the English ones, as the catalogue falls back, and says so.
export function documentLanguage(chosen: string, catalogue: readonly string[]): DocumentLanguage {
  const shown =
    catalogue.includes(chosen) || catalogue.includes(bareLanguage(chosen)) ? chosen : 'en';
  const lang = TAG_OF_KEY[shown] ?? shown.replace('_', '-');
  return { lang, dir: RIGHT_TO_LEFT.has(bareLanguage(lang)) ? 'rtl' : 'ltr' };
}

export function applyDocumentLanguage(doc: Document, { lang, dir }: DocumentLanguage): void {
  doc.documentElement.lang = lang;
  doc.documentElement.dir = dir;
}
