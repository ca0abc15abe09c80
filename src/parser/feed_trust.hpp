#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/build_settings.hpp"

namespace tavrin {

// What the user last installed from a signed feed: its version and when its signature was made.
struct TrustState {
  std::string version;
  std::int64_t timestamp = 0;  // seconds since 1970

  bool operator==(const TrustState&) const = default;
};

// The makers' minisign public keys (the base64 lines minisign prints) that a feed must be signed
// with, and what its signature must then say. With no key, feeds are read unsigned.
struct FeedTrust {
  std::vector<std::string> public_keys;
  // The application a signed feed must be meant for.
  std::string app_id{settings::kAppId};
  // A signature older than this is refused even when it names no expiry; 0: any age.
  std::int64_t max_age_days = settings::kFeedMaxAgeDays;
  // A signed feed of a lower version, or of this version with an older signature, is refused.
  std::optional<TrustState> installed{};

  bool signature_required() const { return !public_keys.empty(); }

  // The keys and limits this build was made with.
  static FeedTrust built_in() {
    return {{settings::kFeedPublicKeys.begin(), settings::kFeedPublicKeys.end()}};
  }
};

}  // namespace tavrin
