#include "components/component_download.hpp"

#include <fmt/core.h>

#include <array>
#include <fstream>
#include <system_error>

#include "core/failure_cause.hpp"
#include "core/log.hpp"
#include "core/url.hpp"
#include "download/file_name.hpp"
#include "download/resume_record.hpp"
#include "parser/feed_retrieval.hpp"
#include "util/digest.hpp"

namespace tavrin {
namespace {

constexpr int kTries = 3;
constexpr long kComponentTimeoutSeconds = 90;

bool is_web_address(const std::string& url) { return url.starts_with("http"); }

// Why a downloaded file does not match its digest: a network's sign-in page served in the
// archive's place (under any type) is no damage the user can retry away.
FailureCause mismatch_cause(const std::filesystem::path& file, const std::string& address,
                            std::string detail) {
  std::array<char, 512> start{};
  std::ifstream in(file, std::ios::binary);
  in.read(start.data(), start.size());
  if (looks_like_html(std::nullopt, std::string_view(start.data(), in.gcount()))) {
    return {CauseCode::CaptivePortal, fmt::format("{} answered a web page", address)};
  }
  return {CauseCode::Corrupted, std::move(detail)};
}

// Copies a component of a local feed. Copies are verified only when the feed had to be signed:
// the signature vouches for the files beside the feed through their digests alone.
void copy_local(const Component& component, const std::filesystem::path& directory,
                Sender<ProgressMessage>& progress, const FeedTrust& trust, LocalComponent& result) {
  auto& log = logger(LogTarget::Main);
  const auto target = directory / component.role;
  std::error_code error;
  std::filesystem::copy_file(component.url, target,
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error) {
    log.info("copy {} error: {}", component.url, os_error_text(error.value()));
    result.failure = cause_of_errno(
        error.value(), fmt::format("copy {}: {}", component.url, os_error_text(error.value())));
    return;
  }
  log.info("copy {} success", component.url);
  if (trust.signature_required()) {
    if (const std::string computed = digest_for(target, result.md5); computed != result.md5) {
      log.info("{} md5 not match: {} != {}", component.role, computed, result.md5);
      result.failure = FailureCause{CauseCode::Corrupted,
                                    fmt::format("{} does not match its digest", component.url)};
      std::filesystem::remove(target, error);
      return;
    }
  }
  result.path = target.string();
  static_cast<void>(progress.send({component.role, component.size}));
}

// A file left in the cache by an earlier run is used when it is whole and verifies: no request at
// all. A control record beside it means its download never ended, whatever its bytes say.
bool use_cached(const std::string& address, const std::filesystem::path& directory,
                Sender<ProgressMessage>& progress, LocalComponent& result) {
  if (result.md5.empty()) return false;
  const auto file_name = get_file_name(address);
  if (!file_name || file_name->empty()) return false;
  const auto target = directory / *file_name;
  std::error_code error;
  // A link in the file's place is not the cache's file, whatever it names.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(target, error))) {
    return false;
  }
  if (std::filesystem::exists(resume_record_path(target), error) || error) return false;
  const auto size = std::filesystem::file_size(target, error);
  if (error || digest_for(target, result.md5) != result.md5) return false;
  logger(LogTarget::Main).info("use cached {}", *file_name);
  static_cast<void>(progress.send({result.role, size}));
  result.path = target.string();
  return true;
}

// The last try, from the fallback host without the version query.
void try_fallback_host(const Component& component, const std::filesystem::path& directory,
                       const HttpClient& client, Sender<ProgressMessage>& progress,
                       const std::string& fallback_host, std::uint64_t size,
                       LocalComponent& result) {
  auto& log = logger(LogTarget::Main);
  auto url = Url::parse(component.url);
  if (!url) return;
  std::string address = component.url;
  if (url->set_host_and_port(fallback_host)) {
    address = url->text();
  } else {
    log.error("Failed to set alternate hostname for URL: {}", component.url);
  }
  log.info("try download from alternate url: {}", address);
  auto downloaded = download_file(component.role, address, directory, client, {}, progress, size);
  if (!downloaded) {
    log.error("Failed to download from {}: {}", address, downloaded.error().message);
    result.failure = downloaded.error().cause;
    return;
  }
  // Like the ordinary tries, an empty expected digest accepts the file unverified.
  const std::string computed = digest_for(*downloaded, result.md5);
  if (computed == result.md5) {
    result.path = *downloaded;
  } else {
    log.info("{} md5 not match: {} != {}", component.role, computed, result.md5);
    result.failure =
        mismatch_cause(*downloaded, address, fmt::format("{} does not match its digest", address));
  }
}

// The form of the digest the feed gives: 32 characters are an MD5 in hexadecimal, anything else a
// SHA-512 in Base64; nothing for an empty one.
std::optional<DigestForm> digest_form_for(const std::string& expected) {
  if (expected.empty()) return std::nullopt;
  return expected.size() == 32 ? DigestForm{DigestAlgorithm::Md5, DigestText::Hex}
                               : DigestForm{DigestAlgorithm::Sha512, DigestText::Base64};
}

}  // namespace

std::string digest_for(const std::filesystem::path& file, const std::string& expected) {
  const auto form = digest_form_for(expected);
  if (!form) return {};
  const auto digest = form->algorithm == DigestAlgorithm::Md5 ? calc_md5(file, form->text)
                                                              : calc_sha512(file, form->text);
  return digest.value_or(std::string());
}

Result<Component> get_alternate_component(const HttpClient& client, const std::string& feed_url,
                                          const Component& component, const FeedTrust& trust) {
  auto cached = get_config_from_map(feed_url);
  if (!cached) {
    if (auto read = parse_yml(client, feed_url, "", trust); !read) {
      // The tries' own line leaves the cause out; a refused signature must still be seen.
      logger(LogTarget::Parser).error("Failed to parse yml: {}", read.error().message);
      return fail("get yml info failure");
    }
    cached = get_config_from_map(feed_url);
    if (!cached) return fail("not found");
  }
  for (const auto& candidate : cached->componments) {
    if (candidate.role == component.role) {
      logger(LogTarget::Parser)
          .info("found alternate component {}, md5 {}", candidate.role, candidate.md5);
      return candidate;
    }
  }
  return fail("not found");
}

LocalComponent download_componment(Component component, const std::filesystem::path& directory,
                                   const std::string& feed_url, Sender<ProgressMessage> progress,
                                   const ComponentDownloadOptions& options) {
  auto& log = logger(LogTarget::Main);
  LocalComponent result{component.role, component.version, component.size, component.md5, {}};
  log.info("start download component {} {}, url: {} md5: {}", component.role, component.version,
           component.url, component.md5);

  if (!is_web_address(component.url)) {
    copy_local(component, directory, progress, options.feed_trust, result);
  } else if (auto client = create_http_client(kComponentTimeoutSeconds, options.sharing); !client) {
    log.error("Failed to build request client: {}", client.error().message);
  } else if (const std::string address = component.url + "?t=" + component.version;
             !use_cached(address, directory, progress, result)) {
    std::string previous;
    // The feed's size bounds a body the server gives no length for; a newer feed brings its own.
    std::uint64_t size = component.size;
    // The answer that ended the last try when it asked to come back later: the next try waits so.
    std::optional<ResponseHead> come_back;
    const auto pause = [&](int failures) {
      pause_before_retry(client->retry_policy(), failures, come_back ? &*come_back : nullptr);
    };
    for (int attempt = 1; attempt <= kTries; ++attempt) {
      if (attempt > 1) pause(attempt - 1);
      log.debug("try download {}/{} {}", attempt, kTries, component.role);
      auto downloaded = download_file_with_digest(component.role, address, directory, *client, {},
                                                  progress, size, digest_form_for(result.md5));
      come_back = downloaded ? std::nullopt : downloaded.error().come_back;
      if (!downloaded) {
        log.error("Failed to download {}/{} {}: {}", attempt, kTries, component.url,
                  downloaded.error().message);
        result.failure = downloaded.error().cause;
        // A refusal that every try would meet ends the tries now.
        if (result.failure && result.failure->final) break;
        continue;
      }
      // Read back only when it could not be worked out while the file was written.
      const std::string computed =
          downloaded->digest ? *downloaded->digest : digest_for(downloaded->path, result.md5);
      if (computed == result.md5) {
        result.path = downloaded->path;
        break;
      }
      log.info("{} md5 not match: {} != {}", component.role, computed, result.md5);
      result.failure = mismatch_cause(
          downloaded->path, address,
          fmt::format("{} does not match its digest after {} tries", component.url, attempt));
      if (previous.empty() || previous != computed) {
        previous = computed;
        continue;
      }
      // The same wrong file twice: the feed may have moved on since it was read.
      auto alternate = get_alternate_component(*client, feed_url, component, options.feed_trust);
      if (!alternate) {
        log.error("get md5 from alternate url error");
        break;
      }
      log.info("{} get md5 from alternate url: {}", component.role, alternate->md5);
      result.md5 = alternate->md5;
      size = alternate->size;
    }
    const bool refused = result.failure && result.failure->final;
    if (!result.path && !refused && component.url.find("dl.") != std::string::npos) {
      pause(kTries);
      try_fallback_host(component, directory, *client, progress, options.fallback_host, size,
                        result);
    }
  }
  if (result.path) {
    result.failure.reset();
  } else if (!result.failure) {
    result.failure =
        FailureCause{CauseCode::Other, fmt::format("{} was not obtained", component.url)};
  }
  log.info("end download component {}", component.role);
  return result;
}

}  // namespace tavrin
