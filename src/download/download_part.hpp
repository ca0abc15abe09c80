#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/http_client.hpp"
#include "download/download_error.hpp"
#include "download/part_plan.hpp"
#include "download/resume_journal.hpp"
#include "download/shared_file.hpp"

namespace tavrin {

// Where a part begins and where it records its progress.
struct PartStart {
  std::uint64_t offset = 0;  // the first byte of the range not yet in the file
  // The bytes before the offset came from an earlier download of the version the journal names:
  // every request carries If-Range with it, and an answer of another version ends the part.
  bool resumed = false;
  std::shared_ptr<ResumeJournal> journal;  // null: the download keeps no record
  std::size_t index = 0;                   // the part's entry in the journal
  // For a range ending at kOpenEnd: where the body must end, when the caller was told the size.
  std::optional<std::uint64_t> told_end;
};

// Fetches one byte range into the shared file from `start.offset`, resuming from where a broken
// body stopped, and reports each written chunk's length (and, with a journal, the new offset once
// the chunk is written). A range already whole makes no request. Only an answer for the requested
// offset is written: a 206 whose Content-Range starts there, or a 200 when `whole_answer_allowed`
// (the single part of a download, asked from byte 0). Succeeds only when the range's last byte was
// written, or, for a range ending at kOpenEnd, when the body ended normally (at `told_end`, when
// set). Fails at once when the file can't be written, the part queue is closed, an answer's
// Content-Length can't be trusted (announced_length), a body of an open range runs past
// `told_end` (nothing of the chunk that would is written), or a resumed part finds that the
// server's file changed (the journal's record is dropped then); and after three failed requests
// or broken bodies, with the last reason (and the last answer, when it asked to come back later).
// A busy server (a 503 or 429, a connection closed unanswered) is waited out without spending a
// try while the client's patience lasts (BusyRetry).
DownloadResult<void> download_part(const HttpClient& client,
                                   const std::shared_ptr<SharedFile>& file, const std::string& url,
                                   PartRange range, bool whole_answer_allowed,
                                   Sender<std::uint64_t> part_queue, const HeaderList& headers,
                                   const PartStart& start);

}  // namespace tavrin
