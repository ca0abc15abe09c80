// Downloads whose file writes fail. Each runs in a forked child: the file size limit and the
// dropped root rights it needs must not reach the test process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/task.hpp"
#include "download/download_file.hpp"
#include "support/file_server.hpp"
#include "support/log_capture.hpp"
#include "support/raw_server.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using testing::FileServer;
using testing::LogCapture;
using testing::RawServer;
using testing::TempDir;

constexpr std::uint64_t kMiB = 1048576;

// Closes its descriptor at the end of the scope; -1 means it holds none. Whoever closes one by
// hand must set -1, as in_child does, or the number is closed twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// What a child reports: the result ("success" or the error's text), the download's log messages
// and the number of requests its server received.
struct ChildReport {
  std::string result;
  std::vector<std::string> log;
  std::size_t requests = 0;
};

// Packs a report for the pipe as fields that each end in a NUL. Two requests, "success" and one
// log line "a" become 2, NUL, success, NUL, a, NUL. A field must hold no NUL itself, or decode
// would split it.
std::string encode(const ChildReport& report) {
  std::string text = std::to_string(report.requests) + '\0' + report.result + '\0';
  for (const auto& line : report.log) text += line + '\0';
  return text;
}

// Undoes encode and relies on the last field ending in its NUL too. in_child keeps to this by
// decoding only after the child exited with 0, which follows the writing of the whole text.
ChildReport decode(const std::string& text) {
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\0', at);
    fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ChildReport report;
  if (fields.size() < 2) return {"the child reported nothing", {}, 0};
  report.requests = std::stoul(fields[0]);
  report.result = fields[1];
  report.log.assign(fields.begin() + 2, fields.end());
  return report;
}

// Runs `body` in a forked child and gives back its report.
ChildReport in_child(const std::function<ChildReport()>& body) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {"no pipe", {}, 0};
  Fd read_end{ends[0]};
  Fd write_end{ends[1]};
  const pid_t child = ::fork();
  if (child < 0) return {"no fork", {}, 0};
  if (child == 0) {
    // The child leaves through _exit once its report is sent, which skips the exit handlers and
    // static destructors copied from the test process.
    const std::string text = encode(body());
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t n = ::write(write_end.fd, rest.data(), rest.size());
      if (n <= 0) ::_exit(1);
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::_exit(0);
  }
  ::close(write_end.fd);
  write_end.fd = -1;
  std::string text;
  char buffer[4096];
  ssize_t n;
  // Reading comes before waitpid: a report larger than the pipe holds would block the child in
  // write while the parent waited for its exit. End of file arrives only because the parent closed
  // its own write end first.
  while ((n = ::read(read_end.fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal or a failed write may have sent half a report, so its text is
  // dropped.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"the child failed", {}, 0};
  return decode(text);
}

// Downloads url into directory with the progress drained, as the component download does.
ChildReport download_into(const std::string& url, const std::filesystem::path& directory) {
  LogCapture capture;
  HttpClient client{HttpClientSettings{}};
  auto [sender, receiver] = make_channel<ProgressMessage>(100);
  // Empties the channel beside the running download until recv gives nothing. The sender is moved
  // into download_file, so this function holds none when it joins the drain.
  auto drain = spawn([receiver = std::move(receiver)]() mutable {
    while (receiver.recv()) {
    }
  });
  const auto result = download_file("comp", url, directory, client, {}, std::move(sender));
  static_cast<void>(drain.join());
  return {result ? "success" : result.error().message, capture.messages("tavrin::download"), 0};
}

bool logs(const ChildReport& report, const std::string& text) {
  return std::ranges::any_of(
      report.log, [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// With neither a Content-Length nor chunked coding, the body ends where the connection closes, so
// the client cannot learn the size from the headers.
std::string answer_without_length(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
}

// Sends 10 MiB against a limit of 1 MiB, once with a size the server tells and once without. The
// two requests expected are the size probe and a single download.
TEST(DownloadWriteFailure, AFullDiskFailsWithTheSystemsReasonWithAndWithoutASize) {
  struct Case {
    std::string name;
    bool known_size;
  };
  const std::vector<Case> cases = {{"known size", true}, {"unknown size", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto report = in_child([&] {
      // Writes beyond 1 MiB fail with EFBIG instead of killing the process.
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = kMiB;
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return ChildReport{"no file size limit", {}, 0};
      if (c.known_size) {
        FileServer server(10 * kMiB);
        auto report = download_into(server.url("/x.bin"), dir.path());
        report.requests = server.requests().size();
        return report;
      }
      const std::string body(10 * kMiB, 'z');
      RawServer server([&](const std::string&) { return answer_without_length(body); });
      auto report = download_into(server.url("/x.bin"), dir.path());
      report.requests = server.requests().size();
      return report;
    });
    EXPECT_EQ(report.result, "download error");
    EXPECT_TRUE(logs(report, os_error_text(EFBIG))) << "the system's reason is not in the log";
    EXPECT_EQ(report.requests, 2u) << "a failed write is not retried";
    // The bytes up to the limit did land, and the partial file stays at exactly 1 MiB.
    EXPECT_EQ(std::filesystem::file_size(dir / "x.bin"), kMiB);
  }
}

TEST(DownloadWriteFailure, ATargetThisDownloadCannotCreateIsNeverItsResult) {
  struct Case {
    std::string name;
    // Prepares the tree under root and gives the folder to download into.
    std::function<std::filesystem::path(const std::filesystem::path& root)> prepare;
    std::filesystem::path older;  // a file under root that must keep its content
    int errnum;
    bool drop_root;  // root may write anywhere: the child runs as nobody
  };
  const std::vector<Case> cases = {
      {"a read-only folder holding an older file of that name",
       [](const std::filesystem::path& root) {
         // The older file goes in first, since mode 0555 then takes away the right to create or
         // replace names in the folder.
         testing::write_file(root / "ro" / "x.bin", "older");
         ::chmod((root / "ro").c_str(), 0555);
         return root / "ro";
       },
       "ro/x.bin", EACCES, true},
      {"the target name is a folder",
       [](const std::filesystem::path& root) {
         testing::write_file(root / "x.bin" / "inner", "older");
         return root;
       },
       "x.bin/inner", EISDIR, false},
      {"the folder is a regular file",
       [](const std::filesystem::path& root) {
         testing::write_file(root / "plain", "older");
         return root / "plain";
       },
       "plain", ENOTDIR, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);  // nobody may pass through
    // Runs in the parent, before the fork, so the tree is built with the test's own rights.
    const auto folder = c.prepare(dir.path());
    const auto report = in_child([&] {
      // The group goes first: once setuid has given up root, setgid would be refused. A test not
      // started as root skips both, as the folder's mode already binds it.
      if (c.drop_root && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
        return ChildReport{"cannot drop root", {}, 0};
      }
      RawServer server([](const std::string&) { return answer_without_length("new content"); });
      auto report = download_into(server.url("/x.bin"), folder);
      report.requests = server.requests().size();
      return report;
    });
    ::chmod((dir / "ro").c_str(), 0755);  // lets the folder go again
    EXPECT_EQ(report.result, "download error");
    EXPECT_TRUE(logs(report, os_error_text(c.errnum))) << "the system's reason is not in the log";
    // One request means that the download gave up before asking for the content, so no byte of
    // "new content" could replace the older file.
    EXPECT_EQ(report.requests, 1u) << "only the size probe";
    EXPECT_EQ(testing::read_file(dir / c.older), "older");
  }
}

}  // namespace
}  // namespace tavrin
