// dvrsim --commands: lines that push alarms and notices, drop links and list them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/device/dvr_events.h"
#include "core/device/wall_dvr.h"
#include "tests/platform/support/wait_for.h"
#include "tests/standins/dvrsim/dvr_sim.h"
#include "tests/standins/dvrsim/session_answers.h"
#include "tests/standins/dvrsim/sim_commands.h"

using namespace orva;
using namespace orva::dvrsim;
using namespace std::chrono_literals;
using orva::testing::WaitFor;

namespace {

// Collects the session's events for the test to poll. On gets the object back through ctx, and the
// mutex covers seen because events may arrive while the test thread is searching it.
struct Events {
  std::mutex m;
  std::vector<std::pair<int, int>> seen;  // kind, value
  static void On(int, void* ctx, int kind, const void*, int32_t, int32_t value) {
    auto* e = static_cast<Events*>(ctx);
    std::lock_guard<std::mutex> g(e->m);
    e->seen.emplace_back(kind, value);
  }
  // Kind and value must match in the same event, so an alarm with another mask does not count.
  bool Has(int kind, int value) {
    std::lock_guard<std::mutex> g(m);
    for (auto& s : seen)
      if (s.first == kind && s.second == value) return true;
    return false;
  }
};

TEST(SimCommands, PushesReachALoggedInSession) {
  DvrSimulator sim;
  SessionSim session(sim);
  ASSERT_TRUE(sim.Start());
  EXPECT_EQ(RunSimCommand(sim, session, "alarm sensor 1"), "ok alarm 0\n");  // nobody to tell

  // Declared before dvr, so it is destroyed after it: the session holds a pointer to this object
  // for its callback.
  Events events;
  WallDvr dvr;
  dvr.MakeSession(3, "admin", "", &Events::On, &events);
  ASSERT_TRUE(dvr.ConnectSession("127.0.0.1", sim.Port()));
  // Either sign of progress ends this wait. It does not promise that the session can take alarms
  // yet, which is why the next line repeats its command until one session is counted.
  ASSERT_TRUE(WaitFor([&] { return events.Has(DVR_EVT_SYSENVLOADED, 0) || sim.AdmittedDataLinks() > 0; }, 10s));
  ASSERT_TRUE(WaitFor([&] { return RunSimCommand(sim, session, "alarm motion 0x5") == "ok alarm 1\n"; }, 10s));
  EXPECT_TRUE(WaitFor([&] { return events.Has(DVR_EVT_MOTIONALARM, 5); }));
  EXPECT_EQ(RunSimCommand(sim, session, "alarm sensor 2"), "ok alarm 1\n");
  EXPECT_TRUE(WaitFor([&] { return events.Has(DVR_EVT_SENSORALARM, 2); }));
  // The relay states, bit n for output n.
  EXPECT_EQ(RunSimCommand(sim, session, "relays 0x05"), "ok relays 1\n");
  EXPECT_EQ(session.RelayStates(), 5);
  // Only the kind is searched for here, since Has would also demand a certain value.
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(events.m);
    for (auto& e : events.seen)
      if (e.first == DVR_EVT_RELAYSTATE) return true;
    return false;
  }));

  // Both links listed once the data link is admitted (on a busy machine that
  // may come after the events above).
  std::string status;
  // The command is run again on each poll and the last text kept in status, so the checks below
  // and their failure messages see the same listing.
  EXPECT_TRUE(WaitFor([&] {
    status = RunSimCommand(sim, session, "status");
    return status.find(" data ") != std::string::npos;
  })) << status;
  // rfind from position 0 finds the text only at the very start, so this is a prefix test.
  EXPECT_EQ(status.rfind("ok status 2\n", 0), 0u) << status;
  EXPECT_NE(status.find(" command admin\n"), std::string::npos) << status;
  EXPECT_NE(status.find(" data "), std::string::npos) << status;

  // A notice, then the DVR drops its links: the session reports the notice's reason.
  EXPECT_EQ(RunSimCommand(sim, session, "notice 1"), "ok notice 1\n");
  // Gives the session time to read the notice before the links drop; otherwise the close could be
  // reported without its reason.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(RunSimCommand(sim, session, "drop"), "ok drop 2\n");
  EXPECT_TRUE(WaitFor([&] { return events.Has(DVR_EVT_CONNECTION, 1); }));
  // Polled because the dropped connections may take a moment to leave the list.
  EXPECT_TRUE(WaitFor([&] { return RunSimCommand(sim, session, "status") == "ok status 0\n"; }));
  EXPECT_EQ(RunSimCommand(sim, session, "alarm sensor 1"), "ok alarm 0\n");
  dvr.Disconnect();
}

// The rows cover unknown words, missing or surplus arguments, and numbers out of range:
// 0x1FFFFFFFF needs 33 bits, and 256 is one past what a byte holds. The simulator need not be
// started for a line to be refused.
TEST(SimCommands, BadLinesAreErrors) {
  DvrSimulator sim;
  SessionSim session(sim);
  for (const char* line : {"alarm door 1", "alarm sensor", "alarm motion -1", "alarm sensor 0x1FFFFFFFF",
                           "notice", "notice 256", "relays", "relays 256", "relays 1 2", "notice x", "drop now", "status all", "fly"}) {
    EXPECT_EQ(RunSimCommand(sim, session, line).rfind("error ", 0), 0u) << line;
  }
  // A blank line is not an error: it gives an empty reply.
  EXPECT_EQ(RunSimCommand(sim, session, "   "), "");
}

}  // namespace
