// The shipped installer executable, on its real installer page, installing releases made by
// scripts/make-release.sh from a server on 127.0.0.1 (under Xvfb, see CMakeLists.txt). Each run
// gets a fresh home folder and the stand-ins for the macOS tools.
#include <fmt/core.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_process.hpp"
#include "support/gnome_proxy_settings.hpp"
#include "support/local_server.hpp"
#include "support/pac_server.hpp"
#include "support/release_site.hpp"
#include "support/temp_dir.hpp"
#include "support/tinyproxy.hpp"
#include "util/install_paths.hpp"
#include "x11_windows.hpp"

namespace tavrin::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::filesystem::path kExecutable = TAVRIN_EXECUTABLE_PATH;
const std::filesystem::path kSourceDir = TAVRIN_SOURCE_DIR;
const std::filesystem::path kScreensDir = TAVRIN_SCREENS_DIR;  // pictures to look at
const std::string kName = TAVRIN_SETTING_NAME;
const std::string kAppId = TAVRIN_SETTING_APPID;
constexpr auto kRunLimit = 120s;  // WebKit's first start and the downloads on a busy machine
const std::string kKillAfterRename = TAVRIN_KILL_AFTER_RENAME;
const std::string kRecordFlushes = TAVRIN_RECORD_FLUSHES;

// Runs make-release.sh into the folder; true when it succeeded.
bool make_release(const std::filesystem::path& folder, const std::string& options) {
  const auto command =
      fmt::format("bash '{}' '{}' {} > /dev/null",
                  (kSourceDir / "scripts" / "make-release.sh").string(), folder.string(), options);
  return std::system(command.c_str()) == 0;
}

// The installer resolves the addresses of a feed from FEED_URL against its own configuration
// host, so the served feed names the site in full.
std::string with_absolute_urls(const std::string& feed, const std::string& base) {
  std::istringstream lines(feed);
  std::string result;
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("url: ");
    if (at != std::string::npos && line.compare(at + 5, 4, "http") != 0) {
      line.insert(at + 5, base);
    }
    result += line + '\n';
  }
  return result;
}

// Turns a good release into one whose "resources" archive (digest and size matching the feed)
// holds a link to a file of the system; true when it succeeded.
bool plant_absolute_link(const std::filesystem::path& release) {
  constexpr std::string_view kScript = R"(set -eu
cd "$1"; w=$(mktemp -d); trap 'rm -rf "$w"' EXIT
mkdir "$w/resources"; echo planted > "$w/resources/README.txt"
ln -s /etc/passwd "$w/resources/passwd"
rm components/resources-1.0.0.zip
(cd "$w" && "$2" a -snl -tzip "$1/components/resources-1.0.0.zip" resources > /dev/null)
md5=$(md5sum components/resources-1.0.0.zip | cut -d' ' -f1)
size=$(stat -c %s components/resources-1.0.0.zip)
awk -v md5="$md5" -v size="$size" '/url: components\/resources/ {r = 1}
  r && /md5:/ {sub(/md5: .*/, "md5: " md5)}
  r && /size:/ {sub(/size: .*/, "size: " size); r = 0} {print}' latest-mac.yml > "$w/feed"
cp "$w/feed" latest-mac.yml
)";
  TempDir scripts;
  write_file(scripts / "plant.sh", std::string(kScript));
  const auto command = fmt::format("bash '{}' '{}' '{}'", (scripts / "plant.sh").string(),
                                   release.string(), (kExecutable.parent_path() / "7z").string());
  return std::system(command.c_str()) == 0;
}

// How many lines of the text end with "] {message}".
int count_log_messages(const std::string& text, const std::string& message) {
  std::istringstream lines(text);
  int count = 0;
  for (std::string line; std::getline(lines, line);) count += line.ends_with("] " + message);
  return count;
}

struct Rgb {
  int r = 0, g = 0, b = 0;
  auto operator<=>(const Rgb&) const = default;
};

// A picture of a window, 8-bit RGB.
struct Image {
  int width = 0;
  int height = 0;
  std::string rgb;
  Rgb at(int x, int y) const {
    const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + 3 * (y * width + x);
    return {p[0], p[1], p[2]};
  }
};

// Cut from the root window: import given a window that has just gone falls back to asking for a
// click and holds the X server meanwhile.
// Writes the window's picture to `target` (ImageMagick's "format:path"); true when it did.
bool cut_window(const XWindow& window, const std::string& target) {
  const auto command = fmt::format(
      "timeout 10 import -silent -window root -crop {}x{}+{}+{} +repage -depth 8 '{}' 2> /dev/null",
      window.width, window.height, window.x, window.y, target);
  return std::system(command.c_str()) == 0;
}

// WebKitGTK's language is the process locale's, so the locale must exist: a private copy of
// `lang`, made from the system's locale source into `folder`, found through LOCPATH. True when
// it was made.
bool make_locale(const std::filesystem::path& folder, const std::string& lang,
                 const std::string& source) {
  const auto command =
      fmt::format("localedef -i {} -f UTF-8 '{}' 2>&1", source, (folder / lang).string());
  return std::system(command.c_str()) == 0;
}

std::optional<Image> capture(const XWindow& window) {
  TempDir folder;
  const auto file = folder / "window.rgb";
  if (!cut_window(window, "rgb:" + file.string())) return std::nullopt;
  Image image{window.width, window.height, read_file(file)};
  if (image.rgb.size() != static_cast<std::size_t>(3 * window.width * window.height)) {
    return std::nullopt;
  }
  return image;
}

struct Box {
  int left = 0, top = 0, width = 0, height = 0;
  int centre_x() const { return left + width / 2; }
  int centre_y() const { return top + height / 2; }
};

// The page's content region below the 250 px header holds, in the result views, one button and
// nothing else in colour: the box of its commonest colour (fill and border), or nothing.
std::optional<Box> content_button(const Image& image) {
  constexpr int kContentTop = 256;
  auto colourful = [](Rgb c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) > 40; };
  std::map<Rgb, int> counts;
  for (int y = kContentTop; y < image.height - 2; ++y) {
    for (int x = 2; x < image.width - 2; ++x) {
      if (const Rgb c = image.at(x, y); colourful(c)) ++counts[c];
    }
  }
  if (counts.empty()) return std::nullopt;
  const Rgb fill = std::ranges::max_element(counts, {}, &std::pair<const Rgb, int>::second)->first;
  int left = image.width, right = -1, top = image.height, bottom = -1;
  for (int y = kContentTop; y < image.height - 2; ++y) {
    for (int x = 2; x < image.width - 2; ++x) {
      if (image.at(x, y) != fill) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  return Box{left, top, right - left + 1, bottom - top + 1};
}

// Columns left to right of a picture.
struct Columns {
  int left = 0, right = 0;
  int width() const { return right - left + 1; }
};

// The texts of the row under the progress bar, left to right: the columns that hold grey ink,
// the words of one text joined across their spaces. Empty while no bar is shown.
std::vector<Columns> status_row_texts(const Image& image) {
  constexpr int kContentTop = 256;
  constexpr int kRowHeight = 32;
  // A space between words at the row's 14 px is a few columns; the texts are apart by 16 px
  // at least, and by most of the row when both show.
  constexpr int kWordGap = 12;
  auto white = [](Rgb c) { return std::min({c.r, c.g, c.b}) > 245; };
  // The text's grey on white, not its lighter anti-aliased edges nor the bar's colours.
  auto ink = [](Rgb c) {
    return std::max({c.r, c.g, c.b}) < 170 &&
           std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) < 40;
  };
  // The bar's rows are the first ones that are off white across the row (track or fill).
  int bar_bottom = -1;
  for (int y = kContentTop; y < image.height; ++y) {
    const bool across = !white(image.at(image.width / 4, y)) &&
                        !white(image.at(image.width / 2, y)) &&
                        !white(image.at(3 * image.width / 4, y));
    if (across) {
      bar_bottom = y;
    } else if (bar_bottom >= 0) {
      break;
    }
  }
  if (bar_bottom < 0) return {};
  std::vector<Columns> texts;
  for (int x = 2; x < image.width - 2; ++x) {
    bool inked = false;
    for (int y = bar_bottom + 1; y < std::min(bar_bottom + kRowHeight, image.height - 2); ++y) {
      inked = inked || ink(image.at(x, y));
    }
    if (!inked) continue;
    if (!texts.empty() && x - texts.back().right <= kWordGap) {
      texts.back().right = x;
    } else {
      texts.push_back({x, x});
    }
  }
  return texts;
}

class InstallE2ETest : public ::testing::Test {
 protected:
  // The site serves a release folder (switchable while it runs) and answers the tracker requests
  // of the tracer window. No keep-alive, so a switch of the folder applies to the next request of
  // any client.
  InstallE2ETest() {
    site.serve_folder(good_->path());
    site.transform("/latest-mac.yml", [this](const std::string& feed) {
      return with_absolute_urls(feed, site.url("/"));
    });
    site.answer_empty("/trace", 204);
    site.close_connections();
  }

  static void SetUpTestSuite() {
    good_ = std::make_unique<TempDir>();
    broken_ = std::make_unique<TempDir>();
    ASSERT_TRUE(make_release(good_->path(), "--app-mib 1"));
    ASSERT_TRUE(make_release(broken_->path(), "--broken"));
  }
  static void TearDownTestSuite() {
    good_.reset();
    broken_.reset();
    older_.reset();
  }

  // The installer with the feed of the site. LANG chooses the page's language: WebKitGTK takes
  // it from the process locale (LC_ALL and LC_CTYPE unset), which must exist on the system or in
  // `locales`.
  std::unique_ptr<AppProcess> start(const std::string& lang,
                                    std::optional<std::filesystem::path> locales = std::nullopt,
                                    const AppProcess::EnvChanges& more = {}) {
    const std::string path = (kSourceDir / "tests" / "fixtures" / "bin").string() + ":" +
                             std::string(std::getenv("PATH") ? std::getenv("PATH") : "");
    // https (the product's own feed host and error-report service) goes to a port that refuses,
    // so nothing leaves 127.0.0.1; the local feed is plain http and goes directly.
    const std::string refusing = refusing_.url("");
    AppProcess::EnvChanges env{
        {"HOME", home.path().string()},
        {"FEED_URL", site.url("/latest-mac.yml")},
        {"TRACE_URL", site.url("/trace")},
        {"PATH", path},
        {"OPEN_LOG", open_log().string()},
        {"OSASCRIPT_LOG", (tools / "osascript.log").string()},
        {"HTTPS_PROXY", refusing},
        {"https_proxy", refusing},
        {"HTTP_PROXY", std::nullopt},
        {"http_proxy", std::nullopt},
        {"ALL_PROXY", std::nullopt},
        {"all_proxy", std::nullopt},
        {"NO_PROXY", std::nullopt},
        {"no_proxy", std::nullopt},
        {"LANG", lang},
        {"LOCPATH", locales ? std::optional(locales->string()) : std::nullopt},
        {"LANGUAGE", std::nullopt},
        {"LC_ALL", std::nullopt},
        {"LC_CTYPE", std::nullopt},
        {"LC_MESSAGES", std::nullopt},
        {"XDG_CONFIG_HOME", std::nullopt},
        {"XDG_CACHE_HOME", std::nullopt},
        {"XDG_DATA_HOME", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt}};
    for (const auto& [name, value] : extra_env) env.insert_or_assign(name, value);
    for (const auto& [name, value] : more) env.insert_or_assign(name, value);
    return std::make_unique<AppProcess>(kExecutable, env);
  }

  // The environment of a program started from the desktop: its proxy settings, no proxy variable.
  static AppProcess::EnvChanges behind_the_desktops_settings(const GnomeProxySettings& desktop) {
    AppProcess::EnvChanges env;
    for (const auto& [name, value] : desktop.environment()) env.insert_or_assign(name, value);
    for (const char* name : {"HTTPS_PROXY", "https_proxy"}) {
      env.insert_or_assign(name, std::nullopt);
    }
    return env;
  }

  std::filesystem::path app_bundle() const {
    return home.path() / "Applications" / (kName + ".app");
  }
  std::filesystem::path data_folder() const {
    return home.path() / "Library" / "Application Support" / kName;
  }
  std::filesystem::path open_log() const { return tools / "open.log"; }

  // The main window, once the process shows exactly one.
  std::optional<XWindow> main_window(pid_t pid) {
    const auto windows = x.viewable_windows_of(pid);
    if (windows.size() != 1) return std::nullopt;
    return windows[0];
  }

  // Waits until the content region of the main window shows a button (a result view), not the
  // 8 px progress bar of the views before.
  std::optional<Box> wait_for_button(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (const auto window = main_window(pid)) {
        if (const auto image = capture(*window)) {
          const auto box = content_button(*image);
          if (box && box->height >= 30 && box->height <= 34) return box;
        }
      }
      std::this_thread::sleep_for(100ms);  // the view appears on the page's next rendering
    }
    return std::nullopt;
  }

  // Checks the installation that a good release leaves behind.
  void expect_installed() {
    EXPECT_TRUE(std::filesystem::is_regular_file(app_bundle() / "Contents" / "MacOS" / "strela"));
    EXPECT_NE(read_file(app_bundle() / "Contents" / "Info.plist").find("2.4.1"), std::string::npos);
    const auto components = data_folder() / kAppId;
    EXPECT_TRUE(std::filesystem::is_regular_file(components / "node_modules.asar"));
    EXPECT_TRUE(std::filesystem::is_regular_file(components / "resources" / "README.txt"));
    const json record = json::parse(read_file(data_folder() / "componments.json"));
    EXPECT_EQ(record.size(), 2u) << record;
    EXPECT_EQ(record.value("/node_modules/path"_json_pointer, ""),
              (components / "node_modules.asar").string());
    EXPECT_EQ(record.value("/resources/path"_json_pointer, ""),
              (components / "resources").string());
    // Archives are deleted once unpacked.
    for (const auto& entry :
         std::filesystem::directory_iterator(data_folder() / "installer-cache")) {
      ADD_FAILURE() << "left in the cache: " << entry.path();
    }
    // `open` was asked for the installed application, once.
    EXPECT_EQ(read_file(open_log()), app_bundle().string() + '\0');
  }

  TempDir home;
  TempDir tools;                     // the stand-ins' records
  AppProcess::EnvChanges extra_env;  // over the environment start() gives
  RefusingPort refusing_;
  ReleaseSite site;
  XDisplay x;

  // Releases shared by the suite; the site reads them only.
  static inline std::unique_ptr<TempDir> good_;
  static inline std::unique_ptr<TempDir> broken_;
  static inline std::unique_ptr<TempDir> older_;  // made by the test that needs it
};

TEST_F(InstallE2ETest, InstallsTheReleaseOpensTheAppAndQuitsByItself) {
  auto app = start("C.UTF-8");
  const auto code = app->wait_for_exit(kRunLimit);
  ASSERT_EQ(code, 0) << app->standard_output() << app->standard_error();

  const auto output = app->standard_output();
  EXPECT_TRUE(
      has_log_message(output, fmt::format("install video/strela/velmora, name: {}, {}, feed {}",
                                          kName, kAppId, site.url("/latest-mac.yml"))))
      << output;
  EXPECT_TRUE(has_log_message(output, "installer completed")) << output;
  expect_installed();

  // The page's tracking reached the tracer window, which loaded it from the TRACE_URL site.
  const auto states = site.query_values("/trace", "state");
  // The phases reach it in order, although the tracer's page loads only once the installer page
  // is up; the installing phase may pass too fast for the page to track it here.
  auto tracked = states;
  std::erase(tracked, "Installing");
  EXPECT_EQ(tracked, (std::vector<std::string>{"Parsing", "Downloading", "success"}))
      << states.size() << " states";
}

TEST_F(InstallE2ETest, TwoInstallersStartedTogetherInstallOnce) {
  // A double click: which of the two takes the lock is up to the system.
  auto a = start("C.UTF-8");
  auto b = start("C.UTF-8");
  const auto code_a = a->wait_for_exit(kRunLimit);
  const auto code_b = b->wait_for_exit(kRunLimit);
  ASSERT_EQ(code_a, 0) << a->standard_output() << a->standard_error();
  ASSERT_EQ(code_b, 0) << b->standard_output() << b->standard_error();

  const bool a_installed = has_log_message(a->standard_output(), "installer completed");
  const bool b_installed = has_log_message(b->standard_output(), "installer completed");
  ASSERT_NE(a_installed, b_installed) << a->standard_output() << b->standard_output();
  const AppProcess& installer = a_installed ? *a : *b;
  const AppProcess& second = a_installed ? *b : *a;
  const std::string why =
      fmt::format("another installer is running (process {}); this one exits", installer.pid());
  EXPECT_TRUE(has_log_message(second.standard_output(), why)) << second.standard_output();
  EXPECT_FALSE(has_log_message(second.standard_output(), "frontend init"))
      << "the second one opened no page";
  // Its call came while the first was still starting: kept until the first could answer it.
  EXPECT_TRUE(
      has_log_message(installer.standard_output(), "another installer was started; window raised"))
      << installer.standard_output();
  // Both wrote to the one log file; the second appended without applying the size rule.
  const std::string logged = read_file(InstallPaths(home.path(), kName, kAppId).log_file());
  EXPECT_NE(logged.find(why), std::string::npos);
  EXPECT_NE(logged.find("installer completed"), std::string::npos);
  expect_installed();
}

// What the user has of an installation: the bundle, the components and the record, byte for byte;
// empty when staging folders or the commit's journal are left.
std::map<std::string, std::string> installation(const std::filesystem::path& home,
                                                const std::filesystem::path& data) {
  std::map<std::string, std::string> files;
  const auto add = [&](const std::filesystem::path& root, const std::string& prefix) {
    if (!std::filesystem::exists(root)) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      const auto name = prefix + std::filesystem::relative(entry.path(), root).string();
      files[name] = entry.is_directory() ? "<dir>" : read_file(entry.path());
    }
  };
  add(home / "Applications", "apps/");
  add(data / kAppId, "components/");
  if (std::filesystem::exists(data / "componments.json")) {
    files["record"] = read_file(data / "componments.json");
  }
  for (const auto& folder : {home / "Applications", data}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const auto name = entry.path().filename().string();
      if (name.find(".installing-") != std::string::npos || name == "install-journal.json") {
        ADD_FAILURE() << "left behind: " << entry.path();
        return {};
      }
    }
  }
  return files;
}

// An update killed right after each rename of its commit in turn (a preloaded library ends the
// process): the next start, whose feed can't be fetched, leaves the whole earlier installation
// or the whole new one.
TEST_F(InstallE2ETest, AnUpdateKilledAfterEachRenameLeavesAllOldOrAllNew) {
  older_ = std::make_unique<TempDir>();
  ASSERT_TRUE(make_release(older_->path(), "--version 2.4.0"));
  site.serve_folder(older_->path());
  ASSERT_EQ(start("C.UTF-8")->wait_for_exit(kRunLimit), 0);
  const auto old_installation = installation(home.path(), data_folder());
  const std::string info_plist = "apps/" + kName + ".app/Contents/Info.plist";
  ASSERT_NE(old_installation.at(info_plist).find("2.4.0"), std::string::npos);
  const TempDir pristine;
  std::filesystem::copy(home.path(), pristine.path(), std::filesystem::copy_options::recursive);

  site.serve_folder(good_->path());
  std::vector<std::map<std::string, std::string>> after_kills;
  std::map<std::string, std::string> new_installation;
  for (int kill_after = 1; kill_after < 60; ++kill_after) {
    SCOPED_TRACE("killed after rename " + std::to_string(kill_after));
    std::filesystem::remove_all(home.path());
    std::filesystem::copy(pristine.path(), home.path(), std::filesystem::copy_options::recursive);
    auto update = start(
        "C.UTF-8", std::nullopt,
        {{"LD_PRELOAD", kKillAfterRename}, {"KILL_AFTER_RENAME", std::to_string(kill_after)}});
    const auto code = update->wait_for_exit(kRunLimit);
    if (!update->signalled()) {
      ASSERT_EQ(code, 0) << update->standard_output();
      ASSERT_GT(kill_after, 8) << "the commit's renames were each tried";
      new_installation = installation(home.path(), data_folder());
      break;
    }
    auto next = start("C.UTF-8", std::nullopt, {{"FEED_URL", refusing_.url("/latest-mac.yml")}});
    ASSERT_TRUE(next->wait_for_output("Failed to parse yml", kRunLimit)) << next->standard_output();
    next.reset();
    after_kills.push_back(installation(home.path(), data_folder()));
  }
  ASSERT_FALSE(new_installation.empty());
  ASSERT_NE(new_installation.at(info_plist).find("2.4.1"), std::string::npos);
  bool committed = false;
  for (std::size_t i = 0; i < after_kills.size(); ++i) {
    SCOPED_TRACE("after kill " + std::to_string(i + 1));
    if (after_kills[i] == new_installation) {
      committed = true;
    } else {
      EXPECT_EQ(after_kills[i], old_installation);
      EXPECT_FALSE(committed) << "old again after new";
    }
  }
  EXPECT_TRUE(committed) << "some kills came after the commit point";
}

// The commit's order as the system calls show it (a preloaded library records each fsync and
// rename): every file a move brings in reached the drive, at its staged path, before the journal
// that names the move; every folder a move changed, before the record's rename, the commit point.
TEST_F(InstallE2ETest, StagedFilesReachTheDriveBeforeTheJournalAndMovedFoldersBeforeTheRecord) {
  const TempDir trace_folder;
  const auto trace = trace_folder.path() / "flushes";
  auto run = start("C.UTF-8", std::nullopt,
                   {{"LD_PRELOAD", kRecordFlushes}, {"RECORD_FLUSHES", trace.string()}});
  ASSERT_EQ(run->wait_for_exit(kRunLimit), 0) << run->standard_output();
  std::vector<std::string> calls;
  std::istringstream lines(read_file(trace));
  for (std::string line; std::getline(lines, line);) calls.push_back(line);
  const auto first = [&](const std::function<bool(const std::string&)>& matches) {
    return std::ranges::find_if(calls, matches) - calls.begin();
  };
  const auto flushed_at = [&](const std::filesystem::path& path) {
    return first([&](const std::string& call) { return call == "fsync\t" + path.string(); });
  };
  const auto data = data_folder();
  const auto journal_at = first([&](const std::string& call) {
    return call.starts_with("rename\t") &&
           call.ends_with("\t" + (data / "install-journal.json").string());
  });
  const auto record_at = first([&](const std::string& call) {
    return call.starts_with("rename\t") && call.find(".installing-") != std::string::npos &&
           call.ends_with("\t" + (data / "componments.json").string());
  });
  ASSERT_LT(journal_at, std::ssize(calls)) << "no journal written";
  ASSERT_LT(record_at, std::ssize(calls)) << "no record placed";
  ASSERT_LT(journal_at, record_at);

  int moves_in = 0;
  for (std::ptrdiff_t i = journal_at + 1; i <= record_at; ++i) {
    std::istringstream call(calls[i]);
    std::string verb, from, to;
    std::getline(call, verb, '\t');
    std::getline(call, from, '\t');
    std::getline(call, to, '\t');
    // A move in: from a staging folder to the installation's place.
    if (verb != "rename" || from.find(".installing-") == std::string::npos ||
        to.find(".installing-") != std::string::npos) {
      continue;
    }
    ++moves_in;
    SCOPED_TRACE(calls[i]);
    const std::vector<std::filesystem::path> files =
        std::filesystem::is_directory(to)
            ? std::vector<std::filesystem::path>(std::filesystem::recursive_directory_iterator(to),
                                                 {})
            : std::vector<std::filesystem::path>{to};
    for (const auto& file : files) {
      if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file))) continue;
      const auto staged = std::filesystem::path(from) / std::filesystem::relative(file, to);
      EXPECT_LT(
          flushed_at(std::filesystem::is_directory(to) ? staged : std::filesystem::path(from)),
          journal_at)
          << file;
    }
    if (i == record_at) break;
    const auto folder = std::filesystem::path(to).parent_path();
    const auto folder_flushed =
        std::find(calls.begin() + i, calls.end(), "fsync\t" + folder.string()) - calls.begin();
    EXPECT_LT(folder_flushed, record_at) << folder;
  }
  EXPECT_GE(moves_in, 3) << "the bundle, the components and the record";
}

// The application data folder's lock file, spoiled; `outside` is a folder of no installer's.
struct SpoiledLock {
  std::string name;
  std::function<void(const std::filesystem::path& lock, const std::filesystem::path& outside)>
      spoil;
};

void PrintTo(const SpoiledLock& spoiled, std::ostream* out) { *out << spoiled.name; }

class UnusableLockFileTest : public InstallE2ETest,
                             public ::testing::WithParamInterface<SpoiledLock> {};

// Starts close together still meet at one lock, the fallback in the session folder: one installs,
// the others end at once with 0.
TEST_P(UnusableLockFileTest, StartsCloseTogetherInstallOnceAndTheOthersEndWithZero) {
  TempDir session;  // the test's own, so that no other test's installer meets this lock
  extra_env["XDG_RUNTIME_DIR"] = session.path().string();
  TempDir outside;
  const auto lock = data_folder() / "installer.lock";
  std::filesystem::create_directories(data_folder());
  GetParam().spoil(lock, outside.path());
  const auto spoiled = std::filesystem::symlink_status(lock).type();
  const auto fallback = session / fmt::format("{}.installer-{}.lock", kAppId, ::geteuid());

  std::vector<std::unique_ptr<AppProcess>> starts;
  for (int i = 0; i < 5; ++i) starts.push_back(start("C.UTF-8"));
  std::vector<const AppProcess*> installers;
  for (const auto& app : starts) {
    ASSERT_EQ(app->wait_for_exit(kRunLimit), 0) << app->standard_output() << app->standard_error();
    if (has_log_message(app->standard_output(), "installer completed")) {
      installers.push_back(app.get());
    }
  }
  ASSERT_EQ(installers.size(), 1u);
  const std::string why = fmt::format("another installer is running (process {}); this one exits",
                                      installers[0]->pid());
  const std::string warning =
      fmt::format("] single-instance lock on {} ({}: ", fallback.string(), lock.string());
  for (const auto& app : starts) {
    const std::string output = app->standard_output();
    EXPECT_NE(output.find(warning), std::string::npos) << output;
    if (app.get() == installers[0]) continue;
    EXPECT_TRUE(has_log_message(output, why)) << output;
    EXPECT_FALSE(has_log_message(output, "frontend init")) << "a second one opened a page";
  }
  expect_installed();
  EXPECT_EQ(std::filesystem::symlink_status(lock).type(), spoiled);
  EXPECT_TRUE(std::filesystem::is_empty(outside.path())) << "a file was made outside the home";
}

INSTANTIATE_TEST_SUITE_P(Spoiled, UnusableLockFileTest,
                         ::testing::Values(SpoiledLock{"AFolder",
                                                       [](const auto& lock, const auto&) {
                                                         std::filesystem::create_directory(lock);
                                                       }},
                                           SpoiledLock{"ADanglingLink",
                                                       [](const auto& lock, const auto& outside) {
                                                         std::filesystem::create_symlink(
                                                             outside / "installer.lock", lock);
                                                       }}),
                         [](const auto& info) { return info.param.name; });

TEST_F(InstallE2ETest, AFailedRunShowsRetryWhichInstallsOnceTheReleaseIsGood) {
  site.serve_folder(broken_->path());
  auto app = start("C.UTF-8");
  ASSERT_TRUE(app->wait_for_log("failed to install app: Download failed", kRunLimit))
      << app->standard_output() << app->standard_error();

  // The error view: "Retry" at its minimum width (the English text is narrower), the page still
  // open.
  const auto retry = wait_for_button(app->pid());
  ASSERT_TRUE(retry) << "no button in the error view";
  EXPECT_NEAR(retry->width, 100, 1);
  EXPECT_TRUE(app->running());
  EXPECT_FALSE(std::filesystem::exists(app_bundle()));
  EXPECT_FALSE(std::filesystem::exists(open_log()));

  site.serve_folder(good_->path());
  const auto window = main_window(app->pid());
  ASSERT_TRUE(window);
  const auto click = fmt::format("xdotool mousemove --window {} {} {} click 1", window->id,
                                 retry->centre_x(), retry->centre_y());
  ASSERT_EQ(std::system(click.c_str()), 0);

  const auto code = app->wait_for_exit(kRunLimit);
  ASSERT_EQ(code, 0) << app->standard_output() << app->standard_error();
  const auto output = app->standard_output();
  EXPECT_EQ(count_log_messages(output, "frontend init"), 2) << output;
  expect_installed();
}

TEST_F(InstallE2ETest, AHostileReleaseEndsOnTheErrorViewWithNothingPlaced) {
  TempDir hostile;
  ASSERT_TRUE(make_release(hostile.path(), ""));
  ASSERT_TRUE(plant_absolute_link(hostile.path()));
  site.serve_folder(hostile.path());
  auto app = start("C.UTF-8");
  // The extractor writes the link's target under its output folder; the link is refused still.
  ASSERT_TRUE(app->wait_for_output(
      R"(] failed to install app: the archive holds a link with an absolute target: "resources/passwd" -> )",
      kRunLimit))
      << app->standard_output() << app->standard_error();
  ASSERT_TRUE(wait_for_button(app->pid())) << "no button in the error view";
  EXPECT_TRUE(app->running());
  // Nothing of the release is in place, no staging folder is left, nothing was opened.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "Applications"));
  EXPECT_TRUE(std::filesystem::is_empty(data_folder() / kAppId));
  EXPECT_FALSE(std::filesystem::exists(data_folder() / "componments.json"));
  for (const auto& entry : std::filesystem::directory_iterator(data_folder())) {
    EXPECT_EQ(entry.path().filename().string().find(".installing-"), std::string::npos)
        << entry.path();
  }
  EXPECT_FALSE(std::filesystem::exists(open_log()));
}

// The page takes its language from the webview, which takes it from LANG: the German "Retry"
// ("Erneut versuchen") is wider than the button's minimum width that the English one keeps.
TEST_F(InstallE2ETest, GermanLocaleShowsTheGermanRetryButton) {
  TempDir locales;
  ASSERT_TRUE(make_locale(locales.path(), "de_DE.UTF-8", "de_DE"))
      << "can't make the de_DE.UTF-8 locale (package locales)";
  site.serve_folder(broken_->path());
  auto app = start("de_DE.UTF-8", locales.path());
  ASSERT_TRUE(app->wait_for_log("failed to install app: Download failed", kRunLimit))
      << app->standard_output() << app->standard_error();
  const auto retry = wait_for_button(app->pid());
  ASSERT_TRUE(retry) << "no button in the error view";
  EXPECT_GE(retry->width, 120);
}

// The page sets its writing direction from its language and lays out the row under the progress
// bar by start and end: the status sentence at the start, the download speed at the end. In
// Arabic the sentence, the wider of the two texts, is on the right.
TEST_F(InstallE2ETest, TheDownloadStatusRowRunsInTheLanguagesDirection) {
  struct Case {
    std::string lang;
    std::string locale_source;  // made with localedef when not empty
    bool right_to_left;
  };
  const Case cases[] = {{"C.UTF-8", "", false}, {"ar_EG.UTF-8", "ar_EG", true}};
  // 1 KiB a second on each connection keeps the download view up while it is looked at, and the
  // speed below 10 KB/s: "d.dd KB/s", narrower than either sentence.
  site.set_slow(256, 250ms);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    TempDir locales;
    if (!c.locale_source.empty()) {
      ASSERT_TRUE(make_locale(locales.path(), c.lang, c.locale_source))
          << "can't make the " << c.lang << " locale (package locales)";
    }
    auto app =
        start(c.lang, c.locale_source.empty() ? std::nullopt : std::optional(locales.path()));
    // Both texts show once the speed has had its first refresh, a second into the download.
    std::vector<Columns> texts;
    int width = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (texts.size() != 2 && std::chrono::steady_clock::now() < deadline) {
      if (const auto window = main_window(app->pid())) {
        if (const auto image = capture(*window)) {
          texts = status_row_texts(*image);
          width = image->width;
        }
      }
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(texts.size(), 2u) << "no status row with the status and the speed\n"
                                << app->standard_output() << app->standard_error();
    const Columns& left = texts[0];
    const Columns& right = texts[1];
    const auto where = fmt::format("texts at {}..{} and {}..{} of {}", left.left, left.right,
                                   right.left, right.right, width);
    EXPECT_LT(left.right, width / 2) << where;
    EXPECT_GT(right.left, width / 2) << where;
    const bool sentence_on_the_right = right.width() > left.width();
    EXPECT_EQ(sentence_on_the_right, c.right_to_left) << where;
  }
}

// A crowd at the release's server: every download's first two answers are 503 asking to come
// back in 4 seconds. While all of them wait, the status row holds the waiting line alone (no
// speed); then the installation completes.
TEST_F(InstallE2ETest, ABusyServerShowsTheWaitingLineAndTheInstallationCompletes) {
  struct Case {
    std::string lang;
    std::string locale_source;  // made with localedef when not empty
  };
  const Case cases[] = {{"C.UTF-8", ""}, {"ar_EG.UTF-8", "ar_EG"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    TempDir locales;
    if (!c.locale_source.empty()) {
      ASSERT_TRUE(make_locale(locales.path(), c.lang, c.locale_source))
          << "can't make the " << c.lang << " locale (package locales)";
    }
    std::filesystem::remove_all(home.path() / "Applications");
    std::filesystem::remove_all(data_folder());
    for (const char* path : {"/app-2.4.1-mac.zip", "/components/node_modules-1.0.0.zip",
                             "/components/resources-1.0.0.zip"}) {
      site.busy(path, 2, "4");
    }
    auto app =
        start(c.lang, c.locale_source.empty() ? std::nullopt : std::optional(locales.path()));
    std::optional<XWindow> shown;
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    while (!shown && std::chrono::steady_clock::now() < deadline) {
      if (const auto window = main_window(app->pid())) {
        if (const auto image = capture(*window)) {
          // One text under the bar, wider than any speed: the waiting line.
          const auto texts = status_row_texts(*image);
          if (texts.size() == 1 && texts[0].width() > image->width / 3) shown = window;
        }
      }
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(shown.has_value()) << "no waiting line\n" << app->standard_output();
    std::filesystem::create_directories(kScreensDir);
    const auto picture =
        kScreensDir / fmt::format("busy-{}.png", c.locale_source.empty() ? "en" : "ar");
    EXPECT_TRUE(cut_window(*shown, picture.string()));

    const auto code = app->wait_for_exit(kRunLimit);
    ASSERT_EQ(code, 0) << app->standard_output() << app->standard_error();
    const auto output = app->standard_output();
    EXPECT_TRUE(has_log_message(output, "installer completed")) << output;
    EXPECT_NE(output.find("busy (status 503, Retry-After 4): trying again in"), std::string::npos)
        << output;
  }
}

// Started from the file manager behind a company proxy: no proxy variable, a GNOME session whose
// settings name an auto-configuration script. The script sends the release's site through the
// proxy and everything else to a port that refuses, so nothing leaves 127.0.0.1.
TEST_F(InstallE2ETest, InstallsThroughTheProxyTheDesktopsScriptChooses) {
  TinyProxy proxy;
  const std::string site_authority = site.origin().substr(site.origin().find("//") + 2);
  PacServer pac(fmt::format(
      "function FindProxyForURL(url, host) {{"
      " if (url.indexOf('//{}/') >= 0) return 'PROXY {}';"
      " return 'PROXY {}'; }}",
      site_authority, proxy.authority(), "127.0.0.1:" + std::to_string(refusing_.port())));
  GnomeProxySettings desktop;
  desktop.use_pac(pac.url());

  auto app = start("C.UTF-8", std::nullopt, behind_the_desktops_settings(desktop));
  const auto code = app->wait_for_exit(kRunLimit);
  ASSERT_EQ(code, 0) << app->standard_output() << app->standard_error();
  const auto output = app->standard_output();
  EXPECT_TRUE(has_log_message(output, "installer completed")) << output;
  EXPECT_TRUE(has_log_message(
      output, fmt::format("system proxy for {}: http://{}", site.origin(), proxy.authority())))
      << output;
  expect_installed();
  // Feed, probes, parts and components all came through the proxy.
  const auto requests = proxy.requests();
  for (const char* path :
       {"/latest-mac.yml", "/app-2.4.1-mac.zip", "/components/node_modules-1.0.0.zip"}) {
    const std::string request = "GET " + site.url(path);
    EXPECT_TRUE(std::ranges::any_of(requests,
                                    [&](const std::string& seen) {
                                      return seen.starts_with(request);  // the query may follow
                                    }))
        << path << " did not come through the proxy; it saw:\n"
        << fmt::format("{}", fmt::join(requests, "\n"));
  }
}

// A desktop script that never returns holds the installation up for its bound only: the release's
// site is then reached directly, and the program still ends on its own, the script's engine
// running on.
TEST_F(InstallE2ETest, ADesktopScriptThatNeverReturnsIsGivenUpAndTheRunGoesDirectly) {
  PacServer pac("function FindProxyForURL(url, host) { while (true) {} }");
  GnomeProxySettings desktop;
  desktop.use_pac(pac.url());

  auto app = start("C.UTF-8", std::nullopt, behind_the_desktops_settings(desktop));
  const auto code = app->wait_for_exit(kRunLimit);
  ASSERT_EQ(code, 0) << app->standard_output() << app->standard_error();
  const auto output = app->standard_output();
  EXPECT_TRUE(has_log_message(output, "installer completed")) << output;
  EXPECT_TRUE(has_log_message(
      output, fmt::format("the system's proxy settings gave no answer for {} within 5000 ms: "
                          "going directly",
                          site.origin())))
      << output;
  expect_installed();
}

}  // namespace
}  // namespace tavrin::testing
