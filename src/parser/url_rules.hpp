#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrin {

// A feed address made absolute against the feed's own address: a text beginning with "http" is
// kept as it is; otherwise one leading "/" is dropped (so "/x.zip" lands beside the feed, not at
// the host root) and the rest is resolved as a relative reference. Fails when `base` is not an
// absolute URL or the reference does not resolve.
Result<std::string> convert_to_absolute_url(std::string_view base, std::string_view address);

// The name a local feed expects a file under: the last name of an absolute URL's path as a
// file-system path reads it, percent escapes and letter case kept; nothing for a text that is not
// an absolute URL, for the root path and for a path ending in "..". Unlike the download target's
// name (get_file_name), the case is kept, a trailing "/" or "." name is passed over, and any
// scheme and unescaped spaces are accepted.
std::optional<std::string> get_filename_from_url(std::string_view address);

}  // namespace tavrin
