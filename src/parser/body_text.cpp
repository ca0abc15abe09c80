#include "parser/body_text.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <memory>

#include "core/utf8.hpp"

namespace tavrin {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct IconvClose {
  void operator()(void* handle) const { iconv_close(static_cast<iconv_t>(handle)); }
};
using Iconv = std::unique_ptr<void, IconvClose>;

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The name iconv knows an encoding label by, following the web's reading of labels where it
// differs from iconv's: the Latin-1 and ASCII labels mean windows-1252 and a bare "utf-16" is
// little-endian. Empty for UTF-8 and for labels that can't be an encoding name.
std::string iconv_name(std::string_view label) {
  const std::string name = lower(trim(label));
  constexpr std::array<std::string_view, 6> utf8 = {
      "utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "x-unicode20utf8"};
  constexpr std::array<std::string_view, 17> windows1252 = {
      "ansi_x3.4-1968", "ascii",           "cp1252",     "cp819",     "csisolatin1",
      "ibm819",         "iso-8859-1",      "iso-ir-100", "iso8859-1", "iso88591",
      "iso_8859-1",     "iso_8859-1:1987", "l1",         "latin1",    "us-ascii",
      "windows-1252",   "x-cp1252"};
  constexpr std::array<std::string_view, 7> utf16le = {
      "csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"};
  constexpr std::array<std::string_view, 2> utf16be = {"unicodefffe", "utf-16be"};
  if (std::ranges::find(utf8, name) != utf8.end()) return {};
  if (std::ranges::find(windows1252, name) != windows1252.end()) return "WINDOWS-1252";
  if (std::ranges::find(utf16le, name) != utf16le.end()) return "UTF-16LE";
  if (std::ranges::find(utf16be, name) != utf16be.end()) return "UTF-16BE";
  // Server text goes to iconv_open: only plain names, never suffixes such as "//TRANSLIT".
  const bool plain = !name.empty() && std::ranges::all_of(name, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
           c == ':';
  });
  return plain ? name : std::string();
}

// Converts with iconv, one U+FFFD for every unit that does not decode and for a cut-off
// sequence at the end.
std::string convert(iconv_t converter, std::string_view bytes, std::size_t unit) {
  std::string text;
  std::array<char, 4096> buffer;
  char* in = const_cast<char*>(bytes.data());  // iconv's signature; the input is only read
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* out = buffer.data();
    std::size_t out_left = buffer.size();
    const std::size_t result = iconv(converter, &in, &in_left, &out, &out_left);
    const int error = errno;
    text.append(buffer.data(), out - buffer.data());
    if (result != static_cast<std::size_t>(-1) || error == E2BIG) continue;
    text += kReplacement;
    if (error != EILSEQ) break;  // EINVAL: the input ends inside a sequence
    const std::size_t skip = std::min(unit, in_left);
    in += skip;
    in_left -= skip;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  }
  // A stateful encoding may still hold output.
  char* out = buffer.data();
  std::size_t out_left = buffer.size();
  iconv(converter, nullptr, nullptr, &out, &out_left);
  text.append(buffer.data(), out - buffer.data());
  return text;
}

}  // namespace

std::optional<std::string> charset_of(std::string_view content_type) {
  auto semicolon = content_type.find(';');
  while (semicolon != std::string_view::npos) {
    std::string_view rest = content_type.substr(semicolon + 1);
    const auto equals = rest.find('=');
    semicolon = rest.find(';');
    if (equals == std::string_view::npos || semicolon < equals) {  // a parameter without value
      content_type = rest;
      continue;
    }
    const std::string name = lower(trim(rest.substr(0, equals)));
    rest = trim(rest.substr(equals + 1));
    std::string value;
    if (rest.starts_with('"')) {
      std::size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        value += rest[i];
      }
      rest = rest.substr(std::min(i + 1, rest.size()));
      semicolon = rest.find(';');
    } else {
      semicolon = rest.find(';');
      value = trim(rest.substr(0, semicolon));
    }
    if (name == "charset") return value;
    content_type = rest;
  }
  return std::nullopt;
}

std::string decode_body(std::string_view body, std::optional<std::string_view> content_type) {
  std::string encoding;
  if (body.starts_with("\xEF\xBB\xBF")) {
    body.remove_prefix(3);
  } else if (body.starts_with("\xFF\xFE")) {
    body.remove_prefix(2);
    encoding = "UTF-16LE";
  } else if (body.starts_with("\xFE\xFF")) {
    body.remove_prefix(2);
    encoding = "UTF-16BE";
  } else if (content_type) {
    if (const auto charset = charset_of(*content_type)) encoding = iconv_name(*charset);
  }
  if (encoding.empty()) return utf8_lossy(body);
  const iconv_t opened = iconv_open("UTF-8", encoding.c_str());
  if (opened == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(body);  // unknown: UTF-8
  const Iconv converter(opened);
  const std::size_t unit = encoding.starts_with("UTF-16") ? 2 : 1;
  return convert(opened, body, unit);
}

}  // namespace tavrin
