// The backup dialog as playview drives it against the simulator: the size
// query, the download into .rvw files, a simulator that dies midway, a range
// without a second and a disk that fills up.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/protocol/packet.h"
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

// --to equal to --from: the dialog's own refusal (a reversed range is a bad argument).
TEST(PlayviewBackup, RangeWithoutASecondIsRefusedBeforeAnythingIsWritten) {
  PlayviewProfile profile;
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--port", "0", "--channels", "4"}));
  TempDir out;
  const ProbeResult r = RunProgram(
      "playview", BackupArgs(sim.port, "2024-05-10 10:00:00", "2024-05-10 10:00:00", out.path), 30000);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.out.find("box The end time must be later than the start time: this range holds no "
                       "recording time. Nothing was written. / Error\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("progress"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("size "), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::is_empty(out.path));
}

// The distinct seconds of the video records of a file, read back record by record.
std::set<uint32_t> VideoSeconds(const std::string& file) {
  std::set<uint32_t> seconds;
  for (const Record& r : ReadRecords(file))
    if (r.kind == PKT_QVR && r.bytes.size() >= 20) seconds.insert(GetLe32(r.bytes.data() + 16));
  return seconds;
}

// A small file system that fills up in the second of three files: the first
// stays whole, the second is removed, and the box names the reason, the file
// and the span that was saved.
TEST(PlayviewBackup, FullDiskKeepsWholeFilesRemovesTheUnfinishedOneAndSaysWhy) {
  const std::string unshare = "/usr/bin/unshare";
  if (!std::filesystem::exists(unshare)) GTEST_SKIP() << "no unshare";
  PlayviewProfile profile;
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--port", "0", "--channels", "4"}));
  TempDir mount, kept;
  // The tmpfs exists in the child's mount namespace only: what is left on it
  // is copied out once playview ended.
  std::vector<std::string> args = {
      "-m", "sh", "-c",
      "size=$1 at=$2 keep=$3; shift 3; mount -t tmpfs -o size=$size tmpfs \"$at\" || exit 99; "
      "\"$@\"; rc=$?; cp \"$at\"/* \"$keep\"/ 2>/dev/null; exit $rc",
      "sh", std::to_string(kFullDiskBytes), mount.path, kept.path, std::string(ORVA_BIN_DIR) + "/playview"};
  for (const std::string& a : BackupArgs(sim.port, "2024-05-10 10:00:00", "2024-05-10 10:21:40", mount.path))
    args.push_back(a);
  const ProbeResult r = RunProgram(unshare, args, 120000);
  if (r.status == 99) GTEST_SKIP() << "no private mounts here: " << r.err;
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.out.find("box Backup failed: disk full. The unfinished file " + mount.path +
                       "/20240510-101000.rvw was removed; 2024/05/10 10:00:00 to 2024/05/10 10:10:00 is "
                       "saved in whole files. / Error\n"),
            std::string::npos)
      << r.out;
  const auto files = kept.Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], kept.path + "/20240510-100000.rvw");
  ExpectWholeRecordings(files, 10);
  const std::set<uint32_t> seconds = VideoSeconds(files[0]);
  ASSERT_FALSE(seconds.empty());
  EXPECT_EQ(*seconds.begin(), kStart);
  EXPECT_EQ(*seconds.rbegin(), kStart + 599);
  EXPECT_EQ(seconds.size(), 600u);
}

}  // namespace
