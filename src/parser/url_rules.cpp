#include "parser/url_rules.hpp"

#include <fmt/core.h>

#include "core/curl_handle.hpp"
#include "core/quoted_text.hpp"

namespace tavrin {
namespace {

// Spaces and other characters a URL can't hold are percent-escaped; any scheme is accepted.
constexpr unsigned int kParseFlags = CURLU_URLENCODE | CURLU_NON_SUPPORT_SCHEME;

Result<CurlUrl> parse_absolute(std::string_view text) {
  ensure_curl_initialised();
  CurlUrl url(curl_url());
  if (!url) return fail("out of memory");
  const std::string owned(text);
  const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), kParseFlags);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  return url;
}

Result<std::string> get_part(const CurlUrl& url, CURLUPart part) {
  char* text = nullptr;
  const CURLUcode code = curl_url_get(url.get(), part, &text, 0);
  const CurlText owned(text);
  if (code != CURLUE_OK || !owned) return fail(curl_url_strerror(code));
  return std::string(owned.get());
}

}  // namespace

Result<std::string> convert_to_absolute_url(std::string_view base, std::string_view address) {
  if (address.size() >= 4 && address.starts_with("http")) return std::string(address);
  std::string_view reference = address;
  if (reference.starts_with('/')) reference.remove_prefix(1);

  auto url = parse_absolute(base);
  if (!url) {
    return fail(fmt::format("cannot resolve {}: the base {} is not an absolute URL ({})",
                            quote_text(address), quote_text(base), url.error().message));
  }
  const std::string owned(reference);
  // Setting a relative reference on a parsed URL resolves it against that URL.
  const CURLUcode code = curl_url_set(url->get(), CURLUPART_URL, owned.c_str(), kParseFlags);
  Result<std::string> resolved = fail(curl_url_strerror(code));
  if (code == CURLUE_OK) resolved = get_part(*url, CURLUPART_URL);
  if (!resolved) {
    return fail(fmt::format("cannot resolve {} against {}: {}", quote_text(address),
                            quote_text(base), resolved.error().message));
  }
  return resolved;
}

std::optional<std::string> get_filename_from_url(std::string_view address) {
  const auto url = parse_absolute(address);
  if (!url) return std::nullopt;
  const auto path = get_part(*url, CURLUPART_PATH);
  if (!path) return std::nullopt;
  // As a file-system path reads it: empty and "." names don't count, ".." names no file.
  std::optional<std::string> last;
  std::string_view rest = *path;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto name = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (!name.empty() && name != ".") last = std::string(name);
  }
  if (last == "..") return std::nullopt;
  return last;
}

bool is_absolute_url(std::string_view text) { return parse_absolute(text).has_value(); }

}  // namespace tavrin
