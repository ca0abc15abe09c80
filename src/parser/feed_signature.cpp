#include "parser/feed_signature.hpp"

#include <fmt/core.h>

#include <string>
#include <vector>

#include "core/bounded_read.hpp"
#include "core/log.hpp"
#include "parser/url_response.hpp"
#include "signature/minisign.hpp"

namespace tavrin {
namespace {

constexpr std::string_view kSignatureTooLarge =
    "signature is malformed: larger than 16 KiB (16384 bytes)";

Result<std::vector<MinisignKey>> parse_keys(const FeedTrust& trust) {
  std::vector<MinisignKey> keys;
  for (std::size_t i = 0; i < trust.public_keys.size(); ++i) {
    auto key = parse_minisign_key(trust.public_keys[i]);
    if (!key) return fail(fmt::format("feedPublicKeys[{}]: {}", i, key.error().message));
    keys.push_back(*key);
  }
  return keys;
}

Result<void> check(std::string_view feed, std::string_view signature, const FeedTrust& trust) {
  const auto keys = parse_keys(trust);
  if (!keys) return std::unexpected(keys.error());
  const auto verified = verify_minisign(feed, signature, *keys);
  if (!verified) return std::unexpected(verified.error());
  logger(LogTarget::Parser)
      .info("feed signed by key {}, trusted comment: {}", verified->key_id,
            verified->trusted_comment);
  return {};
}

}  // namespace

Result<void> check_served_feed(const HttpClient& client, std::string_view address,
                               std::string_view feed, const FeedTrust& trust) {
  if (!trust.signature_required()) return {};
  const std::string signature_address = std::string(address) + std::string(kSignatureSuffix);
  const auto response =
      get_url_response(client, signature_address, {kMaxSignatureBytes, kSignatureTooLarge});
  if (!response)
    return fail(fmt::format("signature missing: {} can't be fetched", signature_address));
  if (response->head.status < 200 || response->head.status > 299) {
    return fail(
        fmt::format("signature missing: {} answered {}", signature_address, response->head.status));
  }
  if (!response->body) return std::unexpected(response->body.error());
  return check(feed, *response->body, trust);
}

Result<void> check_local_feed(const std::filesystem::path& path, std::string_view feed,
                              const FeedTrust& trust) {
  if (!trust.signature_required()) return {};
  std::filesystem::path signature_path = path;
  signature_path += kSignatureSuffix;
  const auto signature = read_file_bounded(signature_path, kMaxSignatureBytes, kSignatureTooLarge);
  if (!signature && signature.error().message != kSignatureTooLarge) {
    return fail(fmt::format("signature missing: {}: {}", signature_path.string(),
                            signature.error().message));
  }
  if (!signature) return std::unexpected(signature.error());
  return check(feed, *signature, trust);
}

Result<void> check_digests_present(const Config& config, const FeedTrust& trust) {
  if (!trust.signature_required()) return {};
  if (config.files.front().sha512.empty()) {
    return fail("files[0].sha512: a signed feed must give every digest");
  }
  for (std::size_t i = 0; i < config.componments.size(); ++i) {
    if (config.componments[i].md5.empty()) {
      return fail(fmt::format("componments[{}].md5: a signed feed must give every digest", i));
    }
  }
  return {};
}

}  // namespace tavrin
