/*
 * Builds what installation tests need: archives packed by the real 7z, feeds whose digests and
 * sizes come from the very bytes served, a home made of temp folders, and readers for what a run
 * leaves behind. A test publishes a release, starts a run with run_options() and calls settle()
 * before it looks at the events, since progress tasks may still be sending. Snapshots,
 * staging_left() and the recorded arguments then show what happened on disk and which tools were
 * started.
 */
#include "support/install_test_support.hpp"

#include <fmt/core.h>

#include <cstdlib>

#include "support/fast_retries.hpp"
#include "util/process.hpp"

namespace tavrin::testing {
namespace {

std::string current_path_env() {
  const char* path = std::getenv("PATH");
  return path ? path : "/usr/bin:/bin";
}

// The stand-ins write one NUL-terminated record per argument.
std::vector<std::string> recorded_args(const std::filesystem::path& log) {
  std::vector<std::string> args;
  if (!std::filesystem::exists(log)) return args;
  std::string current;
  for (const char c : read_file(log)) {
    // The NUL ends an argument instead of separating two, so empty arguments and ones with line
    // breaks survive: x, NUL, NUL reads as "x" and "".
    if (c == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return args;
}

}  // namespace

std::string make_archive(const std::map<std::string, std::string>& files, const std::string& type,
                         const std::map<std::string, std::string>& links) {
  TempDir dir;
  for (const auto& [path, content] : files) write_file(dir / "src" / path, content);
  for (const auto& [path, target] : links) {
    // A link may lie in a folder that no file has created; its target need not exist.
    std::filesystem::create_directories((dir / "src" / path).parent_path());
    std::filesystem::create_symlink(target, dir / "src" / path);
  }
  const auto archive = dir / ("archive." + type);
  // -snl stores links as links.
  auto made = run_process(
      kMacOsDir / "7z", {"a", "-snl", "-t" + type, archive.string(), (dir / "src" / "*").string()});
  if (!made || made->exit_code != 0) throw std::runtime_error("7z could not make the archive");
  return read_file(archive);
}

std::string feed_yaml(const std::string& version, const FileEntry& archive,
                      const std::vector<Component>& components) {
  // The values go between the quotes unescaped, so they must hold no quote or backslash.
  std::string text =
      fmt::format("version: \"{}\"\nfiles:\n  - url: \"{}\"\n    sha512: \"{}\"\n    size: {}\n",
                  version, archive.url, archive.sha512, archive.size);
  // A key with nothing after it would be null in YAML, not an empty list.
  if (components.empty()) return text + "componments: []\n";
  text += "componments:\n";
  for (const auto& c : components) {
    text += fmt::format(
        "  - role: \"{}\"\n    version: \"{}\"\n    url: \"{}\"\n    md5: \"{}\"\n    size: {}\n",
        c.role, c.version, c.url, c.md5, c.size);
  }
  return text;
}

// Locked like the getters, so a test can read while a run still reports from another thread.
void RecordingOutput::state_changed(const InstallStatePayload& state) {
  std::lock_guard lock(mutex_);
  states_.push_back(state);
}

void RecordingOutput::finished(const InstallResult& result) {
  std::lock_guard lock(mutex_);
  results_.push_back(result);
}

std::vector<InstallStatePayload> RecordingOutput::states() const {
  std::lock_guard lock(mutex_);
  return states_;
}

std::vector<InstallResult> RecordingOutput::results() const {
  std::lock_guard lock(mutex_);
  return results_;
}

// retry_in is left empty; a test that expects a retry pause has to set it on the result.
InstallStatePayload state(InstallState state, std::optional<std::string> role,
                          std::optional<double> progress, std::optional<std::uint64_t> total) {
  return {.state = state,
          .role = std::move(role),
          .progress = progress,
          .total_bytes = total,
          .retry_in = std::nullopt};
}

std::vector<std::string> payloads(const FakeShell& shell, std::string_view event) {
  std::vector<std::string> result;
  for (const auto& each : shell.events()) {
    if (each.name == event) result.push_back(each.payload);
  }
  return result;
}

// A missing folder gives the same empty map as an empty one.
std::map<std::string, std::string> tree(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const auto relative = std::filesystem::relative(entry.path(), folder).string();
    // Folders get an entry so that empty ones count in a comparison. A link to a folder shows as
    // "<dir>" too, but isn't entered.
    files[relative] = entry.is_directory() ? "<dir>" : read_file(entry.path());
  }
  return files;
}

InstallHome::InstallHome()
    : path_env("PATH", (kFixtures / "bin").string() + ":" + current_path_env()) {}

// The members are still alive while this body runs, so the last progress tasks can finish before
// shell and output go.
InstallHome::~InstallHome() { settle(); }

// Digest and size are taken from the bytes given, so the feed agrees with the archive whatever it
// holds.
void InstallFixture::publish_app_archive(const std::string& archive) {
  site.put("/files/app.7z", archive);
  site.put(
      feed_path(),
      feed_yaml("2.0.0",
                FileEntry{site.url("/files/app.7z"), sha512_base64(archive), archive.size()}, {}));
}

RunOptions InstallHome::run_options(const std::string& origin) {
  RunOptions options;
  options.config_origin = origin;
  options.system_applications_dir = system_apps.path();
  options.retry = fast_retries();
  // The desktop's proxy settings of whoever runs the tests stay out of them.
  options.system_proxies = nullptr;
  // Holds `this`, so a run must not call it after the fixture is gone.
  options.keep_progress_task = [this](Task<void> task) {
    std::lock_guard lock(tasks_mutex_);
    progress_tasks_.push_back(std::move(task));
  };
  return options;
}

void InstallHome::settle() {
  std::vector<Task<void>> tasks;
  {
    std::lock_guard lock(tasks_mutex_);
    // Taken out under the lock but joined without it, so a run can still hand in a task meanwhile;
    // that one waits for the next settle(). A second call joins nothing twice.
    tasks.swap(progress_tasks_);
  }
  for (auto& task : tasks) static_cast<void>(task.join());
}

AppInfo InstallHome::app(const std::string& feed_url) const {
  // These values must agree with the paths: business, product and brand with feed_path(), name
  // with app_data() and installed_app(), appId with component_dir().
  return AppInfo{.business = "video",
                 .product = "strela",
                 .name = "Strela",
                 .appId = "com.example.app",
                 .brand = "velmora",
                 .feedUrl = feed_url};
}

std::filesystem::path InstallHome::app_data() const {
  return home.path() / "Library" / "Application Support" / "Strela";
}

std::filesystem::path InstallHome::installed_app() const {
  return home.path() / "Applications" / "Strela.app";
}

InstallSnapshot InstallHome::snapshot() const {
  std::string record;
  // Without a record file the text stays empty, so snapshots from before an installation can be
  // compared too.
  if (std::filesystem::exists(app_data() / "componments.json")) {
    record = read_file(app_data() / "componments.json");
  }
  // The first three have the same type: swapped ones would compile and mix up the folders.
  return {tree(home / "Applications"), tree(system_apps.path()), tree(component_dir()), record};
}

bool InstallHome::staging_left() const {
  // A journal alone counts as a leftover, even when no staging folder remains.
  if (std::filesystem::exists(app_data() / "install-journal.json")) return true;
  for (const auto& folder : {home / "Applications", app_data(), system_apps.path()}) {
    // directory_iterator throws for a missing folder, and a fresh home has none of these yet.
    if (!std::filesystem::exists(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename().string().find(".installing-") != std::string::npos) return true;
    }
  }
  return false;
}

std::vector<std::string> InstallHome::osascript_args() const {
  return recorded_args(scratch / "osascript.log");
}

std::vector<std::string> InstallHome::open_args() const {
  return recorded_args(scratch / "open.log");
}

Release publish_release(ReleaseSite& site, const std::string& feed_path,
                        const std::vector<std::string>& roles, const ReleaseShape& shape) {
  Release release;
  release.app_archive =
      make_archive({{"Strela.app/Contents/info.txt", "release " + shape.version}});
  site.put("/files/app.7z", release.app_archive);
  for (const auto& role : roles) {
    const std::string archive = make_archive({{role + "/data.txt", role + " content"}});
    const std::string path = "/files/" + role + ".7z";
    site.put(path, archive);
    // The version counts the components added before: the first gets 1.0.0, the second 1.0.1. The
    // md5 field carries the SHA-512 text when the shape asks for it.
    release.components.push_back(Component{
        role, "1.0." + std::to_string(release.components.size()), site.url(path),
        shape.sha512_components ? sha512_base64(archive) : md5_hex(archive), archive.size()});
  }
  // Built last, as it needs the URL, digest and size of every archive.
  release.feed = feed_yaml(shape.version,
                           FileEntry{site.url("/files/app.7z"), sha512_base64(release.app_archive),
                                     release.app_archive.size()},
                           release.components);
  site.put(feed_path, release.feed);
  return release;
}

}  // namespace tavrin::testing
