#include "parser/url_rules.hpp"

#include <fmt/core.h>

#include "core/quoted_text.hpp"
#include "core/url.hpp"
#include "parser/quoted_value.hpp"

namespace tavrin {

// Feed texts are read leniently: any scheme, and characters a URL can't hold (spaces) are
// percent-escaped rather than refused.
Result<std::string> convert_to_absolute_url(std::string_view base, std::string_view address) {
  if (address.size() >= 4 && address.starts_with("http")) return std::string(address);
  std::string_view reference = address;
  if (reference.starts_with('/')) reference.remove_prefix(1);

  const auto url = Url::parse(base, UrlSyntax::Lenient);
  if (!url) {
    return fail(fmt::format("cannot resolve {}: the base {} is not an absolute URL ({})",
                            quote_value(address), quote_text(base), url.error().message));
  }
  const auto resolved = url->resolve(reference);
  if (!resolved) {
    return fail(fmt::format("cannot resolve {} against {}: {}", quote_value(address),
                            quote_text(base), resolved.error().message));
  }
  return resolved->text();
}

std::optional<std::string> get_filename_from_url(std::string_view address) {
  const auto url = Url::parse(address, UrlSyntax::Lenient);
  if (!url) return std::nullopt;
  const auto path = url->part(UrlPart::Path);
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

}  // namespace tavrin
