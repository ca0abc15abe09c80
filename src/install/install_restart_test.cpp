// An installer killed in the middle of a download leaves a partial file behind; the next run on
// the same home must fetch and verify everything again rather than trust it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "install/install_run.hpp"
#include "support/install_test_support.hpp"

namespace tavrin {
namespace {

using testing::InstallHome;
using testing::make_archive;
using testing::publish_release;
using testing::read_file;
using testing::ReleaseSite;

// Bytes that don't compress, so the archive is as large as its content.
std::string noise(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

class InstallRestartTest : public InstallHome {
 protected:
  // Forks before any thread or server exists; the child reads the site's origin from a pipe and
  // runs the installation until it is killed.
  pid_t fork_installer(int& origin_pipe) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
      ::close(fds[1]);
      std::string origin;
      char c;
      while (::read(fds[0], &c, 1) == 1 && c != '\n') origin += c;
      auto options = run_options(origin);
      options.keep_progress_task = nullptr;
      const auto result = run_install(app(origin + "/backup/latest-mac.yml"), output, options);
      _exit(result ? 0 : 1);
    }
    ::close(fds[0]);
    origin_pipe = fds[1];
    return child;
  }
};

TEST_F(InstallRestartTest, AKilledRunLeavesNothingTheNextRunTrustsWithoutItsDigest) {
  int origin_pipe = -1;
  const pid_t child = fork_installer(origin_pipe);
  ASSERT_GT(child, 0);

  ReleaseSite slow_site;
  const auto release = publish_release(slow_site, feed_path(), {"fonts"});
  const std::string big = make_archive({{"Strela.app/Contents/info.txt", "release 2.0.0"},
                                        {"Strela.app/Contents/payload.bin", noise(512 * 1024)}});
  slow_site.put("/files/app.7z", big);
  slow_site.put(feed_path(), testing::feed_yaml("2.0.0",
                                                FileEntry{slow_site.url("/files/app.7z"),
                                                          testing::sha512_base64(big), big.size()},
                                                release.components));
  slow_site.set_slow(4096, std::chrono::milliseconds(20));
  const std::string origin = slow_site.origin() + "\n";
  ASSERT_EQ(::write(origin_pipe, origin.data(), origin.size()),
            static_cast<ssize_t>(origin.size()));
  ::close(origin_pipe);

  // Kill the installer once a good part of the archive, but not all of it, has gone out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (slow_site.body_bytes_sent() < 64 * 1024 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the installer ended before it was killed";
  const auto partial = cache_dir() / "app.7z";
  ASSERT_TRUE(std::filesystem::exists(partial));
  EXPECT_NE(read_file(partial), big) << "the first run was killed mid-download";
  EXPECT_FALSE(std::filesystem::exists(installed_app()));
  // A component that finished and verified before the kill is used as it is.
  const auto fonts_file = cache_dir() / "fonts.7z";
  const bool fonts_done = std::filesystem::exists(fonts_file) &&
                          testing::md5_hex(read_file(fonts_file)) == release.components[0].md5;

  slow_site.set_fast();
  const auto before = slow_site.requests().size();
  const auto result = run_install(app(slow_site.url("/backup/latest-mac.yml")), output,
                                  run_options(slow_site.origin()));
  settle();
  ASSERT_TRUE(result.has_value()) << result.error().message;

  const auto requests = slow_site.requests();
  const std::vector<std::string> second(requests.begin() + static_cast<std::ptrdiff_t>(before),
                                        requests.end());
  // This site names no validator, so the partial archive can't be resumed: it starts again.
  EXPECT_NE(std::ranges::find(second, "/files/app.7z?t=2.0.0"), second.end());
  EXPECT_EQ(std::ranges::find(second, "/files/fonts.7z?t=1.0.0") == second.end(), fonts_done);
  EXPECT_EQ(log.contains("use cached fonts.7z"), fonts_done);
  EXPECT_EQ(read_file(installed_app() / "Contents" / "payload.bin"), noise(512 * 1024));
  EXPECT_EQ(read_file(component_dir() / "fonts" / "data.txt"), "fonts content");
  EXPECT_TRUE(testing::tree(cache_dir()).empty());
}

}  // namespace
}  // namespace tavrin
