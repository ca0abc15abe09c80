#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrin {

// What a feed's signature says the feed is, from its trusted comment, which is signed with it.
struct FeedClaims {
  std::int64_t timestamp = 0;             // when it was signed, in seconds since 1970
  std::string file;                       // the feed's file name
  std::string app;                        // the application id it is meant for
  std::string version;                    // the feed's `version`
  std::optional<std::int64_t> expires{};  // from then on the feed is stale

  bool operator==(const FeedClaims&) const = default;
};

// Reads the trusted comment the way minisign writes its own: tab-separated "key:value" fields.
// timestamp, file, app and version are required (the error names every one that is missing);
// fields of other names, and bare words such as minisign's "hashed", are skipped; a required or
// known field given twice is refused, so no reader can take another value than this one.
Result<FeedClaims> read_feed_claims(std::string_view trusted_comment);

}  // namespace tavrin
