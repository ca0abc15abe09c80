#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/http_client.hpp"
#include "parser/feed_document.hpp"
#include "parser/feed_trust.hpp"

namespace tavrin {

// A signature file is a few hundred bytes; reading stops beyond this.
inline constexpr std::size_t kMaxSignatureBytes = 16 * 1024;

// The signature of a feed lies at the feed's own address (or path) with this appended.
inline constexpr std::string_view kSignatureSuffix = ".minisig";

// Checks the feed's bytes, as they were served from `address`, against the signature served at
// "{address}.minisig" by the same client. Nothing is checked when no key is configured; the
// trusted comment of a good signature is logged.
Result<void> check_served_feed(const HttpClient& client, std::string_view address,
                               std::string_view feed, const FeedTrust& trust);

// The same for a local feed file and the signature file beside it.
Result<void> check_local_feed(const std::filesystem::path& path, std::string_view feed,
                              const FeedTrust& trust);

// A signed feed vouches for its files through their digests, so every entry must carry one.
Result<void> check_digests_present(const Config& config, const FeedTrust& trust);

}  // namespace tavrin
