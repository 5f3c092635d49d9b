// The one write path for settings and exports: a write that does not reach
// its file is noted with the path and the system's reason, the old file stays
// whole, and a write is done only when the file reads back its size.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "platform/atomic_file.h"
#include "tests/platform/support/scratch_folder.h"

namespace orva {
namespace {

using testing::ScratchFolder;

std::string Read(const std::string& path) {
  std::string bytes;
  ReadWholeFile(path, &bytes);
  return bytes;
}

TEST(AtomicWrite, AFailedWriteIsNotedWithItsPathAndReasonAndTheOldFileStays) {
  ScratchFolder dir;
  const std::string file = dir.File("list.ini");
  ASSERT_TRUE(WriteFileAtomic(file, "old contents"));
  {
    WriteCheck outer;
    {
      WriteCheck inner;
      // A file-size limit below the new contents.
      struct rlimit old {};
      ::getrlimit(RLIMIT_FSIZE, &old);
      auto handler = std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit small = old;
      small.rlim_cur = 16;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
      const bool written = WriteFileAtomic(file, std::string(100, 'n'));
      ::setrlimit(RLIMIT_FSIZE, &old);
      std::signal(SIGXFSZ, handler);
      EXPECT_FALSE(written);
      ASSERT_FALSE(inner.ok());
      EXPECT_EQ(inner.fault().path, file);
      EXPECT_EQ(inner.fault().reason, "cannot be written: File too large");
    }
    // A later fault leaves the first one an open check kept.
    EXPECT_FALSE(WriteFileAtomic(dir.File("gone/list.ini"), "x"));
    ASSERT_FALSE(outer.ok());
    EXPECT_EQ(outer.fault().reason, "cannot be written: File too large");
    WriteCheck later;
    EXPECT_FALSE(WriteFileAtomic(dir.File("gone/list.ini"), "x"));
    EXPECT_EQ(later.fault().Text(),
              dir.File("gone/list.ini") + ": cannot be written in " + dir.File("gone") + ": No such file or directory");
  }
  EXPECT_EQ(Read(file), "old contents");
  WriteCheck none;
  EXPECT_TRUE(WriteFileAtomic(file, "new"));
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(Read(file), "new");
}

// On a read-only mount (a private mount namespace of a child process): the
// write and the exclusive creation fail with the system's reason.
TEST(AtomicWrite, OnAReadOnlyMountTheReasonIsTheFileSystemsAndTheFileStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a mount namespace";
  ScratchFolder dir;
  const std::string file = dir.File("Group.ini");
  ASSERT_TRUE(WriteFileAtomic(file, "groups"));
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(dir.path().c_str(), dir.path().c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, dir.path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      ::_exit(77);
    WriteCheck check;
    if (WriteFileAtomic(file, "changed")) ::_exit(1);
    if (check.fault().Text() != file + ": cannot be written in " + dir.path() + ": Read-only file system")
      ::_exit(2);
    WriteCheck made;
    if (CreateFileExclusive(dir.File("new.key"), "key") || made.ok()) ::_exit(3);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read(file), "groups");
}

}  // namespace
}  // namespace orva
