#include "app/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A child process that takes the lock and keeps it until it is killed.
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& lock_file) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      auto lock = acquire_instance_lock(lock_file);
      const char held = lock && std::holds_alternative<InstanceLock>(*lock) ? 'y' : 'n';
      static_cast<void>(::write(ready[1], &held, 1));
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char held = 0;
    EXPECT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(held, 'y');
  }
  ~LockHolder() { kill(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  pid_t pid() const { return pid_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

TEST(SingleInstance, ASecondProcessFindsTheFirstAndTheLockEndsWithItsProcess) {
  TempDir home;
  const auto lock_file = home.path() / "Library" / "Application Support" / "Foo" / "installer.lock";
  LockHolder first(lock_file);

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
  EXPECT_EQ(read_file(lock_file), "anything");
}

TEST(SingleInstance, AFolderThatCantBeMadeIsAnError) {
  TempDir dir;
  write_file(dir.path() / "file", "");
  auto lock = acquire_instance_lock(dir.path() / "file" / "installer.lock");
  ASSERT_FALSE(lock);
  EXPECT_NE(lock.error().message.find("os error"), std::string::npos);
}

}  // namespace
}  // namespace tavrin
