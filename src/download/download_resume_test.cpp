// Downloads that continue where an earlier one stopped, by the control record beside the file.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "core/task.hpp"
#include "download/download_file.hpp"
#include "download/resume_record.hpp"
#include "support/fast_retries.hpp"
#include "support/file_server.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "util/digest.hpp"

namespace tavrin {
namespace {

using testing::FileServer;
using testing::LogCapture;
using testing::TempDir;
using ::testing::UnorderedElementsAre;

constexpr std::uint64_t kMiB = 1048576;
// 50 MiB plus one byte, so the two parts differ in length: 26214401 bytes in the first and
// 26214400 in the second. The tests spell these ranges out, so a change to how downloads are split
// has to be carried over to these constants and to the literal ranges below.
constexpr std::uint64_t kTwoParts = 52428801;  // 0-26214400, 26214401-52428800
constexpr std::uint64_t kSecondPart = 26214401;

// What a test sees of one download: the written path or the error, the second value of each
// progress message in order of arrival, and the digest, which stays empty when the download fails.
struct Outcome {
  Result<std::string> result;
  std::vector<std::uint64_t> progress;
  std::optional<std::string> digest;  // SHA-512, worked out while the file was written
};

// Downloads url into the folder while this thread drains the progress queue.
Outcome download(const std::string& url, const std::filesystem::path& folder) {
  HttpClient client{testing::fast_retry_settings()};
  auto [sender, receiver] = make_channel<ProgressMessage>(100);
  // The task takes the sender with it, so this thread keeps no end that could hold the channel
  // open and the drain loop below can finish. The client, url and folder are captured by
  // reference, which is sound because the task is joined before this function returns.
  auto task = spawn([&, sender = std::move(sender)]() mutable {
    return download_file_with_digest("comp", url, folder, client, {}, std::move(sender),
                                     std::nullopt,
                                     DigestForm{DigestAlgorithm::Sha512, DigestText::Base64});
  });
  // The values are running totals, not chunk lengths: the first shows where a download began and
  // the last where it ended, and the tests rely on both.
  std::vector<std::uint64_t> progress;
  while (auto message = receiver.recv()) progress.push_back(message->second);
  auto joined = task.join();
  // ASSERT_TRUE can't be used in a function that returns a value, so the expectation records the
  // failure and the next line leaves by hand.
  EXPECT_TRUE(joined.has_value());
  if (!joined) return {fail("task failed"), progress, std::nullopt};
  // The joined result has two layers: the outer one fails when the task itself did, the inner one
  // carries the download's own error, which many tests here expect.
  if (!*joined) return {std::unexpected(joined->error()), progress, std::nullopt};
  return {(*joined)->path, progress, (*joined)->digest};
}

// Gives nothing both for a missing record and for one that doesn't parse. A value therefore proves
// a readable record, but an empty result doesn't prove that the file is gone; tests that need that
// check for the path itself.
std::optional<ResumeRecord> record_beside(const std::filesystem::path& target) {
  const auto path = resume_record_path(target);
  if (!std::filesystem::exists(path)) return std::nullopt;
  auto record = parse_record(testing::read_file(path));
  if (!record) return std::nullopt;
  return *record;
}

bool logged(const LogCapture& capture, const std::string& text) {
  const auto lines = capture.messages("tavrin::download");
  return std::ranges::any_of(
      lines, [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// The part requests after the first `skip` requests, as "Range|If-Range".
std::vector<std::string> ranged_after(const FileServer& server, std::size_t skip) {
  // A request without If-Range still gets the bar, as in "bytes=0-26214400|", so an expected
  // string with nothing after the bar also checks that no validator was sent. With two parts
  // running at once their order isn't fixed, hence the unordered comparisons.
  std::vector<std::string> result;
  const auto requests = server.requests();
  for (std::size_t i = skip; i < requests.size(); ++i) {
    if (!FileServer::is_probe(requests[i]))
      result.push_back(requests[i].range + "|" + requests[i].if_range);
  }
  return result;
}

// The second part gets 10 MiB through, then breaks three times: the download fails with the first
// part whole and the second at 36700161.
void break_second_part(FileServer& server) {
  // The first try writes 10485760 bytes from 26214401 and stops at 36700161. The two further drops
  // there send no bytes, which brings the part to the three failures at which download_part gives
  // up.
  server.drop(kSecondPart, 10 * kMiB);
  server.drop(kSecondPart + 10 * kMiB, 0, 2);
}

TEST(DownloadResume, AFailedDownloadIsContinuedFromItsRecordWithIfRange) {
  TempDir dir;
  FileServer server(kTwoParts);
  server.set_validator("\"v1\"", "Wed, 21 Oct 2015 07:28:00 GMT");
  break_second_part(server);
  // The file is expected under a lower-case name without the query, while the record must keep the
  // address exactly as it was asked for.
  const auto target = dir / "big.bin";
  const auto first = download(server.url("/Big.bin?t=1"), dir.path());
  ASSERT_FALSE(first.result.has_value());

  const auto record = record_beside(target);
  ASSERT_TRUE(record.has_value()) << "a failed download keeps its record";
  EXPECT_EQ(record->url, server.url("/Big.bin?t=1"));
  EXPECT_EQ(record->total, kTwoParts);
  EXPECT_EQ(record->validator, "\"v1\"") << "a strong ETag comes before Last-Modified";
  // An offset one past the range's last byte means the part is whole: 26214401 for 0-26214400.
  // download_part returns on such an offset before it makes a request, which is why the second run
  // asks for one range only.
  EXPECT_EQ(record->parts, (std::vector<PartProgress>{{{0, 26214400}, kSecondPart},
                                                      {{kSecondPart, 52428800}, 36700161}}));
  ASSERT_TRUE(FileServer::holds_generated(target, 36700161))
      << "the bytes the record claims are in the file";

  LogCapture capture;
  // The server's list of requests covers its whole life, so the count so far is what separates the
  // second run's requests from the first's.
  const std::size_t before = server.requests().size();
  const auto second = download(server.url("/Big.bin?t=1"), dir.path());
  ASSERT_TRUE(second.result.has_value()) << second.result.error().message;
  EXPECT_TRUE(FileServer::holds_generated(target, kTwoParts));
  EXPECT_EQ(ranged_after(server, before),
            std::vector<std::string>{"bytes=36700161-52428800|\"v1\""})
      << "the whole first part makes no request";
  ASSERT_FALSE(second.progress.empty());
  // The sum of what both parts hold: 26214401 bytes of the first and 10485760 of the second. It
  // equals the second part's offset only because the first part is whole.
  EXPECT_EQ(second.progress.front(), 36700161u) << "progress starts with the bytes already there";
  EXPECT_EQ(second.progress.back(), kTwoParts);
  EXPECT_TRUE(logged(capture, "resume download comp at 36700161 of 52428801 bytes"));
  EXPECT_FALSE(std::filesystem::exists(resume_record_path(target))) << "a whole download has none";
  // The expected digest is computed afresh from the finished file, so a resumed run that hashed
  // just the bytes it fetched would not match.
  EXPECT_EQ(second.digest, calc_sha512(target, DigestText::Base64).value())
      << "the bytes from the earlier run count in the digest";
}

TEST(DownloadResume, OnlyAStrongETagOrAStrongLastModifiedKeepsARecord) {
  // Small enough to be fetched as a single part, so each run below makes one kind of range
  // request.
  constexpr std::uint64_t kTotal = kMiB;
  const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
  const std::string a_second_later = "Wed, 21 Oct 2015 07:28:01 GMT";
  struct Case {
    std::string name;
    std::string etag;
    std::string last_modified;
    std::string answered;   // the answers' Date
    std::string validator;  // of the record; empty: none is kept
  };
  // A date has one-second resolution, so two versions written within a second can share it. It
  // counts here only when the answer's Date is later: 07:28:00 answered at 07:28:01 is kept,
  // answered at 07:28:00 it is not, and without a Date nothing can be told. The second case also
  // shows that a weak ETag is passed over in favour of a usable date.
  const std::vector<Case> cases = {
      {"strong ETag", "\"abc\"", "", "", "\"abc\""},
      {"weak ETag and Last-Modified a second before the answer", "W/\"abc\"", date, a_second_later,
       date},
      {"Last-Modified in the answer's second", "", date, date, ""},
      {"Last-Modified and no Date", "", date, "", ""},
      {"weak ETag alone", "W/\"abc\"", "", a_second_later, ""},
      {"no validator", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FileServer server(kTotal);
    server.set_validator(c.etag, c.last_modified, c.answered);
    // 300000 bytes arrive, then two more tries from there get none: three failures, so the
    // download ends with a known offset.
    server.drop(0, 300000);
    server.drop(300000, 0, 2);
    ASSERT_FALSE(download(server.url("/one.bin"), dir.path()).result.has_value());
    const auto record = record_beside(dir / "one.bin");
    // A missing record compares as an empty string, which is how the cases with no usable
    // validator state that none was kept.
    EXPECT_EQ(record ? record->validator : "", c.validator);

    const std::size_t before = server.requests().size();
    const auto second = download(server.url("/one.bin"), dir.path());
    ASSERT_TRUE(second.result.has_value()) << second.result.error().message;
    EXPECT_TRUE(FileServer::holds_generated(dir / "one.bin", kTotal));
    // Without a record the 300000 bytes on disk are not reused: the range starts at 0 and no
    // If-Range is sent. With one, the request continues at 300000 and carries the validator that
    // was recorded, be it an ETag or a date.
    const std::string expected =
        c.validator.empty() ? "bytes=0-1048575|" : "bytes=300000-1048575|" + c.validator;
    EXPECT_EQ(ranged_after(server, before), std::vector<std::string>{expected});
  }
}

TEST(DownloadResume, ANewVersionOnTheServerIsFetchedFromZero) {
  TempDir dir;
  FileServer server(kTwoParts);
  server.set_validator("\"v1\"");
  break_second_part(server);
  ASSERT_FALSE(download(server.url("/big.bin"), dir.path()).result.has_value());
  ASSERT_TRUE(record_beside(dir / "big.bin").has_value());

  // Both the bytes and the ETag change before the second run begins, so its probe already sees the
  // new version and the record is set aside before a part is requested. The next test covers a
  // change that comes after the probe.
  server.set_version(1);
  server.set_validator("\"v2\"");
  LogCapture capture;
  const std::size_t before = server.requests().size();
  const auto second = download(server.url("/big.bin"), dir.path());
  ASSERT_TRUE(second.result.has_value()) << second.result.error().message;
  EXPECT_TRUE(FileServer::holds_generated(dir / "big.bin", kTwoParts, 1));
  EXPECT_THAT(ranged_after(server, before),
              UnorderedElementsAre("bytes=0-26214400|", "bytes=26214401-52428800|"));
  // The log quotes the validators and escapes the quotes that belong to them, so the ETag "v1"
  // appears with a backslash before each of its own quotes.
  EXPECT_TRUE(logged(capture, "it is for version \"\\\"v1\\\"\", the server has \"\\\"v2\\\"\""));
  // A resumed run would have started at 36700161, so a first value of at most 262144 shows that
  // the old bytes were not counted.
  EXPECT_LE(second.progress.front(), 256u * 1024u) << "progress starts from nothing, one chunk";
}

TEST(DownloadResume, AChangeBetweenTheProbeAndTheResumedPartDropsTheRecord) {
  TempDir dir;
  FileServer server(kTwoParts);
  server.set_validator("\"v1\"");
  break_second_part(server);
  ASSERT_FALSE(download(server.url("/big.bin"), dir.path()).result.has_value());

  // The probe still sees v1; the new version is in place when the part asks with If-Range.
  std::atomic<int> seen{0};
  // Set after the first download, so counting starts with the second one: request 1 is its probe
  // and request 2 its one part request, the first part being whole. The test for equality makes
  // the change happen once, and the third download finds the server still at the new version.
  server.on_request([&] {
    if (++seen == 2) {
      server.set_version(1);
      server.set_validator("\"v2\"");
    }
  });
  LogCapture capture;
  const std::size_t before = server.requests().size();
  const auto changed = download(server.url("/big.bin"), dir.path());
  EXPECT_FALSE(changed.result.has_value()) << "bytes of two versions never make a success";
  // The If-Range no longer matches, so the server answers 200 with the whole file. version_change
  // takes a 200 to a resumed request from a later byte as a change, and download_part drops the
  // journal and fails before it reads a body byte, without spending its other tries.
  EXPECT_EQ(ranged_after(server, before),
            std::vector<std::string>{"bytes=36700161-52428800|\"v1\""})
      << "one refused answer is enough";
  EXPECT_EQ(server.requests().back().status, 200);
  EXPECT_TRUE(logged(capture, "changed on the server (status 200 for If-Range from 36700161)"));
  EXPECT_FALSE(record_beside(dir / "big.bin").has_value()) << "the record can't be trusted again";

  // With the record gone, the next run has nothing to continue from and fetches both parts of the
  // new version from their first bytes.
  const std::size_t third_start = server.requests().size();
  const auto third = download(server.url("/big.bin"), dir.path());
  ASSERT_TRUE(third.result.has_value()) << third.result.error().message;
  EXPECT_TRUE(FileServer::holds_generated(dir / "big.bin", kTwoParts, 1));
  EXPECT_THAT(ranged_after(server, third_start),
              UnorderedElementsAre("bytes=0-26214400|", "bytes=26214401-52428800|"));
}

TEST(DownloadResume, ARecordThatIsDamagedOrLiesIsIgnoredAndTheFileStartsFromZero) {
  constexpr std::uint64_t kTotal = kMiB;
  const std::string url_path = "/one.bin?t=2";
  struct Case {
    std::string name;
    // The record's text for the server's address (and the file's bytes already on disk).
    std::function<std::string(const std::string& url)> record;
    // The length of the file put beside the record before the download; 0 means that no file is
    // made at all.
    std::uint64_t file_bytes;
    std::string reason;
  };
  // Builds the text with the same function that the other tests use for valid records, so a case
  // differs from a good record just in the values it passes.
  const auto record = [](std::string url, std::uint64_t total, std::string validator,
                         std::vector<PartProgress> parts) {
    return record_text({std::move(url), total, std::move(validator), std::move(parts)});
  };
  const std::vector<Case> cases = {
      {"damaged JSON",
       [&](const std::string& url) {
         // The first 40 characters of a valid record end inside the JSON, as if the text had been
         // cut short.
         return record(url, kTotal, "\"v1\"", {{{0, kTotal - 1}, 500}}).substr(0, 40);
       },
       1000, "it is damaged: not JSON"},
      {"claims bytes beyond the file",
       [&](const std::string& url) {
         // The offset lies within the part, so only the file's length of 1000 bytes contradicts
         // it.
         return record(url, kTotal, "\"v1\"", {{{0, kTotal - 1}, 5000}});
       },
       1000, "it claims bytes up to 5000, the file has 1000"},
      {"an offset past its part",
       [&](const std::string& url) {
         // The largest valid offset is 1048576, one past the last byte, which marks a whole part;
         // this one is a byte further. The file is also shorter than the offset, so the expected
         // reason shows that the part's bounds are checked before the file's length.
         return record(url, kTotal, "\"v1\"", {{{0, kTotal - 1}, kTotal + 1}});
       },
       kTotal, "offset 1048577 lies outside its part 0-1048575"},
      {"parts that are not the plan",
       [&](const std::string& url) {
         // The two parts cover the size without gap or overlap and both offsets are valid, so
         // nothing but a comparison with the planned single part can refuse them.
         return record(url, kTotal, "\"v1\"", {{{0, 99}, 100}, {{100, kTotal - 1}, 100}});
       },
       1000, "its parts are not the plan for that size"},
      {"another size",
       [&](const std::string& url) {
         // The record agrees with itself, a part 0-1048576 for 1048577 bytes, and is refused only
         // against the size the server gives.
         return record(url, kTotal + 1, "\"v1\"", {{{0, kTotal}, 10}});
       },
       1000, "it is for 1048577 bytes, the server has 1048576"},
      {"another address",
       [&](const std::string& url) {
         // The reason is matched up to the opening quote because the address after it comes from
         // the running server. The quote also tells this message from the one about another size,
         // which goes on with a number.
         return record(url + "0", kTotal, "\"v1\"", {{{0, kTotal - 1}, 10}});
       },
       1000, "it is for \""},
      {"the file is gone",
       [&](const std::string& url) {
         // An offset of 0 claims no bytes, so the missing file itself has to be the reason and not
         // a claim beyond its end.
         return record(url, kTotal, "\"v1\"", {{{0, kTotal - 1}, 0}});
       },
       0, "the file is missing or not a plain file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FileServer server(kTotal);
    server.set_validator("\"v1\"");
    const auto target = dir / "one.bin";
    // Wrong bytes, so a record that is wrongly trusted shows in the result.
    if (c.file_bytes > 0) testing::write_file(target, std::string(c.file_bytes, '\x55'));
    testing::write_file(resume_record_path(target), c.record(server.url(url_path)));

    LogCapture capture;
    const auto outcome = download(server.url(url_path), dir.path());
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().message;
    EXPECT_TRUE(FileServer::holds_generated(target, kTotal));
    // The server is new for each case, so this is the whole list: one plain request from 0 and no
    // attempt to resume before it.
    EXPECT_EQ(server.ranges(), std::vector<std::string>{"bytes=0-1048575"});
    EXPECT_EQ(server.requests().back().if_range, "");
    // The result would be the same whichever check refused the record; the logged reason proves
    // that the intended one did.
    EXPECT_TRUE(logged(capture, "ignored: " + c.reason));
    EXPECT_EQ(outcome.progress.back(), kTotal);
    EXPECT_FALSE(std::filesystem::exists(resume_record_path(target)));
  }
}

TEST(DownloadResume, ARecordLongerThanAnyOfItsDownloadIsIgnoredWithoutBeingReadWhole) {
  constexpr std::uint64_t kTotal = kMiB;
  constexpr std::uint64_t kPresent = 500000;
  struct Case {
    std::string name;
    // The record's length: the text as written padded with blanks (which JSON allows) up to it;
    // a gigabyte is zeros, a sparse file.
    std::function<std::uintmax_t(std::size_t written, std::size_t most)> length;
    bool resumed;
  };
  // The limit is tested on both sides: a record of exactly the longest length is still used, and
  // one more byte makes it ignored although its text would parse.
  const std::vector<Case> cases = {
      {"as written", [](std::size_t written, std::size_t) { return written; }, true},
      {"padded to the most a record of the download holds",
       [](std::size_t, std::size_t most) { return most; }, true},
      {"one byte longer", [](std::size_t, std::size_t most) { return most + 1; }, false},
      {"a gigabyte", [](std::size_t, std::size_t) { return std::uintmax_t{1} << 30; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FileServer server(kTotal);
    server.set_validator("\"v1\"");
    const std::string url = server.url("/one.bin");
    const auto target = dir / "one.bin";
    std::string present(kPresent, '\0');
    // Unlike in the test before, the bytes on disk are the right ones, since the resumed cases
    // keep them and the finished file is checked from its first byte.
    for (std::uint64_t i = 0; i < kPresent; ++i) present[i] = FileServer::byte_at(i);
    testing::write_file(target, present);
    const std::string text = record_text({url, kTotal, "\"v1\"", {{{0, kTotal - 1}, kPresent}}});
    // The limit depends on the address and the validator, so it is asked for with the same values
    // the record holds.
    const std::size_t most = longest_record_text(url, "\"v1\"");
    const std::uintmax_t length = c.length(text.size(), most);
    const auto record_path = resume_record_path(target);
    // Padding needs a length no shorter than the text, as the subtraction is unsigned; the record
    // as written gets 0 blanks. The gigabyte, 1073741824 bytes, takes the other branch and is
    // never built in memory.
    if (length < kMiB) {
      testing::write_file(record_path, text + std::string(length - text.size(), ' '));
    } else {
      // resize_file changes the length of an existing file, so an empty one has to be made first.
      testing::write_file(record_path, "");
      std::filesystem::resize_file(record_path, length);
    }

    LogCapture capture;
    const auto outcome = download(url, dir.path());
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().message;
    EXPECT_TRUE(FileServer::holds_generated(target, kTotal));
    EXPECT_EQ(server.ranges(),
              std::vector<std::string>{c.resumed ? "bytes=500000-1048575" : "bytes=0-1048575"});
    // Compares two truth values: the message must be logged when the record is refused and must be
    // absent when it is used.
    EXPECT_EQ(logged(capture, "ignored: it is damaged: longer than any record of this download"),
              !c.resumed);
  }
}

// A child downloading until it is killed. It is forked before this process starts any thread and
// reads the address from a pipe once the server runs.
class KilledDownload {
 public:
  explicit KilledDownload(const std::filesystem::path& folder) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    // The child closes its copy of the write end first; while it held one, its read could never
    // see the end of the pipe if the parent went away.
    if (pid_ == 0) {
      ::close(fds[1]);
      std::string url;
      char c;
      while (::read(fds[0], &c, 1) == 1 && c != '\n') url += c;
      // The child must not return from this constructor, or it would run the rest of the test as a
      // second process. _exit also skips the exit handlers and static destructors copied from the
      // parent.
      const auto outcome = download(url, folder);
      ::_exit(outcome.result ? 0 : 1);
    }
    ::close(fds[0]);
    pipe_ = fds[1];
  }
  ~KilledDownload() {
    if (pipe_ >= 0) ::close(pipe_);
    // Ends and reaps the child when an assertion leaves the test early. The check on pid_ matters:
    // after a failed fork it is -1, and kill with -1 signals every process the user may signal.
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would close the same descriptor and signal the same process a second time.
  KilledDownload(const KilledDownload&) = delete;
  KilledDownload& operator=(const KilledDownload&) = delete;

  // False when either the pipe or the fork failed; start and kill need it to be true.
  bool started() const { return pid_ > 0 && pipe_ >= 0; }
  void start(const std::string& url) {
    const std::string line = url + "\n";
    EXPECT_EQ(::write(pipe_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // Whether SIGKILL ended it (rather than its own end).
  bool kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Once the child is reaped its number may be given to another process, so the flag keeps the
    // destructor from signalling it. A child that had already ended by itself is reaped here too,
    // but its status shows an exit and the result is false.
    reaped_ = ::waitpid(pid_, &status, 0) == pid_;
    return reaped_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  pid_t pid_ = -1;
  int pipe_ = -1;
  bool reaped_ = false;
};

TEST(DownloadResume, AfterAKillTheNextDownloadFetchesOnlyWhatTheRecordLacks) {
  TempDir dir;
  KilledDownload child(dir.path());
  ASSERT_TRUE(child.started());
  const auto target = dir / "big.bin";

  FileServer server(kTwoParts);
  server.set_validator("\"v1\"");
  server.set_pace(std::chrono::milliseconds(2));  // about 30 MiB/s per part
  child.start(server.url("/big.bin"));
  // Killed once the record shows 8 MiB, well before either part can end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A record that is absent or can't be read yet just means another round. If the deadline passes
  // first, the check for 8 MiB after the kill fails the test.
  while (std::chrono::steady_clock::now() < deadline) {
    const auto record = record_beside(target);
    if (record && recorded_bytes(*record) >= 8 * kMiB) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(child.kill()) << "the download ended before it was killed";
  const std::uint64_t sent_before_kill = server.body_bytes_sent();

  // Read again after the kill, because the child may have written a newer record between the last
  // poll and its end.
  const auto record = record_beside(target);
  ASSERT_TRUE(record.has_value()) << "the kill left a readable record";
  const std::uint64_t kept = recorded_bytes(*record);
  ASSERT_GE(kept, 8 * kMiB);
  ASSERT_EQ(record->parts.size(), 2u);
  // The server also counts bytes that were still on their way or written since the record was last
  // saved. The allowed lag is 13107200 bytes. Both counts are unsigned, so a record claiming more
  // than was sent would wrap to a huge number and fail too.
  EXPECT_LT(sent_before_kill - kept, kTwoParts / 4) << "the record lags the bytes only a little";

  server.set_pace(std::chrono::milliseconds(0));
  const std::size_t before = server.requests().size();
  const auto second = download(server.url("/big.bin"), dir.path());
  ASSERT_TRUE(second.result.has_value()) << second.result.error().message;
  EXPECT_TRUE(FileServer::holds_generated(target, kTwoParts));

  // The moment of the kill varies, so the expected requests are derived from the record itself. A
  // part whose offset is one past its last byte is whole and must not be asked for.
  std::vector<std::string> expected;
  for (const auto& part : record->parts) {
    if (part.offset <= part.range.last) {
      expected.push_back(fmt::format("bytes={}-{}|\"v1\"", part.offset, part.range.last));
    }
  }
  EXPECT_THAT(ranged_after(server, before), ::testing::UnorderedElementsAreArray(expected));
  std::uint64_t refetched = 0;
  const auto requests = server.requests();
  for (std::size_t i = before; i < requests.size(); ++i) {
    if (!FileServer::is_probe(requests[i])) refetched += requests[i].body_bytes;
  }
  // Equality rules out both a gap and an overlap: had the record held 9000000 bytes, the second
  // run would have to receive exactly 43428801.
  EXPECT_EQ(refetched, kTwoParts - kept)
      << "the second download fetched exactly the bytes the record lacked";
  EXPECT_EQ(second.progress.front(), kept);
}

}  // namespace
}  // namespace tavrin
