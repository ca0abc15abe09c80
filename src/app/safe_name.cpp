/*
 * Accepts a value that passes is_safe_role; otherwise returns an error that quotes the value after
 * its field's name.
 */
#include "app/safe_name.hpp"

#include <fmt/core.h>

#include "core/quoted_text.hpp"
#include "parser/feed_document.hpp"

namespace tavrin {

Result<void> check_safe_name(std::string_view field, std::string_view value) {
  if (is_safe_role(value)) return {};
  return fail(fmt::format("unsafe {} {}: it must be a single file name", field, quote_text(value)));
}

}  // namespace tavrin
