// Finding a time on a DVR disk made by dvrdiskgen: a time inside an index file
// and a time of an hour recorded twice (the DVR's clock set back in the
// autumn), played and backed up by dvrdisk; every backup is read back record
// by record by the test's own reader of .rvw files.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "core/protocol/packet.h"
#include "core/util/byte_reader.h"
#include "player/disk/disk_streamer.h"
#include "tests/e2e/support/stream_fixture.h"
#include "tests/platform/support/scratch_folder.h"
#include "tests/platform/support/wait_for.h"
#include "tests/player/support/disk_tools.h"
#include "tests/player/support/reelview_run.h"

using namespace orva;
using namespace orva::player;
using namespace orva::testing;
using namespace orva::player::test;
namespace fs = std::filesystem;

namespace {

// What a backup folder holds, read from its records.
struct Backup {
  std::map<std::pair<int, uint32_t>, int> frames;  // (channel, second) -> video records
  std::map<uint32_t, int> audio;                   // second -> audio records
  uint64_t bytes = 0;                              // frame and audio data
  size_t files = 0;
};

Backup ReadBackup(const std::string& dir) {
  Backup b;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".rvw") names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  b.files = names.size();
  for (const auto& n : names) {
    uint64_t tail = 0;
    for (const e2e::Record& r : e2e::ReadRecords(n, &tail)) {
      const uint8_t* p = r.bytes.data();
      if (r.kind == PKT_QVR && r.bytes.size() >= 24) {
        const uint32_t head = 24 + p[7];
        EXPECT_EQ(GetLe24(p + 12) + head, r.bytes.size()) << n;
        ++b.frames[{p[9], GetLe32(p + 16)}];
        b.bytes += GetLe24(p + 12);
      } else if (r.kind == PKT_QAR && r.bytes.size() >= 24) {
        EXPECT_EQ(GetLe16(p + 14) + 24u, r.bytes.size()) << n;
        ++b.audio[GetLe32(p + 16)];
        b.bytes += GetLe16(p + 14);
      }
    }
    EXPECT_EQ(tail, 0u) << n;
  }
  return b;
}

std::string Stamp(const char* day, const char* time) { return std::string(day) + "T" + time; }

// The seconds of channel 0 that dvrdisk --play delivers, in order.
std::vector<std::string> PlayedSeconds(const std::string& root, const std::string& from, int commands,
                                       const std::vector<std::string>& how = {}) {
  std::vector<std::string> args = {"--root", root, "--play", from, "--commands", std::to_string(commands)};
  args.insert(args.end(), how.begin(), how.end());
  const auto r = RunTool("dvrdisk", args);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("QVR ch=0 ", 0) != 0) continue;
    const std::string t = l.substr(l.find("t=") + 2, 19);
    if (out.empty() || out.back() != t) out.push_back(t);
  }
  return out;
}

uint64_t Measured(const std::string& root, const std::string& from, const std::string& to, uint32_t mask) {
  const auto r = RunTool("dvrdisk", {"--root", root, "--measure", from, to, "--channels", std::to_string(mask)});
  EXPECT_EQ(r.status, 0) << r.err;
  return std::strtoull(r.out.c_str(), nullptr, 10);
}

// Backs up from..to with dvrdisk and checks the folder against the disk:
// fps frames of every chosen channel for each recording of every second
// (copies(t) recordings of second t), audio for each, and as many bytes as
// --measure counts and the disk holds.
// Returns dvrdisk's output; the backup goes into `into` when given.
std::string ExpectWholeBackup(const diskgen::Options& o, const std::string& root, const std::string& from,
                              const std::string& to, uint32_t mask, int (*copies)(uint32_t),
                              const std::string& into = {}) {
  SCOPED_TRACE(from + " to " + to);
  ScratchFolder scratch;
  const std::string dir = into.empty() ? scratch.path() : into;
  fs::create_directories(dir);
  const uint32_t a = DiskTime(from.c_str()), b = DiskTime(to.c_str());
  const uint64_t measured = Measured(root, from, to, mask);
  const auto r =
      RunTool("dvrdisk", {"--root", root, "--backup", from, to, "--channels", std::to_string(mask), "--out", dir});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Data exported!"), std::string::npos) << r.out;
  const Backup got = ReadBackup(dir);
  std::map<std::pair<int, uint32_t>, int> want;
  std::map<uint32_t, int> wantAudio;
  for (uint32_t t = a; t <= b; ++t) {
    if (copies(t) == 0) continue;
    for (int ch = 0; ch < o.channels; ++ch)
      if (mask >> ch & 1) want[{ch, t}] = o.fps * copies(t);
    const uint16_t audio = static_cast<uint16_t>(mask & ((1u << diskgen::AudioChannels(o)) - 1));
    if (audio) wantAudio[t] = static_cast<int>(diskgen::AudioEntries(audio, t).size()) * copies(t);
  }
  // The first second that differs, to say where.
  for (const auto& [key, n] : want) {
    const auto it = got.frames.find(key);
    if (it == got.frames.end() || it->second != n) {
      ADD_FAILURE() << "channel " << key.first << " at " << diskgen::FormatDiskTime(key.second) << ": "
                    << (it == got.frames.end() ? 0 : it->second) << " frames, not " << n;
      break;
    }
  }
  EXPECT_EQ(got.frames, want);
  EXPECT_EQ(got.audio, wantAudio);
  EXPECT_EQ(got.bytes, measured);
  EXPECT_EQ(measured, SpanBytes(o, mask, a, b));
  return r.out;
}

// The backup's files in name order, read record by record, against the
// seconds in the order the DVR recorded them (those of `recorded` within
// from..to): each file's first second is the next one after the previous
// file's records, and the files together hold the seconds in that order. No
// file dvrdisk wrote is named like another.
void ExpectNamesSortAsRecorded(const std::string& dir, const std::string& dvrdiskOut, const std::string& from,
                               const std::string& to, const std::vector<uint32_t>& recorded) {
  SCOPED_TRACE(from + " to " + to);
  const uint32_t a = DiskTime(from.c_str()), b = DiskTime(to.c_str());
  std::vector<uint32_t> want;
  for (uint32_t t : recorded)
    if (t >= a && t <= b) want.push_back(t);
  std::vector<std::string> names, written;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".rvw") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::istringstream in(dvrdiskOut);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("file ", 0) == 0) written.push_back(fs::path(l.substr(5)).filename().string());
  EXPECT_EQ(std::set<std::string>(written.begin(), written.end()).size(), written.size()) << dvrdiskOut;
  EXPECT_EQ(std::set<std::string>(written.begin(), written.end()),
            std::set<std::string>(names.begin(), names.end()));
  std::vector<uint32_t> got;  // channel 0's seconds, files in name order
  size_t place = 0;
  for (const std::string& n : names) {
    std::vector<uint32_t> seconds;
    for (const e2e::Record& r : e2e::ReadRecords(dir + "/" + n))
      if (r.kind == PKT_QVR && r.bytes.size() >= 24 && r.bytes[9] == 0) {
        const uint32_t t = GetLe32(r.bytes.data() + 16);
        if (seconds.empty() || seconds.back() != t) seconds.push_back(t);
      }
    ASSERT_FALSE(seconds.empty()) << n;
    // Where its first record stands in the order recorded.
    EXPECT_LT(place, want.size()) << n;
    if (place < want.size()) {
      EXPECT_EQ(seconds.front(), want[place]) << n << " starts at " << diskgen::FormatDiskTime(seconds.front())
                                              << ", not at " << diskgen::FormatDiskTime(want[place]);
    }
    place += seconds.size();
    got.insert(got.end(), seconds.begin(), seconds.end());
  }
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

int Once(uint32_t) { return 1; }

const char* const kDay = "2026-12-14";
const char* const kAutumn = "2026-10-25";

// The autumn night: 01:00-02:59:59, the clock set back to 02:00, then
// 02:00-03:59:59 again.
diskgen::Options AutumnNight(const std::string& out, int fileMinutes) {
  auto o = DiskOptions(out, Stamp(kAutumn, "01:00:00").c_str(), 7200, 2, 2);
  o.segments.push_back({DiskTime(Stamp(kAutumn, "02:00:00").c_str()), 7200});
  o.fileMinutes = fileMinutes;
  o.audioChannels = 1;
  return o;
}

int AutumnCopies(uint32_t t) {
  const uint32_t two = DiskTime(Stamp(kAutumn, "02:00:00").c_str());
  if (t < two - 3600 || t >= two + 2 * 3600) return 0;  // not recorded
  return t >= two && t < two + 3600 ? 2 : 1;
}

void CopyTree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(from)) {
    if (e.is_directory()) {
      CopyTree(e.path(), to / e.path().filename());
    } else if (!fs::exists(to / e.path().filename())) {
      fs::copy_file(e.path(), to / e.path().filename());
    }
  }
}

// The night as one file of 01:00-02:59:59 (IMG0100), the second copy of
// 02:00-02:59:59 in IMG0200 and 03:00 on in IMG0300; the day file lists each
// recorded minute.
void MakeSplitAutumnDisk(const std::string& root, const std::string& scratch) {
  auto first = DiskOptions(root, Stamp(kAutumn, "01:00:00").c_str(), 7200, 2, 2);
  first.fileMinutes = 180;
  first.audioChannels = 1;
  ASSERT_TRUE(diskgen::GenerateDisk(first).ok);
  auto second = DiskOptions(scratch, Stamp(kAutumn, "02:00:00").c_str(), 7200, 2, 2);
  second.fileMinutes = 60;
  second.audioChannels = 1;
  ASSERT_TRUE(diskgen::GenerateDisk(second).ok);
  const std::string day = "20261025";
  const auto dayFile = ReadFileBytes(scratch + "/DLFILES/DL" + day);
  std::ofstream(root + "/DLFILES/DL" + day, std::ios::binary | std::ios::app)
      .write(reinterpret_cast<const char*>(dayFile.data()), static_cast<std::streamsize>(dayFile.size()));
  fs::remove_all(scratch + "/DLFILES");
  CopyTree(scratch, root);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(root + "/DA" + day)) names.insert(e.path().filename().string());
  ASSERT_EQ(names, (std::set<std::string>{"IMG0100.IDX", "IMG0100.264", "IMG0200.IDX", "IMG0200.264",
                                          "IMG0300.IDX", "IMG0300.264"}));
}

}  // namespace

// A disk of 15-minute and one of 7-minute index files: play from a time
// inside a file begins with that very second.
TEST(DiskSeek, PlayStartsAtTheSecondAskedInsideAnIndexFile) {
  for (int minutes : {15, 7}) {
    SCOPED_TRACE(minutes);
    ScratchFolder disk;
    auto o = DiskOptions(disk.path(), Stamp(kDay, "08:00:00").c_str(), 4000, 4, 1);
    o.fileMinutes = minutes;
    o.audioChannels = 0;
    const auto g = diskgen::GenerateDisk(o);
    ASSERT_TRUE(g.ok);
    ASSERT_GT(g.files.size(), 4u);
    for (const char* at : {"08:07:00", "08:22:30", "08:59:59", "09:00:01", "08:00:00"}) {
      SCOPED_TRACE(at);
      const uint32_t t = DiskTime(Stamp(kDay, at).c_str());
      // A command may pass from one index file to the next without a picture.
      auto played = PlayedSeconds(disk.path(), Stamp(kDay, at), 4);
      played.resize(3);
      EXPECT_EQ(played, (std::vector<std::string>{diskgen::FormatDiskTime(t), diskgen::FormatDiskTime(t + 1),
                                                  diskgen::FormatDiskTime(t + 2)}));
    }
  }
}

// Backups whose range starts inside an index file hold every second of the
// range, and exactly the bytes --measure counts.
TEST(DiskSeek, BackupFromInsideAFileHoldsEverySecondThatMeasureCounts) {
  for (int minutes : {15, 7}) {
    SCOPED_TRACE(minutes);
    ScratchFolder disk;
    auto o = DiskOptions(disk.path(), Stamp(kDay, "08:00:00").c_str(), 4000, 4, 2);
    o.fileMinutes = minutes;
    o.audioChannels = 2;
    ASSERT_TRUE(diskgen::GenerateDisk(o).ok);
    ExpectWholeBackup(o, disk.path(), Stamp(kDay, "08:07:00"), Stamp(kDay, "08:09:00"), 0xF, &Once);
    ExpectWholeBackup(o, disk.path(), Stamp(kDay, "08:07:00"), Stamp(kDay, "08:20:00"), 0x5, &Once);
    ExpectWholeBackup(o, disk.path(), Stamp(kDay, "08:22:30"), Stamp(kDay, "08:40:10"), 0xF, &Once);
  }
}

// The autumn night on two disks: dvrdiskgen's (files of 15 minutes, the
// second copy continuing the file open when the clock went back) and one of
// a two-hour file followed by the second copy's own. A time in the repeated
// hour starts in the first copy and play goes on as recorded; backups hold
// both copies, every record of them, and what --measure counts.
TEST(DiskSeek, AutumnHourIsPlayedAndBackedUpInBothCopies) {
  ScratchFolder scratch;
  const std::string generated = scratch.File("generated"), split = scratch.File("split");
  const auto o = AutumnNight(generated, 15);
  const auto g = diskgen::GenerateDisk(o);
  ASSERT_TRUE(g.ok) << g.error;
  std::set<std::string> indexes;
  for (const auto& f : g.files) EXPECT_TRUE(indexes.insert(f.path).second) << f.path << " written twice";
  MakeSplitAutumnDisk(split, scratch.File("second"));
  if (HasFatalFailure()) return;

  const uint32_t one = DiskTime(Stamp(kAutumn, "01:00:00").c_str());
  for (const std::string& root : {generated, split}) {
    SCOPED_TRACE(root);
    for (const char* at : {"01:30:00", "02:30:00", "03:30:00"}) {
      const uint32_t t = DiskTime(Stamp(kAutumn, at).c_str());
      EXPECT_EQ(PlayedSeconds(root, Stamp(kAutumn, at), 2),
                (std::vector<std::string>{diskgen::FormatDiskTime(t), diskgen::FormatDiskTime(t + 1)}));
    }
    auto across = PlayedSeconds(root, Stamp(kAutumn, "02:59:58"), 5);
    across.resize(4);
    EXPECT_EQ(across,
              (std::vector<std::string>{Stamp(kAutumn, "02:59:58"), Stamp(kAutumn, "02:59:59"),
                                        Stamp(kAutumn, "02:00:00"), Stamp(kAutumn, "02:00:01")}));

    // Stepping backward from 03:00:01 goes through the second copy, then
    // into the first.
    auto back = PlayedSeconds(root, Stamp(kAutumn, "03:00:01"), 3610, {"--step", "--backward"});
    ASSERT_GE(back.size(), 3603u);
    back.resize(3603);
    std::vector<std::string> wantBack = {Stamp(kAutumn, "03:00:01"), Stamp(kAutumn, "03:00:00")};
    for (uint32_t t = one + 2 * 3600 - 1; t >= one + 3600; --t) wantBack.push_back(diskgen::FormatDiskTime(t));
    wantBack.push_back(Stamp(kAutumn, "02:59:59"));
    EXPECT_TRUE(back == wantBack);

    // The whole night from 01:00: every second of both copies, in the order recorded.
    CTavDiskStreamer s(std::vector<std::string>{root});
    PacketSink sink;
    s.SetSink(&sink);
    std::vector<uint32_t> seconds;
    for (int i = 0; i < 14400 + 100; ++i) {
      s.ExecuteCommand(MakeCommand(PBCMD_PLAY, 1, 1, i == 0 ? one : 0));
      for (const auto& p : OfKind(sink.Take(), PKT_QVR))
        if (p[9] == 0 && (seconds.empty() || seconds.back() != GetLe32(p.data() + 16)))
          seconds.push_back(GetLe32(p.data() + 16));
    }
    s.SetSink(nullptr);
    std::vector<uint32_t> want;
    for (uint32_t t = one; t < one + 7200; ++t) want.push_back(t);
    for (uint32_t t = one + 3600; t < one + 3 * 3600; ++t) want.push_back(t);
    EXPECT_EQ(seconds.size(), want.size());
    EXPECT_TRUE(seconds == want);

    // Backups of both copies, in files whose names sort as recorded: the
    // first copy's files before the second's.
    const struct {
      const char *from, *to;
      uint32_t mask;
    } ranges[] = {{"02:00:00", "03:00:00", 0x3}, {"02:30:00", "03:30:00", 0x3}, {"01:00:00", "04:00:00", 0x1}};
    for (const auto& range : ranges) {
      const std::string from = Stamp(kAutumn, range.from), to = Stamp(kAutumn, range.to);
      const std::string dir = scratch.File("backup-" + std::to_string(&range - ranges));
      fs::remove_all(dir);
      const std::string out = ExpectWholeBackup(o, root, from, to, range.mask, &AutumnCopies, dir);
      ExpectNamesSortAsRecorded(dir, out, from, to, want);
    }
    // Reelview plays the folder of 02:30-03:30 in the same order: from its
    // first file, fast forward, it opens every file in name order.
    if (root != generated) continue;
    const std::string dir = scratch.File("backup-1");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".rvw") names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    ASSERT_GT(names.size(), 4u);
    ReelviewRun r;
    r.args = {names.front()};
    r.cwd = scratch.path();
    r.script = "300 cmd 6\n400 cmd 6\n500 cmd 6\n600 cmd 6\n700 cmd 6\n800 cmd 6\n";
    const std::string log = scratch.File("reelview-log");
    const pid_t pid = StartReelview(r, log);
    std::vector<std::string> opened;
    const bool all = WaitFor(
        [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          opened.clear();
          for (const std::string& l : ReadLines(log)) {
            if (l.rfind("open ", 0) == 0) opened.push_back(l.substr(5));
            if (l.rfind("next ", 0) == 0) opened.push_back(l.substr(5));
          }
          return opened.size() >= names.size();
        },
        std::chrono::seconds(120));
    kill(pid, SIGTERM);
    WaitChild(pid, 20000);
    EXPECT_TRUE(all) << opened.size() << " of " << names.size() << " files opened";
    EXPECT_EQ(opened, names);
  }
}

// dvrdiskgen writes no index file over another: a clock set back over files
// of an earlier day folder is refused with a message.
TEST(DiskSeek, GeneratorRefusesToWriteOverAnIndexFile) {
  ScratchFolder disk;
  auto o = DiskOptions(disk.path(), Stamp(kAutumn, "23:45:00").c_str(), 1200, 1, 1);
  o.segments.push_back({DiskTime(Stamp(kAutumn, "23:45:00").c_str()), 60});
  const auto g = diskgen::GenerateDisk(o);
  EXPECT_FALSE(g.ok);
  EXPECT_NE(g.error.find("would write over"), std::string::npos) << g.error;
}
