#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/http_client.hpp"
#include "parser/feed_document.hpp"
#include "parser/feed_trust.hpp"
#include "parser/trusted_comment.hpp"

namespace tavrin {

// A signature file is a few hundred bytes; reading stops beyond this.
inline constexpr std::size_t kMaxSignatureBytes = 16 * 1024;

// The signature of a feed lies at the feed's own path with this appended.
inline constexpr std::string_view kSignatureSuffix = ".minisig";

// The address of the signature of the feed at `feed_address`: the suffix goes on the path, so a
// query (and fragment) stay where they were.
Result<std::string> signature_address(std::string_view feed_address);

// Checks the feed's bytes, as they were served from `address`, against the signature served at
// signature_address(address) by the same client, and what its trusted comment says that needs no
// reading of the feed: meant for this application and for this file, not expired, not older than
// the trust's limit. Gives that trusted comment's claims; nothing when no key is configured. The
// trusted comment of a good signature is logged.
Result<std::optional<FeedClaims>> check_served_feed(const HttpClient& client,
                                                    std::string_view address, std::string_view feed,
                                                    const FeedTrust& trust);

// The same for a local feed file and the signature file beside it.
Result<std::optional<FeedClaims>> check_local_feed(const std::filesystem::path& path,
                                                   std::string_view feed, const FeedTrust& trust);

// The feed as read against its signature's claims and against what the user has: the version
// the signature names, no lower version than the installed one and no older signature of the
// same version, a SHA-512 digest for every file. Nothing is checked without claims (no key).
Result<void> check_signed_config(const Config& config, const std::optional<FeedClaims>& claims,
                                 const FeedTrust& trust);

}  // namespace tavrin
