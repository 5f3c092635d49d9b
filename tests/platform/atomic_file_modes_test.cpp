// A file system without Unix permissions (FAT through FUSE) refuses the mode
// a new file is given: the atomic write still writes. Stood in for by a
// seccomp filter that makes fchmod fail with the file system's errno, in a
// child process of its own.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/atomic_file.h"
#include "tests/platform/support/scratch_folder.h"

namespace orva::testing {
namespace {

// In the child: fchmod fails with error from here on.
bool RefuseModes(int error) {
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmod, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog prog = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

TEST(AtomicFileModes, AFileSystemThatRefusesModesTakesTheFileOtherFailuresDoNot) {
  const struct {
    int error;
    bool written;
  } rows[] = {{ENOSYS, true}, {EPERM, true}, {EOPNOTSUPP, true}, {EIO, false}};
  for (const auto& row : rows) {
    ScratchFolder dir;
    const std::string path = dir.path() + "/1300000000.ini";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!RefuseModes(row.error)) ::_exit(3);
      ::_exit(WriteFileAtomic(path, "[RecordData]\nStartTime=1300000000\n") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "no seccomp filter here";
    EXPECT_EQ(WEXITSTATUS(status) == 0, row.written) << "fchmod failing with " << row.error;
    std::error_code ec;
    EXPECT_EQ(std::filesystem::exists(path, ec), row.written) << row.error;
    // Nothing but the file itself is left.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path(), ec)) files += e.is_regular_file();
    EXPECT_EQ(files, row.written ? 1u : 0u) << row.error;
  }
}

}  // namespace
}  // namespace orva::testing
