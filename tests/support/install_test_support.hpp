#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/task.hpp"
#include "install/install_events.hpp"
#include "install/install_run.hpp"
#include "install/run_output.hpp"
#include "parser/feed_document.hpp"
#include "support/digests.hpp"
#include "support/fake_shell.hpp"
#include "support/local_server.hpp"
#include "support/log_capture.hpp"
#include "support/release_site.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/extract.hpp"

// Helpers for the installation run and install command tests.
namespace tavrin::testing {

const std::filesystem::path kMacOsDir = TAVRIN_MACOS_DIR;
const std::filesystem::path kFixtures = TAVRIN_TEST_FIXTURES;

// An archive of the files (relative path → content) and the symbolic links (relative path →
// target) made by the bundled extractor; `type` is "7z" or "zip".
std::string make_archive(const std::map<std::string, std::string>& files,
                         const std::string& type = "7z",
                         const std::map<std::string, std::string>& links = {});

// `latest-mac.yml` text for the application archive entry and the components.
std::string feed_yaml(const std::string& version, const FileEntry& archive,
                      const std::vector<Component>& components);

// Records what a run tells, for tests; unpacks with the extractor it is given.
class RecordingOutput final : public RunOutput {
 public:
  explicit RecordingOutput(Extractor extractor) : extractor_(std::move(extractor)) {}

  void state_changed(const InstallStatePayload& state) override;
  void finished(const InstallResult& result) override;
  Result<std::filesystem::path> extractor() const override { return extractor_; }

  std::vector<InstallStatePayload> states() const;
  std::vector<InstallResult> results() const;

 private:
  Extractor extractor_;
  mutable std::mutex mutex_;
  std::vector<InstallStatePayload> states_;
  std::vector<InstallResult> results_;
};

InstallStatePayload state(InstallState state, std::optional<std::string> role,
                          std::optional<double> progress, std::optional<std::uint64_t> total);

// The payloads of one event kind that the shell received.
std::vector<std::string> payloads(const FakeShell& shell, std::string_view event);

// The contents of every file below the folder, by relative path.
std::map<std::string, std::string> tree(const std::filesystem::path& folder);

// What the user has of an installation: both application bundles, the components and their
// record.
struct InstallSnapshot {
  std::map<std::string, std::string> user_apps, system_apps, components;
  std::string record;
  bool operator==(const InstallSnapshot&) const = default;
};

// A fresh home, a temp system applications folder and the macOS tool stand-ins first on PATH
// (osascript and open record their arguments into files of the scratch folder). It starts no
// thread, so a test may fork from it.
class InstallHome : public ::testing::Test {
 public:
  InstallHome();
  ~InstallHome() override;

  // The run's options here: `origin` as configuration host, the temp system applications
  // folder, no system proxies, and the progress task kept for settle().
  RunOptions run_options(const std::string& origin);
  // Waits for the progress tasks of the runs, so that every event has been sent.
  void settle();

  AppInfo app(const std::string& feed_url = "") const;
  std::string feed_path() const { return "/config/mac/video/strela/velmora/latest-mac.yml"; }

  std::filesystem::path app_data() const;
  std::filesystem::path component_dir() const { return app_data() / "com.example.app"; }
  std::filesystem::path cache_dir() const { return app_data() / "installer-cache"; }
  std::filesystem::path installed_app() const;
  InstallSnapshot snapshot() const;
  // Whether a staging folder is left beside either applications folder or in the data folder, or
  // the journal of a commit.
  bool staging_left() const;
  // The arguments of every start of the osascript and open stand-ins, in order.
  std::vector<std::string> osascript_args() const;
  std::vector<std::string> open_args() const;

  TempDir home;
  TempDir system_apps;
  TempDir scratch;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv path_env;
  ScopedEnv osascript_log{"OSASCRIPT_LOG", (scratch / "osascript.log").string()};
  ScopedEnv open_log{"OPEN_LOG", (scratch / "open.log").string()};
  ScopedEnv no_decline{"OSASCRIPT_DECLINE", std::nullopt};
  ScopedEnv no_feed_url{"FEED_URL", std::nullopt};
  ScopedEnv no_http_proxy{"HTTP_PROXY", std::nullopt};
  ScopedEnv no_http_proxy_lower{"http_proxy", std::nullopt};
  ScopedEnv no_https_proxy{"HTTPS_PROXY", std::nullopt};
  ScopedEnv no_https_proxy_lower{"https_proxy", std::nullopt};
  ScopedEnv no_all_proxy{"ALL_PROXY", std::nullopt};
  ScopedEnv no_all_proxy_lower{"all_proxy", std::nullopt};
  FakeShell shell;
  std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>(kMacOsDir / "7z");
  LogCapture log;

 private:
  std::mutex tasks_mutex_;
  std::vector<Task<void>> progress_tasks_;
};

// The same with a release site as the configuration host.
class InstallFixture : public InstallHome {
 public:
  RunOptions run_options() { return InstallHome::run_options(site.origin()); }
  // A release 2.0.0 of the application archive alone, served as /files/app.7z.
  void publish_app_archive(const std::string& archive);

  ReleaseSite site;
};

// A release on the site: the application archive "{name}.app/Contents/info.txt" and the
// components, each an archive holding a folder named after its role.
struct Release {
  std::string feed;                   // the feed text
  std::string app_archive;            // the archive bytes
  std::vector<Component> components;  // without the installer
};

struct ReleaseShape {
  std::string version = "2.0.0";   // also in the application archive's info.txt
  bool sha512_components = false;  // components vouched for by SHA-512 instead of MD5
};

Release publish_release(ReleaseSite& site, const std::string& feed_path,
                        const std::vector<std::string>& roles, const ReleaseShape& shape = {});

}  // namespace tavrin::testing
