#include <gtest/gtest.h>
#include <signal.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>

#include "core/protocol/packet.h"
#include "core/stream/hi35xx_file_streamer.h"
#include "core/stream/recording_format.h"
#include "core/util/byte_reader.h"
#include "player/disk/disk_exporter.h"
#include "player/disk/disk_streamer.h"
#include "player/panel/file_player.h"
#include "player/panel/panel_texts.h"
#include "tests/platform/support/scratch_folder.h"
#include "tests/platform/support/wait_for.h"
#include "tests/player/support/disk_tools.h"
#include "tests/player/support/reelview_run.h"

using namespace orva;
using namespace orva::player;
using namespace orva::testing;
namespace fs = std::filesystem;

namespace {

const uint32_t T10 = DiskTime("2024-01-15T10:00:00");

std::vector<std::string> Recordings(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".rvw") out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Every packet the file streamer reads back from the recordings, in order.
std::vector<std::vector<uint8_t>> PlayBack(const std::string& dir) {
  std::vector<std::vector<uint8_t>> all;
  for (const auto& name : Recordings(dir)) {
    PacketSink sink;
    CTavHi35xxFileStreamer s;
    EXPECT_TRUE(s.Open(dir + "/" + name));
    s.SetSink(&sink);
    while (s.ReadSegment(false, false, false, false)) {
    }
    s.SetSink(nullptr);
    auto p = sink.Take();
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

// Frames and audio blocks in the order the disk holds them, for the channels of mask.
void ExpectSameMedia(const diskgen::Options& o, uint32_t start, uint32_t seconds, uint16_t mask,
                     const std::vector<std::vector<uint8_t>>& played) {
  std::vector<std::pair<int, const std::vector<uint8_t>*>> frames;
  std::vector<std::vector<uint8_t>> blocks;
  for (uint32_t t = start; t < start + seconds; ++t) {
    for (int n = 0; n < o.fps; ++n)
      for (int ch = 0; ch < o.channels; ++ch)
        if (mask >> ch & 1) frames.push_back({ch, &diskgen::FrameData(o, ch, t, n)});
    for (const auto& e : diskgen::AudioEntries(static_cast<uint16_t>(mask & 0xF), t)) blocks.push_back(e.blocks);
  }
  const auto video = OfKind(played, PKT_QVR);
  ASSERT_EQ(video.size(), frames.size());
  for (size_t i = 0; i < video.size(); ++i) {
    VideoHeader h;
    ASSERT_TRUE(ParseVideo(video[i].data(), video[i].size(), &h));
    ASSERT_EQ(h.channel, frames[i].first) << i;
    ASSERT_EQ(std::vector<uint8_t>(h.frame, h.frame + h.frameLen), *frames[i].second) << i;
  }
  const auto audio = OfKind(played, PKT_QAR);
  ASSERT_EQ(audio.size(), blocks.size());
  for (size_t i = 0; i < audio.size(); ++i) {
    AudioHeader h;
    ASSERT_TRUE(ParseAudio(audio[i].data(), audio[i].size(), &h));
    EXPECT_EQ(h.channelMask, mask & 0xF);
    ASSERT_EQ(std::vector<uint8_t>(h.blocks, h.blocks + h.blocksLen), blocks[i]) << i;
  }
}

}  // namespace

// 25 minutes of a 4-channel disk with audio, backed up by dvrdisk and played
// by the file streamer: three files, each opening with its headers, and every
// frame and audio block as on the disk, whatever the computer's time zone.
TEST(DiskBackup, TwentyFiveMinutesGiveThreeFilesWithEveryFrame) {
  ScratchFolder disk;
  const auto o = DiskOptions(disk.path(), "2024-01-15T10:00:00", 1500, 4, 1);
  ASSERT_TRUE(diskgen::GenerateDisk(o).ok);
  for (const char* tz : {"UTC", "Asia/Taipei"}) {
    SCOPED_TRACE(tz);
    ScratchFolder out;
    const auto r = RunTool("dvrdisk",
                           {"--root", disk.path(), "--backup", "2024-01-15T10:00:00",
                            "2024-01-15T10:24:59", "--channels", "0xF", "--out", out.path()},
                           {std::string("TZ=") + tz});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Data exported!"), std::string::npos);
    ASSERT_EQ(Recordings(out.path()),
              (std::vector<std::string>{"20240115-100000.rvw", "20240115-101000.rvw",
                                        "20240115-102000.rvw"}));
    for (const auto& name : Recordings(out.path())) {
      const auto bytes = ReadFileBytes(out.File(name));
      ASSERT_GT(bytes.size(), 28u);
      EXPECT_EQ(GetPacketKind(bytes.data()), PKT_QFH) << name;
      EXPECT_EQ(GetPacketKind(bytes.data() + 16), PKT_QCI) << name;
      EXPECT_EQ(bytes[16 + 8], 4) << name;  // the channel table came along
    }
    ExpectSameMedia(o, T10, 1500, 0xF, PlayBack(out.path()));
  }
}

// Sound damaged on the disk is judged as pictures are: bytes inserted into
// or zeroed in the sound stream are passed over, counted and their seconds
// named (exit 4), never exported as sound; two neighbouring sound index
// records in swapped order are put back in order and every block comes along.
TEST(DiskBackup, DamagedSoundIsToldAndASwappedPairKept) {
  enum class Damage { kInserted, kZeroed, kSwapped };
  const struct {
    const char* name;
    Damage damage;
  } cases[] = {{"300 bytes inserted", Damage::kInserted},
               {"4 kB zeroed", Damage::kZeroed},
               {"swapped index records", Damage::kSwapped}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder disk, out;
    const auto o = DiskOptions(disk.path(), "2024-01-15T10:00:00", 120, 4, 2);
    ASSERT_TRUE(diskgen::GenerateDisk(o).ok);
    const std::string base = disk.path() + "/SN20240115/SND1000.";
    const std::string path = base + (c.damage == Damage::kSwapped ? "AID" : "ADO");
    auto b = ReadFileBytes(path);
    ASSERT_GT(b.size(), 20000u);
    const size_t mid = b.size() / 2;
    if (c.damage == Damage::kInserted) {
      b.insert(b.begin() + static_cast<std::ptrdiff_t>(mid), 300, 0x5A);
    } else if (c.damage == Damage::kZeroed) {
      std::fill(b.begin() + static_cast<std::ptrdiff_t>(mid), b.begin() + static_cast<std::ptrdiff_t>(mid) + 4096, 0);
    } else {
      // Records 60 and 61 (10:01:00 and 10:01:01) trade places.
      const size_t size = 20 + 12 * diskgen::kAudioEntries, at = 14 + 60 * size;
      std::swap_ranges(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + size),
                       b.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    const auto r = RunTool("dvrdisk", {"--root", disk.path(), "--backup", "2024-01-15T10:00:00",
                                       "2024-01-15T10:01:59", "--channels", "0xF", "--out", out.path()});
    // What the files hold, read back: every sound block has its header.
    const auto audio = OfKind(PlayBack(out.path()), PKT_QAR);
    size_t good = 0;
    for (const auto& p : audio) {
      AudioHeader h;
      ASSERT_TRUE(ParseAudio(p.data(), p.size(), &h));
      for (uint32_t at = 0; at + 248 <= h.blocksLen; at += 248) {
        const uint8_t* k = h.blocks + at;
        ASSERT_TRUE(k[0] == 0 && k[1] == 1 && k[2] == 0x7A && k[3] == 0 && k[6] <= 88) << "garbage exported as sound";
      }
      ++good;
    }
    size_t all = 0;
    for (uint32_t t = T10; t < T10 + 120; ++t) all += diskgen::AudioEntries(0xF, t).size();
    if (c.damage == Damage::kSwapped) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_NE(r.out.find("Data exported!"), std::string::npos) << r.out;
      EXPECT_EQ(good, all);
      continue;
    }
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_NE(r.out.find("Data exported with gaps!"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("damaged sound passed over from 2024-01-15T10:0"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("damaged pictures"), std::string::npos) << r.err;
    EXPECT_LT(good, all);
    EXPECT_GT(good, all / 3);
  }
}

TEST(DiskBackup, ChosenChannelsOnlyAndNoFileIsReplaced) {
  ScratchFolder disk, out;
  const auto o = DiskOptions(disk.path(), "2024-01-15T10:00:00", 20, 4, 2);
  ASSERT_TRUE(diskgen::GenerateDisk(o).ok);
  // A recording of the same name is already there: it stays as it is.
  { std::ofstream(out.File("20240115-100000.rvw")) << "mine"; }
  const auto r = RunTool("dvrdisk", {"--root", disk.path(), "--backup", "2024-01-15T10:00:00",
                                     "2024-01-15T10:00:09", "--channels", "0x000A", "--out",
                                     out.path() + "/"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(out.File("20240115-100000.rvw")), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
  fs::remove(out.File("20240115-100000.rvw"));
  EXPECT_EQ(Recordings(out.path()), std::vector<std::string>{"20240115-100001.rvw"});
  // The second of the span's end is written, the next one is not.
  ExpectSameMedia(o, T10, 10, 0x000A, PlayBack(out.path()));
}

TEST(DiskBackup, ProgressReportsChangesOnlyAndStartNeedsASpan) {
  ScratchFolder disk, out;
  ASSERT_TRUE(diskgen::GenerateDisk(DiskOptions(disk.path(), "2024-01-15T10:00:00", 30, 1, 1)).ok);
  CTavDiskExporter e;
  ASSERT_TRUE(e.SetFolder(out.path()));
  EXPECT_FALSE(e.Start(T10 + 5, T10 + 5));
  EXPECT_TRUE(e.failed());
  std::vector<int> percents;
  e.SetProgressCallback([](void* c, int p) { static_cast<std::vector<int>*>(c)->push_back(p); },
                        &percents);
  CTavDiskStreamer s(std::vector<std::string>{disk.path()});
  s.SetSink(&e);
  s.Start();
  e.SetSource(&s);
  ASSERT_TRUE(e.Start(T10, T10 + 7));
  ASSERT_TRUE(WaitFor([&] { return e.finished(); }, std::chrono::seconds(10)));
  s.Stop();
  EXPECT_FALSE(e.failed());
  // Reports start once the last video second is past the start, and each
  // percentage comes once, the end's 100 too.
  EXPECT_EQ(percents, (std::vector<int>{28, 42, 57, 71, 85, 100}));
  EXPECT_EQ(e.files().size(), 1u);
  // A folder name that would have to be cut is refused.
  EXPECT_FALSE(e.SetFolder(std::string(300, 'a')));
}

// The player's Disk Backup of today's disk into folder, driven by its script
// and started by wrapper: the status line it ends with ("" when none came).
std::string PlayerBackupStatus(const std::string& scratch, const std::string& disk, const std::string& folder,
                               const std::vector<std::string>& wrapper = {}) {
  { std::ofstream(scratch + "/mountinfo"); }
  ScopedEnv mounts("REELVIEW_MOUNTINFO", scratch + "/mountinfo");
  ScopedEnv disks("REELVIEW_DISK", disk);
  player::test::ReelviewRun run;
  run.cwd = scratch;
  run.wrapper = wrapper;
  run.script = "100 cmd " + std::to_string(kCmdDvrDisk) + "\n100 answer " + folder + "\n100 cmd " +
               std::to_string(kCmdDiskBackup) + "\n100 cmd " + std::to_string(kCmdCalculate) + "\n100 cmd " +
               std::to_string(kCmdBackup) + "\n";
  const std::string log = scratch + "/log";
  const pid_t pid = player::test::StartReelview(run, log);
  std::string status;
  WaitFor(
      [&] {
        for (const auto& l : player::test::ReadLines(log))
          if (l == "status " + PanelText(false, 18).toStdString() || l.rfind("status Data export failed", 0) == 0 ||
              l == "status No recording in the range!" || l.find("damaged parts") != std::string::npos)
            status = l;
        return !status.empty();
      },
      std::chrono::seconds(60));
  kill(pid, SIGTERM);
  player::test::WaitChild(pid, 10000);
  return status;
}

// A folder that cannot be written and a file system that fills up: the
// backup fails with exit status 3 and never reports success; it says why and
// the span the files kept (as they are read back). The player's Disk Backup
// into a full folder says the same on its status line.
TEST(DiskBackup, UnwritableOrFullFolderFails) {
  ScopedEnv tz("TZ", "UTC");
  ScratchFolder disk, out, copy;
  ASSERT_TRUE(diskgen::GenerateDisk(DiskOptions(disk.path(), "2024-01-15T10:00:00", 120, 4, 5)).ok);
  const auto probe = RunSystem({"unshare", "-m", "sh", "-c", "mount -t tmpfs tmpfs \"$1\"", "sh", out.path()});
  if (probe.status != 0) GTEST_SKIP() << "no private mounts here: " << probe.err;
  for (const char* options : {"ro", "size=64k"}) {
    SCOPED_TRACE(options);
    const auto r = RunSystem({"unshare", "-m", "sh", "-c",
                              "mount -t tmpfs -o \"$1\" tmpfs \"$2\" || exit 99; \"$3\" --root \"$4\" "
                              "--backup 2024-01-15T10:00:00 2024-01-15T10:01:59 --channels 0xF --out \"$2\"; s=$?; "
                              "cp \"$2\"/* \"$5\" 2>/dev/null; exit $s",
                              "sh", options, out.path(), BinPath("dvrdisk"), disk.path(), copy.path()});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(r.out.find("Data exported!"), std::string::npos);
    if (std::string(options) == "ro") continue;
    uint32_t first = 0, last = 0;
    int files = 0;
    for (const auto& e : fs::directory_iterator(copy.path())) {
      RecordingSpan span;
      ASSERT_TRUE(ReadRecordingSpan(e.path().string(), &span)) << e.path();
      first = first ? std::min(first, span.first) : span.first;
      last = std::max(last, span.last);
      ++files;
    }
    ASSERT_GT(files, 0);
    EXPECT_NE(r.err.find("backup failed: No space left on device; kept " + FormatDvrTime(first, '-', 'T') + " to " +
                         FormatDvrTime(last, '-', 'T') + " in " + std::to_string(files) + " files"),
              std::string::npos)
        << r.err;
  }

  // The player's Disk Backup of the day into a full folder.
  ScratchFolder scratch;
  const std::string today = TodayAtTen(), pdisk = scratch.File("disk"), full = scratch.File("full");
  ASSERT_TRUE(diskgen::GenerateDisk(DiskOptions(pdisk, today.c_str(), 120, 4, 5)).ok);
  fs::create_directories(full);
  const std::string status = PlayerBackupStatus(
      scratch.path(), pdisk, full,
      {"unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs '" + full + "' && exec \"$@\"", "sh"});
  ASSERT_FALSE(status.empty()) << "the player's backup did not end";
  EXPECT_EQ(status.rfind("status Data export failed: No space left on device! Kept " + FormatDvrTime(DiskTime(today.c_str())) + " - ", 0), 0u)
      << status;
  EXPECT_NE(status.find(" file(s)."), std::string::npos) << status;
}

// A DVR whose clock was set back: its second recording starts at 10:03,
// inside the first (10:00-10:04:59), so 10:03-10:04:59 is on the disk twice.
// dvrdisk's backup and the player's Backup keep both recordings, as disk play
// shows them, each in files of its own; every frame is counted by a reader of
// the files' records.
TEST(DiskBackup, ClockSetBackKeepsBothRecordingsOfTheRepeatedSpan) {
  const time_t now = time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);  // the player's Backup takes the computer's day
  char date[40], day[40];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  std::snprintf(day, sizeof day, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  const int fps = 2, channels = 2;
  ScratchFolder scratch;
  const std::string disk = scratch.File("disk");
  auto o = DiskOptions(disk, (std::string(date) + "T10:00:00").c_str(), 300, channels, fps);
  const uint32_t t0 = DiskTime((std::string(date) + "T10:00:00").c_str());
  o.segments.push_back({t0 + 180, 300});
  ASSERT_TRUE(diskgen::GenerateDisk(o).ok);

  std::map<std::pair<int, uint32_t>, int> want;  // (channel, second) -> frames
  for (uint32_t t = t0; t < t0 + 480; ++t)
    for (int ch = 0; ch < channels; ++ch) want[{ch, t}] = (t >= t0 + 180 && t < t0 + 300) ? 2 * fps : fps;
  auto expectBoth = [&](const std::string& dir) {
    // The first file is named after the span's start, the second after its first second.
    const auto names = Recordings(dir);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], std::string(day) + "-100300.rvw");
    std::vector<std::string> paths;
    for (const auto& n : names) paths.push_back(dir + "/" + n);
    std::map<std::pair<int, uint32_t>, int> got;
    std::map<int, uint32_t> last;  // file -> its latest second so far
    for (const auto& p : player::test::VideoPackets(paths)) {
      ++got[{p.channel, p.seconds}];
      EXPECT_GE(p.seconds, last[p.file]) << "time goes back inside file " << names[p.file];
      last[p.file] = std::max(last[p.file], p.seconds);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(last[0], t0 + 299);
  };

  const std::string out = scratch.File("out");
  const auto r = RunTool("dvrdisk", {"--root", disk, "--backup", std::string(date) + "T00:00:00",
                                     std::string(date) + "T23:59:59", "--channels", "0x3", "--out", out});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Data exported!"), std::string::npos) << r.out;
  expectBoth(out);

  // The player's Backup of the day, driven by its script.
  const std::string shown = scratch.File("shown");
  fs::create_directories(shown);
  const std::string status = PlayerBackupStatus(scratch.path(), disk, shown);
  ASSERT_FALSE(status.empty()) << "the player's backup did not end";
  EXPECT_EQ(status, "status " + PanelText(false, 18).toStdString());
  expectBoth(shown);

  // A second split over two index files is no clock going back: its frames
  // join the same file.
  const std::string split = scratch.File("split"), splitOut = scratch.File("split-out");
  auto so = DiskOptions(split, (std::string(date) + "T10:00:00").c_str(), 300, channels, fps);
  so.segments.push_back({t0 + 299, 60});
  ASSERT_TRUE(diskgen::GenerateDisk(so).ok);
  const auto rs = RunTool("dvrdisk", {"--root", split, "--backup", std::string(date) + "T10:00:00",
                                      std::string(date) + "T10:05:58", "--channels", "0x3", "--out", splitOut});
  EXPECT_EQ(rs.status, 0) << rs.out << rs.err;
  ASSERT_EQ(Recordings(splitOut), std::vector<std::string>{std::string(day) + "-100000.rvw"});
  std::map<uint32_t, int> perSecond;
  for (const auto& p : player::test::VideoPackets({splitOut + "/" + Recordings(splitOut)[0]}))
    if (p.channel == 0) ++perSecond[p.seconds];
  EXPECT_EQ(perSecond.size(), 359u);
  EXPECT_EQ(perSecond[t0 + 298], fps);
  EXPECT_EQ(perSecond[t0 + 299], 2 * fps);
  EXPECT_EQ(perSecond[t0 + 300], fps);
}

TEST(DvrdiskTool, PlayPrintsEveryPacketOfEachCommand) {
  ScratchFolder disk;
  auto o = DiskOptions(disk.path(), "2024-01-15T10:00:00", 10, 1, 1);
  o.segments.push_back({T10 + 60, 5});
  ASSERT_TRUE(diskgen::GenerateDisk(o).ok);
  const auto r = RunTool("dvrdisk", {"--root", disk.path(), "--play", "2024-01-15T10:00:05",
                                     "--commands", "6"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) lines.push_back(l.substr(0, l.find(" ms=")));
  const std::string control = "QJF 514a46ff100000007979000000000000 code=7979 mode=0";
  const std::vector<std::string> want = {
      "QFH 514648ff100000000000000000000101",
      "QCI 514349ff2c00000001100000" "4300480030003100" + std::string(48, '0'),
      "QVR ch=0 t=2024-01-15T10:00:05", "QAR mask=0001 t=2024-01-15T10:00:05"};
  ASSERT_GE(lines.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), want);
  std::vector<std::string> seconds;
  for (const auto& l : lines) {
    if (l.rfind("QVR", 0) == 0) seconds.push_back(l.substr(l.find("t=") + 2));
    if (l.rfind("QJF", 0) == 0) { EXPECT_EQ(l, control); }
  }
  EXPECT_EQ(seconds, (std::vector<std::string>{"2024-01-15T10:00:05", "2024-01-15T10:00:06",
                                               "2024-01-15T10:00:07", "2024-01-15T10:00:08",
                                               "2024-01-15T10:00:09", "2024-01-15T10:01:00"}));
}

// Bad arguments exit 2 and write nothing: backward play without a speed
// (play itself only goes forward) and a backup whose start is not before its end.
TEST(DvrdiskTool, BadArgumentsExitTwoAndWriteNothing) {
  ScratchFolder disk, out;
  ASSERT_TRUE(diskgen::GenerateDisk(DiskOptions(disk.path(), "2024-01-15T10:00:00", 20, 1, 1)).ok);
  const std::vector<std::vector<std::string>> bad = {
      {"--play", "2024-01-15T10:00:10", "--commands", "2", "--backward"},
      {"--play", "2024-01-15T10:00:10", "--commands", "2", "--backward", "--speed", "1"},
      {"--backup", "2024-01-15T10:00:09", "2024-01-15T10:00:00", "--channels", "1", "--out", out.path()},
      {"--backup", "2024-01-15T10:00:05", "2024-01-15T10:00:05", "--channels", "1", "--out", out.path()}};
  for (auto args : bad) {
    SCOPED_TRACE(args[0] + " " + args.back());
    args.insert(args.begin(), {"--root", disk.path()});
    const auto r = RunTool("dvrdisk", args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.out.find("QVR"), std::string::npos) << r.out;
    EXPECT_FALSE(r.err.empty());
  }
  EXPECT_TRUE(fs::is_empty(out.path()));
  // With a speed it plays backward.
  const auto r = RunTool("dvrdisk", {"--root", disk.path(), "--play", "2024-01-15T10:00:10", "--commands", "2",
                                     "--backward", "--speed", "4"});
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t first = r.out.find("QVR ch=0 t=2024-01-15T10:00:10"), second = r.out.find("QVR ch=0 t=2024-01-15T10:00:08");
  EXPECT_NE(first, std::string::npos) << r.out;
  EXPECT_NE(second, std::string::npos) << r.out;
  EXPECT_LT(first, second);
}
