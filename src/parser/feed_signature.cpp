/*
 * Decides whether a feed may be used, judging by its minisign signature. Before the feed is
 * parsed, check_served_feed or check_local_feed gets the signature lying beside it, and check
 * verifies the raw bytes, reads the claims in the trusted comment and compares them with the app,
 * the file name and the clock. The claims are handed back and must be passed to
 * check_signed_config once the feed is parsed, which compares versions and digests. With no key
 * configured these entry points let the feed through unchecked.
 */
#include "parser/feed_signature.hpp"

#include <fmt/core.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/bounded_read.hpp"
#include "core/log.hpp"
#include "core/url.hpp"
#include "parser/quoted_value.hpp"
#include "parser/semantic_version.hpp"
#include "parser/url_response.hpp"
#include "parser/url_rules.hpp"
#include "signature/minisign.hpp"

namespace tavrin {
namespace {

// Also a marker: check_local_feed compares an error's message with this text to tell an oversized
// signature from one that can't be read.
constexpr std::string_view kSignatureTooLarge =
    "signature is malformed: larger than 16 KiB (16384 bytes)";
constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;
// A SHA-512 digest in padded Base64.
constexpr std::size_t kSha512Base64Size = 88;

// One key that doesn't parse fails the whole list instead of being skipped; the index in the
// message counts from 0.
Result<std::vector<MinisignKey>> parse_keys(const FeedTrust& trust) {
  std::vector<MinisignKey> keys;
  for (std::size_t i = 0; i < trust.public_keys.size(); ++i) {
    auto key = parse_minisign_key(trust.public_keys[i]);
    if (!key) return fail(fmt::format("feedPublicKeys[{}]: {}", i, key.error().message));
    keys.push_back(*key);
  }
  return keys;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What the claims say of the feed before it is read: for whom, which file, how fresh.
Result<void> check_claims(const FeedClaims& claims, std::string_view file_name,
                          const FeedTrust& trust) {
  if (claims.app != trust.app_id) {
    return fail(fmt::format("signed for app {}, not for {}", quote_value(claims.app),
                            quote_value(trust.app_id)));
  }
  if (claims.file != file_name) {
    return fail(fmt::format("signature is for file {}, not for {}", quote_value(claims.file),
                            quote_value(file_name)));
  }
  // One reading of the clock serves both limits. The expiry itself is already too late: with
  // expires 1000, second 999 passes and 1000 is refused.
  const std::int64_t now = now_seconds();
  if (claims.expires && now >= *claims.expires) {
    return fail(
        fmt::format("signature expired {} s ago (expires:{}): the feed is no longer kept fresh",
                    now - *claims.expires, *claims.expires));
  }
  // A limit of 0 or less turns this off. With 7 days the border is 604800 s, an age that still
  // passes; 691200 s is refused and reported as 691200 / 86400 = 8 days.
  if (trust.max_age_days > 0 && now - claims.timestamp > trust.max_age_days * kSecondsPerDay) {
    return fail(fmt::format("signature is {} days old (timestamp:{}), older than feedMaxAgeDays {}",
                            (now - claims.timestamp) / kSecondsPerDay, claims.timestamp,
                            trust.max_age_days));
  }
  return {};
}

Result<std::optional<FeedClaims>> check(std::string_view feed, std::string_view signature,
                                        std::string_view file_name, const FeedTrust& trust) {
  const auto keys = parse_keys(trust);
  if (!keys) return std::unexpected(keys.error());
  // Must come before the claims are read: until the signature verifies, the trusted comment is
  // just text that came with the feed.
  const auto verified = verify_minisign(feed, signature, *keys);
  if (!verified) return std::unexpected(verified.error());
  // Logged before the claims are judged, so a feed refused for its app, file or age still leaves
  // its key and comment in the log.
  logger(LogTarget::Parser)
      .info("feed signed by key {}, trusted comment: {}", verified->key_id,
            verified->trusted_comment);
  auto claims = read_feed_claims(verified->trusted_comment);
  if (!claims) return std::unexpected(claims.error());
  if (auto checked = check_claims(*claims, file_name, trust); !checked) {
    return std::unexpected(checked.error());
  }
  return std::optional(std::move(*claims));
}

Result<void> check_digests(const Config& config) {
  // front() needs an element: the config passed in must have at least one file.
  if (config.files.front().sha512.empty()) {
    return fail("files[0].sha512: a signed feed must give every digest");
  }
  for (std::size_t i = 0; i < config.componments.size(); ++i) {
    // The field holds either kind of digest and the length tells them apart: MD5 in hex has 32
    // characters, the 64 bytes of SHA-512 in padded Base64 have 88.
    const std::string& digest = config.componments[i].md5;
    if (digest.empty()) {
      return fail(fmt::format("componments[{}].md5: a signed feed must give every digest", i));
    }
    // Whoever makes an archive can make a second one of the same MD5: the signature would vouch
    // for both.
    if (digest.size() != kSha512Base64Size) {
      return fail(fmt::format(
          "componments[{}].md5: a signed feed must vouch for a component by SHA-512 (88 Base64 "
          "characters), not by MD5",
          i));
    }
  }
  return {};
}

// No lower version than the one installed from a signed feed, and no older signature of it.
Result<void> check_against_installed(const Config& config, const FeedClaims& claims,
                                     const FeedTrust& trust) {
  // Parsed even when nothing is installed, so a version such as 2.0 is refused on a first install
  // too.
  const auto version = SemanticVersion::parse(config.version);
  if (!version) {
    return fail(fmt::format(
        "version {} is not a semantic version (MAJOR.MINOR.PATCH), so it can't be compared",
        quote_value(config.version)));
  }
  if (!trust.installed) return {};
  const auto installed = SemanticVersion::parse(trust.installed->version);
  if (!installed) {
    return fail(
        fmt::format("the installed version {} is not a semantic version, so {} can't be "
                    "compared with it",
                    quote_value(trust.installed->version), quote_value(config.version)));
  }
  if (*version < *installed) {
    return fail(fmt::format("version {} is lower than the installed {}: a rollback is refused",
                            quote_value(config.version), quote_value(trust.installed->version)));
  }
  // Timestamps count only between equal versions. A higher version may carry an older signature,
  // and an equal timestamp passes, so the installed feed can be read again.
  if (*version == *installed && claims.timestamp < trust.installed->timestamp) {
    return fail(fmt::format(
        "version {} signed at timestamp:{}, before the installed one's timestamp:{}: a replay is "
        "refused",
        quote_value(config.version), claims.timestamp, trust.installed->timestamp));
  }
  return {};
}

}  // namespace

Result<std::string> signature_address(std::string_view feed_address) {
  auto url = Url::parse(feed_address, UrlSyntax::Lenient);
  if (!url) return std::unexpected(url.error());
  // An address without a path is treated as "/", which gives "/.minisig".
  const std::string path = url->part(UrlPart::Path).value_or("/") + std::string(kSignatureSuffix);
  if (auto set = url->set_path(path); !set) return std::unexpected(set.error());
  return url->text();
}

Result<std::optional<FeedClaims>> check_served_feed(const HttpClient& client,
                                                    std::string_view address, std::string_view feed,
                                                    const FeedTrust& trust) {
  if (!trust.signature_required()) return std::nullopt;
  const auto at = signature_address(address);
  if (!at) {
    return fail(fmt::format("signature missing: no signature address beside {}: {}", address,
                            at.error().message));
  }
  const auto response = get_url_response(client, *at, {kMaxSignatureBytes, kSignatureTooLarge});
  if (!response) return fail(fmt::format("signature missing: {} can't be fetched", *at));
  if (response->head.status < 200 || response->head.status > 299) {
    return fail(fmt::format("signature missing: {} answered {}", *at, response->head.status));
  }
  // The head can arrive while the body fails; that error is passed on unchanged instead of being
  // reported as a missing signature.
  if (!response->body) return std::unexpected(response->body.error());
  // The name to match is the feed's, not the signature's, and it is decoded: latest%20mac.yml in
  // the address matches a claim for "latest mac.yml".
  const auto name = get_filename_from_url(address);
  return check(feed, *response->body, percent_decode(name.value_or("")), trust);
}

Result<std::optional<FeedClaims>> check_local_feed(const std::filesystem::path& path,
                                                   std::string_view feed, const FeedTrust& trust) {
  if (!trust.signature_required()) return std::nullopt;
  std::filesystem::path signature_path = path;
  // += extends the file name itself; /= would look for the signature inside a directory named like
  // the feed.
  signature_path += kSignatureSuffix;
  const auto signature = read_file_bounded(signature_path, kMaxSignatureBytes, kSignatureTooLarge);
  if (!signature && signature.error().message != kSignatureTooLarge) {
    return fail(fmt::format("signature missing: {}: {}", signature_path.string(),
                            signature.error().message));
  }
  if (!signature) return std::unexpected(signature.error());
  return check(feed, *signature, path.filename().string(), trust);
}

Result<void> check_signed_config(const Config& config, const std::optional<FeedClaims>& claims,
                                 const FeedTrust& trust) {
  if (!trust.signature_required()) return {};
  // A key is configured but no claims came in: refused, so a caller that skipped the first step
  // can't get a feed accepted.
  if (!claims) return fail("signature missing");
  if (claims->version != config.version) {
    return fail(fmt::format("signed version {} is not the feed's version {}",
                            quote_value(claims->version), quote_value(config.version)));
  }
  if (auto compared = check_against_installed(config, *claims, trust); !compared) {
    return compared;
  }
  return check_digests(config);
}

}  // namespace tavrin
