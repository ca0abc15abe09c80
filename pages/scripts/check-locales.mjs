// Checks the page's message files: the interface catalogue (locales/ui) and the slide captions
// (locales/captions). Usage: node scripts/check-locales.mjs [locales-dir]
// Exits 1 and lists every problem found.
import { readdirSync, readFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const root = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), "../src/locales");

const UI_LANGS = [
  "ar", "az", "bg", "br", "bs", "ca", "cs", "da", "de", "el", "en", "es", "eu", "fa", "fi", "fil",
  "fr", "gl", "he", "hi", "hr", "hu", "hy", "id", "it", "ja", "jv", "ka", "ko", "mk", "ms", "mt",
  "nl", "no", "pl", "pt", "ro", "ru", "sk", "sv", "ta", "th", "tr", "ua", "vi", "zh_CN", "zh_TW",
  "zu",
];
const CAPTION_LANGS = [
  "ca", "da", "de", "en", "es", "fil", "fr", "hi", "hy", "it", "ja", "ka", "ko", "nl", "pl", "pt",
  "ro", "ru", "sr", "ta", "te", "th", "tr", "uk", "zh_CN", "zh_TW",
];
// The English catalogue differs from its keys in places; the page shows these exact texts.
// The page puts the seconds in place of the one "%s" of this text.
const BUSY = "The server is busy. Trying again in %s s…";
// The sentences under a failed run, one per cause; the page puts the size in place of the "%s".
const CAUSE_SENTENCES = [
  "Your computer seems to be offline. Check the connection, then Retry.",
  "The network's proxy refused the connection. Check the proxy settings, then Retry.",
  "This network wants you to sign in. Open a web page, sign in, then Retry.",
  "The server is busy. Wait a few minutes, then Retry.",
  "This release is no longer on the server. Try again later or get a new installer.",
  "The secure connection to the server could not be verified. Check the network, then Retry.",
  "Your computer's clock is wrong. Set the right date and time, then Retry.",
  "The download arrived damaged. Retry; if it happens again, try another network.",
  "Your disk needs %s more free space. Delete some files, then Retry.",
  "Your disk is full. Delete some files, then Retry.",
  "The installer is not allowed to write to the application's folder. Check its permissions, then Retry.",
  "The downloaded files could not be unpacked. Retry.",
  "This release is not signed by its maker, so it was not installed. Try again later.",
];
const UI_EN = {
  "Getting installation information": "Retrieving installation info",
  "please be patient...": "please be patient...",
  "Downloading": "Downloading",
  "Installing": "Installing",
  "Retry": "Retry",
  "OK": "OK",
  "Quit": "Exit",
  "Continue": "Continue",
  "Close": "Close",
  "Are you sure you want to exit the installation ?":
    "Are you sure you want to exit the installation?",
  [BUSY]: BUSY,
  ...Object.fromEntries(CAUSE_SENTENCES.map((k) => [k, k])),
};
const CAPTIONS_EN = {
  slideItem00: "Download movies and TV shows from Strela",
  slideItem01: "Support downloading Strela videos in HD",
  slideItem02: "Support preserving audio tracks and subtitles",
  slideItem03: "Fast, reliable and easy to use",
};

const problems = [];
const fail = (file, what) => problems.push(`${file}: ${what}`);

// Reads one file as strict UTF-8 JSON written with a 2-space indent; a re-serialisation that
// differs also reveals duplicate keys, which JSON.parse would silently drop.
function load(file) {
  let text;
  try {
    const bytes = readFileSync(file);
    if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) fail(file, "starts with a BOM");
    text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch (e) {
    fail(file, `unreadable or not UTF-8 (${e.message})`);
    return null;
  }
  let value;
  try {
    value = JSON.parse(text);
  } catch (e) {
    fail(file, `invalid JSON (${e.message})`);
    return null;
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) {
    fail(file, "not a JSON object");
    return null;
  }
  if (text !== JSON.stringify(value, null, 2) + "\n") {
    fail(file, "not in 2-space layout with a final newline, or has duplicate keys");
  }
  return value;
}

function checkTexts(file, value, keys) {
  const got = Object.keys(value);
  const missing = keys.filter((k) => !got.includes(k));
  const extra = got.filter((k) => !keys.includes(k));
  if (missing.length) fail(file, `missing keys ${JSON.stringify(missing)}`);
  if (extra.length) fail(file, `unexpected keys ${JSON.stringify(extra)}`);
  for (const k of keys.filter((k) => got.includes(k))) {
    const v = value[k];
    if (typeof v !== "string" || v.trim() === "") {
      fail(file, `"${k}" is not a non-empty string`);
      continue;
    }
    if (v !== v.trim()) fail(file, `"${k}" has leading or trailing space`);
    // vue-i18n reads these as message syntax (placeholders, linked messages, plurals).
    if (/[{}@$|]/.test(v)) fail(file, `"${k}" contains message syntax characters`);
    // The page puts a number in place of each "%s" of the key.
    const placeholders = k.split("%s").length - 1;
    if (v.split("%s").length - 1 !== placeholders) {
      fail(file, `"${k}" must hold "%s" ${placeholders} time(s), as its key does`);
    }
  }
}

function checkDir(sub, langs, english, extra) {
  const dir = join(root, sub);
  let names;
  try {
    names = readdirSync(dir);
  } catch (e) {
    fail(dir, `cannot list (${e.message})`);
    return;
  }
  const files = names.filter((n) => n.endsWith(".json")).sort();
  const expected = langs.map((l) => `${l}.json`).sort();
  if (files.length !== langs.length) fail(dir, `${files.length} files, expected ${langs.length}`);
  for (const f of expected.filter((f) => !files.includes(f))) fail(dir, `missing ${f}`);
  for (const f of files.filter((f) => !expected.includes(f))) fail(dir, `unexpected ${f}`);
  for (const n of names.filter((n) => !n.endsWith(".json"))) fail(dir, `unexpected ${n}`);

  const keys = Object.keys(english);
  for (const f of files) {
    const file = join(dir, f);
    const value = load(file);
    if (!value) continue;
    checkTexts(file, value, keys);
    extra?.(file, f.slice(0, -".json".length), value);
  }
  const en = join(dir, "en.json");
  if (files.includes("en.json")) {
    const value = load(en) ?? {};
    for (const [k, v] of Object.entries(english)) {
      if (value[k] !== v) fail(en, `"${k}" must be ${JSON.stringify(v)}`);
    }
  }
}

checkDir("ui", UI_LANGS, UI_EN, (file, lang, value) => {
  // The page appends this text after ", "; the dots are part of the text in every language.
  const patient = value["please be patient..."];
  if (typeof patient === "string" && !patient.endsWith("...")) {
    fail(file, `"please be patient..." must end with "..."`);
  }
  if (lang !== "en" && typeof patient === "string" && patient === UI_EN["please be patient..."]) {
    fail(file, "holds the English text of \"please be patient...\"");
  }
  for (const k of [BUSY, ...CAUSE_SENTENCES]) {
    if (lang !== "en" && value[k] === k) fail(file, `holds the English text of "${k}"`);
  }
});
checkDir("captions", CAPTION_LANGS, CAPTIONS_EN, (file, lang, value) => {
  for (const k of ["slideItem00", "slideItem01"]) {
    if (typeof value[k] === "string" && !value[k].includes("Strela")) {
      fail(file, `"${k}" must keep the name "Strela"`);
    }
  }
  if (lang !== "en" && value.slideItem00 === CAPTIONS_EN.slideItem00) {
    fail(file, "holds the English captions");
  }
});

if (problems.length) {
  for (const p of problems) console.error(p);
  process.exit(1);
}
console.log(`locales OK: ${UI_LANGS.length} ui files, ${CAPTION_LANGS.length} caption files`);
