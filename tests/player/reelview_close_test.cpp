// Reelview ended while ToAVI, Disk Backup or file play runs, by its close
// box (asked first), by SIGTERM, SIGINT, SIGHUP and SIGQUIT (asked nothing,
// as ORVA) or by the end of its display: it ends with exit 0 (131 after
// SIGQUIT) and leaves no cut output under a finished name; what was cut is
// kept under a name that says so, and it reads.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
#include <regex>
#include <sstream>

#include "player/panel/file_player.h"
#include "tests/media/support/xvfb_server.h"
#include "tests/platform/support/scratch_folder.h"
#include "tests/platform/support/wait_for.h"
#include "tests/player/support/cut_disk.h"
#include "tests/player/support/disk_tools.h"
#include "tests/player/support/first_file_hold.h"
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

// How the program ended, as its starter sees it.
struct Ended {
  bool exited = false;  // ended by exit (else killed by a signal, or the time limit)
  int code = -1;        // exit status, or the signal
};

Ended WaitEnded(pid_t pid, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs) * orva::testing::kWaitScale;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status)) return {true, WEXITSTATUS(status)};
  return {false, WTERMSIG(status)};
}

// The ways a program ends: its close box, the signals of a kill, a Ctrl-C,
// a closed terminal and a Ctrl-\, and the end of its X display.
enum class Ending { kCloseBox, kTerm, kInt, kHup, kQuit, kDisplayEnd };
enum class Job { kToAvi, kDiskBackup, kFilePlay };

const char* Name(Ending e) {
  switch (e) {
    case Ending::kCloseBox: return "CloseBox";
    case Ending::kTerm: return "Sigterm";
    case Ending::kInt: return "Sigint";
    case Ending::kHup: return "Sighup";
    case Ending::kQuit: return "Sigquit";
    case Ending::kDisplayEnd: return "DisplayEnd";
  }
  return "";
}
const char* Name(Job j) { return j == Job::kToAvi ? "ToAvi" : j == Job::kDiskBackup ? "DiskBackup" : "FilePlay"; }
int Signal(Ending e) {
  return e == Ending::kTerm ? SIGTERM : e == Ending::kInt ? SIGINT : e == Ending::kHup ? SIGHUP : SIGQUIT;
}
bool NeedsX(Ending e) { return e == Ending::kCloseBox || e == Ending::kDisplayEnd; }

using Cell = std::tuple<Job, Ending>;

class ReelviewEndings : public ::testing::TestWithParam<Cell> {};

// Each job ended each way: the program exits 0 (131 after SIGQUIT, which
// closes alike), never by a signal, asks only at the close box, and leaves
// nothing cut under a whole name: the AVIs of a conversion stopped are
// "...CH01.cut.avi" and read, a backup's file being written "....cut.rvw";
// a recording played is left as it was.
TEST_P(ReelviewEndings, TheJobStopsAsAtTheCloseBoxAndNothingCutKeepsAWholeName) {
  const auto [job, ending] = GetParam();
  XvfbServer x;
  if (NeedsX(ending)) {
    std::string why;
#ifndef ORVA_HAVE_X11
    GTEST_SKIP() << "built without Xlib";
#endif
    if (!FindInPath("Xvfb") || !FindInPath("xdotool") || !x.Start(&why))
      GTEST_SKIP() << "no Xvfb or xdotool " << why;
  }
  ScratchFolder dir;
  ReelviewRun run;
  run.cwd = dir.path();
  if (NeedsX(ending)) run.display = x.Display();
  const std::string log = dir.File("log");
  std::unique_ptr<RecordingWriter> writer;
  std::unique_ptr<StallingDisk> disk;
  std::optional<ScopedEnv> mounts, folders;
  std::string stem, out, played;
  std::optional<FirstFileHold> first;
  if (job == Job::kToAvi) {
    // A recording still being written: the conversion waits at its end.
    writer = std::make_unique<RecordingWriter>(dir.path(), 2, 300, 10);
    writer->Start();
    ASSERT_TRUE(orva::testing::WaitFor([&] { return writer->Written() > 40; }, std::chrono::seconds(20)));
    const std::string rvw = writer->Files().at(0);
    stem = rvw.substr(0, rvw.size() - 4);
    run.script = "100 answer " + rvw + "\n100 cmd " + std::to_string(kCmdToAvi) + "\n";
  } else if (job == Job::kDiskBackup) {
    // The DVR disk stalls once the backup made its first file: the backup
    // meets the ending in its middle.
    const std::string folder = dir.File("disk");
    ASSERT_TRUE(diskgen::GenerateDisk(orva::testing::DiskOptions(folder, orva::testing::TodayAtTen().c_str(), 1200, 4, 2)).ok);
    disk = std::make_unique<StallingDisk>(folder, dir.path());
    std::string why;
    if (!disk->Usable(&why)) GTEST_SKIP() << why;
    { std::ofstream(dir.File("no-mounts")); }
    mounts.emplace("REELVIEW_MOUNTINFO", dir.File("no-mounts"));
    folders.emplace("REELVIEW_DISK", disk->root());
    out = dir.File("out");
    fs::create_directories(out);
    first.emplace(out);
    ASSERT_TRUE(first->watching());
    run.wrapper = disk->Wrapper();
    run.script = DiskBackupScript(out);
  } else {
    writer = std::make_unique<RecordingWriter>(dir.path(), 2, 300, 10);
    writer->WriteAll(1765000000, 30);
    played = writer->Files().at(0);
    run.args = {played};
  }
  const uintmax_t playedSize = job == Job::kFilePlay ? fs::file_size(played) : 0;
  const pid_t pid = StartReelview(run, log);
  std::string window;
  if (NeedsX(ending)) {
    window = WaitForPlayerWindow(x.Display());
    EXPECT_FALSE(window.empty());
  }
  // The job runs.
  bool running = false;
  if (job == Job::kToAvi) {
    running = orva::testing::WaitFor(
        [&] { return fs::exists(stem + "CH01.avi") && fs::exists(stem + "CH02.avi"); }, std::chrono::seconds(30));
  } else if (job == Job::kDiskBackup) {
    const pid_t player = PlayerProcess(pid);
    running = player > 0 && first->Wait(60000 * orva::testing::kSanitizerSlowdown);
    if (running) ::kill(player, SIGSTOP);
    running = running && disk->Stall();
    first->Release();
    if (player > 0) ::kill(player, SIGCONT);
  } else {
    running = orva::testing::WaitFor([&] { return HasLine(ReadLines(log), "video "); }, std::chrono::seconds(30));
  }
  if (ending == Ending::kCloseBox) EXPECT_TRUE(!window.empty() && CloseWindow(x.Display(), std::stoul(window)));
  else if (ending == Ending::kDisplayEnd) x.Stop();
  else ::kill(pid, Signal(ending));
  // A backup's file is named cut before anything waits on the stalled disk.
  if (job == Job::kDiskBackup) {
    orva::testing::WaitFor([&] { return !Matching(out, R"(\.cut\.rvw$)").empty(); }, std::chrono::seconds(10));
    disk->Resume();
  }
  const Ended ended = WaitEnded(pid, 20000);
  if (writer) writer->Stop();
  ASSERT_TRUE(running) << "the job did not start";
  EXPECT_TRUE(ended.exited) << "ended by signal " << ended.code;
  EXPECT_EQ(ended.code, ending == Ending::kQuit ? 128 + SIGQUIT : 0);
  const auto lines = ReadLines(log);
  if (job != Job::kFilePlay) {
    EXPECT_EQ(HasLine(lines, "ask "), ending == Ending::kCloseBox) << "asked before closing";
  }
  if (job == Job::kToAvi) {
    EXPECT_TRUE(Matching(dir.path(), R"(CH[0-9][0-9]\.avi$)").empty()) << "an AVI left under a finished name";
    const auto cut = Matching(dir.path(), R"(CH0[12]\.cut\.avi$)");
    ASSERT_EQ(cut.size(), 2u);
    for (const auto& f : cut) EXPECT_GT(ProbedFrames(f), 0) << f;
  } else if (job == Job::kDiskBackup) {
    // Files finished before the one cut keep their whole names.
    const auto cut = Matching(out, R"(\.cut\.rvw$)");
    ASSERT_EQ(cut.size(), 1u);
    for (const auto& whole : Matching(out, R"(^[0-9]{8}-[0-9]{6}\.rvw$)"))
      EXPECT_LT(whole.substr(0, whole.size() - 4), cut[0].substr(0, cut[0].size() - 8))
          << "a cut recording under a finished name";
  } else {
    EXPECT_TRUE(Matching(dir.path(), R"(\.(avi|cut\..*)$)").empty());
    EXPECT_EQ(fs::file_size(played), playedSize);
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, ReelviewEndings,
    ::testing::Combine(::testing::Values(Job::kToAvi, Job::kDiskBackup, Job::kFilePlay),
                       ::testing::Values(Ending::kCloseBox, Ending::kTerm, Ending::kInt, Ending::kHup, Ending::kQuit,
                                         Ending::kDisplayEnd)),
    [](const ::testing::TestParamInfo<Cell>& info) {
      return std::string(Name(std::get<0>(info.param))) + "By" + Name(std::get<1>(info.param));
    });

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
  FirstFileHold first(out);
  ASSERT_TRUE(first.watching());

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
  const bool created = first.Wait(60000 * orva::testing::kSanitizerSlowdown);
  if (created) ::kill(player, SIGSTOP);
  const bool stalled = created && disk.Stall();
  first.Release();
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

namespace {

bool AnyLine(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

}  // namespace

// ToAVI of a recording on a stick whose FUSE driver takes no rename flags
// (the NTFS, FAT32 and exFAT drivers) or no rename at all, stopped by
// SIGTERM or by the close box: the AVIs take their cut names all the same
// (renamed; copied under the cut name and removed where no rename is taken,
// which the player says, in a box after the close box); none keeps its whole
// name, and the cut files read.
TEST(ReelviewClose, CutNamesOnAStickThatRefusesTheRename) {
  for (const auto& [mode, closeBox] : {std::pair<std::string, bool>{"noflags", false}, {"norename", false},
                                       {"norename", true}}) {
    SCOPED_TRACE(mode + (closeBox ? " closed by the close box" : " closed by SIGTERM"));
    XvfbServer x;
    if (closeBox) {
      std::string why;
#ifndef ORVA_HAVE_X11
      continue;
#endif
      if (!FindInPath("Xvfb") || !FindInPath("xdotool") || !x.Start(&why)) continue;
    }
    ScratchFolder dir;
    const std::string source = dir.File("stick");
    fs::create_directories(source);
    StallingDisk stick(source, dir.path(), "--writable=" + mode);
    std::string why;
    if (!stick.Usable(&why)) GTEST_SKIP() << why;
    RecordingWriter writer(source, 2, 300, 10);
    writer.Start();
    ASSERT_TRUE(orva::testing::WaitFor([&] { return writer.Written() > 40; }, std::chrono::seconds(20)));
    const std::string rvw = writer.Files().at(0);
    const std::string stem = rvw.substr(0, rvw.size() - 4);
    ReelviewRun run;
    run.cwd = dir.path();
    run.wrapper = stick.Wrapper();
    run.script = "100 answer " + stick.root() + "/" + fs::path(rvw).filename().string() + "\n100 cmd " +
                 std::to_string(kCmdToAvi) + "\n";
    if (closeBox) run.display = x.Display();
    const std::string log = dir.File("log");
    const pid_t pid = StartReelview(run, log);
    const std::string window = closeBox ? WaitForPlayerWindow(x.Display()) : std::string();
    const bool writing = orva::testing::WaitFor(
        [&] { return fs::exists(stem + "CH01.avi") && fs::exists(stem + "CH02.avi"); }, std::chrono::seconds(30));
    if (closeBox) EXPECT_TRUE(!window.empty() && CloseWindow(x.Display(), std::stoul(window)));
    else ::kill(pid, SIGTERM);
    const Ended ended = WaitEnded(pid, 20000);
    writer.Stop();
    ASSERT_TRUE(writing) << "the conversion did not start";
    EXPECT_TRUE(ended.exited);
    EXPECT_EQ(ended.code, 0);
    const auto lines = ReadLines(log);
    std::string said;
    for (const auto& l : lines)
      if (l.rfind("cut ", 0) == 0 || l.rfind("status ", 0) == 0) said += l + "\n";
    EXPECT_TRUE(Matching(source, R"(CH[0-9][0-9]\.avi$)").empty()) << "an AVI left under a finished name\n" << said;
    const auto cut = Matching(source, R"(CH0[12]\.cut\.avi$)");
    ASSERT_EQ(cut.size(), 2u);
    for (const auto& f : cut) EXPECT_GT(ProbedFrames(f), 0) << f;
    EXPECT_EQ(AnyLine(lines, "was copied to"), mode == "norename");
    // After the close box the box says it (a script answers it).
    EXPECT_EQ(AnyLine(lines, "msg Error!|"), closeBox);
  }
}

// ToAVI onto a stick, and Disk Backup onto one, whose FUSE driver stops
// answering: the status line names that folder, never the DVR disk, and
// SIGTERM still ends the program with 0 while its writes hang.
TEST(ReelviewStall, AStickThatHangsIsNamedAsItself) {
  for (const Job job : {Job::kToAvi, Job::kDiskBackup}) {
    SCOPED_TRACE(Name(job));
    ScratchFolder dir;
    const std::string source = dir.File("stick");
    fs::create_directories(source);
    StallingDisk stick(source, dir.path(), "--writable");
    std::string why;
    if (!stick.Usable(&why)) GTEST_SKIP() << why;
    ReelviewRun run;
    run.cwd = dir.path();
    run.wrapper = stick.Wrapper();
    std::unique_ptr<RecordingWriter> writer;
    std::optional<ScopedEnv> mounts, folders;
    std::string stem;
    int watch = -1;
    if (job == Job::kToAvi) {
      writer = std::make_unique<RecordingWriter>(source, 2, 300, 10);
      writer->Start();
      ASSERT_TRUE(orva::testing::WaitFor([&] { return writer->Written() > 40; }, std::chrono::seconds(20)));
      const std::string rvw = writer->Files().at(0);
      stem = rvw.substr(0, rvw.size() - 4);
      run.script = "100 answer " + stick.root() + "/" + fs::path(rvw).filename().string() + "\n100 cmd " +
                   std::to_string(kCmdToAvi) + "\n";
    } else {
      const std::string disk = dir.File("disk");
      ASSERT_TRUE(
          diskgen::GenerateDisk(orva::testing::DiskOptions(disk, orva::testing::TodayAtTen().c_str(), 1200, 4, 2)).ok);
      { std::ofstream(dir.File("no-mounts")); }
      mounts.emplace("REELVIEW_MOUNTINFO", dir.File("no-mounts"));
      folders.emplace("REELVIEW_DISK", disk);
      watch = inotify_init1(IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(inotify_add_watch(watch, source.c_str(), IN_CREATE), 0);
      run.script = DiskBackupScript(stick.root());
    }
    const std::string log = dir.File("log");
    const pid_t pid = StartReelview(run, log);
    bool writing = false;
    if (job == Job::kToAvi) {
      writing = orva::testing::WaitFor([&] { return fs::exists(stem + "CH01.avi"); }, std::chrono::seconds(30)) &&
                stick.Stall();
    } else {
      // Held at its first file while the stick stops answering.
      const pid_t player = PlayerProcess(pid);
      pollfd p{watch, POLLIN, 0};
      writing = player > 0 && ::poll(&p, 1, 60000 * orva::testing::kSanitizerSlowdown) == 1;
      ::close(watch);
      if (writing) ::kill(player, SIGSTOP);
      writing = writing && stick.Stall();
      if (player > 0) ::kill(player, SIGCONT);
    }
    const std::string said = job == Job::kToAvi
                                 ? "status The folder " + stick.root() + " of the AVI files does not answer!"
                                 : "status The backup folder " + stick.root() + " does not answer!";
    const bool told =
        writing && orva::testing::WaitFor([&] { return HasLine(ReadLines(log), said); }, std::chrono::seconds(20));
    ::kill(pid, SIGTERM);
    const Ended ended = WaitEnded(pid, 20000);
    stick.Resume();
    if (writer) writer->Stop();
    ASSERT_TRUE(writing) << "the job did not start";
    std::string shown;
    for (const auto& l : ReadLines(log))
      if (l.rfind("status ", 0) == 0) shown += l + "\n";
    EXPECT_TRUE(told) << said << "\n" << shown;
    EXPECT_FALSE(AnyLine(ReadLines(log), "The DVR disk")) << "the stick told as the DVR disk";
    EXPECT_TRUE(ended.exited);
    EXPECT_EQ(ended.code, 0);
  }
}

namespace {

// Lines of the kernel's log naming a program that died of a signal; empty
// when the log cannot be read here.
std::vector<std::string> KernelCrashLines() {
  const auto r = orva::testing::RunSystem({"dmesg"});
  std::vector<std::string> out;
  if (r.status != 0) return out;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);)
    if ((l.find("reelview") != std::string::npos || l.find("orva") != std::string::npos) &&
        (l.find("segfault") != std::string::npos || l.find("trap") != std::string::npos ||
         l.find("general protection") != std::string::npos))
      out.push_back(l);
  return out;
}

}  // namespace

class ReelviewEndingsKey : public ::testing::TestWithParam<Ending> {};

// The key case of the table: ToAVI
// of a finished 10-minute recording of 16 channels ended by SIGHUP and by the
// end of the X display while all 16 AVIs are written: no crash (the exit and
// the kernel's log), exit 0, 16 AVIs under cut names that read, none under a
// whole name.
TEST_P(ReelviewEndingsKey, TenMinutesOfSixteenChannelsToAvi) {
  const Ending ending = GetParam();
  XvfbServer x;
  std::string why;
  if (!FindInPath("Xvfb") || !x.Start(&why)) GTEST_SKIP() << "no Xvfb " << why;
  ScratchFolder dir;
  {
    RecordingWriter writer(dir.path(), 16, 3600, 10);
    writer.WriteAll(1765000000, 600);
  }
  const auto rvws = Matching(dir.path(), R"(\.rvw$)");
  ASSERT_EQ(rvws.size(), 1u);
  const std::string stem = rvws[0].substr(0, rvws[0].size() - 4);
  const auto crashesBefore = KernelCrashLines();
  ReelviewRun run;
  run.cwd = dir.path();
  run.display = x.Display();
  run.script = "100 answer " + rvws[0] + "\n100 cmd " + std::to_string(kCmdToAvi) + "\n";
  const std::string log = dir.File("log");
  const pid_t pid = StartReelview(run, log);
  // All 16 files are being written, some way into the recording.
  const bool writing = orva::testing::WaitFor(
      [&] {
        for (int c = 1; c <= 16; ++c) {
          char name[16];
          std::snprintf(name, sizeof name, "CH%02d.avi", c);
          std::error_code ec;
          if (fs::file_size(stem + name, ec) < 64 * 1024 || ec) return false;
        }
        return true;
      },
      std::chrono::seconds(60));
  if (ending == Ending::kHup) ::kill(pid, SIGHUP);
  else x.Stop();
  const Ended ended = WaitEnded(pid, 30000);
  ASSERT_TRUE(writing) << "the conversion did not write all 16 files";
  EXPECT_TRUE(ended.exited) << "ended by signal " << ended.code;
  EXPECT_EQ(ended.code, 0);
  EXPECT_EQ(KernelCrashLines().size(), crashesBefore.size()) << "a crash in the kernel's log";
  EXPECT_TRUE(Matching(dir.path(), R"(CH[0-9][0-9]\.avi$)").empty()) << "an AVI left under a finished name";
  const auto cut = Matching(dir.path(), R"(CH[0-9][0-9]\.cut\.avi$)");
  EXPECT_EQ(cut.size(), 16u);
  for (const auto& f : cut) EXPECT_GT(ProbedFrames(f), 0) << f;
}

INSTANTIATE_TEST_SUITE_P(Key, ReelviewEndingsKey, ::testing::Values(Ending::kHup, Ending::kDisplayEnd),
                         [](const ::testing::TestParamInfo<Ending>& i) { return std::string(Name(i.param)); });
