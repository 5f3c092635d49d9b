// A DVR disk found through the mount table and then taken away while the
// player reads it (its line leaves the stand-in mount table and its files are
// cut to nothing, as close to a pulled USB disk as the machine allows): Disk
// Play ends with a message and a status line that no longer says the disk was
// found, and Disk Backup says what it kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <QImage>

#include "core/protocol/packet.h"
#include "core/stream/recording_format.h"
#include "player/panel/file_player.h"
#include "tests/media/support/render_xvfb.h"
#include "tests/platform/support/scratch_folder.h"
#include "tests/platform/support/wait_for.h"
#include "tests/player/support/disk_tools.h"
#include "tests/player/support/panel_fixtures.h"
#include "tests/player/support/reelview_run.h"
#include "tests/player/support/x_close.h"

using namespace orva;
using namespace orva::player;
using namespace orva::player::test;
using orva::testing::ScopedEnv;
using orva::testing::ScratchFolder;
namespace fs = std::filesystem;

namespace {

// A generated disk in scratch/disk that the player finds only through the
// stand-in mount table, as a USB disk's partition.
struct MountedDisk {
  ScratchFolder scratch;
  std::string root = scratch.File("disk");
  std::string table = scratch.File("mountinfo");
  ScopedEnv mounts{"REELVIEW_MOUNTINFO", table};
  ScopedEnv folders{"REELVIEW_DISK", ""};

  bool Make(uint32_t seconds, int channels) {
    if (!diskgen::GenerateDisk(orva::testing::DiskOptions(root, orva::testing::TodayAtTen().c_str(), seconds, channels, 2)).ok)
      return false;
    std::ofstream(table) << "36 1 8:65 / " << root << " rw,relatime shared:1 - vfat /dev/sdz1 rw\n";
    return true;
  }
  // The mount leaves the table and every file of the disk is cut to nothing.
  void TakeAway() {
    std::ofstream(table, std::ios::trunc).flush();
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) fs::resize_file(e.path(), 0);
  }
};

}  // namespace

// Disk Play under X: once the disk is taken away, play ends with a message
// that the disk can no longer be read, and the window's status line shows
// those words (a grab against the words drawn by the panel alone) instead
// of "Found DVR Disk!"; the window still closes at once.
TEST(DiskLost, PlayEndsWithAMessageAndTheStatusLineSaysSo) {
#ifndef ORVA_HAVE_X11
  GTEST_SKIP() << "built without Xlib";
#endif
  if (!FindInPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  if (!FindInPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer x;
  std::string why;
  ASSERT_TRUE(x.Start(&why)) << why;
  MountedDisk disk;
  ASSERT_TRUE(disk.Make(120, 16));

  // DVR Disk, Disk Play, and OK on the calendar's time: play from the disk's start.
  ReelviewRun r;
  r.cwd = disk.scratch.path();
  r.display = x.Display();
  r.script = "300 cmd " + std::to_string(kCmdDvrDisk) + "\n400 cmd " + std::to_string(kCmdDiskPlay) +
             "\n500 cmd " + std::to_string(kCmdTimeOk) + "\n";
  const std::string log = disk.scratch.File("log");
  const pid_t pid = StartReelview(r, log);
  const std::string window = WaitForPlayerWindow(x.Display());
  ASSERT_FALSE(window.empty());
  auto pictures = [&] {
    int n = 0;
    for (const VideoLine& v : VideoLines(ReadLines(log))) n += v.shown && v.channel == 0;
    return n;
  };
  ASSERT_TRUE(orva::testing::WaitFor([&] { return pictures() >= 20; }, std::chrono::seconds(60)));
  const std::string found = "status Found DVR Disk! " + disk.root + "/";
  const auto before = ReadLines(log);
  EXPECT_NE(std::find(before.begin(), before.end(), found), before.end());

  disk.TakeAway();
  const QString text = DiskLostText(false, disk.root + "/");
  const std::string told = "status " + text.toStdString(), message = "msg Error!|" + text.toStdString();
  const bool ended = orva::testing::WaitFor(
      [&] {
        const auto lines = ReadLines(log);
        return std::find(lines.begin(), lines.end(), told) != lines.end() &&
               std::find(lines.begin(), lines.end(), message) != lines.end();
      },
      std::chrono::seconds(30));

  // The screen: the status line against the same words drawn by the panel alone.
  const QImage want = StatusLineAlone(text);
  int wx = 0, wy = 0;
  WindowOrigin(x.Display(), window, &wx, &wy);
  const std::string grab = disk.scratch.File("grab.png");
  int differing = -1;
  const bool shown = ended && orva::testing::WaitFor(
                                  [&] {
                                    if (orva::testing::RunTool("xgrab", {grab}, {"DISPLAY=" + x.Display()}).status != 0)
                                      return false;
                                    const QImage screen(QString::fromStdString(grab));
                                    if (screen.isNull()) return false;
                                    differing = DifferingPixels(StatusLine(screen.copy(wx, wy, 720, 542)), want);
                                    return differing == 0;
                                  },
                                  std::chrono::seconds(20));
  ASSERT_TRUE(CloseWindow(x.Display(), std::stoul(window)));
  EXPECT_EQ(WaitChild(pid, 20000), 0);
  ASSERT_TRUE(ended) << "no message that the disk can no longer be read";
  EXPECT_TRUE(shown) << differing << " pixels of the status line differ from the words drawn alone";
  EXPECT_GT(LitPixels(want), 100);  // the reference has the words
}

// Disk Backup when the disk is taken away in the middle: the backup ends and
// its status line says the disk can no longer be read and which span of it
// the files kept, as the files read back by the recording reader hold it.
TEST(DiskLost, BackupSaysWhatItKept) {
  MountedDisk disk;
  ASSERT_TRUE(disk.Make(1200, 16));
  const std::string out = disk.scratch.File("out");
  fs::create_directories(out);
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, out.c_str(), IN_CREATE), 0);

  ReelviewRun run;
  run.cwd = disk.scratch.path();
  run.script = "100 cmd " + std::to_string(kCmdDvrDisk) + "\n100 answer " + out + "\n100 cmd " +
               std::to_string(kCmdDiskBackup) + "\n100 cmd " + std::to_string(kCmdCalculate) + "\n100 cmd " +
               std::to_string(kCmdBackup) + "\n";
  const std::string log = disk.scratch.File("log");
  const pid_t pid = StartReelview(run, log);
  // The first file of the backup is made: the player is held while the disk
  // goes, so that the backup meets it gone in its middle.
  char events[4096];
  const ssize_t got = ::read(watch, events, sizeof events);
  ::close(watch);
  ASSERT_GT(got, 0);
  ::kill(pid, SIGSTOP);
  disk.TakeAway();
  ::kill(pid, SIGCONT);

  const std::string lost = "status " + DiskLostText(false, disk.root + "/").toStdString() + " Kept ";
  std::string result;
  const bool ended = orva::testing::WaitFor(
      [&] {
        for (const auto& l : ReadLines(log))
          if (l.rfind("status ", 0) == 0 && l.find("start!") == std::string::npos &&
              l.rfind("status Found", 0) != 0)
            result = l;
        return !result.empty();
      },
      std::chrono::seconds(60));
  kill(pid, SIGTERM);
  WaitChild(pid, 10000);
  ASSERT_TRUE(ended) << "the backup did not end";
  ASSERT_EQ(result.rfind(lost, 0), 0u) << result;

  // What the files hold, read back.
  uint32_t first = 0, last = 0;
  int files = 0;
  for (const auto& e : fs::directory_iterator(out)) {
    RecordingSpan span;
    ASSERT_TRUE(ReadRecordingSpan(e.path().string(), &span)) << e.path();
    if (!first || span.first < first) first = span.first;
    last = std::max(last, span.last);
    ++files;
  }
  ASSERT_GT(files, 0);
  EXPECT_EQ(result, lost + QString::fromStdString(FormatDvrTime(first)).toStdString() + " - " +
                        FormatDvrTime(last) + " in " + std::to_string(files) + " file(s).");
  EXPECT_LT(last, first + 1199);  // the disk went before the backup's end
}
