import { describe, expect, it } from 'vitest';
import { documentLanguage } from './documentLanguage';

const CATALOGUE = ['ar', 'br', 'de', 'en', 'fa', 'he', 'ja', 'pt', 'ua', 'zh_CN', 'zh_TW'];

describe('document language', () => {
  it.each([
    { chosen: 'ar', lang: 'ar', dir: 'rtl' },
    { chosen: 'ar-EG', lang: 'ar-EG', dir: 'rtl' },
    { chosen: 'fa', lang: 'fa', dir: 'rtl' },
    { chosen: 'he-IL', lang: 'he-IL', dir: 'rtl' },
    { chosen: 'de', lang: 'de', dir: 'ltr' },
    { chosen: 'en', lang: 'en', dir: 'ltr' },
    { chosen: 'ja-JP', lang: 'ja-JP', dir: 'ltr' },
    { chosen: 'zh_TW', lang: 'zh-TW', dir: 'ltr' },
    // Catalogue keys that are no language tags.
    { chosen: 'ua', lang: 'uk', dir: 'ltr' },
    { chosen: 'br', lang: 'pt-BR', dir: 'ltr' },
    // Without texts of their own these show English, left to right.
    { chosen: 'ur', lang: 'en', dir: 'ltr' },
    { chosen: 'zh-HK', lang: 'en', dir: 'ltr' },
    { chosen: 'uk', lang: 'en', dir: 'ltr' },
  ])('$chosen: lang $lang, $dir', ({ chosen, lang, dir }) => {
    expect(documentLanguage(chosen, CATALOGUE)).toEqual({ lang, dir });
  });
});
