#include "download/file_name.hpp"

#include <algorithm>
#include <cctype>

#include "core/url.hpp"

namespace tavrin {

Result<std::string> get_file_name(std::string_view url) {
  const auto parsed = Url::parse(url);
  const auto path = parsed ? parsed->part(UrlPart::Path) : std::nullopt;
  if (!path) return fail("not an absolute URL: " + std::string(url));
  std::string name = path->substr(path->rfind('/') + 1);
  std::ranges::transform(name, name.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

}  // namespace tavrin
