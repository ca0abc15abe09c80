#include "core/url.hpp"

#include <utility>

namespace tavrin {
namespace {

unsigned int parse_flags(UrlSyntax syntax) {
  return syntax == UrlSyntax::Lenient ? CURLU_URLENCODE | CURLU_NON_SUPPORT_SCHEME : 0;
}

CURLUPart curl_part(UrlPart part) {
  switch (part) {
    case UrlPart::Scheme:
      return CURLUPART_SCHEME;
    case UrlPart::User:
      return CURLUPART_USER;
    case UrlPart::Password:
      return CURLUPART_PASSWORD;
    case UrlPart::Host:
      return CURLUPART_HOST;
    case UrlPart::Port:
      return CURLUPART_PORT;
    case UrlPart::Path:
      return CURLUPART_PATH;
    case UrlPart::Query:
      return CURLUPART_QUERY;
    case UrlPart::Fragment:
      return CURLUPART_FRAGMENT;
  }
  return CURLUPART_URL;
}

// Sets one part; the text is copied because curl wants a terminated string.
CURLUcode set_part(CURLU* url, CURLUPart part, std::string_view text, unsigned int flags) {
  const std::string owned(text);
  return curl_url_set(url, part, owned.c_str(), flags);
}

}  // namespace

Result<Url> Url::parse(std::string_view text, UrlSyntax syntax) {
  ensure_curl_initialised();
  CurlUrl handle(curl_url());
  if (!handle) return fail("out of memory");
  const CURLUcode code = set_part(handle.get(), CURLUPART_URL, text, parse_flags(syntax));
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  return Url(std::move(handle), syntax);
}

std::optional<std::string> Url::part(UrlPart part) const {
  char* text = nullptr;
  const CURLUcode code = curl_url_get(handle_.get(), curl_part(part), &text, 0);
  const CurlText owned(text);
  if (code != CURLUE_OK || !owned) return std::nullopt;
  return std::string(owned.get());
}

std::string Url::text() const {
  char* text = nullptr;
  const CURLUcode code = curl_url_get(handle_.get(), CURLUPART_URL, &text, 0);
  const CurlText owned(text);
  // A parsed URL always serialises; only an allocation failure lands here.
  if (code != CURLUE_OK || !owned) return {};
  return std::string(owned.get());
}

Result<Url> Url::resolve(std::string_view reference) const {
  CurlUrl copy(curl_url_dup(handle_.get()));
  if (!copy) return fail("out of memory");
  // Setting a reference on a parsed URL resolves it against that URL.
  const CURLUcode code = set_part(copy.get(), CURLUPART_URL, reference, parse_flags(syntax_));
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  return Url(std::move(copy), syntax_);
}

Result<void> Url::set_host_and_port(std::string_view host_and_port) {
  // The port follows the last ":" unless that colon sits inside an IPv6 literal.
  const auto colon = host_and_port.rfind(':');
  const bool has_port =
      colon != std::string_view::npos && host_and_port.find(']', colon) == std::string_view::npos;
  CurlUrl copy(curl_url_dup(handle_.get()));
  if (!copy) return fail("out of memory");
  const auto host = has_port ? host_and_port.substr(0, colon) : host_and_port;
  CURLUcode code = set_part(copy.get(), CURLUPART_HOST, host, 0);
  if (code == CURLUE_OK && has_port) {
    code = set_part(copy.get(), CURLUPART_PORT, host_and_port.substr(colon + 1), 0);
  }
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  handle_ = std::move(copy);
  return {};
}

bool is_absolute_url(std::string_view text) {
  return Url::parse(text, UrlSyntax::Lenient).has_value();
}

std::string percent_decode(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

Result<void> Url::set_path(std::string_view path) {
  const CURLUcode code = set_part(handle_.get(), CURLUPART_PATH, path, 0);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  return {};
}

void Url::drop_query() { curl_url_set(handle_.get(), CURLUPART_QUERY, nullptr, 0); }

std::string origin_of(std::string_view url) {
  const auto parsed = Url::parse(url, UrlSyntax::Lenient);
  if (!parsed) return std::string(url);
  return parsed->part(UrlPart::Scheme).value_or("") + "://" +
         parsed->part(UrlPart::Host).value_or("") + ":" + parsed->part(UrlPart::Port).value_or("");
}

}  // namespace tavrin
