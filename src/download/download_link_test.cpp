// Downloads whose file or control record was replaced by a link to something outside the folder:
// nothing outside is written, and the download still ends with a whole file of its own.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/task.hpp"
#include "download/download_file.hpp"
#include "download/resume_record.hpp"
#include "support/fast_retries.hpp"
#include "support/file_server.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using testing::FileServer;
using testing::TempDir;

// Small enough for a single part, so a fresh start shows as exactly one request,
// "bytes=0-1048575".
constexpr std::uint64_t kTotal = 1048576;
// How much the planted record claims to be present. Resuming from it would show as a request
// starting at byte 500000.
constexpr std::uint64_t kPresent = 500000;

Result<std::string> download(const std::string& url, const std::filesystem::path& folder) {
  HttpClient client{testing::fast_retry_settings()};
  auto [sender, receiver] = make_channel<ProgressMessage>(100);
  auto task = spawn([&, sender = std::move(sender)]() mutable {
    return download_file("comp", url, folder, client, {}, std::move(sender));
  });
  // Progress is of no interest here, but the queue is still read until the sender is gone, so the
  // join follows a finished download.
  while (receiver.recv()) {
  }
  auto joined = task.join();
  return joined ? *joined : fail("task failed");
}

// Every entry of the folder with its content's length and hash ("->" and the target for a link).
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Links are tested first and never followed, so a link to nothing can be listed too. The map
    // sorts by name, which makes two snapshots comparable whatever order the folder is read in.
    if (entry.is_symlink()) {
      entries[entry.path().filename()] =
          "-> " + std::filesystem::read_symlink(entry.path()).string();
      continue;
    }
    const std::string content = testing::read_file(entry.path());
    entries[entry.path().filename()] =
        fmt::format("{} bytes, hash {:x}", content.size(), std::hash<std::string>{}(content));
  }
  return entries;
}

TEST(DownloadLinks, NothingIsWrittenThroughALinkInTheFilesOrTheRecordsPlace) {
  struct Paths {
    std::filesystem::path target;
    std::filesystem::path outside;  // a folder the download must not touch
    std::string url;
  };
  // The first bytes of the file as the server has them, and a sound record claiming them.
  const auto present = [] {
    std::string bytes(kPresent, '\0');
    for (std::uint64_t i = 0; i < kPresent; ++i) bytes[i] = FileServer::byte_at(i);
    return bytes;
  };
  const auto record = [](const std::string& url) {
    // URL, size and validator all match what the server will offer, so the record gives no reason
    // of its own to start over.
    return record_text({url, kTotal, "\"v1\"", {{{0, kTotal - 1}, kPresent}}});
  };
  struct Case {
    std::string name;
    // Sets up the row's files and links before the download starts. The link to nothing matters
    // because writing through it would create a new file outside, which the snapshot would list.
    std::function<void(const Paths&)> plant;
  };
  const std::vector<Case> cases = {
      {"a link to a file outside in the file's place",
       [](const Paths& p) {
         testing::write_file(p.outside / "victim", "keep");
         std::filesystem::create_symlink(p.outside / "victim", p.target);
       }},
      {"a link to nothing in the file's place",
       [](const Paths& p) { std::filesystem::create_symlink(p.outside / "made", p.target); }},
      {"a second name of a file outside in the file's place",
       [](const Paths& p) {
         testing::write_file(p.outside / "victim", "keep");
         // A hard link looks like a regular file and is no symlink; only its link count gives it
         // away.
         std::filesystem::create_hard_link(p.outside / "victim", p.target);
       }},
      {"a link in the file's place beside a sound record",
       [&](const Paths& p) {
         // The content is truly the file's beginning, so the link is the only thing wrong.
         // Resuming would append to the file outside.
         testing::write_file(p.outside / "victim", present());
         std::filesystem::create_symlink(p.outside / "victim", p.target);
         testing::write_file(resume_record_path(p.target), record(p.url));
       }},
      {"a second name of a file outside beside a sound record",
       [&](const Paths& p) {
         testing::write_file(p.outside / "victim", present());
         std::filesystem::create_hard_link(p.outside / "victim", p.target);
         testing::write_file(resume_record_path(p.target), record(p.url));
       }},
      {"a link to a sound record outside in the record's place",
       [&](const Paths& p) {
         // The reverse case: the file is the folder's own and correct, but its record lies
         // outside, and that alone must rule out resuming.
         testing::write_file(p.target, present());
         testing::write_file(p.outside / "record", record(p.url));
         std::filesystem::create_symlink(p.outside / "record", resume_record_path(p.target));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir cache;
    TempDir outside;
    FileServer server(kTotal);
    // The same validator as in the record, so a changed file on the server cannot be why the
    // download starts from byte 0.
    server.set_validator("\"v1\"");
    const Paths paths{cache / "one.bin", outside.path(), server.url("/one.bin")};
    c.plant(paths);
    // Taken after planting, which itself writes outside, so that a difference can only come from
    // the download.
    const auto before = snapshot(outside.path());

    const auto result = download(paths.url, cache.path());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(snapshot(outside.path()), before) << "something outside the folder was written";
    EXPECT_FALSE(std::filesystem::is_symlink(paths.target));
    // A count of 1 shows that the finished file is a new one and no longer shares its content with
    // the file outside.
    EXPECT_EQ(std::filesystem::hard_link_count(paths.target), 1u);
    EXPECT_TRUE(FileServer::holds_generated(paths.target, kTotal));
    EXPECT_EQ(server.ranges(), std::vector<std::string>{"bytes=0-1048575"})
        << "bytes that were never the download's own are not resumed from";
  }
}

}  // namespace
}  // namespace tavrin
