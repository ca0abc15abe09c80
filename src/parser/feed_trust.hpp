#pragma once

#include <string>
#include <vector>

#include "core/build_settings.hpp"

namespace tavrin {

// The makers' minisign public keys (the base64 lines minisign prints) that a feed must be signed
// with. With none, feeds are read unsigned.
struct FeedTrust {
  std::vector<std::string> public_keys;

  bool signature_required() const { return !public_keys.empty(); }

  // The keys this build was made with.
  static FeedTrust built_in() {
    return {{settings::kFeedPublicKeys.begin(), settings::kFeedPublicKeys.end()}};
  }
};

}  // namespace tavrin
