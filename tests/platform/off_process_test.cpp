// Calls run off the process: in a helper that shares the thread's memory,
// files and thread-local state, whose end goes with its thread, and which
// keeps no process alive when a frozen disk holds it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/off_process.h"
#include "tests/platform/support/scratch_folder.h"

namespace orva {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ScratchFolder;

int Sh(const std::string& line) {
  const int rc = std::system(line.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

long KernelPid() { return ::syscall(SYS_getpid); }

thread_local int t_mark = 0;

// The state letter of a process (0 when it is gone or reaped).
char StateOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : 0;
}

template <class F>
bool WaitUntil(F&& f, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!f()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// This program asks for helpers, as ORVA does.
[[maybe_unused]] const bool kAllowed = (AllowOffProcess(), true);

TEST(OffProcess, ACallRunsElsewhereWithTheThreadsErrnoStateAndFiles) {
  if (!OffProcessActive()) GTEST_SKIP() << "calls run in place in this build";
  ScratchFolder dir;
  const long here = KernelPid();
  const long there = OffProcess([] { return KernelPid(); });
  EXPECT_NE(there, here) << "the call ran in this process";
  EXPECT_EQ(there, OffProcessHelperPid());

  // errno and thread-local state are the thread's; an inner call runs in place.
  errno = 0;
  EXPECT_EQ(OffProcess([&] { return ::open((dir.path() + "/missing/x").c_str(), O_RDONLY); }), -1);
  EXPECT_EQ(errno, ENOENT);
  OffProcess([] { t_mark = 7; });
  EXPECT_EQ(t_mark, 7);
  EXPECT_EQ(OffProcess([] { return OffProcess([] { return KernelPid(); }); }), there);

  // The waiting thread leaves errno alone while a call runs, however long:
  // the call's own value comes back, not the wait's timeout.
  const int seen = OffProcess([] {
    errno = 4321;
    const timespec pause{1, 400'000'000};
    ::syscall(SYS_nanosleep, &pause, nullptr);
    return errno;
  });
  EXPECT_EQ(seen, 4321) << "the waiting thread wrote errno during the call";
  EXPECT_EQ(errno, 4321);

  // A file opened there is open here, and the other way round.
  const std::string path = dir.File("f");
  const int fd =
      OffProcess([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); });
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "ab", 2), 2);
  EXPECT_EQ(OffProcess([&] { return ::write(fd, "cd", 2); }), 2);
  EXPECT_EQ(OffProcess([&] { return ::close(fd); }), 0);
  std::ifstream in(path);
  std::string got;
  std::getline(in, got);
  EXPECT_EQ(got, "abcd");

  // Calls from many threads at once, each with its own helper, lose no answer.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const long mine = OffProcess([] { return KernelPid(); });
      if (mine == here || mine == there) ++wrong;
      for (int i = 0; i < 5000; ++i)
        if (OffProcess([&] { return i * 4 + t; }) != i * 4 + t ||
            OffProcess([] { return KernelPid(); }) != mine)
          ++wrong;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(OffProcess, TheHelperEndsWithItsThread) {
  if (!OffProcessActive()) GTEST_SKIP() << "calls run in place in this build";
  int helper = 0;
  std::thread([&] {
    OffProcess([] {});
    helper = OffProcessHelperPid();
  }).join();
  ASSERT_GT(helper, 0);
  // Reaped by its thread: nothing of it stays, not even a zombie.
  EXPECT_EQ(StateOf(helper), 0);
}

// The process whose thread waits on a write that a frozen file system holds
// ends at once; its helper ends once the disk is thawed.
TEST(OffProcess, AProcessWhoseWriteAFrozenDiskHoldsEndsAtOnce) {
  if (!OffProcessActive()) GTEST_SKIP() << "calls run in place in this build";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount and freeze a disk";
  ScratchFolder dir;
  const std::string image = dir.File("disk.img"), mnt = dir.File("mnt");
  if (Sh("truncate -s 32M '" + image + "' && mkfs.ext4 -q -F '" + image +
         "' 2>/dev/null && mkdir '" + mnt + "'") != 0)
    GTEST_SKIP() << "no ext4 image can be made";
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A mount of its own, so nothing of it stays behind.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        Sh("mount -o loop '" + image + "' '" + mnt + "'") != 0)
      ::_exit(3);
    std::thread([&] {
      const std::string file = mnt + "/rec";
      const int fd =
          OffProcess([&] { return ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600); });
      const int helper = OffProcessHelperPid();
      if (fd < 0 || ::write(ready[1], &helper, sizeof helper) != sizeof helper) ::_exit(4);
      char block[4096] = {};
      for (;;)
        OffProcess([&] { return ::write(fd, block, sizeof block) > 0 && ::fdatasync(fd) == 0; });
    }).detach();
    char c;
    if (::read(go[0], &c, 1) != 1) ::_exit(5);
    ::exit(0);
  }
  ::close(ready[1]);
  ::close(go[0]);
  int helper = 0;
  ASSERT_EQ(::read(ready[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper))
      << "the child mounted no disk";
  ASSERT_GT(helper, 0);
  // Frozen through a folder of it that this test holds open (it outlives the child's namespace).
  const int root =
      ::open(("/proc/" + std::to_string(child) + "/root" + mnt).c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(root, 0);
  ASSERT_EQ(::ioctl(root, FIFREEZE, 0), 0);
  const bool held = WaitUntil([&] { return StateOf(helper) == 'D'; }, std::chrono::seconds(10));
  EXPECT_TRUE(held) << "the helper waits on nothing of the frozen disk";
  const auto endAt = Clock::now();
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  int status = -1;
  const bool ended = WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                               std::chrono::seconds(5));
  const double took = std::chrono::duration<double>(Clock::now() - endAt).count();
  ::ioctl(root, FITHAW, 0);
  if (!ended) ::waitpid(child, &status, 0);
  ::close(root);
  EXPECT_TRUE(ended) << "the process ended only once its disk was thawed";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_LT(took, 5.0);
  // Its helper goes once the disk answers (its thread is gone).
  EXPECT_TRUE(WaitUntil(
      [&] {
        const char s = StateOf(helper);
        return s == 0 || s == 'Z';
      },
      std::chrono::seconds(10)))
      << "the helper outlives the thawed disk";
  ::close(ready[0]);
  ::close(go[1]);
}

}  // namespace
}  // namespace orva
