// The backup dialog as playview drives it against the simulator: the size
// query, the download into .rvw files, and a simulator that dies midway.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/support/sim_fixture.h"
#include "tests/e2e/support/stream_fixture.h"
#include "tests/e2e/support/playview_fixture.h"

using namespace orva;
using namespace orva::e2e;

namespace {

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
  EXPECT_NE(r.out.find("box Backup failed / Error"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("idle yes button Start"), std::string::npos) << r.out;
}

}  // namespace
