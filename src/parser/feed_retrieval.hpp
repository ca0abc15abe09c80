#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/http_client.hpp"
#include "parser/feed_document.hpp"
#include "parser/feed_trust.hpp"
#include "parser/url_response.hpp"

namespace tavrin {

// Reads the feed at `first` (or, after two failed attempts there, at `backup` when that is not
// empty), checks its signature when `trust` names keys, makes its addresses absolute against
// `first`, appends the installer component and keeps a copy in the feed cache under `first`.
Result<Config> parse_yml(const HttpClient& client, std::string first, std::string backup,
                         const FeedTrust& trust = FeedTrust::built_in());

// Reads a local feed (checking the signature beside it when `trust` names keys); the archive
// and components are expected beside it under the file names of their addresses. Nothing is
// cached.
Result<Config> parse_yml_from_file(std::string_view path,
                                   const FeedTrust& trust = FeedTrust::built_in());

// A copy of the feed cached under exactly that address.
std::optional<Config> get_config_from_map(std::string_view url);

}  // namespace tavrin
