import { describe, expect, it } from 'vitest';
import { chooseLanguage } from '../logic/language';
import { createCatalogue } from './catalogue';

const ASK = 'Are you sure you want to exit the installation ?';
const ui = {
  en: { Quit: 'Exit', [ASK]: 'Are you sure you want to exit the installation?' },
  pt: { Quit: 'Sair' },
  br: { Quit: 'Sair (BR)' },
  de: { Quit: 'Beenden' },
  ja: { Quit: '終了' },
  bg: { Quit: 'Изход' },
  ua: { Quit: 'Вийти' },
  zh_CN: { Quit: '退出' },
};
const captions = {
  en: { slideItem00: 'Download movies' },
  pt: { slideItem00: 'Baixe filmes' },
  ja: { slideItem00: '映画をダウンロード' },
  uk: { slideItem00: 'Завантажуйте фільми' },
  sr: { slideItem00: 'Preuzmite filmove' },
};

describe('language choice', () => {
  it.each([
    { tag: undefined, language: 'en', quit: 'Exit', caption: 'Download movies' },
    { tag: 'en-US', language: 'en', quit: 'Exit', caption: 'Download movies' },
    { tag: 'pt-BR', language: 'pt', quit: 'Sair', caption: 'Baixe filmes' },
    { tag: 'de-AT', language: 'de', quit: 'Beenden', caption: 'Download movies' },
    { tag: 'ja-JP', language: 'ja-JP', quit: '終了', caption: '映画をダウンロード' },
    { tag: 'zh-CN', language: 'zh_CN', quit: '退出', caption: 'Download movies' },
    { tag: 'zh-HK', language: 'zh-HK', quit: 'Exit', caption: 'Download movies' },
    // Ukrainian interface texts are filed as "ua", its captions as "uk".
    { tag: 'uk', language: 'uk', quit: 'Exit', caption: 'Завантажуйте фільми' },
    { tag: 'sr', language: 'sr', quit: 'Exit', caption: 'Preuzmite filmove' },
    { tag: 'bg', language: 'bg', quit: 'Изход', caption: 'Download movies' },
  ])('$tag: $language, "$quit", "$caption"', ({ tag, language, quit, caption }) => {
    expect(chooseLanguage(tag)).toBe(language);
    const { t } = createCatalogue(ui, captions, language).global;
    expect(t('Quit')).toBe(quit);
    expect(t('slideItem00')).toBe(caption);
  });
});

describe('catalogue', () => {
  const { t } = createCatalogue(ui, captions, 'de').global;

  it('finds keys with spaces, dots and question marks as they stand', () => {
    expect(t(ASK)).toBe('Are you sure you want to exit the installation?');
  });

  it.each(['download error', 'Failed to parse yml', 'not found: a.b.c', 'error {0} @:Quit | x'])(
    'shows the text %j that no language holds unchanged',
    (text) => {
      expect(t(text)).toBe(text);
    },
  );
});
