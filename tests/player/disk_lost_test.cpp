// A DVR disk found through the mount table that fails while the player reads
// it, in two ways: taken away (its line leaves the stand-in mount table and
// its files are cut to nothing, as close to a pulled USB disk as the machine
// allows), or cut under its loop device (every uncached read fails with EIO
// while the mount stays listed). Disk Play ends with a message and a status
// line that no longer says the disk was found, and Disk Backup and dvrdisk
// say what they kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include <QImage>

#include "core/protocol/packet.h"
#include "core/stream/recording_format.h"
#include "player/panel/file_player.h"
#include "tests/media/support/render_xvfb.h"
#include "tests/platform/support/scratch_folder.h"
#include "tests/platform/support/wait_for.h"
#include "tests/player/support/cut_disk.h"
#include "tests/player/support/disk_tools.h"
#include "tests/player/support/first_file_hold.h"
#include "tests/player/support/panel_fixtures.h"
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

enum class Fault { kTakenAway, kCut };

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The child's exit status (128 + signal) once it ends, within `limit`
// seconds from `from`; -1 when it has not ended by then (it is left as it
// is). *took: the seconds from `from` to its end or to the limit.
int EndsWithin(pid_t pid, std::chrono::steady_clock::time_point from, double limit, double* took) {
  int status = 0;
  pid_t got = 0;
  while ((got = ::waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() - from < std::chrono::duration<double>(limit))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  *took = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  if (got != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Disk Backup into out by the player run starts, held (its open and
// SIGSTOP) at the first file the backup makes there while fail() runs, then
// let go. *pid: the started program; *result: the status line that ended
// the backup (empty when none came within 60 s).
void BackupThroughFault(ReelviewRun run, const std::string& out, const std::string& log,
                        const std::function<bool()>& fail, pid_t* pid, std::string* result) {
  fs::create_directories(out);
  FirstFileHold first(out);
  ASSERT_TRUE(first.watching());
  run.script = DiskBackupScript(out);
  *pid = StartReelview(run, log);
  const pid_t player = PlayerProcess(*pid);
  // The backup's first file is held in its open while the fault is made: it
  // cannot run past the fault, however late the test wakes.
  const bool made = first.Wait(60000 * orva::testing::kSanitizerSlowdown);
  if (player > 0) ::kill(player, SIGSTOP);
  const bool failed = made && fail();
  first.Release();
  if (player > 0) ::kill(player, SIGCONT);
  ASSERT_TRUE(made) << "the backup made no file";
  ASSERT_GT(player, 0);
  ASSERT_TRUE(failed) << "the fault was not made";
  orva::testing::WaitFor(
      [&] {
        for (const auto& l : ReadLines(log))
          if (l.rfind("status ", 0) == 0 && l.find("start!") == std::string::npos && l.rfind("status Found", 0) != 0)
            *result = l;
        return !result->empty();
      },
      std::chrono::seconds(60));
}

// Pictures of channel 1 the player's log says it showed.
int ShownPictures(const std::string& log) {
  int n = 0;
  for (const VideoLine& v : VideoLines(ReadLines(log))) n += v.shown && v.channel == 0;
  return n;
}

const char* Name(Fault f) { return f == Fault::kTakenAway ? "taken away" : "cut under its loop device"; }

// A generated disk in scratch/disk. Taken away: the player finds it only
// through the stand-in mount table. Cut: it is an ext4 image that the
// player's own mount namespace mounts, found through the real mount table.
struct FailingDisk {
  explicit FailingDisk(Fault f)
      : fault(f), mounts("REELVIEW_MOUNTINFO", f == Fault::kTakenAway ? table : std::string()) {}
  ScratchFolder scratch;
  Fault fault;
  std::string folder = scratch.File("disk");
  std::string table = scratch.File("mountinfo");
  ScopedEnv mounts;
  ScopedEnv folders{"REELVIEW_DISK", ""};
  CutDisk cut;
  std::string root = folder;  // where the programs see it

  bool Make(uint32_t seconds, int channels, std::string* why) {
    if (!diskgen::GenerateDisk(orva::testing::DiskOptions(folder, orva::testing::TodayAtTen().c_str(), seconds, channels, 2)).ok)
      return *why = "the disk was not made", false;
    if (fault == Fault::kCut) {
      if (!cut.Make(folder, scratch.path(), why)) return false;
      root = cut.root();
      return true;
    }
    std::ofstream(table) << "36 1 8:65 / " << root << " rw,relatime shared:1 - vfat /dev/sdz1 rw\n";
    return true;
  }
  std::vector<std::string> Wrapper() const { return fault == Fault::kCut ? cut.Wrapper() : std::vector<std::string>{}; }
  bool Fail() {
    if (fault == Fault::kCut) return cut.Cut();
    // The mount leaves the table and every file of the disk is cut to nothing.
    std::ofstream(table, std::ios::trunc).flush();
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) fs::resize_file(e.path(), 0);
    return true;
  }
};

// The files' first and last seconds, read back, and their number.
int KeptSpan(const std::string& out, uint32_t* first, uint32_t* last) {
  *first = *last = 0;
  int files = 0;
  for (const auto& e : fs::directory_iterator(out)) {
    RecordingSpan span;
    EXPECT_TRUE(ReadRecordingSpan(e.path().string(), &span)) << e.path();
    if (!*first || span.first < *first) *first = span.first;
    *last = std::max(*last, span.last);
    ++files;
  }
  return files;
}

// Waits (up to 20 s) for the window's status line on the screen to show the
// text as the panel alone draws it; *differing: the pixels that differ last.
bool StatusLineShows(const std::string& display, const std::string& window, const QString& text,
                     const std::string& grab, int* differing) {
  const QImage want = StatusLineAlone(text);
  EXPECT_GT(LitPixels(want), 100);  // the reference has the words
  int wx = 0, wy = 0;
  WindowOrigin(display, window, &wx, &wy);
  return orva::testing::WaitFor(
      [&] {
        if (orva::testing::RunTool("xgrab", {grab}, {"DISPLAY=" + display}).status != 0) return false;
        const QImage screen(QString::fromStdString(grab));
        if (screen.isNull()) return false;
        *differing = DifferingPixels(StatusLine(screen.copy(wx, wy, 720, 542)), want);
        return *differing == 0;
      },
      std::chrono::seconds(20));
}

// Two minutes of two channels, one recording in folder (made): its file
// name, or empty when not one file was written.
std::string WriteOneRecording(const std::string& folder) {
  fs::create_directories(folder);
  RecordingWriter w(folder, 2, 600, 10);
  w.WriteAll(1765000000, 120);
  const std::vector<std::string> files = w.Files();
  return files.size() == 1 ? fs::path(files[0]).filename().string() : std::string();
}

}  // namespace

// Disk Play under X: once the disk is taken away or its reads fail, play
// ends with a message that the disk can no longer be read, and the window's
// status line shows those words (a grab against the words drawn by the panel
// alone) instead of "Found DVR Disk!"; the window closes within 2 s when asked.
TEST(DiskLost, PlayEndsWithAMessageAndTheStatusLineSaysSo) {
#ifndef ORVA_HAVE_X11
  GTEST_SKIP() << "built without Xlib";
#endif
  if (!FindInPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  if (!FindInPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer x;
  std::string why;
  ASSERT_TRUE(x.Start(&why)) << why;
  for (Fault fault : {Fault::kTakenAway, Fault::kCut}) {
    SCOPED_TRACE(Name(fault));
    FailingDisk disk(fault);
    if (!disk.Make(120, 16, &why)) {
      ASSERT_EQ(fault, Fault::kCut) << why;
      std::printf("skipped the disk %s: %s\n", Name(fault), why.c_str());
      continue;
    }

    // DVR Disk, Disk Play, and OK on the calendar's time: play from the disk's start.
    ReelviewRun r;
    r.cwd = disk.scratch.path();
    r.display = x.Display();
    r.wrapper = disk.Wrapper();
    r.script = "300 cmd " + std::to_string(kCmdDvrDisk) + "\n400 cmd " + std::to_string(kCmdDiskPlay) +
               "\n500 cmd " + std::to_string(kCmdTimeOk) + "\n";
    const std::string log = disk.scratch.File("log");
    const pid_t pid = StartReelview(r, log);
    const std::string window = WaitForPlayerWindow(x.Display());
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(orva::testing::WaitFor([&] { return ShownPictures(log) >= 20; }, std::chrono::seconds(60)));
    const std::string found = "status Found DVR Disk! " + disk.root + "/";
    const auto before = ReadLines(log);
    EXPECT_NE(std::find(before.begin(), before.end(), found), before.end());

    ASSERT_TRUE(disk.Fail());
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
    int differing = -1;
    const bool shown = ended && StatusLineShows(x.Display(), window, text, disk.scratch.File("grab.png"), &differing);
    ASSERT_TRUE(CloseWindow(x.Display(), std::stoul(window)));
    EXPECT_EQ(WaitChild(pid, 2000), 0) << "the window did not close within 2 s";
    ASSERT_TRUE(ended) << "no message that the disk can no longer be read";
    EXPECT_TRUE(shown) << differing << " pixels of the status line differ from the words drawn alone";
  }
}

// Disk Backup when the disk fails in the middle: the backup ends and its
// status line says the disk can no longer be read and which span of it the
// files kept, as the files read back by the recording reader hold it.
TEST(DiskLost, BackupSaysWhatItKept) {
  for (Fault fault : {Fault::kTakenAway, Fault::kCut}) {
    SCOPED_TRACE(Name(fault));
    FailingDisk disk(fault);
    std::string why;
    if (!disk.Make(1200, 16, &why)) {
      ASSERT_EQ(fault, Fault::kCut) << why;
      std::printf("skipped the disk %s: %s\n", Name(fault), why.c_str());
      continue;
    }
    const std::string out = disk.scratch.File("out");
    ReelviewRun run;
    run.cwd = disk.scratch.path();
    run.wrapper = disk.Wrapper();
    // The disk fails once the backup's first file is made: the backup meets
    // it failed in its middle.
    pid_t pid = -1;
    std::string result;
    BackupThroughFault(run, out, disk.scratch.File("log"), [&] { return disk.Fail(); }, &pid, &result);
    if (pid > 0) {
      kill(pid, SIGTERM);
      WaitChild(pid, 10000);
    }
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(result.empty()) << "the backup did not end";
    const std::string lost = "status " + DiskLostText(false, disk.root + "/").toStdString() + " Kept ";
    ASSERT_EQ(result.rfind(lost, 0), 0u) << result;

    // What the files hold, read back.
    uint32_t first = 0, last = 0;
    const int files = KeptSpan(out, &first, &last);
    ASSERT_GT(files, 0);
    EXPECT_EQ(result, lost + QString::fromStdString(FormatDvrTime(first)).toStdString() + " - " +
                          FormatDvrTime(last) + " in " + std::to_string(files) + " file(s).");
    EXPECT_LT(last, first + 1199);  // the disk failed before the backup's end
  }
}

// dvrdisk's backup of a disk whose reads fail in its middle while the mount
// stays listed: it ends, says the disk can no longer be read and the span
// the files kept (as read back), exit 4.
TEST(DiskLost, DvrdiskBackupOfADiskWhoseReadsFailSaysWhatItKept) {
  FailingDisk disk(Fault::kCut);
  std::string why;
  if (!disk.Make(1800, 4, &why)) GTEST_SKIP() << why;
  const std::string out = disk.scratch.File("out");
  ScopedEnv tz("TZ", "UTC");
  const std::string start = orva::testing::TodayAtTen();
  const std::string end = FormatDvrTime(orva::testing::DiskTime(start.c_str()) + 1799, '-', 'T');
  std::vector<std::string> argv = disk.Wrapper();
  // stdbuf lines the tool's output through a preloaded library, which a
  // sanitizer's build takes only when told that the order does not matter.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asanOptions = std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                                  "verify_asan_link_order=0";
  for (const std::string& a : {std::string("env"), asanOptions, std::string("stdbuf"), std::string("-oL"),
                               orva::testing::BinPath("dvrdisk"),
                               std::string("--root"), disk.root, std::string("--backup"), start, end,
                               std::string("--channels"), std::string("0xf"), std::string("--out"), out})
    argv.push_back(a);
  int fd = -1;
  const pid_t pid = SpawnReading(argv, &fd);
  ASSERT_GT(pid, 0);
  // Held at 5 % while the disk is cut.
  std::string line, output;
  bool cut = false;
  while (ReadLine(fd, &line)) {
    output += line + "\n";
    if (!cut && line.rfind("progress ", 0) == 0 && std::atoi(line.c_str() + 9) >= 5) {
      ::kill(pid, SIGSTOP);
      cut = disk.Fail();
      ::kill(pid, SIGCONT);
    }
  }
  ::close(fd);
  const int status = WaitChild(pid, 60000);
  ASSERT_TRUE(cut) << output;
  EXPECT_EQ(status, 4) << output;
  uint32_t first = 0, last = 0;
  const int files = KeptSpan(out, &first, &last);
  ASSERT_GT(files, 0) << output;
  EXPECT_LT(last, first + 1799);
  EXPECT_NE(output.find("the disk " + disk.root + "/ can no longer be read: kept " + FormatDvrTime(first, '-', 'T') +
                        " to " + FormatDvrTime(last, '-', 'T') + " in " + std::to_string(files) + " files"),
            std::string::npos)
      << output;
}

// A folder of recordings that fails while one plays at 1x (its storage cut
// under its loop device, or the folder gone as with a pulled stick): play
// stops with a message that names the folder, and the play list is not run
// through: no later recording is named on the status line.
TEST(DiskLost, ARecordingsFolderThatFailsWhilePlayingStopsAndSaysSo) {
  for (Fault fault : {Fault::kTakenAway, Fault::kCut}) {
    SCOPED_TRACE(Name(fault));
    ScratchFolder scratch;
    const std::string folder = scratch.File("rec");
    fs::create_directories(folder);
    std::vector<std::string> files;
    {
      RecordingWriter w(folder, 4, 5, 25);
      w.WriteAll(1765000000, 60);
      files = w.Files();
    }
    ASSERT_GE(files.size(), 10u);
    CutDisk cut;
    std::string why, where = folder;
    if (fault == Fault::kCut) {
      if (!cut.Make(folder, scratch.path(), &why)) {
        std::printf("skipped the recordings %s: %s\n", Name(fault), why.c_str());
        continue;
      }
      where = cut.root();
    }
    ReelviewRun r;
    r.cwd = scratch.path();
    r.args = {where + "/" + fs::path(files[0]).filename().string()};
    if (fault == Fault::kCut) r.wrapper = cut.Wrapper();
    const std::string log = scratch.File("log");
    const pid_t pid = StartReelview(r, log);
    auto seconds = [&] {
      std::set<uint32_t> s;
      for (const VideoLine& v : VideoLines(ReadLines(log)))
        if (v.shown && v.channel == 0) s.insert(v.seconds);
      return s.size();
    };
    ASSERT_TRUE(orva::testing::WaitFor([&] { return seconds() >= 3; }, std::chrono::seconds(60)));
    if (fault == Fault::kCut) ASSERT_TRUE(cut.Cut());
    else fs::remove_all(folder);
    const size_t nextsBefore = [&] {
      size_t n = 0;
      for (const auto& l : ReadLines(log)) n += l.rfind("next ", 0) == 0;
      return n;
    }();
    const std::string message = "msg Error!|" + FolderLostText(false, where + "/").toStdString();
    const bool told = orva::testing::WaitFor(
        [&] {
          const auto lines = ReadLines(log);
          return std::find(lines.begin(), lines.end(), message) != lines.end();
        },
        std::chrono::seconds(30));
    ::kill(pid, SIGTERM);
    WaitChild(pid, 10000);
    size_t nexts = 0;
    for (const auto& l : ReadLines(log)) nexts += l.rfind("next ", 0) == 0;
    EXPECT_TRUE(told) << "no message that the recordings can no longer be read";
    // At most the recording that was being read ahead when the folder failed.
    EXPECT_LE(nexts, nextsBefore + 1) << "the play list was run through";
  }
}

// Disk Play of a generated disk behind a FUSE stand-in whose reads can be
// made to hang: Reelview under Xvfb plays it, and once channel 1 has shown ten
// pictures the disk's reads hang.
class StalledDiskPlay : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef ORVA_HAVE_X11
    GTEST_SKIP() << "built without Xlib";
#endif
    if (!FindInPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    if (!FindInPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    const std::string folder = scratch.File("disk");
    ASSERT_TRUE(
        diskgen::GenerateDisk(orva::testing::DiskOptions(folder, orva::testing::TodayAtTen().c_str(), 300, 4, 2)).ok);
    disk.emplace(folder, scratch.path());
    std::string why;
    if (!disk->Usable(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(x.Start(&why)) << why;
    { std::ofstream(scratch.File("no-mounts")); }
    mounts.emplace("REELVIEW_MOUNTINFO", scratch.File("no-mounts"));
    folders.emplace("REELVIEW_DISK", disk->root());
    ReelviewRun r;
    r.cwd = scratch.path();
    r.display = x.Display();
    r.wrapper = disk->Wrapper();
    r.script = "300 cmd " + std::to_string(kCmdDvrDisk) + "\n400 cmd " + std::to_string(kCmdDiskPlay) +
               "\n500 cmd " + std::to_string(kCmdTimeOk) + "\n";
    log = scratch.File("log");
    pid = StartReelview(r, log);
    window = WaitForPlayerWindow(x.Display());
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(orva::testing::WaitFor([&] { return ShownPictures(log) >= 10; }, std::chrono::seconds(60)));
    ASSERT_TRUE(disk->Stall());
  }

  ScratchFolder scratch;
  std::optional<StallingDisk> disk;
  XvfbServer x;
  std::optional<ScopedEnv> mounts, folders;
  std::string log, window;
  pid_t pid = -1;
};

// Disk Play from a disk whose reads hang (a stick behind a FUSE driver whose
// process is stopped): the status line says the disk does not answer (a grab
// against the words drawn alone), and the window still closes within 2 s
// when asked; the process the shell started ends with exit 0 within a few
// seconds while the disk still hangs, the hung read left behind.
TEST_F(StalledDiskPlay, ADiskWhoseReadsHangIsToldAndTheWindowStillCloses) {

  const QString text = DiskStalledText(false, disk->root() + "/");
  const std::string told = "status " + text.toStdString();
  const bool said = orva::testing::WaitFor(
      [&] {
        const auto lines = ReadLines(log);
        return std::find(lines.begin(), lines.end(), told) != lines.end();
      },
      std::chrono::seconds(30));
  int differing = -1;
  const bool shown = said && StatusLineShows(x.Display(), window, text, scratch.File("grab.png"), &differing);
  ASSERT_TRUE(CloseWindow(x.Display(), std::stoul(window)));
  // The window leaves the screen within 2 s, and the process started ends
  // while the read still hangs (the kernel finishes it once the stand-in
  // goes on).
  const std::string visible = "DISPLAY=" + x.Display() + " xdotool search --onlyvisible --name Reelviewer >/dev/null 2>&1";
  const auto asked = std::chrono::steady_clock::now();
  const bool gone = orva::testing::WaitFor([&] { return std::system(visible.c_str()) != 0; }, std::chrono::seconds(5));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  double ended = 0;
  const int status = EndsWithin(pid, asked, 5.0 * orva::testing::kSanitizerSlowdown, &ended);
  disk->Resume();
  if (status == -1) WaitChild(pid, 20000);
  EXPECT_EQ(status, 0) << "the process started had not ended " << ended << " s after the close";
  EXPECT_TRUE(HasLine(ReadLines(log), "quit with a blocked read left behind")) << "the disk did not hold the close";
  EXPECT_TRUE(gone && took <= 2.0 * orva::testing::kSanitizerSlowdown) << "the window took " << took << " s to close";
  EXPECT_TRUE(said) << "no word that the disk does not answer";
  EXPECT_TRUE(shown) << differing << " pixels of the status line differ from the words drawn alone";
}

// Disk Play of a disk whose reads hang for a while, then answer again: the
// status line tells the stall, and once the disk answers it says again what
// it said before (a grab against those words drawn alone), and play goes on.
TEST_F(StalledDiskPlay, ADiskThatAnswersAgainIsNoLongerToldAsStalled) {
  const std::string told = "status " + DiskStalledText(false, disk->root() + "/").toStdString();
  const bool said = orva::testing::WaitFor(
      [&] {
        const auto lines = ReadLines(log);
        return std::find(lines.begin(), lines.end(), told) != lines.end();
      },
      std::chrono::seconds(30));
  const int before = ShownPictures(log);
  disk->Resume();
  const QString found = QStringLiteral("Found DVR Disk! ") + QString::fromStdString(disk->root() + "/");
  // The stall's words leave the line for what it said before.
  const bool cleared = said && orva::testing::WaitFor(
                                   [&] {
                                     const auto lines = ReadLines(log);
                                     const auto at = std::find(lines.begin(), lines.end(), told);
                                     return std::find(at, lines.end(), "status " + found.toStdString()) != lines.end();
                                   },
                                   std::chrono::seconds(20));
  int differing = -1;
  const bool shown = cleared && StatusLineShows(x.Display(), window, found, scratch.File("grab.png"), &differing);
  const bool goesOn = orva::testing::WaitFor([&] { return ShownPictures(log) > before + 5; }, std::chrono::seconds(20));
  ASSERT_TRUE(CloseWindow(x.Display(), std::stoul(window)));
  EXPECT_EQ(WaitChild(pid, 20000), 0);
  ASSERT_TRUE(said) << "no word that the disk does not answer";
  EXPECT_TRUE(cleared) << "the status line kept the stall after the disk answered";
  EXPECT_TRUE(shown) << differing << " pixels of the status line differ from the words drawn alone";
  EXPECT_TRUE(goesOn) << "play did not go on";
}

// Disk Backup into a folder removed midway: the failure names the reason,
// and "Kept" names only files that are there: none.
TEST(DiskLost, ABackupWhoseFolderIsRemovedKeepsNothingItNames) {
  ScratchFolder scratch;
  const std::string folder = scratch.File("disk");
  ASSERT_TRUE(diskgen::GenerateDisk(orva::testing::DiskOptions(folder, orva::testing::TodayAtTen().c_str(), 1200, 4, 2)).ok);
  { std::ofstream(scratch.File("no-mounts")); }
  ScopedEnv mounts("REELVIEW_MOUNTINFO", scratch.File("no-mounts"));
  ScopedEnv folders("REELVIEW_DISK", folder);
  const std::string out = scratch.File("out");
  ReelviewRun run;
  run.cwd = scratch.path();
  pid_t pid = -1;
  std::string result;
  BackupThroughFault(run, out, scratch.File("log"), [&] { return fs::remove_all(out) > 0; }, &pid, &result);
  if (pid > 0) {
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitChild(pid, 10000), 0);
  }
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_FALSE(result.empty()) << "the backup did not end";
  EXPECT_EQ(result, "status Data export failed: No such file or directory! No file was kept.");
  EXPECT_FALSE(fs::exists(out));
}

// A recording played from storage (not Disk Play) whose reads hang once ten
// of its pictures are shown.
class StalledRecordingPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = scratch.File("rec");
    const std::string name = WriteOneRecording(folder);
    ASSERT_FALSE(name.empty());
    disk.emplace(folder, scratch.path());
    std::string why;
    if (!disk->Usable(&why)) GTEST_SKIP() << why;
    played = disk->root() + "/" + name;
    ReelviewRun r;
    r.cwd = scratch.path();
    r.wrapper = disk->Wrapper();
    r.args = {played};
    log = scratch.File("log");
    pid = StartReelview(r, log);
    ASSERT_TRUE(orva::testing::WaitFor([&] { return ShownPictures(log) >= 10; }, std::chrono::seconds(60)));
    ASSERT_TRUE(disk->Stall());
    told = "status " + FolderStalledText(false, disk->root() + "/").toStdString();
  }

  ScratchFolder scratch;
  std::optional<StallingDisk> disk;
  std::string played, log, told;
  pid_t pid = -1;
};

// Recordings played from storage whose reads hang (not Disk Play): the
// status line tells it within seconds, says again what it said once the
// storage answers, and play goes on.
TEST_F(StalledRecordingPlay, RecordingsOnStorageThatHangsAreToldAndClearedWhenItAnswers) {
  const bool said = orva::testing::WaitFor(
      [&] {
        const auto lines = ReadLines(log);
        return std::find(lines.begin(), lines.end(), told) != lines.end();
      },
      std::chrono::seconds(30));
  const int before = ShownPictures(log);
  disk->Resume();
  const bool cleared = said && orva::testing::WaitFor(
                                   [&] {
                                     const auto lines = ReadLines(log);
                                     const auto at = std::find(lines.begin(), lines.end(), told);
                                     return std::find(at, lines.end(), "status " + played) != lines.end();
                                   },
                                   std::chrono::seconds(20));
  const bool goesOn = orva::testing::WaitFor([&] { return ShownPictures(log) > before + 5; }, std::chrono::seconds(20));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitChild(pid, 20000), 0);
  ASSERT_TRUE(said) << "no word that the storage does not answer";
  EXPECT_TRUE(cleared) << "the status line kept the stall after the storage answered";
  EXPECT_TRUE(goesOn) << "play did not go on";
}


// Recordings played from storage whose reads hang, closed by SIGTERM while
// they hang: the process started ends with exit 0 within a few seconds while
// the storage still hangs, the hung read left behind.
TEST_F(StalledRecordingPlay, SigtermEndsTheProcessStartedWhileItsStorageStillHangs) {
  const bool said = orva::testing::WaitFor([&] { return HasLine(ReadLines(log), told); }, std::chrono::seconds(30));
  const auto asked = std::chrono::steady_clock::now();
  ::kill(pid, SIGTERM);
  double ended = 0;
  const int status = EndsWithin(pid, asked, 5.0 * orva::testing::kSanitizerSlowdown, &ended);
  disk->Resume();
  if (status == -1) WaitChild(pid, 20000);
  ASSERT_TRUE(said) << "no word that the storage does not answer";
  EXPECT_EQ(status, 0) << "the process started had not ended " << ended << " s after SIGTERM";
  EXPECT_TRUE(HasLine(ReadLines(log), "quit with a blocked read left behind")) << "the storage did not hold the close";
}
