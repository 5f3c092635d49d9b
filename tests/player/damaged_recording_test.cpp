// Damaged .rvw recordings converted to AVI by rvw2avi and by the player's
// ToAVI: the exit status, the messages and the status line say what happened,
// and no AVI file is left without a stream.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <set>
#include <thread>

#include <QImage>

#include "core/protocol/packet.h"
#include "core/stream/dvr_file_recorder.h"
#include "core/stream/recording_format.h"
#include "core/util/byte_reader.h"
#include "player/panel/file_player.h"
#include "player/panel/panel_texts.h"
#include "tests/platform/support/scratch_folder.h"
#include "tests/platform/support/wait_for.h"
#include "tests/player/support/disk_tools.h"
#include "tests/player/support/panel_fixtures.h"
#include "tests/player/support/recording_damage.h"
#include "tests/player/support/recording_writer.h"
#include "tests/player/support/reelview_run.h"
#include "tests/standins/dvrsim/sim_media.h"

using namespace orva;
using namespace orva::player;
using namespace orva::testing;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFirstSecond = 1765706400;  // 2025-12-14 10:00:00 on the DVR clock

// Twenty seconds (or `seconds`) of channel 0 at 10 frames a second in a
// recording that announces two channels; with header only, the records before
// the first frame.
void WriteRecording(const std::string& path, bool headerOnly, uint8_t channels = 2, uint32_t first = kFirstSecond,
                    int seconds = 20) {
  CTavDVRFileRecorder rec;
  const auto qfh = BuildQfh(0, channels, channels);
  ASSERT_TRUE(rec.Create(path, qfh.data()));
  rec.CompleteHeaderBlock();
  if (headerOnly) return;
  for (int k = 0; k < 10 * seconds; ++k) {
    SamplePtr s = test::TenPerSecondPicture(first, k);
    ASSERT_TRUE(rec.Receive(s, MEDIA_STREAM_PACKET));
  }
}

struct Record {
  size_t offset, length;
  int kind;
  uint32_t second;
};

std::vector<Record> Records(const std::vector<uint8_t>& b) {
  std::vector<Record> out;
  for (size_t at = 0; at + 8 <= b.size();) {
    const uint32_t len = GetLe24(b.data() + at + 4);
    if (len < 8) break;
    const int kind = GetPacketKind(b.data() + at);
    out.push_back({at, len, kind, kind == PKT_QVR ? GetLe32(b.data() + at + 16) : 0});
    at += len;
  }
  return out;
}

// The last second of a frame whose record is read whole before the damage at `at`.
uint32_t LastSecondBefore(const std::vector<Record>& records, size_t at) {
  uint32_t last = 0;
  for (const Record& r : records)
    if (r.kind == PKT_QVR && r.offset + r.length <= at) last = r.second;
  return last;
}

std::string Utc(uint32_t t, const char* format) {
  time_t v = t;
  std::tm tm{};
  gmtime_r(&v, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

std::vector<std::string> Avis(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".avi") out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

enum class Expect { kConverted, kNotARecording, kNoFrame, kStoppedEarly };

struct Case {
  const char* name;
  Expect expect;
  // Makes the damaged file from the sound one; the offset of the damage (0: none).
  size_t (*damage)(const std::string& path);
};

void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()),
                                                                 static_cast<std::streamsize>(b.size()));
}

std::vector<uint8_t> Random(size_t n) {
  std::mt19937 g(5);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(g());
  return b;
}

const Case kCases[] = {
    {"sound", Expect::kConverted, [](const std::string&) -> size_t { return 0; }},
    {"empty", Expect::kNotARecording,
     [](const std::string& p) -> size_t {
       fs::resize_file(p, 0);
       return 0;
     }},
    {"random bytes", Expect::kNotARecording,
     [](const std::string& p) -> size_t {
       WriteBytes(p, Random(100 * 1024));
       return 0;
     }},
    {"header only", Expect::kNoFrame,
     [](const std::string& p) -> size_t {
       fs::remove(p);
       WriteRecording(p, true);
       return 0;
     }},
    {"random middle", Expect::kStoppedEarly,
     [](const std::string& p) -> size_t {
       auto b = ReadFileBytes(p);
       const size_t at = b.size() / 2;
       const auto r = Random(4096);
       std::copy(r.begin(), r.end(), b.begin() + at);
       WriteBytes(p, b);
       return at;
     }},
    {"truncated", Expect::kStoppedEarly,
     [](const std::string& p) -> size_t {
       const size_t at = fs::file_size(p) * 3 / 5;
       fs::resize_file(p, at);
       return at;
     }},
};

// The second the conversion names: the last one read whole before the damage,
// or the one whose record straddles it with its header intact.
uint32_t ExpectedStop(const std::vector<Record>& sound, size_t at, bool cut) {
  uint32_t last = LastSecondBefore(sound, at);
  if (!cut) {
    for (const Record& r : sound)
      if (r.kind == PKT_QVR && r.offset + 24 <= at && r.offset + r.length > at) last = std::max(last, r.second);
  }
  return last;
}

// The player given the file alone, ended by its script after quitMs: what it
// said in lines of the kinds named (heads), once it ended with exit 0.
std::vector<std::string> PlayerSays(const ScratchFolder& dir, const std::string& file, int quitMs,
                                    std::initializer_list<const char*> heads) {
  player::test::ReelviewRun run;
  run.cwd = dir.path();
  run.args = {file};
  run.script = std::to_string(quitMs) + " quit\n";
  const auto res = player::test::RunReelview(run, dir.File("log"));
  EXPECT_EQ(res.status, 0);
  std::vector<std::string> said;
  for (const auto& l : res.log)
    if (std::any_of(heads.begin(), heads.end(), [&](const char* h) { return l.rfind(h, 0) == 0; })) said.push_back(l);
  return said;
}

}  // namespace

TEST(DamagedRecording, Rvw2aviSaysWhatHappenedAndLeavesNoEmptyAvi) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    const std::string rvw = dir.File("20251214-100000.rvw");
    WriteRecording(rvw, false);
    const auto sound = Records(ReadFileBytes(rvw));
    const size_t at = c.damage(rvw);
    const auto r = RunTool("rvw2avi", {rvw}, {"TZ=UTC"}, 30000);
    if (c.expect != Expect::kConverted) {
      EXPECT_EQ(r.out.find("AVI converted!"), std::string::npos) << r.out;
    }
    switch (c.expect) {
      case Expect::kConverted:
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, rvw.substr(0, rvw.size() - 4) + "CH01.avi\nAVI converted!\n");
        break;
      case Expect::kNotARecording:
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.err.find("is not a recording"), std::string::npos) << r.err;
        break;
      case Expect::kNoFrame:
        EXPECT_EQ(r.status, 3) << r.out;
        EXPECT_NE(r.out.find("AVI conversion failed!"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("holds no frame"), std::string::npos) << r.err;
        break;
      case Expect::kStoppedEarly: {
        EXPECT_EQ(r.status, 3) << r.out;
        EXPECT_NE(r.out.find("AVI conversion stopped early!"), std::string::npos) << r.out;
        const uint32_t stop = ExpectedStop(sound, at, std::string(c.name) == "truncated");
        ASSERT_GT(stop, kFirstSecond);
        EXPECT_NE(r.err.find("stopped at " + Utc(stop, "%Y-%m-%d %H:%M:%S")), std::string::npos) << r.err;
        break;
      }
    }
    // Channel 2 never has a frame: no file; every file made has its stream.
    const auto avis = Avis(dir.path());
    if (c.expect == Expect::kConverted || c.expect == Expect::kStoppedEarly) {
      EXPECT_EQ(avis, std::vector<std::string>{"20251214-100000CH01.avi"});
    } else {
      EXPECT_TRUE(avis.empty());
    }
    for (const auto& a : avis) {
      const auto p = RunSystem({"ffprobe", "-v", "error", "-count_packets", "-show_streams", dir.File(a)});
      EXPECT_EQ(p.status, 0) << a << p.err;
      EXPECT_NE(p.out.find("codec_type=video"), std::string::npos) << a << p.out;
    }
  }
}

// Recordings damaged in their first second, before their first seek point,
// as fuzzing left them: a frame with wild seconds and stamp is read, then the
// damage stops reading and the scan for the recording's span. rvw2avi stays
// small, writes an AVI that ffmpeg decodes for every channel and names the
// damage with the last second that was true.
TEST(DamagedRecording, RunawayDamagesStaySmallAndNameTheLastTrueSecond) {
  const std::vector<uint8_t> sound = test::FourChannelRecording(kFirstSecond);
  for (const test::RecordingDamage& d : test::kRunawayDamages) {
    SCOPED_TRACE(d.name);
    ScratchFolder dir;
    const std::string rvw = dir.File("20251214-100000.rvw");
    WriteBytes(rvw, d.make(sound));
    const auto r = RunTool("rvw2avi", {rvw}, {"TZ=UTC"}, 60000);
    EXPECT_LT(r.peakKb, 300u * 1024) << "peak " << r.peakKb << " kB";
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.out.find("AVI conversion stopped early!"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("the conversion stopped at " + Utc(kFirstSecond, "%Y-%m-%d %H:%M:%S") +
                         ", the last second converted"),
              std::string::npos)
        << r.err;
    const std::vector<std::string> all = {"20251214-100000CH01.avi", "20251214-100000CH02.avi",
                                          "20251214-100000CH03.avi", "20251214-100000CH04.avi"};
    EXPECT_EQ(Avis(dir.path()), all);
    for (const auto& a : Avis(dir.path())) {
      const auto f = RunSystem({"ffmpeg", "-v", "error", "-i", dir.File(a), "-f", "null", "-"});
      EXPECT_EQ(f.status, 0) << a << f.err;
      EXPECT_EQ(f.err, "") << a;
    }
  }
}

// The same files through the player's ToAVI, driven by its script.
TEST(DamagedRecording, PlayerStatusSaysWhatHappened) {
  ScopedEnv tz("TZ", "UTC");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    const std::string rvw = dir.File("20251214-100000.rvw");
    WriteRecording(rvw, false);
    const auto sound = Records(ReadFileBytes(rvw));
    const size_t at = c.damage(rvw);
    player::test::ReelviewRun run;
    run.cwd = dir.path();
    run.script = "100 answer " + rvw + "\n100 cmd " + std::to_string(kCmdToAvi) + "\n";
    const std::string log = dir.File("log");
    const pid_t pid = player::test::StartReelview(run, log);
    const std::string start = "status " + PanelText(false, 19).toStdString();
    std::string result;
    const bool ended = WaitFor(
        [&] {
          for (const auto& l : player::test::ReadLines(log)) {
            if (l.rfind("msg ", 0) == 0 || (l.rfind("status ", 0) == 0 && l != start)) result = l;
          }
          return !result.empty();
        },
        std::chrono::seconds(30));
    kill(pid, SIGTERM);
    player::test::WaitChild(pid, 10000);
    ASSERT_TRUE(ended);
    switch (c.expect) {
      case Expect::kConverted:
        EXPECT_EQ(result, "status " + PanelText(false, 17).toStdString());
        break;
      case Expect::kNotARecording:
        EXPECT_EQ(result, "msg Error!|Can't open file!");
        break;
      case Expect::kNoFrame:
        EXPECT_EQ(result, "status AVI conversion failed: the file holds no frame!");
        break;
      case Expect::kStoppedEarly: {
        const uint32_t stop = ExpectedStop(sound, at, std::string(c.name) == "truncated");
        EXPECT_EQ(result, "status AVI conversion stopped early at " + Utc(stop, "%Y/%m/%d %H:%M:%S") +
                              ": the file is damaged!");
        break;
      }
    }
    const auto avis = Avis(dir.path());
    EXPECT_EQ(avis.empty(), c.expect == Expect::kNotARecording || c.expect == Expect::kNoFrame) << c.name;
  }
}

namespace {

// The seek point seconds of a recording: the second being read at the damage
// and the first whole one after it.
struct SkipSeconds {
  uint32_t before = 0, after = 0;
};

struct SeekRecord {
  size_t offset;
  uint32_t second;
};

std::vector<SeekRecord> SeekPoints(const std::vector<uint8_t>& b) {
  std::vector<SeekRecord> out;
  for (const Record& r : Records(b))
    if (r.kind == PKT_QSP) out.push_back({r.offset, GetLe32(b.data() + r.offset + 8)});
  return out;
}

SkipSeconds Expected(const std::vector<uint8_t>& sound, size_t from, size_t to) {
  SkipSeconds s;
  for (const SeekRecord& p : SeekPoints(sound)) {
    if (p.offset < from) s.before = p.second;
    if (p.offset >= to && !s.after) s.after = p.second;
  }
  return s;
}

}  // namespace

// A recording damaged in its middle, played at 1x and at x8: the player goes
// on from the first whole second after the damage to the end, and its status
// line (as its snapshot shows it, compared with the same words drawn by the
// panel alone) tells which part was skipped.
TEST(DamagedRecording, PlayGoesOnAfterTheDamageAndSaysSo) {
  ScopedEnv tz("TZ", "UTC");
  struct Damage {
    const char* name;
    // Damages the file; the bytes [from, to) that no longer read.
    std::pair<size_t, size_t> (*apply)(const std::string& path);
  };
  const Damage damages[] = {
      {"4 KB of random bytes",
       [](const std::string& p) {
         auto b = ReadFileBytes(p);
         const size_t at = b.size() / 2;
         const auto r = Random(4096);
         std::copy(r.begin(), r.end(), b.begin() + at);
         WriteBytes(p, b);
         return std::make_pair(at, at + 4096);
       }},
      {"a record declaring 16 MB",
       [](const std::string& p) {
         auto b = ReadFileBytes(p);
         size_t at = 0;
         for (const Record& r : Records(b))
           if (r.kind == PKT_QVR && r.offset >= b.size() / 2) {
             at = r.offset;
             break;
           }
         PutLe24(b.data() + at + 4, 0xFFFFFF);
         WriteBytes(p, b);
         return std::make_pair(at, at + 1);
       }},
  };
  // Backward from the next recording: into the damaged one from its end and
  // past the damage.
  const struct {
    const char* name;
    std::string presses;
    bool backward;
  } speeds[] = {{"1x", "", false},
                {"x8", "300 cmd 6\n400 cmd 6\n500 cmd 6\n", false},
                {"x8 backward", "300 cmd 1\n400 cmd 1\n500 cmd 1\n", true}};
  for (const Damage& d : damages) {
    for (const auto& speed : speeds) {
      SCOPED_TRACE(std::string(d.name) + " at " + speed.name);
      ScratchFolder dir;
      const std::string rvw = dir.File("20251214-100000.rvw");
      WriteRecording(rvw, false);
      const auto sound = ReadFileBytes(rvw);
      const auto [from, to] = d.apply(rvw);
      const SkipSeconds skip = Expected(sound, from, to);
      ASSERT_GT(skip.before, kFirstSecond);
      ASSERT_GT(skip.after, skip.before);
      const uint32_t last = SeekPoints(sound).back().second;
      ASSERT_GT(last, skip.after + 3);

      const std::string after = dir.File("20251214-100020.rvw");
      if (speed.backward) WriteRecording(after, false, 2, kFirstSecond + 20);

      player::test::ReelviewRun run;
      run.cwd = dir.path();
      run.args = {speed.backward ? after : rvw};
      run.script = speed.presses;
      // A snapshot every two seconds: one is taken after the damage was told.
      for (int ms = 2000; ms <= 180000; ms += 2000) run.script += std::to_string(ms) + " cmd 0\n";
      const std::string log = dir.File("log");
      const pid_t pid = player::test::StartReelview(run, log);
      const std::string told = "status " + DamageSkippedText(false, skip.before, skip.after).toStdString();
      std::set<uint32_t> shown;
      std::string snapshot;
      const bool done = WaitFor(
          [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const auto lines = player::test::ReadLines(log);
            shown.clear();
            for (const auto& v : player::test::VideoLines(lines))
              if (v.shown) shown.insert(v.seconds);
            const auto at = std::find(lines.begin(), lines.end(), told);
            if (at == lines.end()) return false;
            snapshot.clear();
            for (auto l = at; l != lines.end(); ++l)
              if (l->rfind("snapshot ", 0) == 0) snapshot = dir.path() + "/" + l->substr(9);
            const bool end = speed.backward ? *shown.begin() < skip.before
                                            : shown.count(last) || (speed.presses.size() && *shown.rbegin() + 4 > last);
            return end && !snapshot.empty() && std::filesystem::exists(snapshot);
          },
          std::chrono::seconds(120));
      kill(pid, SIGTERM);
      player::test::WaitChild(pid, 10000);
      const auto lines = player::test::ReadLines(log);
      ASSERT_TRUE(done) << "seconds shown up to " << (shown.empty() ? 0 : *shown.rbegin() - kFirstSecond)
                        << ", damage told: " << (std::find(lines.begin(), lines.end(), told) != lines.end());
      // Nothing of the damaged part is shown; at 1x every second after it is.
      for (uint32_t s : shown) EXPECT_FALSE(s > skip.before && s < skip.after) << s - kFirstSecond;
      if (speed.presses.empty()) {
        for (uint32_t s = skip.after; s <= last; ++s) EXPECT_TRUE(shown.count(s)) << s - kFirstSecond;
      } else if (!speed.backward) {
        EXPECT_GT(*shown.rbegin(), skip.after);
      }

      // The screen: the status line of the snapshot against the words drawn alone.
      const QImage want = player::test::StatusLineAlone(DamageSkippedText(false, skip.before, skip.after));
      // Tried a few times: a snapshot file may be caught half written.
      QImage pic;
      ASSERT_TRUE(WaitFor([&] { return pic.load(QString::fromStdString(snapshot)); }, std::chrono::seconds(10)));
      ASSERT_EQ(pic.size(), QSize(720, 542));
      EXPECT_EQ(player::test::DifferingPixels(player::test::StatusLine(pic), want), 0);
      EXPECT_GT(player::test::LitPixels(want), 100);  // the reference has the words
    }
  }
}

// A FIFO that nothing writes, a directory named like a recording and a
// device: rvw2avi and the player (quit by its script) refuse them at once.
TEST(DamagedRecording, WhatIsNotARegularFileIsRefusedAtOnce) {
  ScratchFolder dir;
  const std::string fifo = dir.File("20251215-100000.rvw"), folder = dir.File("x.rvw");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(folder);
  for (const std::string& path : {fifo, folder, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    const auto r = RunTool("rvw2avi", {path}, {"TZ=UTC"}, 60000);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Can't open file! " + path + " is not a regular file"), std::string::npos) << r.err;
    EXPECT_TRUE(Avis(dir.path()).empty());
    EXPECT_EQ(PlayerSays(dir, path, 500, {"msg ", "header "}), std::vector<std::string>{"msg Error!|Can't open file!"});
  }
}

// A header that declares no channel, over frames of channel 1: rvw2avi and
// the player read it alike, as a recording with no channel to convert or show,
// and both say so.
TEST(DamagedRecording, AHeaderOfNoChannelIsReadAlikeByBoth) {
  ScratchFolder dir;
  const std::string rvw = dir.File("20251214-100000.rvw");
  WriteRecording(rvw, false, 0);
  const auto r = RunTool("rvw2avi", {rvw}, {"TZ=UTC"}, 30000);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "AVI conversion failed!\n");
  EXPECT_NE(r.err.find("holds no frame to convert: its header declares no channel"), std::string::npos) << r.err;
  EXPECT_TRUE(Avis(dir.path()).empty());
  EXPECT_EQ(PlayerSays(dir, rvw, 3000, {"msg ", "header ", "video "}),
            std::vector<std::string>{"msg Error!|Can't open file! The recording declares no channel."});
}

// A seek point in the middle of a 16-second recording whose distance back
// leads to no earlier seek point (0: to itself; 0xFFFFFFF0: past the file's
// start), between two intact recordings, played at x8 backward from the next
// one: play passes over that second to the one before, tells it on the status
// line, and goes on to the file's start and into the previous file, each
// second shown once, never more passed over than the speed's stride and the
// damaged second.
TEST(DamagedRecording, BackwardPlayPassesASeekPointThatLeadsNowhere) {
  ScopedEnv tz("TZ", "UTC");
  for (const uint32_t distance : {0u, 0xFFFFFFF0u}) {
    SCOPED_TRACE(distance);
    ScratchFolder dir;
    const uint32_t first = kFirstSecond;
    const std::string before = dir.File(RecordingFileName(first - 16)), damaged = dir.File(RecordingFileName(first)),
                      after = dir.File(RecordingFileName(first + 16));
    WriteRecording(before, false, 1, first - 16, 16);
    WriteRecording(damaged, false, 1, first, 16);
    WriteRecording(after, false, 1, first + 16, 16);
    auto b = ReadFileBytes(damaged);
    bool set = false;
    for (const SeekRecord& p : SeekPoints(b))
      if (p.second == first + 9) {
        PutLe32(b.data() + p.offset + 12, distance);
        set = true;
      }
    ASSERT_TRUE(set);
    WriteBytes(damaged, b);

    player::test::ReelviewRun run;
    run.cwd = dir.path();
    run.args = {after};
    run.script = "300 cmd 1\n400 cmd 1\n500 cmd 1\n";
    const std::string log = dir.File("log");
    const pid_t pid = player::test::StartReelview(run, log);
    std::vector<uint32_t> shown;  // channel 0's pictures since x8
    const bool reached = WaitFor(
        [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          shown.clear();
          bool fast = false;
          for (const std::string& l : player::test::ReadLines(log)) {
            if (l == "cmd 5 8 0") fast = true;
            if (!fast || l.rfind("video 0 ", 0) != 0) continue;
            const auto v = player::test::VideoLines({l});
            if (!v.empty() && v[0].shown) shown.push_back(v[0].seconds);
          }
          return !shown.empty() && shown.back() < first;
        },
        std::chrono::seconds(60));
    kill(pid, SIGTERM);
    player::test::WaitChild(pid, 10000);
    const auto lines = player::test::ReadLines(log);
    std::string seen;
    for (uint32_t t : shown) seen += std::to_string(static_cast<int>(t - first)) + " ";
    ASSERT_TRUE(reached) << "shown since x8 (seconds from the damaged file's start): " << seen;
    bool nearStart = false;
    for (size_t i = 0; i < shown.size(); ++i) {
      nearStart = nearStart || (shown[i] >= first && shown[i] < first + 5);
      if (i == 0) continue;
      EXPECT_LT(shown[i], shown[i - 1]) << seen;
      EXPECT_LE(shown[i - 1] - shown[i], 5u) << seen;
    }
    EXPECT_TRUE(nearStart) << seen;
    std::vector<std::string> told;
    for (const std::string& l : lines)
      if (l.rfind("status Skipped", 0) == 0) told.push_back(l);
    EXPECT_EQ(told, std::vector<std::string>{"status " + DamageSkippedText(false, first + 8, first + 10).toStdString()});
  }
}
