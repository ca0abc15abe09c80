// The sentence under a failed run's message: what happened and what the user can do, in the
// page's language. The backend's message stays as it is; this line is the page's own.
import { CAUSES, type CauseCode, type InstallCause } from '../contract';

// With the size the disk lacks in place of the one "%s", as the busy line does it.
export const DISK_SHORT_KEY = 'Your disk needs %s more free space. Delete some files, then Retry.';

// Catalogue keys by cause; `other` says nothing the message and the Retry button do not.
export const CAUSE_KEYS = {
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
} as const satisfies Record<CauseCode, string | null>;

// Every sentence's key, for the catalogue's checks.
export const CAUSE_SENTENCE_KEYS = [
  ...Object.values(CAUSE_KEYS).filter((key) => key !== null),
  DISK_SHORT_KEY,
];

// The sentence in three pieces: the size sits apart so that the view can give it its own
// direction, as it does the download speed.
export interface CauseLine {
  before: string;
  size: string;
  after: string;
}

// The cause of install_finished as far as this page knows it: a newer backend's code, or a
// payload of another shape, is no cause the page can explain.
export function readCause(value: unknown): InstallCause | null {
  if (typeof value !== 'object' || value === null) return null;
  const { code, missing_bytes: bytes } = value as Record<string, unknown>;
  if (!CAUSES.includes(code as CauseCode)) return null;
  const known = typeof bytes === 'number' && Number.isSafeInteger(bytes) && bytes > 0;
  return { code: code as CauseCode, missing_bytes: known ? bytes : null };
}

const UNITS = ['kilobyte', 'megabyte', 'gigabyte', 'terabyte'] as const;

// A size for people in decimal units, rounded up: freeing what it says is always enough, whether
// the reader's system counts 1000 or 1024 to the unit. One decimal below ten, none above.
export function sizeText(bytes: number, lang: string): string {
  for (let i = 0; ; i++) {
    const unit = 1000 ** (i + 1);
    const digits = bytes < 10 * unit ? 1 : 0;
    const step = unit / 10 ** digits;
    const value = Math.ceil(bytes / step) / 10 ** digits;
    if (value < 1000 || i === UNITS.length - 1) {
      const format = new Intl.NumberFormat(lang, {
        style: 'unit',
        unit: UNITS[i],
        maximumFractionDigits: digits,
      });
      return format.format(value);
    }
  }
}

// `lang` is the document's language tag, which numbers are written in.
export function causeLine(
  cause: InstallCause | null,
  t: (key: string) => string,
  lang: string,
): CauseLine | null {
  if (!cause) return null;
  if (cause.code === 'disk-full' && cause.missing_bytes !== null) {
    const [before = '', after = ''] = t(DISK_SHORT_KEY).split('%s');
    return { before, size: sizeText(cause.missing_bytes, lang), after };
  }
  const key = CAUSE_KEYS[cause.code];
  return key ? { before: t(key), size: '', after: '' } : null;
}
