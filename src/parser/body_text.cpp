/*
 * Turns the raw bytes of a response body into UTF-8 text. decode_body picks the encoding from a
 * byte order mark, else from the charset that charset_of finds in the content type, else UTF-8.
 * encoding_of maps the charset label to a row of kEncodings, and decode follows that row: the
 * lossy UTF-8 reader, iconv, a small arithmetic decoder, or a single replacement character. No
 * step reports an error; input that does not decode shows up in the text as U+FFFD.
 */
#include "parser/body_text.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <span>

#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "parser/feed_limits.hpp"

namespace tavrin {
namespace {

// U+FFFD written as UTF-8, three bytes long.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Lets a unique_ptr own the converter, so it is closed on every way out of decode, including an
// exception while the text grows.
struct IconvClose {
  void operator()(void* handle) const { iconv_close(static_cast<iconv_t>(handle)); }
};
using Iconv = std::unique_ptr<void, IconvClose>;

// Strips the ASCII white space listed here, which leaves out the vertical tab. The result is a
// view into the argument and must not outlive it.
std::string_view trim(std::string_view text) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Chooses the branch in decode. Only Iconv opens a converter; the other kinds are handled without
// the iconv library.
enum class Decoding { Utf8, Iconv, Replacement, UserDefined };

// The labels must be stored in lower case, because encoding_of lowers the name it is given and
// then compares whole strings exactly. A label with a capital letter would never match.
struct Encoding {
  Decoding decoding;
  const char* iconv_name;  // for Decoding::Iconv
  std::span<const std::string_view> labels;
};

// The labels of the WHATWG Encoding Standard, by encoding: a charset is read as browsers read it,
// and a name only iconv knows is not a label (some of those turn one byte into twelve bytes of
// text). iconv decodes each encoding under the name that matches the standard's decoder: its GBK
// decoder is gb18030's, Big5 is Big5-HKSCS, Shift_JIS is windows-31j, EUC-KR is windows-949 and
// KOI8-U is KOI8-RU. iconv leaves a few bytes undecoded (U+FFFD) that the standard maps, such as
// 0x81 of windows-1252.
constexpr std::string_view kUtf8[] = {
    "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"};
constexpr std::string_view kIbm866[] = {"866", "cp866", "csibm866", "ibm866"};
constexpr std::string_view kIso8859_2[] = {"csisolatin2",     "iso-8859-2", "iso-ir-101",
                                           "iso8859-2",       "iso88592",   "iso_8859-2",
                                           "iso_8859-2:1987", "l2",         "latin2"};
constexpr std::string_view kIso8859_3[] = {"csisolatin3",     "iso-8859-3", "iso-ir-109",
                                           "iso8859-3",       "iso88593",   "iso_8859-3",
                                           "iso_8859-3:1988", "l3",         "latin3"};
constexpr std::string_view kIso8859_4[] = {"csisolatin4",     "iso-8859-4", "iso-ir-110",
                                           "iso8859-4",       "iso88594",   "iso_8859-4",
                                           "iso_8859-4:1988", "l4",         "latin4"};
constexpr std::string_view kIso8859_5[] = {"csisolatincyrillic", "cyrillic",       "iso-8859-5",
                                           "iso-ir-144",         "iso8859-5",      "iso88595",
                                           "iso_8859-5",         "iso_8859-5:1988"};
constexpr std::string_view kIso8859_6[] = {
    "arabic",    "asmo-708",   "csiso88596e",  "csiso88596i",    "csisolatinarabic",
    "ecma-114",  "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i",   "iso-ir-127",
    "iso8859-6", "iso88596",   "iso_8859-6",   "iso_8859-6:1987"};
constexpr std::string_view kIso8859_7[] = {
    "csisolatingreek", "ecma-118",  "elot_928", "greek",      "greek8",          "iso-8859-7",
    "iso-ir-126",      "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"};
constexpr std::string_view kIso8859_8[] = {
    "csiso88598e",  "csisolatinhebrew", "hebrew",    "iso-8859-8",
    "iso-8859-8-e", "iso-ir-138",       "iso8859-8", "iso88598",
    "iso_8859-8",   "iso_8859-8:1988",  "visual"};
// The same bytes as ISO-8859-8; only the direction of the text differs.
constexpr std::string_view kIso8859_8I[] = {"csiso88598i", "iso-8859-8-i", "logical"};
constexpr std::string_view kIso8859_10[] = {
    "csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"};
constexpr std::string_view kIso8859_13[] = {"iso-8859-13", "iso8859-13", "iso885913"};
constexpr std::string_view kIso8859_14[] = {"iso-8859-14", "iso8859-14", "iso885914"};
constexpr std::string_view kIso8859_15[] = {"csisolatin9", "iso-8859-15", "iso8859-15",
                                            "iso885915",   "iso_8859-15", "l9"};
constexpr std::string_view kIso8859_16[] = {"iso-8859-16"};
constexpr std::string_view kKoi8R[] = {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"};
constexpr std::string_view kKoi8U[] = {"koi8-ru", "koi8-u"};
constexpr std::string_view kMacintosh[] = {"csmacintosh", "mac", "macintosh", "x-mac-roman"};
constexpr std::string_view kWindows874[] = {"dos-874",   "iso-8859-11", "iso8859-11",
                                            "iso885911", "tis-620",     "windows-874"};
constexpr std::string_view kWindows1250[] = {"cp1250", "windows-1250", "x-cp1250"};
constexpr std::string_view kWindows1251[] = {"cp1251", "windows-1251", "x-cp1251"};
// ASCII and Latin-1 labels are here too, so a body marked iso-8859-1 is read as windows-1252: its
// byte 0x93 becomes a curly opening quote, not a control character.
constexpr std::string_view kWindows1252[] = {
    "ansi_x3.4-1968", "ascii",           "cp1252",     "cp819",     "csisolatin1",
    "ibm819",         "iso-8859-1",      "iso-ir-100", "iso8859-1", "iso88591",
    "iso_8859-1",     "iso_8859-1:1987", "l1",         "latin1",    "us-ascii",
    "windows-1252",   "x-cp1252"};
constexpr std::string_view kWindows1253[] = {"cp1253", "windows-1253", "x-cp1253"};
// The ISO-8859-9 labels share this decoder in the same way as the Latin-1 labels share
// windows-1252.
constexpr std::string_view kWindows1254[] = {
    "cp1254",     "csisolatin5",     "iso-8859-9", "iso-ir-148", "iso8859-9",    "iso88599",
    "iso_8859-9", "iso_8859-9:1989", "l5",         "latin5",     "windows-1254", "x-cp1254"};
constexpr std::string_view kWindows1255[] = {"cp1255", "windows-1255", "x-cp1255"};
constexpr std::string_view kWindows1256[] = {"cp1256", "windows-1256", "x-cp1256"};
constexpr std::string_view kWindows1257[] = {"cp1257", "windows-1257", "x-cp1257"};
constexpr std::string_view kWindows1258[] = {"cp1258", "windows-1258", "x-cp1258"};
constexpr std::string_view kMacCyrillic[] = {"x-mac-cyrillic", "x-mac-ukrainian"};
constexpr std::string_view kGbk[] = {"chinese", "csgb2312",  "csiso58gb231280",
                                     "gb2312",  "gb_2312",   "gb_2312-80",
                                     "gbk",     "iso-ir-58", "x-gbk"};
constexpr std::string_view kGb18030[] = {"gb18030"};
constexpr std::string_view kBig5[] = {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"};
constexpr std::string_view kEucJp[] = {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"};
constexpr std::string_view kIso2022Jp[] = {"csiso2022jp", "iso-2022-jp"};
constexpr std::string_view kShiftJis[] = {"csshiftjis", "ms932", "ms_kanji",    "shift-jis",
                                          "shift_jis",  "sjis",  "windows-31j", "x-sjis"};
constexpr std::string_view kEucKr[] = {"cseuckr",  "csksc56011987",  "euc-kr",         "iso-ir-149",
                                       "korean",   "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",
                                       "ksc_5601", "windows-949"};
// Encodings the standard won't decode: what they would let through is not what the sender
// meant, so the whole body becomes one U+FFFD.
constexpr std::string_view kReplacementLabels[] = {"csiso2022kr",     "hz-gb-2312",  "iso-2022-cn",
                                                   "iso-2022-cn-ext", "iso-2022-kr", "replacement"};
constexpr std::string_view kUtf16Be[] = {"unicodefffe", "utf-16be"};
// Plain "utf-16" names no byte order and is read as little-endian. A byte order mark in the body
// has been acted on before any label is looked up.
constexpr std::string_view kUtf16Le[] = {"csunicode",   "iso-10646-ucs-2", "ucs-2",   "unicode",
                                         "unicodefeff", "utf-16",          "utf-16le"};
constexpr std::string_view kUserDefined[] = {"x-user-defined"};

// One row for each label list, so two lists may name the same iconv decoder, as GBK and GB18030
// do. The UTF-8 row has to stay first, because kUtf8Encoding refers to it by index. The name is
// empty where iconv is not used.
constexpr Encoding kEncodings[] = {
    {Decoding::Utf8, "", kUtf8},
    {Decoding::Iconv, "IBM866", kIbm866},
    {Decoding::Iconv, "ISO-8859-2", kIso8859_2},
    {Decoding::Iconv, "ISO-8859-3", kIso8859_3},
    {Decoding::Iconv, "ISO-8859-4", kIso8859_4},
    {Decoding::Iconv, "ISO-8859-5", kIso8859_5},
    {Decoding::Iconv, "ISO-8859-6", kIso8859_6},
    {Decoding::Iconv, "ISO-8859-7", kIso8859_7},
    {Decoding::Iconv, "ISO-8859-8", kIso8859_8},
    {Decoding::Iconv, "ISO-8859-8", kIso8859_8I},
    {Decoding::Iconv, "ISO-8859-10", kIso8859_10},
    {Decoding::Iconv, "ISO-8859-13", kIso8859_13},
    {Decoding::Iconv, "ISO-8859-14", kIso8859_14},
    {Decoding::Iconv, "ISO-8859-15", kIso8859_15},
    {Decoding::Iconv, "ISO-8859-16", kIso8859_16},
    {Decoding::Iconv, "KOI8-R", kKoi8R},
    {Decoding::Iconv, "KOI8-RU", kKoi8U},
    {Decoding::Iconv, "MACINTOSH", kMacintosh},
    {Decoding::Iconv, "WINDOWS-874", kWindows874},
    {Decoding::Iconv, "WINDOWS-1250", kWindows1250},
    {Decoding::Iconv, "WINDOWS-1251", kWindows1251},
    {Decoding::Iconv, "WINDOWS-1252", kWindows1252},
    {Decoding::Iconv, "WINDOWS-1253", kWindows1253},
    {Decoding::Iconv, "WINDOWS-1254", kWindows1254},
    {Decoding::Iconv, "WINDOWS-1255", kWindows1255},
    {Decoding::Iconv, "WINDOWS-1256", kWindows1256},
    {Decoding::Iconv, "WINDOWS-1257", kWindows1257},
    {Decoding::Iconv, "WINDOWS-1258", kWindows1258},
    {Decoding::Iconv, "MAC-CYRILLIC", kMacCyrillic},
    {Decoding::Iconv, "GB18030", kGbk},
    {Decoding::Iconv, "GB18030", kGb18030},
    {Decoding::Iconv, "BIG5-HKSCS", kBig5},
    {Decoding::Iconv, "EUC-JP", kEucJp},
    {Decoding::Iconv, "ISO-2022-JP", kIso2022Jp},
    {Decoding::Iconv, "CP932", kShiftJis},
    {Decoding::Iconv, "CP949", kEucKr},
    {Decoding::Replacement, "", kReplacementLabels},
    {Decoding::Iconv, "UTF-16BE", kUtf16Be},
    {Decoding::Iconv, "UTF-16LE", kUtf16Le},
    {Decoding::UserDefined, "", kUserDefined},
};

constexpr const Encoding& kUtf8Encoding = kEncodings[0];

// The encoding a label names, ASCII letter case and surrounding white space aside; UTF-8 for a
// label the standard doesn't list.
const Encoding& encoding_of(std::string_view label) {
  // For example " Latin1 " becomes "latin1", which is found in the windows-1252 row.
  const std::string name = ascii_lowered(trim(label));
  for (const Encoding& encoding : kEncodings) {
    if (std::ranges::find(encoding.labels, name) != encoding.labels.end()) return encoding;
  }
  return kUtf8Encoding;
}

// Converts with iconv, one U+FFFD for every unit that does not decode and for a cut-off
// sequence at the end. Stops once the text is longer than `limit`.
std::string convert(iconv_t converter, std::string_view bytes, std::size_t unit,
                    std::size_t limit) {
  std::string text;
  // Output is collected one buffer at a time, so its total size need not be known beforehand.
  std::array<char, 4096> buffer;
  char* in = const_cast<char*>(bytes.data());  // iconv's signature; the input is only read
  std::size_t in_left = bytes.size();
  // The length is tested only between passes, so the result is not cut to the limit and can end
  // some kilobytes past it.
  while (in_left > 0 && text.size() <= limit) {
    char* out = buffer.data();
    std::size_t out_left = buffer.size();
    const std::size_t result = iconv(converter, &in, &in_left, &out, &out_left);
    // Saved at once, because the append below may allocate and change errno.
    const int error = errno;
    // On an error iconv has already converted what came before the bad bytes. Adding that first
    // keeps the replacement character in its right place.
    text.append(buffer.data(), out - buffer.data());
    // Success has used up all the input, which ends the loop. E2BIG only means the buffer is full,
    // and the next pass goes on from where iconv moved the input pointer.
    if (result != static_cast<std::size_t>(-1) || error == E2BIG) continue;
    text += kReplacement;
    if (error != EILSEQ) break;  // EINVAL: the input ends inside a sequence
    // In windows-1252, the bytes 'A' 0x81 'B' give "A" and an error at 0x81; one U+FFFD is added,
    // one byte is skipped and the next pass reads "B". The minimum keeps in_left from wrapping
    // below zero.
    const std::size_t skip = std::min(unit, in_left);
    in += skip;
    in_left -= skip;
    // Matters for encodings with shift states: in ISO-2022-JP the bytes after an error are read as
    // ASCII again until the next escape sequence.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  }
  // A stateful encoding may still hold output.
  char* out = buffer.data();
  std::size_t out_left = buffer.size();
  // With no input but a real output buffer, iconv writes out whatever it was holding back, for
  // instance a Big5-HKSCS letter kept until it is known whether a combining mark follows.
  iconv(converter, nullptr, nullptr, &out, &out_left);
  text.append(buffer.data(), out - buffer.data());
  return text;
}

// ASCII as it is, the other bytes to U+F780..U+F7FF.
std::string decode_user_defined(std::string_view bytes, std::size_t limit) {
  std::string text;
  // Each byte adds at most three bytes of text, so the result can pass the limit by three at most.
  for (std::size_t i = 0; i < bytes.size() && text.size() <= limit; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      text += static_cast<char>(byte);
    } else {
      // Every code in this range takes three bytes in UTF-8, so no other length is needed. Byte
      // 0x80 gives U+F780, written EF 9E 80, and byte 0xFF gives U+F7FF, written EF 9F BF.
      const unsigned code = 0xF780 + (byte - 0x80);
      text += static_cast<char>(0xE0 | (code >> 12));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return text;
}

std::string decode(std::string_view bytes, const Encoding& encoding) {
  switch (encoding.decoding) {
    case Decoding::Utf8:
      return utf8_lossy(bytes);
    case Decoding::Replacement:
      // The length of the body does not matter: an empty one stays empty, any other becomes a
      // single U+FFFD.
      return bytes.empty() ? std::string() : std::string(kReplacement);
    case Decoding::UserDefined:
      return decode_user_defined(bytes, kMaxFeedBytes);
    case Decoding::Iconv:
      break;
  }
  const iconv_t opened = iconv_open("UTF-8", encoding.iconv_name);
  // iconv_open signals failure with -1, not null, so this test must come before the handle goes
  // into the unique_ptr, which would otherwise close an invalid one.
  if (opened == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(bytes);  // an iconv without it
  const Iconv converter(opened);
  // The number of bytes skipped after an error. UTF-16 must move by whole units to stay aligned:
  // in little-endian 00 DC 41 00 the lone surrogate DC00 is skipped and 41 00 reads as "A", while
  // skipping one byte would read DC 41 as U+41DC.
  const std::size_t unit = std::string_view(encoding.iconv_name).starts_with("UTF-16") ? 2 : 1;
  return convert(opened, bytes, unit, kMaxFeedBytes);
}

}  // namespace

// Returns the value of the first charset parameter, unquoted but with its letter case kept, or
// nothing if there is none. Text before the first semicolon is the media type and is not searched,
// so a bare "charset=utf-8" gives nothing.
std::optional<std::string> charset_of(std::string_view content_type) {
  auto semicolon = content_type.find(';');
  // At the top of each pass, semicolon is an index into the current content_type, so the two must
  // be updated together.
  while (semicolon != std::string_view::npos) {
    std::string_view rest = content_type.substr(semicolon + 1);
    const auto equals = rest.find('=');
    semicolon = rest.find(';');
    // If no semicolon follows, its value is npos, the largest one, and the comparison is false. In
    // "text/html; foo; charset=koi8-r" the semicolon after foo comes before the equals sign, so
    // foo is skipped.
    if (equals == std::string_view::npos || semicolon < equals) {  // a parameter without value
      content_type = rest;
      continue;
    }
    const std::string name = ascii_lowered(trim(rest.substr(0, equals)));
    rest = trim(rest.substr(equals + 1));
    std::string value;
    // The semicolon found above may lie inside the quotes, so it is searched for again after the
    // closing one. In 'text/plain; a="x;charset=y"; charset=koi8-r' the quoted part is just the
    // value of a, and the result is koi8-r.
    if (rest.starts_with('"')) {
      std::size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value. A backslash at the very end is kept as it is.
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        value += rest[i];
      }
      // When the closing quote is missing, i equals the size; without the minimum, substr would
      // throw for a start past the end.
      rest = rest.substr(std::min(i + 1, rest.size()));
      semicolon = rest.find(';');
    } else {
      semicolon = rest.find(';');
      // With no further semicolon the count is npos, and the rest of the text is the value.
      value = trim(rest.substr(0, semicolon));
    }
    if (name == "charset") return value;
    content_type = rest;
  }
  return std::nullopt;
}

// A byte order mark outranks the content type and is removed from the text: FF FE 41 00 gives "A"
// even when the header says windows-1252.
std::string decode_body(std::string_view body, std::optional<std::string_view> content_type) {
  if (body.starts_with("\xEF\xBB\xBF")) return decode(body.substr(3), kUtf8Encoding);
  if (body.starts_with("\xFF\xFE")) return decode(body.substr(2), encoding_of("utf-16le"));
  if (body.starts_with("\xFE\xFF")) return decode(body.substr(2), encoding_of("utf-16be"));
  const auto charset = content_type ? charset_of(*content_type) : std::nullopt;
  // UTF-8 serves a missing content type, one without a charset and, through encoding_of, a charset
  // that is not listed.
  return decode(body, charset ? encoding_of(*charset) : kUtf8Encoding);
}

}  // namespace tavrin
