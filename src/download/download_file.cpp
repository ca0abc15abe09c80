#include "download/download_file.hpp"

#include <fmt/core.h>

#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

#include "core/busy_retry.hpp"
#include "core/log.hpp"
#include "core/quoted_text.hpp"
#include "core/task.hpp"
#include "download/content_length.hpp"
#include "download/download_part.hpp"
#include "download/file_name.hpp"
#include "download/following_digest.hpp"
#include "download/part_plan.hpp"
#include "download/resume_record.hpp"
#include "download/shared_file.hpp"
#include "download/validator.hpp"

namespace tavrin {
namespace {

constexpr int kProbeTries = 3;

struct Probe {
  std::optional<std::uint64_t> total;
  std::string validator;  // empty when the server names none
  bool ranges = false;    // whether the server answered the probe's range
};

// The total of a Content-Range value "bytes {first}-{last}/{total}"; nullopt for "*" (unknown),
// an error when the value is not of that form.
Result<std::optional<std::uint64_t>> content_range_total(const std::optional<std::string>& value) {
  const auto slash = value ? value->rfind('/') : std::string::npos;
  if (!value || !value->starts_with("bytes ") || slash == std::string::npos) {
    return fail(fmt::format("Content-Range {} names no size", quote_text(value.value_or(""))));
  }
  const std::string total = value->substr(slash + 1);
  if (total == "*") return std::optional<std::uint64_t>();
  const auto length = plain_length(total);
  if (!length) return fail(fmt::format("Content-Range {} names no size", quote_text(*value)));
  return std::optional<std::uint64_t>(*length);
}

// What a 2xx answer to the probe says: a 206 the total of its Content-Range, any other the whole
// length, as a server that ignores Range sends the whole file.
Result<Probe> read_probe(const ResponseHead& head) {
  if (head.status == 206) {
    auto total = content_range_total(head.header("Content-Range"));
    if (!total) return std::unexpected(total.error());
    return Probe{*total, resume_validator(head), true};
  }
  auto size = announced_length(head);
  if (!size) return std::unexpected(size.error());
  return Probe{*size, resume_validator(head), false};
}

// The size and the file's validator from a GET of the first byte. A 206 brings that one byte and
// leaves the connection open for the parts; the whole body of a server that ignores Range is
// never read. A busy server is waited out (BusyRetry); once the patience is spent, a 503 or 429 is
// a failed probe like a failed request, tried again after the pause.
DownloadResult<Probe> probe_total_size(const HttpClient& client, const std::string& url,
                                       const HeaderList& headers) {
  auto& log = logger(LogTarget::Download);
  HeaderList request_headers{{"Range", "bytes=0-0"}};
  request_headers.insert(request_headers.end(), headers.begin(), headers.end());
  BusyRetry busy(client, LogTarget::Download);
  for (int failures = 0;;) {
    std::optional<ResponseHead> head;
    BodySkipper body;
    const auto end = client.stream(
        url, request_headers,
        [&](const ResponseHead& answer) {
          head = answer;
          // The one byte, or a busy answer's short text, is read so the connection stays open.
          const bool keep = answer.status == 206 || asks_to_come_back(answer.status);
          return keep ? StreamControl::Continue : StreamControl::Stop;
        },
        [&](std::string_view chunk) { return body.skip(chunk); });
    // Whatever its status: with the body's end in doubt, so is the connection after it.
    if (head) {
      if (auto length = announced_length(*head); !length) {
        log.error("size probe of {} unusable: {}", url, length.error().message);
        return fail("download error");
      }
    }
    // A busy server is waited out while the run's patience lasts; it spends no try.
    if (met_busy_server(end, head ? &*head : nullptr) && busy.wait(url, head ? &*head : nullptr)) {
      continue;
    }
    if (!head || asks_to_come_back(head->status)) {
      ++failures;
      log.debug("get total size error {}, retries: {}{}", url, failures,
                head ? fmt::format(", status {}", head->status) : "");
      // A proxy that wants credentials refuses every try alike.
      if (failures >= kProbeTries || (end.cause && end.cause->final)) {
        const auto cause = head ? cause_of_status(head->status, url) : end.cause;
        return std::unexpected(DownloadError({"download error", cause}, head));
      }
      pause_before_retry(client.retry_policy(), failures, head ? &*head : nullptr);
      continue;
    }
    if (head->status < 200 || head->status > 299) {
      log.error("size probe of {} answered with status {}", url, head->status);
      return fail("download error",
                  cause_of_status(head->status, url)
                      .value_or(FailureCause{CauseCode::Other,
                                             fmt::format("{} answered {}", url, head->status)}));
    }
    // A network's sign-in page answers for any address: it is not the archive.
    if (const auto type = head->header("Content-Type"); type && looks_like_html(*type, "")) {
      log.error("size probe of {} answered with a web page", url);
      return fail("download error",
                  {CauseCode::CaptivePortal, fmt::format("{} answered a web page", url)});
    }
    auto probe = read_probe(*head);
    if (!probe) {
      log.error("size probe of {} unusable: {}", url, probe.error().message);
      return fail("download error");
    }
    return probe;
  }
}

}  // namespace

DownloadResult<std::optional<std::string>> download_file_concurrent(
    std::string url, HeaderList headers, std::filesystem::path target, HttpClient client,
    Sender<std::uint64_t> part_queue, std::optional<std::uint64_t> total,
    const TransferStart& start, Ranges ranges, std::optional<std::uint64_t> told_size,
    std::optional<DigestForm> digest_form) {
  // A known size of 0 needs no request; an unknown one is one part that runs to the body's end.
  const bool empty = total == 0;
  PartPlan plan = empty ? PartPlan{} : plan_parts(total.value_or(0));
  if (ranges == Ranges::OneStream && plan.parts.size() > 1) {
    plan = {*total, {{0, *total - 1}}};
  }
  logger(LogTarget::Download)
      .debug("{} total_size is: {}, parts is: {}, part_size is: {}", url, total.value_or(0),
             plan.parts.size(), plan.part_size);
  const bool resumed = !start.offsets.empty();
  if (resumed && start.offsets.size() != plan.parts.size()) {
    return fail("the resume offsets don't fit the plan");
  }
  if (!resumed) {
    // An old record must not outlive the bytes it described.
    std::error_code ignored;
    std::filesystem::remove(resume_record_path(target), ignored);
  }
  auto file = resumed ? SharedFile::open_existing(target) : SharedFile::create(target);
  if (!file) {
    return std::unexpected(Error{fmt::format("cannot {} {}: {}", resumed ? "open" : "create",
                                             quote_text(target.string()), file.error().message),
                                 file.error().cause});
  }
  if (start.journal) start.journal->flush();
  std::shared_ptr<FollowingDigest> digest;
  if (digest_form) {
    digest = std::make_shared<FollowingDigest>(*file, *digest_form);
    // A part that outlives this call (its task failed) must not reach a digest that is gone.
    (*file)->observe_writes([weak = std::weak_ptr(digest)](std::uint64_t first, std::uint64_t end) {
      if (const auto following = weak.lock()) following->written(first, end);
    });
    for (std::size_t i = 0; resumed && i < plan.parts.size(); ++i) {
      digest->written(plan.parts[i].first, start.offsets[i]);
    }
  }

  const bool single = plan.parts.size() == 1;
  std::vector<Task<DownloadResult<void>>> parts;
  for (std::size_t i = 0; i < plan.parts.size(); ++i) {
    const PartRange range = plan.parts[i];
    const PartStart part_start{resumed ? start.offsets[i] : range.first, resumed, start.journal, i,
                               total ? std::nullopt : told_size};
    parts.push_back(spawn([client, file = *file, url, range, single, queue = part_queue, headers,
                           part_start]() mutable {
      return download_part(client, file, url, range, single, std::move(queue), headers, part_start);
    }));
  }
  // Every part is waited for, so the first failure is reported once the file is left alone.
  std::optional<DownloadError> failed;
  for (auto& part : parts) {
    auto joined = part.join();
    if (!joined) return std::unexpected(joined.error());
    if (!*joined && !failed) failed = joined->error();
  }
  if (failed) return std::unexpected(*failed);
  // Whole: whatever the digest says, these bytes need no resuming.
  if (start.journal) start.journal->drop();
  return digest ? digest->finish() : std::nullopt;
}

DownloadResult<std::string> download_file(const std::string& name, const std::string& url,
                                          const std::filesystem::path& directory,
                                          const HttpClient& client, const HeaderList& headers,
                                          Sender<ProgressMessage> progress,
                                          std::optional<std::uint64_t> told_size) {
  auto downloaded = download_file_with_digest(name, url, directory, client, headers,
                                              std::move(progress), told_size, std::nullopt);
  if (!downloaded) return std::unexpected(downloaded.error());
  return std::move(downloaded->path);
}

DownloadResult<DownloadedFile> download_file_with_digest(
    const std::string& name, const std::string& url, const std::filesystem::path& directory,
    const HttpClient& client, const HeaderList& headers, Sender<ProgressMessage> progress,
    std::optional<std::uint64_t> told_size, std::optional<DigestForm> digest) {
  auto& log = logger(LogTarget::Download);
  const auto file_name = get_file_name(url);
  if (!file_name || file_name->empty()) {
    // Without a file name the target would be the directory itself.
    log.error("no file name in the address {}", url);
    return fail("download error");
  }
  const std::filesystem::path target = directory / *file_name;
  log.info("start download {} to {}", name, quote_text(target.string()));

  const auto probe = probe_total_size(client, url, headers);
  if (!probe) return std::unexpected(probe.error());
  // Parts and resuming need ranges; without them the file comes in one stream.
  TransferStart start = choose_transfer_start(url, target, probe->total,
                                              probe->ranges ? probe->validator : std::string());
  if (!start.offsets.empty()) {
    log.info("resume download {} at {} of {} bytes", name, start.present, probe->total.value_or(0));
  }

  auto [part_sender, part_receiver] = make_channel<std::uint64_t>(kPartQueueCapacity);
  std::uint64_t written = start.present;
  auto transfer = spawn([url, headers, target, client, sender = std::move(part_sender),
                         total = probe->total, ranges = probe->ranges, start = std::move(start),
                         told_size, digest]() mutable {
    return download_file_concurrent(std::move(url), std::move(headers), std::move(target),
                                    std::move(client), std::move(sender), total, start,
                                    ranges ? Ranges::Parts : Ranges::OneStream, told_size, digest);
  });

  // The bytes already there count, so the percentage starts where the last run left it.
  if (written > 0) {
    if (auto sent = progress.send({name, written}); !sent) {
      part_receiver.close();
      return std::unexpected(sent.error());
    }
  }
  while (const auto chunk = part_receiver.recv()) {
    written += *chunk;
    if (auto sent = progress.send({name, written}); !sent) {
      // The parts stop at their next chunk; the transfer task ends on its own.
      part_receiver.close();
      return std::unexpected(sent.error());
    }
  }
  auto joined = transfer.join();
  if (!joined) return std::unexpected(joined.error());
  // A file at the path proves nothing: it may be an older one this download never wrote.
  if (!*joined) {
    log.error("download {} failed: {}", name, joined->error().message);
    return std::unexpected(
        DownloadError({"download error", joined->error().cause}, joined->error().come_back));
  }
  return DownloadedFile{target.string(), std::move(**joined)};
}

}  // namespace tavrin
