import { describe, expect, it } from 'vitest';
import contract from '../../../tests/fixtures/page-contract.json';
import { createCatalogue } from '../i18n/catalogue';
import { uiMessages } from '../i18n/uiMessages';
import { causeLine, readCause } from './causeLine';

const catalogue = (language: string) => createCatalogue(uiMessages, {}, language).global.t;
const english = catalogue('en');

// The sentence the view shows for a payload's cause, as one text.
function shown(payload: unknown, t = english, lang = 'en'): string | null {
  const line = causeLine(readCause(payload), t, lang);
  return line && line.before + line.size + line.after;
}

// What each code of the shared list says when the disk's shortfall is not known.
const SENTENCES: Record<string, string | null> = {
  offline: 'Your computer seems to be offline. Check the connection, then Retry.',
  proxy: "The network's proxy refused the connection. Check the proxy settings, then Retry.",
  'captive-portal': 'This network wants you to sign in. Open a web page, sign in, then Retry.',
  'server-busy': 'The server is busy. Wait a few minutes, then Retry.',
  'not-found': 'This release is no longer on the server. Try again later or get a new installer.',
  tls: 'The secure connection to the server could not be verified. Check the network, then Retry.',
  clock: "Your computer's clock is wrong. Set the right date and time, then Retry.",
  corrupted: 'The download arrived damaged. Retry; if it happens again, try another network.',
  'disk-full': 'Your disk is full. Delete some files, then Retry.',
  permission:
    "The installer is not allowed to write to the application's folder. Check its permissions, then Retry.",
  'damaged-archive': 'The downloaded files could not be unpacked. Retry.',
  signature: 'This release is not signed by its maker, so it was not installed. Try again later.',
  other: null,
};

describe('the sentence under a failed run', () => {
  it('is written for every code the backend sends', () => {
    expect(Object.keys(SENTENCES)).toEqual(contract.causes);
  });

  it.each(contract.causes)('%s', (code) => {
    expect(shown({ code, missing_bytes: null })).toBe(SENTENCES[code]);
  });

  it.each([
    { bytes: 104857600, lang: 'en', size: '105 MB' },
    { bytes: 1_200_000_000, lang: 'en', size: '1.2 GB' },
    // Rounded up, so that freeing what it says is enough.
    { bytes: 1_200_000_001, lang: 'en', size: '1.3 GB' },
    { bytes: 9_950_000_001, lang: 'en', size: '10 GB' },
    { bytes: 999_500_000, lang: 'en', size: '1 GB' },
    { bytes: 12_300_000, lang: 'en', size: '13 MB' },
    { bytes: 1, lang: 'en', size: '0.1 kB' },
    { bytes: 5_000_000_000_000_000, lang: 'en', size: '5,000 TB' },
    // Written as the language writes numbers, with its own unbreakable spaces.
    { bytes: 1_200_000_000, lang: 'de', size: '1,2\u00a0GB' },
    { bytes: 1_200_000_000, lang: 'fr', size: '1,2\u202fGo' },
    { bytes: 1_200_000_000, lang: 'fa', size: '۱٫۲ GB' },
    // The catalogue's "br" is Brazilian Portuguese, which the document declares as pt-BR.
    { bytes: 1_200_000_000, lang: 'pt-BR', size: '1,2 GB' },
  ])('names the $bytes bytes the disk lacks as $size in $lang', ({ bytes, lang, size }) => {
    const line = causeLine(readCause({ code: 'disk-full', missing_bytes: bytes }), english, lang);
    const after = ' more free space. Delete some files, then Retry.';
    expect(line).toEqual({ before: 'Your disk needs ', size, after });
  });

  // A size that is no whole, positive, exact number of bytes is not shown.
  it.each([null, undefined, 0, -5, 1.5, '100', Number.NaN, 2 ** 53])(
    'says the disk is full without a size for %s',
    (missing_bytes) => {
      expect(shown({ code: 'disk-full', missing_bytes })).toBe(SENTENCES['disk-full']);
    },
  );

  // A newer backend's code, the older plain-text cause, or no object at all: no sentence.
  it.each([
    { code: 'quota-exceeded', missing_bytes: null },
    { code: 'constructor', missing_bytes: null },
    { code: null },
    {},
    'disk-full',
    42,
    null,
    undefined,
  ])('shows no sentence for %j', (payload) => {
    expect(readCause(payload)).toBeNull();
    expect(shown(payload)).toBeNull();
  });
});
