// Damaged DVR disks made by dvrdiskgen and then broken on purpose: playing
// moves on or ends, a backup ends in bounded time and size, and the exit
// status and the player's status line say what happened.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "core/protocol/packet.h"
#include "core/util/byte_reader.h"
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

enum class Damage {
  kZeroedIndex, kRandomIndex, kCutIndex, kShortIndex, kStream, kZeroedStream, kSwappedStream, kEmptyIndex, kDayFile,
  kSoundIndexLacksOne, kSoundIndexLacksTwo
};

struct Case {
  const char* name;
  Damage damage;
  bool unreadable;  // the backup passes something over
};

const Case kCases[] = {
    {"zeroed index stretch", Damage::kZeroedIndex, true},
    {"random index stretch", Damage::kRandomIndex, true},
    {"stretch cut out of an index", Damage::kCutIndex, true},
    // No trailer, as a file still being written, but its stream goes on.
    {"index cut short in the middle of a record", Damage::kShortIndex, true},
    {"cut stream file", Damage::kStream, true},
    // Frames whose bytes hold no start code where the index puts them.
    {"zeroed stream block", Damage::kZeroedStream, true},
    {"swapped stream blocks", Damage::kSwappedStream, true},
    {"empty index", Damage::kEmptyIndex, true},
    {"garbage day file", Damage::kDayFile, false},
    // A power cut while the DVR wrote: the sound index lacks its trailer and
    // the last one or two records its pictures' index has.
    {"sound index cut short by one record", Damage::kSoundIndexLacksOne, true},
    {"sound index cut short by two records", Damage::kSoundIndexLacksTwo, true},
};

std::vector<uint8_t> Bytes(const std::string& path) { return ReadFileBytes(path); }

void Write(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()),
                                                                 static_cast<std::streamsize>(b.size()));
}

std::vector<uint8_t> Random(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(g());
  return b;
}

// A 120 s and a 60 s segment of 4 channels on day `date`, in index files of
// 5 minutes (IMG1000 and IMG1005), the first one damaged as the case says.
void MakeDamagedDisk(const std::string& root, const std::string& date, Damage d) {
  auto o = DiskOptions(root, (date + "T10:00:00").c_str(), 120, 4, 2);
  o.segments.push_back({DiskTime((date + "T10:05:00").c_str()), 60});
  o.fileMinutes = 5;
  ASSERT_TRUE(diskgen::GenerateDisk(o).ok);
  const std::string day = date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2);
  const std::string idx = root + "/DA" + day + "/IMG1000.IDX";
  auto b = Bytes(idx);
  ASSERT_GT(b.size(), 100000u);
  const size_t mid = b.size() / 2;
  switch (d) {
    case Damage::kZeroedIndex:
      std::fill(b.begin() + mid, b.begin() + mid + 512, 0);
      Write(idx, b);
      break;
    case Damage::kRandomIndex: {
      const auto r = Random(512, 7);
      std::copy(r.begin(), r.end(), b.begin() + mid);
      Write(idx, b);
      break;
    }
    case Damage::kCutIndex:
      b.erase(b.begin() + mid, b.begin() + mid + 700);
      Write(idx, b);
      break;
    case Damage::kShortIndex:
      b.resize(mid);
      Write(idx, b);
      break;
    case Damage::kStream: {
      const std::string s = root + "/DA" + day + "/IMG1000.264";
      fs::resize_file(s, fs::file_size(s) * 3 / 5);
      break;
    }
    case Damage::kZeroedStream:
    case Damage::kSwappedStream: {
      const std::string s = root + "/DA" + day + "/IMG1000.264";
      auto v = Bytes(s);
      ASSERT_GT(v.size(), 200000u);
      const size_t a = v.size() / 3 + 17, z = 2 * v.size() / 3 + 5, n = d == Damage::kZeroedStream ? 65536 : 3000;
      if (d == Damage::kZeroedStream) std::fill(v.begin() + a, v.begin() + a + n, 0);
      else std::swap_ranges(v.begin() + a, v.begin() + a + n, v.begin() + z);
      Write(s, v);
      break;
    }
    case Damage::kEmptyIndex:
      fs::resize_file(idx, 0);
      break;
    case Damage::kDayFile:
      Write(root + "/DLFILES/DL" + day, Random(5000, 11));
      break;
    case Damage::kSoundIndexLacksOne:
    case Damage::kSoundIndexLacksTwo: {
      const std::string aid = root + "/SN" + day + "/SND1000.AID";
      const auto a = Bytes(aid);
      ASSERT_GT(a.size(), 14u);
      const uint64_t record = 20 + 12 * a[8];
      fs::resize_file(aid, a.size() - 84 - record * (d == Damage::kSoundIndexLacksOne ? 1 : 2));
      break;
    }
  }
}

uint64_t FolderBytes(const std::string& dir) {
  uint64_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += fs::file_size(e.path());
  return n;
}

uint64_t Measure(const std::string& root, const std::string& from, const std::string& to) {
  const auto r = RunTool("dvrdisk", {"--root", root, "--measure", from, to, "--channels", "0xF"});
  EXPECT_EQ(r.status, 0) << r.err;
  return std::strtoull(r.out.c_str(), nullptr, 10);
}

}  // namespace

// Playing a damaged disk: every second is delivered by one command only, in
// order, and play reaches the second segment and the disk's end.
TEST(DamagedDisk, PlayMovesOnAndBackupEndsBounded) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchFolder disk, out;
    MakeDamagedDisk(disk.path(), "2024-01-15", c.damage);
    const auto play = RunTool("dvrdisk", {"--root", disk.path(), "--play", "2024-01-15T10:00:00",
                                          "--commands", "400"}, {}, 30000);
    ASSERT_EQ(play.status, 0) << play.err;
    std::istringstream in(play.out);
    std::map<std::string, int> commandOf;  // second -> the command that delivered it
    std::string lastSecond;
    int command = 0, videoPackets = 0;
    bool ended = false;
    for (std::string l; std::getline(in, l);) {
      if (l.rfind("QJF", 0) == 0) ++command;
      if (l == "end of disk") ended = true;
      if (l.rfind("QVR", 0) != 0) continue;
      ++videoPackets;
      const std::string t = l.substr(l.find("t=") + 2, 19);
      auto [it, fresh] = commandOf.emplace(t, command);
      ASSERT_EQ(it->second, command) << t << " came again";
      ASSERT_GE(t, lastSecond);
      lastSecond = t;
    }
    EXPECT_EQ(command, 400);
    EXPECT_EQ(lastSecond, "2024-01-15T10:05:59");
    EXPECT_TRUE(ended);
    EXPECT_LE(videoPackets, 180 * 4 * 2);

    const uint64_t measured = Measure(disk.path(), "2024-01-15T10:00:00", "2024-01-15T10:10:00");
    const auto t0 = std::chrono::steady_clock::now();
    const auto backup = RunTool("dvrdisk", {"--root", disk.path(), "--backup", "2024-01-15T10:00:00",
                                            "2024-01-15T10:10:00", "--channels", "0xF", "--out", out.path()},
                                {}, 30000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(seconds, 30.0);
    EXPECT_LE(FolderBytes(out.path()), measured + (1u << 20)) << measured;
    if (c.unreadable) {
      EXPECT_EQ(backup.status, 4) << backup.out << backup.err;
      EXPECT_NE(backup.out.find("Data exported with gaps!"), std::string::npos) << backup.out;
      EXPECT_NE(backup.err.find("the disk is damaged"), std::string::npos) << backup.err;
    } else {
      EXPECT_EQ(backup.status, 0) << backup.out << backup.err;
      EXPECT_NE(backup.out.find("Data exported!"), std::string::npos) << backup.out;
    }
    EXPECT_FALSE(fs::is_empty(out.path()));
  }
}

// A range without recording writes nothing; playing after the last recording
// says so; an output folder that does not exist yet is made.
TEST(DamagedDisk, EmptyRangesAndNewFolders) {
  ScratchFolder disk, out;
  MakeDamagedDisk(disk.path(), "2024-01-15", Damage::kDayFile);
  auto r = RunTool("dvrdisk", {"--root", disk.path(), "--backup", "2024-01-15T11:00:00", "2024-01-15T11:10:00",
                               "--channels", "0xF", "--out", out.path()});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("no recording in the range"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Data exported!"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(out.path()));
  // Between the segments: nothing of the later one leaks in either.
  r = RunTool("dvrdisk", {"--root", disk.path(), "--backup", "2024-01-15T10:02:30", "2024-01-15T10:04:00",
                          "--channels", "0xF", "--out", out.path()});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(fs::is_empty(out.path()));

  r = RunTool("dvrdisk", {"--root", disk.path(), "--play", "2024-01-15T11:00:00", "--commands", "3"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find("nothing is recorded from 2024-01-15T11:00:00 on"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("QVR"), std::string::npos) << r.out;
  r = RunTool("dvrdisk", {"--root", disk.path(), "--play", "2024-02-01T00:00:00", "--commands", "3"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out.find("QVR"), std::string::npos) << r.out;
  // A day without folder before the next recorded one starts there.
  r = RunTool("dvrdisk", {"--root", disk.path(), "--play", "2024-01-10T12:00:00", "--commands", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("QVR ch=0 t=2024-01-15T10:00:00"), std::string::npos) << r.out;

  const std::string fresh = out.File("new/deeper");
  r = RunTool("dvrdisk", {"--root", disk.path(), "--backup", "2024-01-15T10:00:00", "2024-01-15T10:00:09",
                          "--channels", "0x1", "--out", fresh});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(fresh + "/20240115-100000.rvw"));
  // A file stands where the folder should be.
  { std::ofstream(out.File("plain")) << "x"; }
  r = RunTool("dvrdisk", {"--root", disk.path(), "--backup", "2024-01-15T10:00:00", "2024-01-15T10:00:09",
                          "--channels", "0x1", "--out", out.File("plain")});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_NE(r.err.find("cannot use"), std::string::npos) << r.err;
}

// The player's Backup on the same damaged disks, driven by its script: it
// ends, writes no more than measured, and its status line says what happened.
TEST(DamagedDisk, PlayerBackupEndsAndSaysWhatHappened) {
  time_t now = time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char date[40];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  const std::string done = PanelText(false, 18).toStdString();
  const std::string damaged = "Data exported; damaged parts of the disk were skipped!";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    const std::string disk = scratch.File("disk"), out = scratch.File("out");
    fs::create_directories(out);
    MakeDamagedDisk(disk, date, c.damage);
    { std::ofstream(scratch.File("mountinfo")); }
    ScopedEnv mounts("REELVIEW_MOUNTINFO", scratch.File("mountinfo"));
    ScopedEnv disks("REELVIEW_DISK", disk);
    const uint64_t measured = Measure(disk, std::string(date) + "T00:00:00", std::string(date) + "T23:59:59");

    player::test::ReelviewRun run;
    run.cwd = scratch.path();
    run.script = test::DiskBackupScript(out);
    const std::string log = scratch.File("log");
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = player::test::StartReelview(run, log);
    std::string result;
    const bool ended = WaitFor(
        [&] {
          for (const auto& l : player::test::ReadLines(log)) {
            if (l == "status " + done || l == "status " + damaged || l.rfind("status Data export failed", 0) == 0 ||
                l == "status No recording in the range!")
              result = l.substr(7);
          }
          return !result.empty();
        },
        std::chrono::seconds(30));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    kill(pid, SIGTERM);
    player::test::WaitChild(pid, 10000);
    ASSERT_TRUE(ended) << "no end of the backup in 30 s";
    EXPECT_LT(seconds, 30.0);
    EXPECT_EQ(result, c.unreadable ? damaged : done);
    EXPECT_FALSE(fs::is_empty(out));
    EXPECT_LE(FolderBytes(out), measured + (1u << 20)) << measured;
  }
}

// A stream or index file of the disk that is a FIFO is refused at once, never
// waited on: play and backup go on with the rest and name what they passed over.
TEST(DamagedDisk, FifoInsideADiskIsRefusedAtOnce) {
  for (const char* name : {"DA20240115/IMG1000.264", "DA20240115/IMG1000.IDX", "SN20240115/SND1000.AID"}) {
    SCOPED_TRACE(name);
    ScratchFolder disk, out;
    auto o = DiskOptions(disk.path(), "2024-01-15T10:00:00", 120, 2, 1);
    o.segments.push_back({DiskTime("2024-01-15T10:05:00"), 60});
    o.fileMinutes = 5;
    ASSERT_TRUE(diskgen::GenerateDisk(o).ok);
    const std::string fifo = disk.File(name);
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const bool video = std::string(name).find("DA") == 0;

    const auto play = RunTool("dvrdisk", {"--root", disk.path(), "--play", "2024-01-15T10:00:30", "--commands", "3"},
                              {}, 30000);
    EXPECT_EQ(play.status, 0) << play.err;
    EXPECT_NE(play.err.find(fifo + " is no regular file"), std::string::npos) << play.err;
    // Without its stream or index the file shows nothing and play goes on with the next one.
    EXPECT_NE(play.out.find(video ? "QVR ch=0 t=2024-01-15T10:05:00" : "QVR ch=0 t=2024-01-15T10:00:30"),
              std::string::npos)
        << play.out;

    const auto backup = RunTool("dvrdisk", {"--root", disk.path(), "--backup", "2024-01-15T10:00:00",
                                            "2024-01-15T10:06:00", "--channels", "0x3", "--out", out.path()},
                                {}, 30000);
    EXPECT_EQ(backup.status, 4) << backup.out << backup.err;
    EXPECT_NE(backup.out.find("Data exported with gaps!"), std::string::npos) << backup.out;
    EXPECT_NE(backup.err.find(fifo + " is no regular file"), std::string::npos) << backup.err;
  }
}

// The only index file of a day made unreadable (a link to /dev/zero, a
// folder, a FIFO, random bytes): the day is still listed as recorded, play
// and backup of it name the file on standard error and exit 4 (a damaged
// disk), not as if nothing were recorded; the player's Disk Play says what
// dvrdisk says, on its status line and in a message.
TEST(DamagedDisk, AnUnreadableIndexFileIsNamed) {
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
    bool named;  // refused as no regular file
  } cases[] = {
      {"a link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, true},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }, true},
      {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, true},
      {"random bytes",
       [](const std::string& p) {
         std::mt19937 rng(7);
         std::ofstream f(p, std::ios::binary);
         for (int i = 0; i < 65536; ++i) f.put(static_cast<char>(rng()));
       },
       false},
  };
  ScopedEnv tz("TZ", "UTC");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder disk, out;
    const std::string start = TodayAtTen();
    ASSERT_TRUE(diskgen::GenerateDisk(DiskOptions(disk.path(), start.c_str(), 60, 4, 2)).ok);
    const std::string idx = disk.File("DA" + start.substr(0, 4) + start.substr(5, 2) + start.substr(8, 2) + "/IMG1000.IDX");
    fs::remove(idx);
    c.make(idx);
    const std::string named = idx + " is no regular file";

    const auto list = RunTool("dvrdisk", {"--root", disk.path(), "--list"});
    EXPECT_EQ(list.status, 0) << list.err;

    const auto play = RunTool("dvrdisk", {"--root", disk.path(), "--play", start, "--commands", "3"}, {}, 30000);
    EXPECT_EQ(play.status, 4) << play.err;
    if (c.named) {
      EXPECT_NE(play.err.find(named), std::string::npos) << play.err;
    }
    EXPECT_NE(play.err.find("nothing readable from " + start + " on"), std::string::npos) << play.err;
    EXPECT_EQ(play.out.find("QVR"), std::string::npos) << play.out;

    const std::string end = FormatDvrTime(DiskTime(start.c_str()) + 60, '-', 'T');
    const auto backup = RunTool("dvrdisk", {"--root", disk.path(), "--backup", start, end, "--channels", "0xF",
                                            "--out", out.path()},
                                {}, 30000);
    EXPECT_EQ(backup.status, 4) << backup.out << backup.err;
    EXPECT_NE(backup.out.find("Nothing exported!"), std::string::npos) << backup.out;
    if (c.named) {
      EXPECT_NE(backup.err.find(named), std::string::npos) << backup.err;
    }
    EXPECT_TRUE(fs::is_empty(out.path()));

    // The player's Disk Play from the calendar's first day at 00:00:00
    // (the month shown at first): the disk's start follows.
    ScopedEnv folders("REELVIEW_DISK", disk.path());
    ScopedEnv mounts("REELVIEW_MOUNTINFO", out.File("no-mounts"));
    player::test::ReelviewRun run;
    run.cwd = out.path();
    run.script = "100 cmd " + std::to_string(kCmdDvrDisk) + "\n200 cmd " + std::to_string(kCmdDiskPlay) +
                 "\n300 cmd " + std::to_string(kCmdTimeOk) + "\n";
    const std::string log = out.File("log");
    const pid_t pid = player::test::StartReelview(run, log);
    const uint32_t asked = DiskTime((start.substr(0, 8) + "01T00:00:00").c_str());
    const QString text = DiskDamageText(false, c.named ? idx : std::string(), true, asked);
    const std::string status = "status " + text.toStdString(), message = "msg Error!|" + text.toStdString();
    const bool told = WaitFor(
        [&] {
          const auto lines = player::test::ReadLines(log);
          return std::find(lines.begin(), lines.end(), status) != lines.end() &&
                 std::find(lines.begin(), lines.end(), message) != lines.end();
        },
        std::chrono::seconds(30));
    kill(pid, SIGTERM);
    player::test::WaitChild(pid, 10000);
    std::string seen;
    for (const auto& l : player::test::ReadLines(log))
      if (l.rfind("status ", 0) == 0 || l.rfind("msg ", 0) == 0) seen += l + "\n";
    EXPECT_TRUE(told) << "wanted: " << status << "\nseen:\n" << seen;
  }
}

// Disk Play of a disk whose DVR wrote one second over and over (its index
// holds that second's record six times: 150 pictures a channel at 25 a
// second): the pictures past 2 x max(rate, 30) are passed over as file play
// does, the status line says "Skipped a damaged part" for that second, and
// play goes on after it.
TEST(DamagedDisk, DiskPlayPassesOverASecondWrittenOverAndOver) {
  ScopedEnv tz("TZ", "UTC");
  ScratchFolder disk, out;
  const std::string start = TodayAtTen();
  const uint32_t t0 = DiskTime(start.c_str()), stuck = t0 + 5;
  ASSERT_TRUE(diskgen::GenerateDisk(DiskOptions(disk.path(), start.c_str(), 40, 2, 25)).ok);
  const std::string idx = disk.File("DA" + start.substr(0, 4) + start.substr(5, 2) + start.substr(8, 2) + "/IMG1000.IDX");
  auto b = Bytes(idx);
  // Records of 36 + 360 bytes a channel, each beginning "VR" and its second.
  const size_t size = 36 + 360 * 2;
  size_t first = 0;
  while (first + size <= b.size() && !(b[first] == 'V' && b[first + 1] == 'R' && GetLe32(b.data() + first + 4) == t0))
    ++first;
  ASSERT_LE(first + 12 * size, b.size());
  const size_t at = first + 5 * size;
  ASSERT_EQ(GetLe32(b.data() + at + 4), stuck);
  for (int k = 1; k <= 5; ++k) std::copy(b.begin() + at, b.begin() + at + size, b.begin() + at + k * size);
  Write(idx, b);

  ScopedEnv folders("REELVIEW_DISK", disk.path());
  ScopedEnv mounts("REELVIEW_MOUNTINFO", out.File("no-mounts"));
  { std::ofstream(out.File("no-mounts")); }
  player::test::ReelviewRun run;
  run.cwd = out.path();
  run.script = "100 cmd " + std::to_string(kCmdDvrDisk) + "\n200 cmd " + std::to_string(kCmdDiskPlay) + "\n300 cmd " +
               std::to_string(kCmdTimeOk) + "\n";
  const std::string log = out.File("log");
  const pid_t pid = player::test::StartReelview(run, log);
  const std::string told = "status " + DamageSkippedText(false, stuck, stuck).toStdString();
  auto shownAfter = [&](uint32_t t) {
    for (const auto& v : player::test::VideoLines(player::test::ReadLines(log)))
      if (v.shown && v.seconds > t) return true;
    return false;
  };
  const bool past = WaitFor([&] { return shownAfter(stuck + 6); }, std::chrono::seconds(60));
  kill(pid, SIGTERM);
  EXPECT_EQ(player::test::WaitChild(pid, 10000), 0);
  const auto lines = player::test::ReadLines(log);
  std::map<int, int> inStuck;  // pictures of that second delivered to each channel's view
  for (const auto& v : player::test::VideoLines(lines)) inStuck[v.channel] += v.seconds == stuck;
  EXPECT_TRUE(past) << "play did not go on past the damaged second";
  EXPECT_NE(std::find(lines.begin(), lines.end(), told), lines.end()) << "no word of the damaged part";
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_GT(inStuck[ch], 0) << ch;
    EXPECT_LE(inStuck[ch], 60) << ch;
  }
}

// A sound index cut short by a record or two (no trailer; its pictures'
// index goes on): the backup names the seconds whose sound it lacks, exit 4.
TEST(DamagedDisk, ASoundIndexCutShortNamesTheSecondsWithoutSound) {
  for (const auto& [d, from] : {std::pair{Damage::kSoundIndexLacksOne, "2024-01-15T10:01:59"},
                                std::pair{Damage::kSoundIndexLacksTwo, "2024-01-15T10:01:58"}}) {
    SCOPED_TRACE(from);
    ScratchFolder disk, out;
    MakeDamagedDisk(disk.path(), "2024-01-15", d);
    const auto r = RunTool("dvrdisk", {"--root", disk.path(), "--backup", "2024-01-15T10:01:00", "2024-01-15T10:02:30",
                                       "--channels", "0xF", "--out", out.path()},
                           {"TZ=UTC"});
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_EQ(r.out.find("Data exported!"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(std::string("damaged sound passed over from ") + from + " to 2024-01-15T10:01:59"),
              std::string::npos)
        << r.err;
    // A range that ends before the cut is whole.
    ScratchFolder before;
    const auto whole = RunTool("dvrdisk", {"--root", disk.path(), "--backup", "2024-01-15T10:00:00",
                                           "2024-01-15T10:01:30", "--channels", "0xF", "--out", before.path()},
                               {"TZ=UTC"});
    EXPECT_EQ(whole.status, 0) << whole.out << whole.err;
  }
}
