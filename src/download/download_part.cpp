#include "download/download_part.hpp"

#include <charconv>
#include <optional>

#include "core/busy_retry.hpp"
#include "core/log.hpp"
#include "download/content_length.hpp"
#include "download/validator.hpp"

namespace tavrin {
namespace {

constexpr int kMaxFailures = 3;

// The first byte of a Content-Range value "bytes {first}-{last}/{total}".
std::optional<std::uint64_t> content_range_start(const std::string& value) {
  constexpr std::string_view kUnit = "bytes ";
  if (!value.starts_with(kUnit)) return std::nullopt;
  std::uint64_t first = 0;
  const char* begin = value.data() + kUnit.size();
  const char* end = value.data() + value.size();
  const auto [next, error] = std::from_chars(begin, end, first);
  if (error != std::errc() || next == end || *next != '-') return std::nullopt;
  return first;
}

// Empty when the answer belongs at the offset; otherwise why it is refused.
std::string refusal(const ResponseHead& head, std::uint64_t offset, bool whole_answer_allowed) {
  if (head.status == 206) {
    const auto content_range = head.header("Content-Range");
    if (content_range && content_range_start(*content_range) == offset) return {};
    return fmt::format("partial answer for another range: {}", content_range.value_or("none"));
  }
  if (head.status == 200 && whole_answer_allowed && offset == 0) return {};
  return fmt::format("unexpected status {} for the range from {}", head.status, offset);
}

// Empty when the answer is of the version the journal records; otherwise how it differs. A 200 to
// an If-Range request from a later byte is the server's way of saying the file changed.
std::string version_change(const ResponseHead& head, const PartStart& start, std::uint64_t offset) {
  if (start.resumed && head.status == 200 && offset != 0) {
    return fmt::format("status 200 for If-Range from {}", offset);
  }
  const std::string answered = resume_validator(head);
  if ((head.status == 200 || head.status == 206) && !answered.empty() &&
      answered != start.journal->validator()) {
    return fmt::format("validator {} instead of {}", answered, start.journal->validator());
  }
  return {};
}

// A part's progress is recorded when it ends, however it ends.
struct FlushAtEnd {
  const std::shared_ptr<ResumeJournal>& journal;
  ~FlushAtEnd() {
    if (journal) journal->flush();
  }
};

}  // namespace

DownloadResult<void> download_part(const HttpClient& client,
                                   const std::shared_ptr<SharedFile>& file, const std::string& url,
                                   PartRange range, bool whole_answer_allowed,
                                   Sender<std::uint64_t> part_queue, const HeaderList& headers,
                                   const PartStart& start) {
  auto& log = logger(LogTarget::Download);
  log.debug("start download {} part: {} {}", url, range.first, range.last);
  const bool open_end = range.last == kOpenEnd;
  std::uint64_t offset = start.offset;
  if (!open_end && offset == range.last + 1) {
    log.debug("part {}-{} is already in the file", range.first, range.last);
    return {};
  }
  const FlushAtEnd flush_at_end{start.journal};
  // Empty while the answers are of the recorded version. A fresh download's bytes are all of its
  // answers' version, so a change there only ends the record; a resumed one can't go on.
  const auto check_version = [&](const ResponseHead& head) -> std::string {
    if (start.resumed && start.journal->dropped()) return "another part found a change";
    if (!start.journal || start.journal->dropped()) return {};
    std::string how = version_change(head, start, offset);
    if (how.empty()) return {};
    start.journal->drop();
    if (start.resumed) {
      log.info("{} changed on the server ({}); its resume record is dropped", url, how);
      return how;
    }
    log.info("{} changed on the server ({}); no resume record is kept", url, how);
    return {};
  };
  std::string reason;
  std::optional<FailureCause> reason_cause;
  std::optional<ResponseHead> last_answer;
  BusyRetry busy(client, LogTarget::Download);
  int failures = 0;
  while (failures < kMaxFailures) {
    HeaderList request_headers{{"Range", range_header_value(offset, range.last)}};
    if (start.resumed) request_headers.emplace_back("If-Range", start.journal->validator());
    request_headers.insert(request_headers.end(), headers.begin(), headers.end());

    std::string refused;
    std::string change;
    std::optional<Error> fatal;
    std::optional<ResponseHead> answer;
    BodySkipper busy_body;
    bool range_done = false;
    const auto end = client.stream(
        url, request_headers,
        [&](const ResponseHead& head) {
          answer = head;
          // A body whose end is in doubt is never written, nor asked for again.
          if (auto length = announced_length(head); !length) {
            fatal = length.error();
            return StreamControl::Stop;
          }
          change = check_version(head);
          if (!change.empty()) return StreamControl::Stop;
          refused = refusal(head, offset, whole_answer_allowed);
          // A busy answer's short text is read (not written) so the connection stays open.
          return refused.empty() || asks_to_come_back(head.status) ? StreamControl::Continue
                                                                   : StreamControl::Stop;
        },
        [&](std::string_view chunk) {
          if (!refused.empty()) return busy_body.skip(chunk);
          // Another part saw the file change: the bytes of this one can't be trusted either.
          if (start.resumed && start.journal->dropped()) {
            change = "another part found a change";
            return StreamControl::Stop;
          }
          // Never past the range's last byte; an unknown size has no last byte. A body that runs
          // on is ended; one that ends with the range ends normally, so its connection stays
          // open for the next request.
          if (range_done) return StreamControl::Stop;
          // Past the size the caller was told, the body is not the file it expects.
          if (open_end && start.told_end && chunk.size() > *start.told_end - offset) {
            fatal = Error{fmt::format("part {}-: the body runs past the {} bytes expected",
                                      range.first, *start.told_end)};
            return StreamControl::Stop;
          }
          const std::uint64_t room = range.last - offset;
          bool runs_on = false;
          if (!open_end && room < chunk.size() - 1) {
            chunk = chunk.substr(0, static_cast<std::size_t>(room + 1));
            range_done = true;
            runs_on = true;
          } else if (!open_end && room == chunk.size() - 1) {
            range_done = true;
          }
          if (auto written = file->write_at(offset, chunk); !written) {
            fatal = written.error();
            return StreamControl::Stop;
          }
          offset += chunk.size();
          if (start.journal) start.journal->advance(start.index, offset);
          if (auto sent = part_queue.send(chunk.size()); !sent) {
            fatal = sent.error();
            return StreamControl::Stop;
          }
          return runs_on ? StreamControl::Stop : StreamControl::Continue;
        });

    if (fatal) return std::unexpected(*fatal);
    if (!change.empty()) {
      return fail(fmt::format("part {}-{} stopped at {}: the file changed on the server ({})",
                              range.first, range.last, offset, change));
    }
    // Without a size only the body's normal end tells the part is whole; with one, only the last
    // byte does: a body ended early is resumed like a broken one.
    const bool whole_body =
        end.kind == StreamEnd::Kind::Complete && (!start.told_end || offset == *start.told_end);
    if (refused.empty() && (range_done || (open_end && whole_body))) {
      log.debug("end download {} part: {}-{}", url, range.first, range.last);
      return {};
    }
    // A busy server is waited out while the run's patience lasts; it spends no try.
    const ResponseHead* head = answer ? &*answer : nullptr;
    if (met_busy_server(end, head)) {
      if (busy.wait(url, head)) continue;
    } else if (head != nullptr) {
      busy.served();
    }
    ++failures;
    reason_cause = end.cause;
    if (answer) {
      if (auto said = cause_of_status(answer->status, url)) reason_cause = std::move(said);
    }
    if (!refused.empty()) {
      reason = refused;
    } else if (end.kind == StreamEnd::Kind::Complete && open_end) {
      reason = fmt::format("the body ended at {} of the {} bytes expected", offset,
                           start.told_end.value_or(0));
    } else if (end.kind == StreamEnd::Kind::Complete) {
      reason = fmt::format("the body ended at {} before the range did", offset);
    } else {
      reason = end.error;
    }
    // A refusal that every try would meet ends the tries now.
    if (reason_cause && reason_cause->final) break;
    // A request that never got an answer is retried without a line of its own.
    if (end.kind != StreamEnd::Kind::RequestFailed) {
      log.info("part retries {}, offset {}, download error: {}", failures, offset, reason);
    }
    if (failures < kMaxFailures) {
      pause_before_retry(client.retry_policy(), failures, answer ? &*answer : nullptr);
    }
    last_answer = std::move(answer);
  }
  return std::unexpected(
      DownloadError(Error{fmt::format("part {}-{} gave up at {} after {} failures: {}", range.first,
                                      range.last, offset, failures, reason),
                          reason_cause},
                    last_answer));
}

}  // namespace tavrin
