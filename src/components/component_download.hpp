#pragma once

#include <filesystem>
#include <string>

#include "components/local_component.hpp"
#include "core/build_settings.hpp"
#include "core/channel.hpp"
#include "core/http_client.hpp"
#include "download/download_file.hpp"
#include "parser/feed_document.hpp"
#include "parser/feed_trust.hpp"

namespace tavrin {

struct ComponentDownloadOptions {
  // Replaces the host of a "dl." address for the last try; "host" or "host:port".
  std::string fallback_host{settings::kFallbackDownloadHost};
  // The keys a feed read again must be signed with; with keys, local copies are verified too.
  FeedTrust feed_trust = FeedTrust::built_in();
  // The run's kept connections and the pauses between tries.
  ClientSharing sharing;
};

// Brings one component into `directory`: a local path is copied under the role's name, an
// address is downloaded in up to three verified tries, then once from the fallback host, with a
// pause before each repeated try. A body the server names no length for must end at the feed's
// size. Never fails: the record's path is present only when a verified (or copied) file is in
// place.
LocalComponent download_componment(Component component, const std::filesystem::path& directory,
                                   const std::string& feed_url, Sender<ProgressMessage> progress,
                                   const ComponentDownloadOptions& options = {});

// The component with the same role in the feed cached under the feed address (read again when
// the cache has none, signed as `trust` requires).
Result<Component> get_alternate_component(const HttpClient& client, const std::string& feed_url,
                                          const Component& component,
                                          const FeedTrust& trust = FeedTrust::built_in());

// The file's digest in the form the expected text's length selects: empty for none, 32
// characters for MD5 hexadecimal, otherwise SHA-512 Base64. Empty when the file can't be read.
std::string digest_for(const std::filesystem::path& file, const std::string& expected);

}  // namespace tavrin
