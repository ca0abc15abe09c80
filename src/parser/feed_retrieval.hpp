#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/http_client.hpp"
#include "parser/feed_document.hpp"

namespace tavrin {

// A response whose head arrived; `body` is the whole body or the client's error when it broke
// off.
struct UrlResponse {
  ResponseHead head;
  Result<std::string> body;
};

// GET with two attempts; the first that brings any response (whatever its status) is returned.
// Failed attempts are logged and dropped: nothing after two of them. A body beyond
// kMaxFeedBytes is not read further and becomes an error.
std::optional<UrlResponse> get_url_response(const HttpClient& client, std::string_view url);

// Reads the feed at `first` (or, after two failed attempts there, at `backup` when that is not
// empty), makes its addresses absolute against `first`, appends the installer component and
// keeps a copy in the feed cache under `first`.
Result<Config> parse_yml(const HttpClient& client, std::string first, std::string backup);

// Reads a local feed; the archive and components are expected beside it under the file names
// of their addresses. Nothing is cached.
Result<Config> parse_yml_from_file(std::string_view path);

// A copy of the feed cached under exactly that address.
std::optional<Config> get_config_from_map(std::string_view url);

}  // namespace tavrin
