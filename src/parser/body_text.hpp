#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// The charset parameter of a Content-Type value, as written (quotes removed).
std::optional<std::string> charset_of(std::string_view content_type);

// A response body as UTF-8 text. A leading byte-order mark of UTF-8, UTF-16LE or UTF-16BE picks
// the encoding and is dropped; otherwise the charset of the Content-Type does when it is a label
// of the WHATWG Encoding Standard, UTF-8 when there is none or it is any other name. Bytes that
// don't decode become U+FFFD. Decoding stops soon after the text passes kMaxFeedBytes: such a
// text is longer than a feed may be, and the feed reader refuses it as too large.
std::string decode_body(std::string_view body, std::optional<std::string_view> content_type);

}  // namespace tavrin
