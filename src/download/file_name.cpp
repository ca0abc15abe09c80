/*
 * Parses the URL and lowers the path's text after its last slash; without a slash, npos + 1 wraps
 * to 0.
 */
#include "download/file_name.hpp"

#include "core/ascii.hpp"
#include "core/url.hpp"

namespace tavrin {

Result<std::string> get_file_name(std::string_view url) {
  const auto parsed = Url::parse(url);
  const auto path = parsed ? parsed->part(UrlPart::Path) : std::nullopt;
  if (!path) return fail("not an absolute URL: " + std::string(url));
  return ascii_lowered(path->substr(path->rfind('/') + 1));
}

}  // namespace tavrin
