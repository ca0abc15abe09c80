import { describe, expect, it } from 'vitest';
import { appResource } from '../config/appResource';
import { createCatalogue } from './catalogue';
import { uiMessages } from './uiMessages';
import { BUSY_KEY } from '../logic/busyLine';
import { CAUSE_SENTENCE_KEYS } from '../logic/causeLine';

const UI_KEYS = [
  'Getting installation information',
  'please be patient...',
  'Downloading',
  'Installing',
  'Retry',
  'OK',
  'Quit',
  'Continue',
  'Close',
  'Are you sure you want to exit the installation ?',
  BUSY_KEY,
  ...CAUSE_SENTENCE_KEYS,
];
const UI_LANGUAGES = (
  'ar az bg br bs ca cs da de el en es eu fa fi fil fr gl he hi hr hu hy id it ja jv ka ko mk ms ' +
  'mt nl no pl pt ro ru sk sv ta th tr ua vi zh_CN zh_TW zu'
).split(' ');
const CAPTION_KEYS = ['slideItem00', 'slideItem01', 'slideItem02', 'slideItem03'];
const CAPTION_LANGUAGES = (
  'ca da de en es fil fr hi hy it ja ka ko nl pl pt ro ru sr ta te th tr uk zh_CN zh_TW'
).split(' ');

describe.each([
  { kind: 'interface texts', files: uiMessages, languages: UI_LANGUAGES, keys: UI_KEYS },
  {
    kind: 'slide captions',
    files: appResource.locale,
    languages: CAPTION_LANGUAGES,
    keys: CAPTION_KEYS,
  },
])('$kind', ({ files, languages, keys }) => {
  it(`come in exactly ${languages.length} languages`, () => {
    expect(Object.keys(files).sort()).toEqual([...languages].sort());
  });

  it.each(languages)('%s has every key, each a text', (language) => {
    const texts = files[language] ?? {};
    expect(Object.keys(texts).sort()).toEqual([...keys].sort());
    for (const key of keys) expect(texts[key]).toMatch(/\S/);
  });

  // The page puts a number in place of each "%s" of a key; a text with more or fewer loses it.
  it.each(languages)('%s keeps the placeholders of each key', (language) => {
    const count = (text: string | undefined) => text?.split('%s').length;
    for (const key of keys) expect(count(files[language]?.[key]), key).toBe(count(key));
  });

  // A text with catalogue syntax in it ({…}, @:…, |) would show altered.
  it.each(languages)('%s shows each text as written', (language) => {
    const { t } = createCatalogue(uiMessages, appResource.locale, language).global;
    for (const key of keys) expect(t(key)).toBe(files[language]?.[key]);
  });
});

describe('English interface texts', () => {
  it('match the catalogue table', () => {
    expect(uiMessages.en).toEqual({
      'Getting installation information': 'Retrieving installation info',
      'please be patient...': 'please be patient...',
      Downloading: 'Downloading',
      Installing: 'Installing',
      Retry: 'Retry',
      OK: 'OK',
      Quit: 'Exit',
      Continue: 'Continue',
      Close: 'Close',
      'Are you sure you want to exit the installation ?':
        'Are you sure you want to exit the installation?',
      [BUSY_KEY]: 'The server is busy. Trying again in %s s…',
      // The sentences under a failed run are their own keys.
      ...Object.fromEntries(CAUSE_SENTENCE_KEYS.map((key) => [key, key])),
    });
  });
});
