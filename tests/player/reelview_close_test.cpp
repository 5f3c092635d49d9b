// Reelview closed while ToAVI or Disk Backup runs, by its close box (asked
// first) or by SIGTERM and SIGINT (asked nothing, as ORVA): it ends with exit
// 0 and leaves no cut output under a finished name; what was cut is kept
// under a name that says so, and it reads.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "player/panel/file_player.h"
#include "tests/media/support/xvfb_server.h"
#include "tests/platform/support/scratch_folder.h"
#include "tests/platform/support/wait_for.h"
#include "tests/player/support/cut_disk.h"
#include "tests/player/support/disk_tools.h"
#include "tests/player/support/recording_writer.h"
#include "tests/player/support/reelview_run.h"
#include "tests/player/support/x_close.h"

using namespace orva;
using namespace orva::player;
using namespace orva::player::test;
using orva::testing::ScopedEnv;
using orva::testing::ScratchFolder;
namespace fs = std::filesystem;

namespace {

enum class Way { kCloseBox, kTerm, kInt };

const char* Name(Way w) { return w == Way::kCloseBox ? "the close box" : w == Way::kTerm ? "SIGTERM" : "SIGINT"; }

bool HasLine(const std::vector<std::string>& lines, const std::string& head) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; });
}

// The folder's files whose names match.
std::vector<std::string> Matching(const std::string& dir, const std::string& pattern) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (std::regex_search(e.path().filename().string(), std::regex(pattern))) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Frames ffprobe counts in the file's video stream (-1 when it cannot read it).
int ProbedFrames(const std::string& path) {
  const auto r = orva::testing::RunSystem({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v",
                                           "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path});
  if (r.status != 0) return -1;
  return std::atoi(r.out.c_str());
}

}  // namespace

// ToAVI of a recording still being written waits at its end: the window is
// closed meanwhile. The close box asks first (the script answers Yes); the
// signals ask nothing. Each way the program ends with exit 0 and the AVIs
// are "...CH01.cut.avi", read by ffprobe, with none under a finished name.
TEST(ReelviewClose, ToAviStoppedByACloseKeepsItsFilesUnderCutNames) {
  for (Way way : {Way::kCloseBox, Way::kTerm, Way::kInt}) {
    SCOPED_TRACE(Name(way));
    XvfbServer x;
    if (way == Way::kCloseBox) {
      std::string why;
#ifndef ORVA_HAVE_X11
      std::printf("skipped the close box: built without Xlib\n");
      continue;
#endif
      if (!FindInPath("Xvfb") || !FindInPath("xdotool") || !x.Start(&why)) {
        std::printf("skipped the close box: no Xvfb or xdotool %s\n", why.c_str());
        continue;
      }
    }
    ScratchFolder dir;
    RecordingWriter writer(dir.path(), 2, 300, 10);
    writer.Start();
    ASSERT_TRUE(orva::testing::WaitFor([&] { return writer.Written() > 40; }, std::chrono::seconds(20)));
    const std::string rvw = writer.Files().at(0);
    const std::string stem = rvw.substr(0, rvw.size() - 4);

    ReelviewRun run;
    run.cwd = dir.path();
    run.script = "100 answer " + rvw + "\n100 cmd " + std::to_string(kCmdToAvi) + "\n";
    if (way == Way::kCloseBox) run.display = x.Display();
    const std::string log = dir.File("log");
    const pid_t pid = StartReelview(run, log);
    std::string window;
    if (way == Way::kCloseBox) {
      window = WaitForPlayerWindow(x.Display());
      EXPECT_FALSE(window.empty());
    }
    // Both channels' files are being written.
    const bool writing = orva::testing::WaitFor(
        [&] { return fs::exists(stem + "CH01.avi") && fs::exists(stem + "CH02.avi"); }, std::chrono::seconds(30));
    if (way == Way::kCloseBox) EXPECT_TRUE(!window.empty() && CloseWindow(x.Display(), std::stoul(window)));
    else ::kill(pid, way == Way::kTerm ? SIGTERM : SIGINT);
    const int status = WaitChild(pid, 20000);
    writer.Stop();
    ASSERT_TRUE(writing) << "the conversion did not start";
    EXPECT_EQ(status, 0);
    const auto lines = ReadLines(log);
    EXPECT_EQ(HasLine(lines, "ask "), way == Way::kCloseBox) << "asked before closing";
    EXPECT_TRUE(Matching(dir.path(), R"(CH[0-9][0-9]\.avi$)").empty()) << "an AVI left under a finished name";
    const auto cut = Matching(dir.path(), R"(CH0[12]\.cut\.avi$)");
    ASSERT_EQ(cut.size(), 2u);
    for (const auto& f : cut) EXPECT_GT(ProbedFrames(f), 0) << f;
  }
}

// A Disk Backup whose disk stops answering (a stick behind a FUSE driver that
// stalls) is stopped by SIGTERM: the file being written is named "....cut.rvw"
// at once, although the read it waits for never ends; no recording is left
// under a finished name.
TEST(ReelviewClose, DiskBackupStoppedBySigtermKeepsItsFileUnderACutName) {
  ScratchFolder scratch;
  const std::string folder = scratch.File("disk");
  ASSERT_TRUE(diskgen::GenerateDisk(orva::testing::DiskOptions(folder, orva::testing::TodayAtTen().c_str(), 1200, 4, 2)).ok);
  StallingDisk disk(folder, scratch.path());
  std::string why;
  if (!disk.Usable(&why)) GTEST_SKIP() << why;
  { std::ofstream(scratch.File("no-mounts")); }
  ScopedEnv mounts("REELVIEW_MOUNTINFO", scratch.File("no-mounts"));
  ScopedEnv folders("REELVIEW_DISK", disk.root());
  const std::string out = scratch.File("out");
  fs::create_directories(out);
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, out.c_str(), IN_CREATE), 0);

  ReelviewRun run;
  run.cwd = scratch.path();
  run.wrapper = disk.Wrapper();
  run.script = DiskBackupScript(out);
  const std::string log = scratch.File("log");
  const pid_t pid = StartReelview(run, log);
  const pid_t player = PlayerProcess(pid);
  ASSERT_GT(player, 0);
  // Held at its first file while the disk stalls: the backup meets the
  // stall in its middle.
  pollfd p{watch, POLLIN, 0};
  const bool created = ::poll(&p, 1, 60000 * orva::testing::kSanitizerSlowdown) == 1;
  ::close(watch);
  if (created) ::kill(player, SIGSTOP);
  const bool stalled = created && disk.Stall();
  ::kill(player, SIGCONT);
  ::kill(pid, SIGTERM);
  const bool named = orva::testing::WaitFor([&] { return !Matching(out, R"(\.cut\.rvw$)").empty(); },
                                            std::chrono::seconds(10));
  disk.Resume();
  const int status = WaitChild(pid, 20000);
  ASSERT_TRUE(created) << "the backup made no file";
  ASSERT_TRUE(stalled);
  EXPECT_TRUE(named) << "the cut file kept its finished name";
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(HasLine(ReadLines(log), "ask "));
  EXPECT_TRUE(Matching(out, R"(^[0-9]{8}-[0-9]{6}\.rvw$)").empty()) << "a cut recording under a finished name";
  EXPECT_EQ(Matching(out, R"(\.cut\.rvw$)").size(), 1u);
}
