// A device session whose DVR link stalls or is garbled behind a proxy: a live
// stream that stops short is reported as a lost connection, as the DVR's own
// close would be; a DVR asked for no live stream stays connected however long
// it is quiet.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "core/device/dvr_session.h"
#include "core/net/splitter.h"
#include "core/protocol/packet.h"
#include "tests/e2e/support/playview_fixture.h"
#include "tests/e2e/support/session_probe.h"
#include "tests/e2e/support/stream_fixture.h"
#include "tests/platform/support/wait_for.h"
#include "tests/standins/linkproxy/link_proxy.h"

using namespace orva;
using namespace orva::e2e;
using namespace std::chrono_literals;
using linkproxy::LinkProxy;
using linkproxy::Mode;

namespace {

constexpr uint32_t kLimitMs = 600;
// The session counts its limits in whole milliseconds of the tick clock.
constexpr auto kLimitSeen = std::chrono::milliseconds(kLimitMs - 1);

dvrsim::SimConfig Config() {
  dvrsim::SimConfig c;
  c.password = "4321";
  c.channels = 4;
  return c;
}

// A session logging in to the DVR through a proxy whose data (or command)
// links follow the rule.
struct ProxiedSession {
  ProxiedSession(uint16_t dvrPort, bool dataLinks, linkproxy::Rule rule) : proxy(dvrPort) {
    proxy.SetRule(dataLinks, rule);
    started = proxy.Start(&why);
    probe.Attach(*session);
    session->SetLogin("admin", "4321");
    session->GetSplitter()->SetStallLimit(kLimitMs);
  }
  ~ProxiedSession() {
    session->GetSplitter()->CloseLinks();
    session.reset();
  }
  bool Connect() { return session->Connect("127.0.0.1", proxy.Port()); }

  LinkProxy proxy;
  std::unique_ptr<CTavDVRHi35xx> session = std::make_unique<CTavDVRHi35xx>();
  SessionProbe probe;
  std::string why;
  bool started = false;
};

}  // namespace

TEST(SessionStall, ALiveStreamThatStopsShortIsLostAndAQuietOneStays) {
  struct Row {
    const char* name;
    Mode mode;          // what the data link does after 40 packets
    int streamMode;     // asked of the DVR after the login
    uint32_t channels;  // video channels asked for
    bool lost;
  } rows[] = {
      {"half a packet of a live stream", Mode::kHalf, kStreamModeLive, 0xF, true},
      {"random bytes instead of a live stream", Mode::kGarble, kStreamModeLive, 0xF, true},
      {"a live stream that goes silent", Mode::kSilent, kStreamModeLive, 0xF, true},
      {"live, no channel asked (another DVR is polled)", Mode::kSilent, kStreamModeLive, 0, false},
      {"playback asked, nothing pulled", Mode::kSilent, kStreamModePlayback, 0xF, false},
  };
  StreamSim dvr(Config());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProxiedSession p(dvr.Port(), true, {row.mode, 40});
    ASSERT_TRUE(p.started) << p.why;
    auto& session = p.session;
    auto& probe = p.probe;
    auto& proxy = p.proxy;
    ASSERT_TRUE(p.Connect());
    ASSERT_TRUE(probe.WaitCount(DVR_EVT_SYSENVLOADED, 1));
    session->SendCommand(cmd::TA_CMDPKG_SETAUDIOCHANNELS, 0, 0, 0);
    session->SendCommand(cmd::TA_CMDPKG_SETSTREAMMODE, static_cast<uint8_t>(row.streamMode), 0, 0);
    session->SendCommand(cmd::TA_CMDPKG_SETVIDEOCHANNELS, 0, 0, static_cast<int32_t>(row.channels));
    if (row.lost) {
      ASSERT_TRUE(proxy.WaitDiverted(1, 10s * orva::testing::kWaitScale))
          << "the stream did not reach the proxy";
      // From the divert as the proxy saw it: this thread may wake late.
      const auto diverted = proxy.DivertedAt();
      ASSERT_TRUE(
          probe.WaitCount(DVR_EVT_CONNECTION, 1,
                          (std::chrono::milliseconds(kLimitMs) + 2s) * orva::testing::kWaitScale));
      EXPECT_GE(std::chrono::steady_clock::now() - diverted, kLimitSeen);
      const auto closed = probe.Events(DVR_EVT_CONNECTION);
      ASSERT_EQ(closed.size(), 1u);
      EXPECT_EQ(closed[0].value, kConnectionLost);  // as a DVR that closed its link: reconnected
    } else {
      EXPECT_FALSE(probe.WaitCount(DVR_EVT_CONNECTION, 1, std::chrono::milliseconds(4 * kLimitMs)));
    }
  }
}

// A DVR that takes the connection and never answers the login, or answers it
// with bytes that are no packets: the session ends the login itself and says
// it timed out (not that the DVR closed it), and playview says so.
TEST(SessionStall, ALoginThatBringsNoAnswerInTimeIsToldAsTimedOut) {
  struct Row {
    const char* name;
    Mode mode;  // what the command link does from its first packet (mute: from the start)
  } rows[] = {
      {"a peer that never answers", Mode::kMute},
      {"random bytes after the login's answer", Mode::kGarble},
  };
  StreamSim dvr(Config());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProxiedSession p(dvr.Port(), false, {row.mode, 0});
    ASSERT_TRUE(p.started) << p.why;
    auto& probe = p.probe;
    p.session->GetSplitter()->SetLoginLimits(kLimitMs, 4 * kLimitMs);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.Connect());
    ASSERT_TRUE(probe.WaitCount(DVR_EVT_CONNECTION, 1, (std::chrono::milliseconds(4 * kLimitMs) + 2s) * orva::testing::kWaitScale));
    EXPECT_GE(std::chrono::steady_clock::now() - start, kLimitSeen);
    const auto closed = probe.Events(DVR_EVT_CONNECTION);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].value, kConnectionTimedOut);
    EXPECT_TRUE(probe.Events(DVR_EVT_SYSENVLOADED).empty());
  }
  // playview's session ends the garbled login by its own watch (10 s).
  LinkProxy proxy(dvr.Port());
  proxy.SetRule(false, {Mode::kGarble, 0});
  std::string why;
  ASSERT_TRUE(proxy.Start(&why)) << why;
  PlayviewProfile profile;
  const ProbeResult r = RunProgram(
      "playview", {"--offscreen", "--dvr", "127.0.0.1:" + std::to_string(proxy.Port()) + ":admin:4321", "time", "--day", "2024-05-10"},
      60000);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("login timed out"), std::string::npos) << r.err;
}
