/*
 * Runs the lock against real files, links, FIFOs and folders, and against real processes, because
 * a record lock does not conflict within one process. A forked Child takes the lock, reports one
 * line through a pipe and sleeps, while the test or a second Child tries the same files. Two
 * parameterized suites spoil a place, compare the outcome, and use listings from before and after
 * to show that nothing was touched. A third varies the environment and compares the fallback path.
 */
#include "app/single_instance.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <map>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

constexpr uid_t kNobody = 65534;

// One overload for each alternative of both variants: the generic lambdas given to std::visit
// below compile only if every alternative has one. The lock is taken by reference because it can't
// be copied.
std::string state_text(const InstanceLock&) { return "taken"; }
std::string state_text(const HeldElsewhere& held) {
  return held.holder ? fmt::format("held by {}", *held.holder) : "held by nobody known";
}
std::string state_text(const Unguarded&) { return "unguarded"; }

// What an acquirer found, in one line.
std::string describe(const Result<std::variant<InstanceLock, HeldElsewhere>>& found) {
  if (!found) return "error " + found.error().message;
  return std::visit([](const auto& state) { return state_text(state); }, *found);
}
// Example: "taken at /s/b.lock (passed over /h/a.lock)". A place that had no path shows as
// "(passed over )". The reasons are left out, so a test that cares reads `unusable`.
std::string describe(const InstanceLockOutcome& outcome) {
  std::string text = std::visit([](const auto& state) { return state_text(state); }, outcome.state);
  if (!outcome.file.empty()) text += " at " + outcome.file.string();
  for (const auto& passed : outcome.unusable) text += " (passed over " + passed.file.string() + ")";
  return text;
}

// A process of its own, since a record lock belongs to a process: runs `act`, which tells the
// test one line, and ends when `act` returns or the test kills it. With `as_nobody` a test that
// runs as root runs it as user 65534, for whom permissions count.
class Child {
 public:
  using Tell = std::function<void(const std::string&)>;

  // Returns only once the child has told its line or ended, since the read below runs until the
  // pipe's last write end closes. A test can thus rely on the lock being taken as soon as the
  // object exists. An `act` that neither tells nor returns would block the test here.
  explicit Child(const std::function<void(const Tell&)>& act, bool as_nobody = false) {
    int channel[2];
    EXPECT_EQ(::pipe(channel), 0);
    // The child works on a copy of the test's memory: it can use what `act` captured by reference,
    // but what it changes there, and an expectation that fails in it, never reaches the test. Only
    // the pipe brings results back.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(channel[0]);
      int out = channel[1];
      const Tell tell = [&out](const std::string& line) {
        // Only the first line is sent: closing the pipe is what lets the parent go on, and -1
        // marks it closed.
        if (out < 0) return;
        static_cast<void>(::write(out, line.data(), line.size()));
        ::close(out);
        out = -1;
      };
      // The group goes first, since after setuid the process no longer has the right to change it.
      if (as_nobody && ::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
        tell("can't drop root");
      } else {
        act(tell);
      }
      ::_exit(0);
    }
    ::close(channel[1]);
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) told_.append(buffer, n);
    ::close(channel[0]);
  }
  ~Child() { kill(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& told() const { return told_; }
  // Waits for the process to be gone, so its lock is released when this returns. The guard makes a
  // second call, such as the destructor's, do nothing, and keeps a failed fork's -1 from reaching
  // ::kill, where it would mean every process the user may signal.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string told_;
};

// Every entry below the folder (links not followed) with its kind and, for files and links, its
// content or target.
std::map<std::string, std::string> listing(const std::filesystem::path& folder) {
  // Sorted by name, so two listings compare equal whatever order the folder is read in. Modes and
  // times are not recorded.
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const auto name = entry.path().lexically_relative(folder).string();
    // Asked first, because is_regular_file and is_directory look through a link at its target.
    if (entry.is_symlink()) {
      entries[name] = "link to " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      entries[name] = "file " + read_file(entry.path());
    } else {
      // A FIFO ends up here unopened; reading one without a writer would block.
      entries[name] = entry.is_directory() ? "folder" : "other";
    }
  }
  return entries;
}

TEST(SingleInstance, ASecondProcessFindsTheFirstAndTheLockEndsWithItsProcess) {
  TempDir home;
  const auto lock_file = home.path() / "Library" / "Application Support" / "Foo" / "installer.lock";
  Child first([&](const Child::Tell& tell) {
    // Must stay a named local: the lock is held while the child sleeps in pause, until the kill.
    const auto lock = acquire_instance_lock(lock_file);
    tell(describe(lock));
    ::pause();
  });
  ASSERT_EQ(first.told(), "taken");

  auto second = acquire_instance_lock(lock_file);
  ASSERT_TRUE(second) << second.error().message;
  ASSERT_TRUE(std::holds_alternative<HeldElsewhere>(*second));
  EXPECT_EQ(std::get<HeldElsewhere>(*second).holder, first.pid());

  // A killed installer leaves the file but not the lock.
  first.kill();
  auto third = acquire_instance_lock(lock_file);
  ASSERT_TRUE(third) << third.error().message;
  EXPECT_TRUE(std::holds_alternative<InstanceLock>(*third));
}

TEST(SingleInstance, TheLockFilesContentIsLeftAsItIs) {
  TempDir dir;
  const auto lock_file = dir.path() / "installer.lock";
  write_file(lock_file, "anything");
  auto lock = acquire_instance_lock(lock_file);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(std::holds_alternative<InstanceLock>(*lock));
  // A record lock ends when its process closes any descriptor of the file, so nothing after this
  // read may rely on the lock.
  EXPECT_EQ(read_file(lock_file), "anything");
}

TEST(SingleInstance, AFolderThatCantBeMadeIsAnError) {
  TempDir dir;
  write_file(dir.path() / "file", "");
  auto lock = acquire_instance_lock(dir.path() / "file" / "installer.lock");
  ASSERT_FALSE(lock);
  EXPECT_NE(lock.error().message.find("os error"), std::string::npos);
}

// The application data folder's lock file, made unusable.
struct PreferredCase {
  std::string name;
  // Prepares the place in the home folder (a folder `outside` is there to point to) and gives it.
  std::function<Result<std::filesystem::path>(const std::filesystem::path& home,
                                              const std::filesystem::path& outside)>
      place;
  bool as_nobody = false;  // only permissions stop the owner, and they don't stop root
};

// Makes the folders but not the file, leaving the name free for what each case puts there.
std::filesystem::path lock_in(const std::filesystem::path& home) {
  auto file = home / "Library" / "Application Support" / "Foo" / "installer.lock";
  std::filesystem::create_directories(file.parent_path());
  return file;
}

const PreferredCase kPreferredCases[] = {
    {"AFolder",
     [](const auto& home, const auto&) -> Result<std::filesystem::path> {
       const auto file = lock_in(home);
       std::filesystem::create_directory(file);
       return file;
     }},
    {"ADanglingLink",
     [](const auto& home, const auto& outside) -> Result<std::filesystem::path> {
       const auto file = lock_in(home);
       // O_NOFOLLOW stops this at open; if the link were followed, O_CREAT would make the target,
       // and the listing of `outside` would differ.
       std::filesystem::create_symlink(outside / "made-by-the-installer.lock", file);
       return file;
     }},
    {"ALinkToAFileElsewhere",
     [](const auto& home, const auto& outside) -> Result<std::filesystem::path> {
       const auto file = lock_in(home);
       write_file(outside / "notes.txt", "mine");
       std::filesystem::create_symlink(outside / "notes.txt", file);
       return file;
     }},
    {"AFifo",
     [](const auto& home, const auto&) -> Result<std::filesystem::path> {
       const auto file = lock_in(home);
       // Opening this one succeeds, without waiting thanks to O_NONBLOCK; the check for a regular
       // file then refuses it.
       EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
       return file;
     }},
    {"UnderAFile",
     [](const auto& home, const auto&) -> Result<std::filesystem::path> {
       const auto file = lock_in(home);
       // A file takes the place of the empty folder Foo, so the failure comes from
       // create_directories, before any open.
       std::filesystem::remove(file.parent_path());
       write_file(file.parent_path(), "");
       return file;
     }},
    {"AReadOnlyFile",
     [](const auto& home, const auto&) -> Result<std::filesystem::path> {
       const auto file = lock_in(home);
       write_file(file, "");
       std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                              std::filesystem::perms::group_read |
                                              std::filesystem::perms::others_read);
       return file;
     },
     true},
    {"NoApplicationDataFolder",
     [](const auto&, const auto&) -> Result<std::filesystem::path> {
       return fail("Could not find app data directory");
     }},
};

void PrintTo(const PreferredCase& c, std::ostream* out) { *out << c.name; }

class UnusablePreferredLock : public ::testing::TestWithParam<PreferredCase> {};

TEST_P(UnusablePreferredLock, TheFallbackIsTakenAndASecondProcessFindsItHeld) {
  const PreferredCase& c = GetParam();
  TempDir home;
  TempDir outside;
  TempDir session;
  // The child will run as another user: home needs search permission for others (0711) so the
  // read-only file can be reached and refused for its own mode, and the session folder must belong
  // to that user so the fallback can be created in it.
  if (c.as_nobody && ::geteuid() == 0) {
    std::filesystem::permissions(home.path(), std::filesystem::perms::owner_all |
                                                  std::filesystem::perms::group_exec |
                                                  std::filesystem::perms::others_exec);
    ASSERT_EQ(::chown(session.path().c_str(), kNobody, kNobody), 0);
  }
  const auto fallback = session / "app.installer.lock";
  const InstanceLockFiles files{c.place(home.path(), outside.path()), fallback};
  const auto home_before = listing(home.path());
  const auto outside_before = listing(outside.path());
  const auto passed_over =
      fmt::format(" (passed over {})", files.preferred ? files.preferred->string() : "");

  Child holder(
      [&](const Child::Tell& tell) {
        const auto outcome = acquire_instance_lock(files);
        tell(describe(outcome));
        ::pause();
      },
      c.as_nobody);
  ASSERT_EQ(holder.told(), "taken at " + fallback.string() + passed_over);
  // Must run as the same user as the holder: the fallback was created with mode 0600 by that user,
  // and a file of any other owner is refused before the lock is asked for.
  Child second([&](const Child::Tell& tell) { tell(describe(acquire_instance_lock(files))); },
               c.as_nobody);
  EXPECT_EQ(second.told(),
            fmt::format("held by {} at {}{}", holder.pid(), fallback.string(), passed_over));

  // Nothing was made or changed at the place passed over, nor where a link there points.
  EXPECT_EQ(listing(home.path()), home_before);
  EXPECT_EQ(listing(outside.path()), outside_before);
}

INSTANTIATE_TEST_SUITE_P(Places, UnusablePreferredLock, ::testing::ValuesIn(kPreferredCases),
                         [](const auto& info) { return info.param.name; });

// The fallback's file in a folder others may write to, made unusable by someone.
struct FallbackCase {
  std::string name;
  std::function<void(const std::filesystem::path& file, const std::filesystem::path& outside)>
      place;
  std::string reason;
  bool root_only = false;  // only root can give a file to another user
};

const FallbackCase kFallbackCases[] = {
    {"ALinkToAFileOfTheUser",
     [](const auto& file, const auto& outside) {
       write_file(outside / "mine", "mine");
       std::filesystem::create_symlink(outside / "mine", file);
     },
     "it is a symbolic link, which is not followed"},
    {"AFifo", [](const auto& file, const auto&) { EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0); },
     "it is not a regular file"},
    {"AFolder", [](const auto& file, const auto&) { std::filesystem::create_directory(file); },
     os_error_text(EISDIR)},
    {"AFileOthersMayOpen",
     [](const auto& file, const auto&) {
       // The mode is set by chmod because the umask would alter one given at creation. 0644 & 077
       // is 044, not zero, so the file is refused.
       write_file(file, "");
       ::chmod(file.c_str(), 0644);
     },
     "others may open it (mode 644)"},
    {"ASecondNameOfAFileOfTheUser",
     [](const auto& file, const auto& outside) {
       // Mode 0600 and the user's own, so the link count of 2 is its only fault.
       write_file(outside / "mine", "mine");
       ::chmod((outside / "mine").c_str(), 0600);
       std::filesystem::create_hard_link(outside / "mine", file);
     },
     "it has more than one name"},
    {"AFileOfAnotherUser",
     [](const auto& file, const auto&) {
       // Closed to others and with one name, so only the owner is wrong; root can still open it,
       // which lets the check be reached.
       write_file(file, "");
       ::chmod(file.c_str(), 0600);
       EXPECT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
     },
     "it belongs to another user", true},
};

void PrintTo(const FallbackCase& c, std::ostream* out) { *out << c.name; }

class UnusableFallbackLock : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(UnusableFallbackLock, WithBothPlacesUnusableTheStartIsUnguardedAndTouchesNothing) {
  const FallbackCase& c = GetParam();
  if (c.root_only && ::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  TempDir home;
  TempDir shared;
  TempDir outside;
  const auto preferred = lock_in(home.path());
  std::filesystem::create_directory(preferred);
  const auto fallback = shared / "app.installer.lock";
  c.place(fallback, outside.path());
  const auto shared_before = listing(shared.path());
  const auto outside_before = listing(outside.path());

  const auto outcome = acquire_instance_lock(InstanceLockFiles{preferred, fallback});
  EXPECT_FALSE(outcome.guarded());
  EXPECT_EQ(describe(outcome), fmt::format("unguarded (passed over {}) (passed over {})",
                                           preferred.string(), fallback.string()));
  ASSERT_EQ(outcome.unusable.size(), 2u);
  EXPECT_EQ(outcome.unusable[1].reason, c.reason);
  EXPECT_EQ(listing(shared.path()), shared_before);
  EXPECT_EQ(listing(outside.path()), outside_before);
}

INSTANTIATE_TEST_SUITE_P(Files, UnusableFallbackLock, ::testing::ValuesIn(kFallbackCases),
                         [](const auto& info) { return info.param.name; });

// Where the fallback lies, by the environment.
struct FolderCase {
  std::string name;
  enum Runtime { Unset, Private, OpenToOthers, OfAnotherUser, Relative, Missing } runtime;
  enum Temp { NoTemp, Absolute, RelativeTemp } temp;
  enum Chosen { RuntimeFolder, TempFolder, Tmp } chosen;
};

// The refused runtime folders are paired with an absolute TMPDIR, so falling through shows as the
// temp folder; the last two leave the runtime unset to test TMPDIR alone.
const FolderCase kFolderCases[] = {
    {"ThePrivateRuntimeFolder", FolderCase::Private, FolderCase::Absolute,
     FolderCase::RuntimeFolder},
    {"NotARuntimeFolderOthersCanEnter", FolderCase::OpenToOthers, FolderCase::Absolute,
     FolderCase::TempFolder},
    {"NotARuntimeFolderOfAnotherUser", FolderCase::OfAnotherUser, FolderCase::Absolute,
     FolderCase::TempFolder},
    {"NotARelativeRuntimeFolder", FolderCase::Relative, FolderCase::Absolute,
     FolderCase::TempFolder},
    {"NotAMissingRuntimeFolder", FolderCase::Missing, FolderCase::Absolute, FolderCase::TempFolder},
    {"TheTempFolderWithoutARuntimeFolder", FolderCase::Unset, FolderCase::Absolute,
     FolderCase::TempFolder},
    {"TmpWithoutEither", FolderCase::Unset, FolderCase::NoTemp, FolderCase::Tmp},
    {"TmpForARelativeTempFolder", FolderCase::Unset, FolderCase::RelativeTemp, FolderCase::Tmp},
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class FallbackLockFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FallbackLockFolder, IsChosenByTheEnvironment) {
  const FolderCase& c = GetParam();
  if (c.runtime == FolderCase::OfAnotherUser && ::geteuid() != 0) {
    GTEST_SKIP() << "only root can give a folder away";
  }
  // The Private case changes nothing here, so it depends on TempDir making folders that only the
  // user can enter.
  TempDir runtime;
  TempDir temp;
  std::optional<std::string> runtime_value = runtime.path().string();
  // 0755 & 077 is 055, so group and others can enter and the folder is refused.
  if (c.runtime == FolderCase::OpenToOthers) ::chmod(runtime.path().c_str(), 0755);
  if (c.runtime == FolderCase::OfAnotherUser) {
    ASSERT_EQ(::chown(runtime.path().c_str(), kNobody, kNobody), 0);
  }
  if (c.runtime == FolderCase::Unset) runtime_value = std::nullopt;
  if (c.runtime == FolderCase::Relative) runtime_value = "run/user";
  if (c.runtime == FolderCase::Missing) runtime_value = (runtime / "gone").string();
  std::optional<std::string> temp_value = temp.path().string();
  if (c.temp == FolderCase::NoTemp) temp_value = std::nullopt;
  if (c.temp == FolderCase::RelativeTemp) temp_value = "tmp";
  // Named objects, since a temporary would end with its own statement, before the call below reads
  // the environment.
  const ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime_value);
  const ScopedEnv temp_env("TMPDIR", temp_value);

  const std::filesystem::path folder = c.chosen == FolderCase::RuntimeFolder ? runtime.path()
                                       : c.chosen == FolderCase::TempFolder  ? temp.path()
                                                                             : "/tmp";
  const auto file = fallback_instance_lock_file("com.example.app");
  ASSERT_TRUE(file) << file.error().message;
  // For user id 501 the name is com.example.app.installer-501.lock; the id keeps users of a shared
  // /tmp apart.
  EXPECT_EQ(*file, folder / fmt::format("com.example.app.installer-{}.lock", ::geteuid()));
}

INSTANTIATE_TEST_SUITE_P(Environments, FallbackLockFolder, ::testing::ValuesIn(kFolderCases),
                         [](const auto& info) { return info.param.name; });

TEST(SingleInstance, AnAppIdThatIsNoFileNameHasNoFallback) {
  // The slash makes this more than one file name, so it is refused before a folder is chosen;
  // otherwise the lock could land outside that folder.
  const auto file = fallback_instance_lock_file("../app");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, R"(unsafe appId "../app": it must be a single file name)");
}

}  // namespace
}  // namespace tavrin
