// The smart search as playview drives it against the simulator: a mask over
// the moving bar lists hits, one over a still corner none, and reaching the
// end time says so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/support/playview_fixture.h"
#include "tests/e2e/support/sim_fixture.h"
#include "tests/e2e/support/stream_fixture.h"

using namespace orva::e2e;

namespace {

// Both rows search the same twelve seconds of camera 2 and differ only in the mask, so a
// difference in hits can come only from the mask. Finding nothing still counts as success: status
// 0 and the end-time box are expected in both rows.
TEST(PlayviewSearch, HitsInsideTheMaskOnlyAndTheEndTimeEndsIt) {
  PlayviewProfile profile;
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--port", "0", "--channels", "4"}));
  const struct {
    const char* name;
    const char* mask;
    bool hits;
  } rows[] = {{"bar", "1,350,718,80", true}, {"still corner", "450,20,260,180", false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const ProbeResult run = RunProgram(
        "playview",
        PlayviewArgs(sim.port, {"search", "--from", "2024-05-10 10:00:00", "--to", "2024-05-10 10:00:12",
                                "--camera", "2", "--mask", r.mask, "--sensitivity", "9"}),
        60000);
    ASSERT_EQ(run.status, 0) << run.err;
    int results = 0;
    for (const auto& l : Lines(run.out)) {
      // With start position 0, rfind matches only at the front of the line, so the other lines of
      // the output are passed over.
      if (l.rfind("result ", 0) != 0) continue;
      ++results;
      EXPECT_EQ(l.rfind("result 2024/5/10 10:00:", 0), 0u) << l;
    }
    EXPECT_EQ(results > 0, r.hits) << run.out;
    // The box line and "stopped" are matched as one string, so nothing may be printed between the
    // end of the search and its stop.
    EXPECT_NE(run.out.find("box The search reached the end time. / Search\nstopped\n"), std::string::npos)
        << run.out;
  }
}

// The range runs to 10:00:30, but "--ask no" declines to go on after the first hit.
TEST(PlayviewSearch, AnsweringNoStopsAtTheFirstHit) {
  PlayviewProfile profile;
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--port", "0", "--channels", "4"}));
  const ProbeResult run = RunProgram(
      "playview",
      PlayviewArgs(sim.port, {"search", "--from", "2024-05-10 10:00:00", "--to", "2024-05-10 10:00:30",
                              "--camera", "1", "--mask", "1,350,718,80", "--sensitivity", "9", "--ask", "no"}),
      60000);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = Lines(run.out);
  // Exactly five lines leave no room for a second result or an end-time box. The second line is
  // not compared, only counted.
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines[0], "positioned");
  EXPECT_EQ(lines[2].rfind("result ", 0), 0u);
  EXPECT_EQ(lines[3], "box Motion was found. Go on searching? / Motion found");
  EXPECT_EQ(lines[4], "stopped");
}

TEST(PlayviewSearch, BadArgumentsEndWithStatus2) {
  PlayviewProfile profile;
  const struct {
    std::vector<std::string> args;
    int status;
  } rows[] = {
      {{"search", "--from", "2024-05-10 10:00:00", "--camera", "1"}, 2},                        // no mask
      {{"search", "--from", "2024-05-10 10:00:00", "--camera", "1", "--mask", "0,0,720,480"}, 2},  // not inside
      {{"search", "--from", "2024-05-10", "--camera", "1", "--mask", "1,1,10,10"}, 2},
      {{"search", "--from", "2024-05-10 10:00:00", "--camera", "1", "--mask", "1,1,10,10", "--ask", "maybe"}, 2},
      {{"backup", "--from", "2024-05-10 10:00:00", "--to", "2024-05-10 09:00:00", "--out", "/tmp"}, 2},
  };
  // The simulator runs although no row should need it: with a DVR there to connect to, status 2
  // can come only from the arguments.
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--port", "0", "--channels", "4"}));
  for (const auto& r : rows) {
    const ProbeResult run = RunProgram("playview", PlayviewArgs(sim.port, r.args), 30000);
    EXPECT_EQ(run.status, r.status) << run.err;
    EXPECT_EQ(run.err.rfind("playview: ", 0), 0u) << run.err;
  }
}

}  // namespace
