// The real orva ended by signals at every moment of its start, with DVRs that
// answer and one that never does, with a box open, and started on damaged
// settings: the exit status and the files.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "core/stream/recording_format.h"
#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/recording_reader.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_session.h"
#include "tests/platform/support/loopback_listener.h"
#include "tests/standins/h264gen/h264gen.h"

namespace orva::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTitle = "QEL V1.15";

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A DVR that takes the connection and never says a word: a listening socket
// whose connections wait in its backlog.
class SilentDvr {
 public:
  SilentDvr() : fd_(ListenOnLoopback(&port_, 64)) {}
  ~SilentDvr() {
    if (fd_ >= 0) close(fd_);
  }
  uint16_t Port() const { return port_; }

 private:
  uint16_t port_ = 0;
  int fd_ = -1;
};

// The recordings under a folder: path to the seconds its records hold.
std::map<std::string, reader::RvwSeconds> Recordings(const std::string& root) {
  std::map<std::string, reader::RvwSeconds> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec))
    if (e.path().extension() == ".rvw")
      out[e.path().string()] = reader::ReadRvwSeconds(e.path().string());
  return out;
}

// Whether a recording under the folder holds more than three seconds.
bool SomethingRecorded(const std::string& root) {
  for (const auto& [file, r] : Recordings(root))
    if (r.any && r.last >= r.first + 3) return true;
  return false;
}

class OrvaClose : public OrvaOnXTest {
 protected:
  std::string Settings(const std::string& name) const { return profile.folder() + "/config/oRVA/" + name; }

  int WindowsNamed(const std::string& text) {
    std::string out;
    if (x.XdoTool({"search", "--onlyvisible", "--name", text}, &out) != 0) return 0;
    int n = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) n += line.empty() ? 0 : 1;
    return n;
  }

  // The program's first line has run: it catches SIGTERM (before that the
  // dynamic loader is still at work, and no program code can answer).
  bool CatchesSigterm() {
    std::ifstream in("/proc/" + std::to_string(orva) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("SigCgt:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1;
    return false;
  }

  // SIGTERM `after` the start of main; the program ends with 0.
  void TermAfter(std::chrono::milliseconds after) {
    orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
    ASSERT_GT(orva, 0);
    const auto saved = poll;
    poll = 1ms;
    ASSERT_TRUE(WaitFor([&] { return CatchesSigterm(); }, 10s));
    poll = saved;
    std::this_thread::sleep_for(after);  // the moment of the signal is what is tried
    Term("SIGTERM " + std::to_string(after.count()) + " ms after the start");
  }

  // The program ends with 0 (how long the close takes is measured by the
  // start-up and close benchmark, not here).
  void Term(const std::string& when) {
    kill(orva, SIGTERM);
    const int status = WaitExit(orva, 15s);
    EXPECT_EQ(status, 0) << when;
    if (status >= 0) orva = -1;
  }

  // Ten rounds of recording all, then SIGTERM and the X server's end together
  // (see the tests below); onto a full disk when `full`.
  void RecordAndEndTheDisplay(bool full) {
    if (full && std::system("unshare -m true 2>/dev/null") != 0)
      GTEST_SKIP() << "no private mount namespace here";
    SimDvr dvr;
    ASSERT_EQ(profile.AddDvr("DVR", "127.0.0.1", dvr.sim.Port(), "admin", "", 4), 0);
    ASSERT_EQ(profile.AddGroupOfAll("All"), 0);
    profile.SetAutoConnect(1);
    const QPoint rec(W - 88, H - 100);
    for (int i = 0; i < 10 && !HasFailure(); ++i) {
      const bool gdi = i % 2, displayFirst = i / 2 % 2;
      SCOPED_TRACE("round " + std::to_string(i) + (gdi ? ", GDI" : ", OpenGL") +
                   (displayFirst ? ", display ended first" : ", SIGTERM first"));
      std::string why;
      ASSERT_TRUE(x.Start(&why)) << why;
      std::unique_ptr<ScopedEnv> path;
      if (gdi) path = std::make_unique<ScopedEnv>("ORVA_FORCE_GDI", "1");
      // The record path: a folder of its own, or a small file system in a
      // mount namespace of orva's own whose files a shell copies out after
      // orva's end.
      const std::string dir = profile.folder() + "/round" + std::to_string(i);
      const std::string records = dir + "/records", small = dir + "/small", pidFile = dir + "/pid";
      fs::create_directories(records);
      fs::create_directories(small);
      profile.SetOption("RecordPath=" + (full ? small : records));
      const std::string program = std::string(ORVA_BIN_DIR) + "/orva";
      pid_t waited;
      if (full) {
        waited = x.Spawn(
            "unshare",
            {"-m", "--propagation", "private", "sh", "-c",
             "mount -t tmpfs -o size=256k none \"$1\" || exit 99; \"$2\" & echo $! > \"$3\"; "
             "wait $!; s=$?; cp -a \"$1\"/. \"$4\"/; exit $s",
             "sh", small, program, pidFile, records});
        ASSERT_TRUE(WaitFor([&] { return std::atoi(FileBytes(pidFile).c_str()) > 0; }, 10s));
        orva = std::atoi(FileBytes(pidFile).c_str());
      } else {
        waited = orva = x.Spawn(program, {});
      }
      ASSERT_GT(waited, 0);
      ASSERT_TRUE(WaitFor(
          [&] { return Near(x.Grab().pixel(TilePoint(0)), h264gen::ChannelColour(1)); }, 40s))
          << "no live video";
      Click(rec);
      if (full) {
        ASSERT_TRUE(WaitFor([&] { return WindowsNamed("^Error$") > 0; }, 60s))
            << "the full disk is not told";
      } else {
        ASSERT_TRUE(WaitFor([&] { return SomethingRecorded(records); }, 30s)) << "nothing recorded";
      }
      if (displayFirst) x.EndServer();
      kill(orva, SIGTERM);
      if (!displayFirst) x.EndServer();
      const int status = WaitExit(waited, 20s);
      EXPECT_EQ(status, 0) << "not closed as on SIGTERM";
      if (status < 0) break;  // left to TearDown
      orva = -1;

      const auto recordings = Recordings(records);
      EXPECT_FALSE(recordings.empty());
      for (const auto& [file, r] : recordings) {
        uint32_t start = 0;
        ASSERT_TRUE(RecordingSecondOfName(fs::path(file).filename().string(), &start)) << file;
        const reader::SideTimes side = reader::ReadSideTimes(
            (fs::path(file).parent_path() / (std::to_string(start) + ".ini")).string());
        ASSERT_TRUE(side.read) << "no side file for " << file;
        EXPECT_EQ(side.start, r.first) << file;
        // Ended at its last second (the last complete one) when the disk had room for it.
        EXPECT_LE(side.end, r.last) << file;
        if (!full) {
          EXPECT_GE(side.end + 1, r.last) << file << " was not ended with its recording";
        }
      }
    }
  }
  ShellProfile profile;
};

// Ten moments each, between 0 and 5 s, of a start that auto-connects.
TEST_F(OrvaClose, SigtermAtEveryMomentWithALiveDvr) {
  SimDvr live;
  ASSERT_EQ(profile.AddDvr("Live", "127.0.0.1", live.sim.Port(), "admin", "", 16), 0);
  ASSERT_EQ(profile.AddGroupOfAll("All"), 0);
  profile.SetAutoConnect(1);
  for (int i = 0; i < 10 && !HasFailure(); ++i) TermAfter(std::chrono::milliseconds(i * 500));
}

TEST_F(OrvaClose, SigtermAtEveryMomentWithASilentAndALiveDvr) {
  SilentDvr silent;
  SimDvr live;
  ASSERT_NE(silent.Port(), 0);
  ASSERT_EQ(profile.AddDvr("Silent", "127.0.0.1", silent.Port(), "admin", "", 4), 0);
  ASSERT_EQ(profile.AddDvr("Live", "127.0.0.1", live.sim.Port(), "admin", "", 16), 0);
  ASSERT_EQ(profile.AddGroupOfAll("All"), 0);
  profile.SetAutoConnect(1);
  for (int i = 0; i < 10 && !HasFailure(); ++i) TermAfter(std::chrono::milliseconds(250 + i * 500));
}

// A damaged key file and a DVR list whose count is huge: the window shows
// with one box about them; SIGTERM while the box is open ends the program;
// neither file was written.
TEST_F(OrvaClose, DamagedSettingsGiveOneBoxThatASignalCloses) {
  SimDvr live;
  ASSERT_EQ(profile.AddDvr("Live", "127.0.0.1", live.sim.Port(), "admin", "", 16), 0);
  ASSERT_EQ(profile.AddGroupOfAll("All"), 0);
  profile.SetAutoConnect(1);
  std::string list = FileBytes(Settings("DVRSetting.ini"));
  const std::string count("C\0O\0U\0N\0T\0=\0" "1\0", 14);
  ASSERT_NE(list.find(count), std::string::npos);
  list.replace(list.find(count), count.size(), std::string("C\0O\0U\0N\0T\0=\0" "2\0" "1\0" "4\0" "7\0" "4\0" "8\0"
                                                           "3\0" "6\0" "4\0" "7\0", 32));
  std::ofstream(Settings("DVRSetting.ini"), std::ios::binary | std::ios::trunc) << list;
  std::ofstream(Settings("credential.key"), std::ios::binary | std::ios::trunc) << "not a key";

  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  // The main window and the box (it carries the window's title).
  if (!WaitFor([&] { return WindowsNamed(kTitle) >= 2; }, 10s)) {
    std::string out, names;
    x.XdoTool({"search", "--onlyvisible", "--name", ""}, &out);
    std::istringstream ids(out);
    for (std::string id; std::getline(ids, id);) {
      std::string name;
      x.XdoTool({"getwindowname", id}, &name);
      names += id + "=" + name;
    }
    FAIL() << "no window with its box in 10 s: " << names;
  }
  Term("SIGTERM while the box is open");
  EXPECT_EQ(FileBytes(Settings("DVRSetting.ini")), list);
  EXPECT_EQ(FileBytes(Settings("credential.key")), "not a key");
}

// SIGTERM while the X server ends, as at a desktop logout, with every DVR
// recorded, ten times each: on the OpenGL and the GDI path, the signal or the
// display's end first. ORVA closes as on SIGTERM every time: it ends with 0,
// never a crash, and each recording has its side file, which on a disk with
// room ends with the recording. Onto a full disk the recording was closed and
// its box is open when the display ends.
TEST_F(OrvaClose, SigtermAsTheDisplayEndsWhileRecordingAll) { RecordAndEndTheDisplay(false); }
TEST_F(OrvaClose, SigtermAsTheDisplayEndsWhileRecordingOntoAFullDisk) {
  RecordAndEndTheDisplay(true);
}

// The ways ORVA ends besides SIGTERM: a Ctrl-C, a closed terminal (SIGHUP),
// a Ctrl-\ (SIGQUIT) and the end of its display alone. 0 stands for the
// display's end.
class OrvaEndings : public OrvaClose, public ::testing::WithParamInterface<int> {};

// Recording every DVR when the program is ended: it closes as on SIGTERM,
// by its own exit (0; 131 after SIGQUIT, never killed by the signal), and
// each recording has its side file, which ends with the recording.
TEST_P(OrvaEndings, RecordingAllEndsEveryRecordingWithItsSideFile) {
  const int sig = GetParam();
  SimDvr dvr;
  ASSERT_EQ(profile.AddDvr("DVR", "127.0.0.1", dvr.sim.Port(), "admin", "", 4), 0);
  ASSERT_EQ(profile.AddGroupOfAll("All"), 0);
  profile.SetAutoConnect(1);
  const std::string records = profile.folder() + "/records";
  fs::create_directories(records);
  profile.SetOption("RecordPath=" + records);
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  ASSERT_TRUE(WaitFor([&] { return Near(x.Grab().pixel(TilePoint(0)), h264gen::ChannelColour(1)); }, 40s))
      << "no live video";
  Click(QPoint(W - 88, H - 100));
  ASSERT_TRUE(WaitFor([&] { return SomethingRecorded(records); }, 30s)) << "nothing recorded";
  ASSERT_NO_FATAL_FAILURE(EndOrvaBy(sig));
  const auto recordings = Recordings(records);
  EXPECT_FALSE(recordings.empty());
  for (const auto& [file, r] : recordings) {
    uint32_t start = 0;
    ASSERT_TRUE(RecordingSecondOfName(fs::path(file).filename().string(), &start)) << file;
    const reader::SideTimes side =
        reader::ReadSideTimes((fs::path(file).parent_path() / (std::to_string(start) + ".ini")).string());
    ASSERT_TRUE(side.read) << "no side file for " << file;
    EXPECT_EQ(side.start, r.first) << file;
    EXPECT_LE(side.end, r.last) << file;
    EXPECT_GE(side.end + 1, r.last) << file << " was not ended with its recording";
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, OrvaEndings, ::testing::Values(SIGINT, SIGHUP, SIGQUIT, 0),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param == SIGINT   ? "Sigint"
                                              : i.param == SIGHUP ? "Sighup"
                                              : i.param == SIGQUIT ? "Sigquit"
                                                                   : "DisplayEnd");
                         });

}  // namespace
}  // namespace orva::testing
