#include "download/download_file.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/log.hpp"
#include "core/quoted_text.hpp"
#include "core/task.hpp"
#include "download/download_part.hpp"
#include "download/file_name.hpp"
#include "download/part_plan.hpp"
#include "download/shared_file.hpp"

namespace tavrin {
namespace {

constexpr int kProbeTries = 3;

// Content-Length as a signed number; anything unreadable counts as an unknown size (0).
std::int64_t content_length(const ResponseHead& head) {
  const auto value = head.header("Content-Length");
  if (!value) return 0;
  std::int64_t length = 0;
  const char* end = value->data() + value->size();
  const auto [next, error] = std::from_chars(value->data(), end, length);
  if (error != std::errc() || next != end) return 0;
  return length;
}

// The total size from a GET whose body is never read.
Result<std::uint64_t> probe_total_size(const HttpClient& client, const std::string& url,
                                       const HeaderList& headers) {
  auto& log = logger(LogTarget::Download);
  for (int failures = 0;;) {
    std::optional<ResponseHead> head;
    client.stream(
        url, headers,
        [&](const ResponseHead& answer) {
          head = answer;
          return StreamControl::Stop;
        },
        [](std::string_view) { return StreamControl::Stop; });
    if (!head) {
      ++failures;
      log.debug("get total size error {}, retries: {}", url, failures);
      if (failures >= kProbeTries) return fail("download error");
      continue;
    }
    if (head->status < 200 || head->status > 299) return fail("download error");
    const std::int64_t length = content_length(*head);
    if (length < 0) return fail("download error");
    return static_cast<std::uint64_t>(length);
  }
}

}  // namespace

Result<void> download_file_concurrent(std::string url, HeaderList headers,
                                      std::filesystem::path target, HttpClient client,
                                      Sender<std::uint64_t> part_queue, std::uint64_t total) {
  const PartPlan plan = plan_parts(total);
  logger(LogTarget::Download)
      .debug("{} total_size is: {}, parts is: {}, part_size is: {}", url, total, plan.parts.size(),
             plan.part_size);
  auto file = SharedFile::create(target);
  if (!file) return std::unexpected(file.error());

  const bool single = plan.parts.size() == 1;
  std::vector<Task<Result<void>>> parts;
  for (const PartRange& range : plan.parts) {
    parts.push_back(
        spawn([client, file = *file, url, range, single, queue = part_queue, headers]() mutable {
          return download_part(client, file, url, range, single, std::move(queue), headers);
        }));
  }
  for (auto& part : parts) {
    // A part that returned an error has its bytes missing; only an abnormal end stops the wait.
    if (auto joined = part.join(); !joined) return std::unexpected(joined.error());
  }
  return {};
}

Result<std::string> download_file(const std::string& name, const std::string& url,
                                  const std::filesystem::path& directory, const HttpClient& client,
                                  const HeaderList& headers, Sender<ProgressMessage> progress) {
  auto& log = logger(LogTarget::Download);
  const auto file_name = get_file_name(url);
  if (!file_name || file_name->empty()) {
    // Without a file name the target would be the directory itself.
    log.error("no file name in the address {}", url);
    return fail("download error");
  }
  const std::filesystem::path target = directory / *file_name;
  log.info("start download {} to {}", name, quote_text(target.string()));

  const auto total = probe_total_size(client, url, headers);
  if (!total) return std::unexpected(total.error());

  auto [part_sender, part_receiver] = make_channel<std::uint64_t>(kPartQueueCapacity);
  auto transfer = spawn(
      [url, headers, target, client, sender = std::move(part_sender), total = *total]() mutable {
        return download_file_concurrent(std::move(url), std::move(headers), std::move(target),
                                        std::move(client), std::move(sender), total);
      });

  std::uint64_t written = 0;
  while (const auto chunk = part_receiver.recv()) {
    written += *chunk;
    if (auto sent = progress.send({name, written}); !sent) {
      // The parts stop at their next chunk; the transfer task ends on its own.
      part_receiver.close();
      return std::unexpected(sent.error());
    }
  }
  if (auto joined = transfer.join(); !joined) return std::unexpected(joined.error());

  std::error_code error;
  if (!std::filesystem::exists(target, error)) return fail("download error");
  if (*total > 0 && written != *total) {
    log.error("download {} incomplete: {} of {} bytes", name, written, *total);
    return fail("download error");
  }
  return target.string();
}

}  // namespace tavrin
