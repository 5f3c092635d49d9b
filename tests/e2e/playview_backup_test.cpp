// The backup dialog as playview drives it against the simulator: the size
// query, the download into .rvw files, a simulator that dies midway, a range
// without a second and a disk that fills up.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/protocol/packet.h"
#include "core/stream/backup_link.h"
#include "core/stream/recording_format.h"
#include "core/util/byte_reader.h"

#include "tests/e2e/support/sim_fixture.h"
#include "tests/e2e/support/stream_fixture.h"
#include "tests/e2e/support/playview_fixture.h"

using namespace orva;
using namespace orva::e2e;

namespace {

// 2024-05-10 10:00:00 on the DVR's clock.
constexpr uint32_t kStart = 1715335200;
// Room for one 600-second file of the simulator's four channels and part of the next.
constexpr long kFullDiskBytes = 26l << 20;

std::vector<std::string> BackupArgs(uint16_t port, const std::string& from, const std::string& to,
                                    const std::string& out) {
  return PlayviewArgs(port, {"backup", "--from", from, "--to", to, "--out", out});
}

TEST(PlayviewBackup, RangeOf1300SecondsBecomesThreeRecordingsNamedAfterTheStart) {
  PlayviewProfile profile;
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--port", "0", "--channels", "4"}));
  TempDir out;
  const ProbeResult r = RunProgram(
      "playview", BackupArgs(sim.port, "2024-05-10 10:00:00", "2024-05-10 10:21:40", out.path), 60000);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("size ", 0), 0u) << r.out;
  EXPECT_NE(lines[0].find(" M"), std::string::npos) << r.out;
  // Progress rises to 100, and the dialog is idle again with its button text 159.
  int last = -1;
  for (const auto& l : lines) {
    if (l.rfind("progress ", 0) != 0) continue;
    const int p = std::stoi(l.substr(9));
    EXPECT_GE(p, last);
    last = p;
  }
  EXPECT_EQ(last, 100);
  EXPECT_EQ(lines.back(), "idle yes button Start");
  const auto files = out.Files();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], out.path + "/20240510-100000.rvw");
  ExpectWholeRecordings(files, 10);
}

TEST(PlayviewBackup, SimulatorKilledMidwayEndsWithStatus3AndAnIdleDialog) {
  PlayviewProfile profile;
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--port", "0", "--channels", "4"}));
  TempDir out;
  bool killed = false;
  const ProbeResult r = RunProgram(
      "playview", BackupArgs(sim.port, "2024-05-10 10:00:00", "2024-05-10 12:00:00", out.path), 60000,
      [&](const std::string& text) {
        if (!killed && text.find("progress 1\n") != std::string::npos) {
          kill(sim.pid, SIGKILL);
          killed = true;
        }
      });
  ASSERT_TRUE(killed) << r.out << r.err;
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("backup failed"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("box Backup failed: the connection to the DVR was lost ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("idle yes button Start"), std::string::npos) << r.out;
}

// Both seconds typed belong to the range: one second typed as both ends, the
// day's last minute and the whole day (a DVR that recorded the day's first
// ten seconds and its last minute) hold the day's last second on every channel.
TEST(PlayviewBackup, TheTypedEndSecondIsKeptOnEveryChannel) {
  PlayviewProfile profile;
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--port", "0", "--channels", "4", "--fps", "5", "--recorded",
                         "2024-05-10T00:00:00+10,2024-05-10T23:59:00+60"}));
  const uint32_t lastSecond = kStart + 14 * 3600 - 1;  // 2024-05-10 23:59:59
  const struct {
    const char* from;
    const char* to;
    uint32_t seconds;  // seconds recorded in the range
  } rows[] = {
      {"2024-05-10 23:59:59", "2024-05-10 23:59:59", 1},
      {"2024-05-10 23:59:00", "2024-05-10 23:59:59", 60},
      {"2024-05-10 00:00:00", "2024-05-10 23:59:59", 70},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.from) + " to " + row.to);
    TempDir out;
    const ProbeResult r = RunProgram("playview", BackupArgs(sim.port, row.from, row.to, out.path), 120000);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out).back(), "idle yes button Start");
    // Five pictures of each channel in every recorded second, the last one included.
    std::map<uint32_t, std::map<int, int>> frames;
    for (const VideoFrame& v : ReadVideoFrames(out.Files())) ++frames[v.second][v.channel];
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.rbegin()->first, lastSecond);
    EXPECT_EQ(frames.size(), row.seconds);
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(frames[lastSecond][ch], 5) << "channel " << ch + 1;
  }
}

// A link that flips a bit in every 500 bytes of a backup of 16 channels,
// 10:00:00 to 10:20:00: the damaged data is left out and the box says so;
// each file is named after its first second, holds no second outside the
// range, no time that goes back beyond the stream's own jitter and no
// channel beyond the DVR's 16, and is set aside as holding left-out parts.
// A clean backup of the range into that folder then completes it.
TEST(PlayviewBackup, DamagedDataIsToldSetAsideAndACleanBackupCompletesTheFolder) {
  PlayviewProfile profile;
  SimProcess sim, proxy;
  ASSERT_TRUE(sim.Start({"--port", "0", "--channels", "16", "--fps", "2", "--size", "176x144"}));
  ASSERT_TRUE(proxy.Start({"--to", std::to_string(sim.port)}, nullptr, 10000, "flipproxy"));
  TempDir out;
  const ProbeResult r = RunProgram(
      "playview", BackupArgs(proxy.port, "2024-05-10 10:00:00", "2024-05-10 10:20:00", out.path), 120000);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.out.find("box Backup failed: the data from the DVR arrived damaged, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" damaged part(s) left out ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", with the damaged parts left out, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Backing the range up into this folder again completes it. / Error"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("10:20:00 is saved in whole files"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("idle yes button Start"), std::string::npos) << r.out;
  const auto damaged = out.Files();
  ASSERT_FALSE(damaged.empty());
  for (const auto& f : damaged) {
    SCOPED_TRACE(f);
    const std::string name = std::filesystem::path(f).filename().string();
    ASSERT_EQ(name.substr(15), kAsideSuffix);
    uint32_t named = 0;
    ASSERT_TRUE(RecordingSecondOfName(name.substr(0, 15) + ".rvw", &named));
    uint32_t first = 0, newest = 0;
    for (const Record& rec : ReadRecords(f)) {
      if ((rec.kind != PKT_QVR && rec.kind != PKT_QAR) || rec.bytes.size() < 24) continue;
      const uint32_t second = GetLe32(rec.bytes.data() + 16);
      if (!first) first = second;
      ASSERT_GE(second, kStart);
      ASSERT_LE(second, kStart + 1200);
      ASSERT_GE(second + 2, newest) << "time goes back";
      newest = std::max(newest, second);
      if (rec.kind == PKT_QVR) {
        ASSERT_LT(rec.bytes[9], 16) << "channel beyond the DVR's";
      }
    }
    EXPECT_EQ(named, first) << "not named after its first second";
  }

  // The clean backup into the same folder: nothing is refused, every
  // picture of every channel of the range is in whole files.
  const ProbeResult clean =
      RunProgram("playview", BackupArgs(sim.port, "2024-05-10 10:00:00", "2024-05-10 10:20:00", out.path), 120000);
  ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
  EXPECT_EQ(clean.out.find("box "), std::string::npos) << clean.out;
  std::vector<std::string> whole;
  for (const auto& f : out.Files()) {
    uint32_t named = 0;
    if (RecordingSecondOfName(std::filesystem::path(f).filename().string(), &named)) whole.push_back(f);
  }
  ExpectWholeRecordings(whole, 10);
  std::map<std::pair<int, uint32_t>, int> frames;
  for (const VideoFrame& v : ReadVideoFrames(whole)) ++frames[{v.channel, v.second}];
  EXPECT_EQ(frames.size(), 16u * 1201);
  for (const auto& [at, n] : frames) EXPECT_EQ(n, 2) << "channel " << at.first << " second " << at.second;
}

// A small file system that fills up: in the first file, in the second, or
// at the change-over, when the second file cannot be made. Every file kept
// holds whole seconds only, the last one cut back to its last whole second
// (never removed while it holds one), and the box names the reason and the
// span the files hold.
TEST(PlayviewBackup, AFullDiskKeepsTheWholeSecondsOfEveryFileAndNamesTheSpan) {
  const std::string unshare = "/usr/bin/unshare";
  if (!std::filesystem::exists(unshare)) GTEST_SKIP() << "no unshare";
  PlayviewProfile profile;
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--port", "0", "--channels", "4"}));
  const struct {
    const char* name;
    std::string options;  // of the tmpfs
    size_t files;
    const char* told;  // the box up to the span
  } moments[] = {
      {"in the first file", "size=8m", 1, "box Backup failed: disk full. The last file, MNT/20240510-100000.rvw, was cut back to its last whole second; "},
      {"in the second file", "size=" + std::to_string(kFullDiskBytes), 2,
       "box Backup failed: disk full. The last file, MNT/20240510-101000.rvw, was cut back to its last whole second; "},
      // The folder and one file are all the inodes there are.
      {"at the change-over", "size=64m,nr_inodes=2", 1, "box Backup failed: disk full (MNT); "},
  };
  for (const auto& m : moments) {
    SCOPED_TRACE(m.name);
    TempDir mount, kept;
    // The tmpfs exists in the child's mount namespace only: what is left on it
    // is copied out once playview ended.
    std::vector<std::string> args = {
        "-m", "sh", "-c",
        "options=$1 at=$2 keep=$3; shift 3; mount -t tmpfs -o \"$options\" tmpfs \"$at\" || exit 99; "
        "\"$@\"; rc=$?; cp \"$at\"/* \"$keep\"/ 2>/dev/null; exit $rc",
        "sh", m.options, mount.path, kept.path, std::string(ORVA_BIN_DIR) + "/playview"};
    for (const std::string& a : BackupArgs(sim.port, "2024-05-10 10:00:00", "2024-05-10 10:21:40", mount.path))
      args.push_back(a);
    const ProbeResult r = RunProgram(unshare, args, 120000);
    if (r.status == 99) GTEST_SKIP() << "no private mounts here: " << r.err;
    EXPECT_EQ(r.status, 3) << r.err;
    const auto files = kept.Files();
    ASSERT_EQ(files.size(), m.files);
    ExpectWholeRecordings(files, 10);
    // Read back: every second from the start to the last one held, each with
    // the pictures of a whole second on every channel.
    std::map<uint32_t, std::map<int, int>> pictures;
    for (const VideoFrame& v : ReadVideoFrames(files)) ++pictures[v.second][v.channel];
    ASSERT_FALSE(pictures.empty());
    const uint32_t last = pictures.rbegin()->first;
    EXPECT_EQ(pictures.begin()->first, kStart);
    EXPECT_EQ(pictures.size(), last - kStart + 1);
    const std::map<int, int> whole = pictures.begin()->second;
    ASSERT_EQ(whole.size(), 4u);
    for (const auto& [second, channels] : pictures) ASSERT_EQ(channels, whole) << "second " << second - kStart;
    if (m.files == 2) {
      EXPECT_GT(last, kStart + 600);
    }
    if (std::string(m.name) == "at the change-over") {
      EXPECT_EQ(last, kStart + 599);
    }
    std::string told = m.told;
    told.replace(told.find("MNT"), 3, mount.path);
    char lastText[32];
    const uint32_t after = last - kStart;  // within the hour from 10:00:00
    std::snprintf(lastText, sizeof lastText, "2024/05/10 10:%02u:%02u", after / 60, after % 60);
    told += std::string("2024/05/10 10:00:00 to ") + lastText + " is saved in whole files. / Error\n";
    EXPECT_NE(r.out.find(told), std::string::npos) << r.out << "\nwanted: " << told;
  }
}

}  // namespace
