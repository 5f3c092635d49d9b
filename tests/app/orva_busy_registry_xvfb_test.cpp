// The real orva on a private X server, started while another program holds
// the user's settings database under an exclusive lock: within seconds one box
// names the file as in use, nothing is called damaged or reset, orva ends
// with status 1 once the box is closed, and the database is left as it was.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/scratch_profile.h"
#include "tests/app/support/x_clipboard.h"

namespace fs = std::filesystem;

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class BusyRegistryOnX : public OrvaOnXTest {
 protected:
  void TearDown() override {
    Release();
    OrvaOnXTest::TearDown();
  }
  // Another process takes a write lock on the whole file and keeps it until Release.
  bool Hold(const fs::path& file) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) return false;
    holder_ = ::fork();
    if (holder_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      const int fd = ::open(file.c_str(), O_RDWR);
      struct flock l {};
      l.l_type = F_WRLCK;
      l.l_whence = SEEK_SET;
      if (fd < 0 || ::fcntl(fd, F_SETLKW, &l) != 0) ::_exit(1);
      char c = 1;
      if (::write(ready[1], &c, 1) != 1) ::_exit(1);
      (void)::read(release_[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char c = 0;
    const bool locked = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    return locked;
  }
  void Release() {
    if (holder_ <= 0) return;
    ::close(release_[1]);
    ::waitpid(holder_, nullptr, 0);
    holder_ = -1;
  }

  ShellProfile profile;
  pid_t holder_ = -1;
  int release_[2] = {-1, -1};
};

TEST_F(BusyRegistryOnX, ADatabaseHeldByAnotherProgramIsToldAsBusyWithinSeconds) {
  const fs::path folder = fs::path(profile.folder()) / "reg";
  const fs::path file = folder / "user.db";
  ASSERT_EQ(profile.AddDvr("DVR", "127.0.0.1", 9, "admin", "secret", 4), 0);
  const std::string bytes = FileBytes(file);
  ASSERT_TRUE(Hold(file));

  const auto start = std::chrono::steady_clock::now();
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  std::string box;
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<std::string> shown = Windows("^ORVA$");
    if (!shown.empty()) box = shown.front();
    return !box.empty();
  }, 20s)) << "no box at start";
  // Well before the minute a wait on every settings call would take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s * kWaitScale);
  const std::string text = CopyBoxText(x, box);
  ASSERT_FALSE(text.empty()) << "the box's text could not be read";
  EXPECT_NE(text.find(file.string() + " is busy: it is in use by another program"), std::string::npos) << text;
  EXPECT_EQ(text.find("damaged"), std::string::npos) << text;
  EXPECT_EQ(text.find("cannot be protected"), std::string::npos) << text;
  EXPECT_TRUE(Windows("Error").empty()) << "a second box";
  EXPECT_TRUE(Windows("QEL V1.15").empty()) << "the main window came up on settings it cannot read";

  x.XdoTool({"windowfocus", "--sync", box});
  x.XdoTool({"key", "Return"});
  EXPECT_EQ(WaitExit(orva, 10s), 1);
  orva = -1;
  Release();
  // Nothing was reset, moved aside or written.
  EXPECT_EQ(FileBytes(file), bytes);
  for (const auto& e : fs::directory_iterator(folder))
    EXPECT_EQ(e.path().filename().string().find(".damaged-"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace orva::testing
