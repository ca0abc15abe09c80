#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/http_client.hpp"
#include "download/part_plan.hpp"
#include "download/shared_file.hpp"

namespace tavrin {

// Fetches one byte range into the shared file, resuming from where a broken body stopped, and
// reports each written chunk's length. Only an answer for the requested offset is written: a 206
// whose Content-Range starts there, or a 200 when `whole_answer_allowed` (the single part of a
// download, asked from byte 0). Succeeds only when the range's last byte was written, or, for a
// range ending at kOpenEnd, when the body ended normally. Fails at once when the file can't be
// written or the part queue is closed, and after three failed requests or broken bodies, with the
// last reason.
Result<void> download_part(const HttpClient& client, const std::shared_ptr<SharedFile>& file,
                           const std::string& url, PartRange range, bool whole_answer_allowed,
                           Sender<std::uint64_t> part_queue, const HeaderList& headers);

}  // namespace tavrin
