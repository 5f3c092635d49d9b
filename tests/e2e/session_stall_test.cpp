// A device session whose DVR link stalls or is garbled behind a proxy: a live
// stream that stops short is reported as a lost connection, as the DVR's own
// close would be; a DVR asked for no live stream stays connected however long
// it is quiet.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "core/device/dvr_session.h"
#include "core/net/splitter.h"
#include "core/protocol/packet.h"
#include "tests/e2e/support/playview_fixture.h"
#include "tests/e2e/support/session_probe.h"
#include "tests/e2e/support/stream_fixture.h"
#include "tests/platform/support/loopback_listener.h"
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

// A loopback relay in front of the DVR that ends a session's data link (the
// second link it opens) when asked, as the DVR would: a close (FIN) or a reset
// (RST), half-way through a chunk of the stream, so within a picture.
class EndingRelay {
 public:
  explicit EndingRelay(uint16_t target) : target_(target), listen_(orva::testing::ListenOnLoopback(&port_)) {
    accepter_ = std::thread([this] { Accept(); });
  }
  ~EndingRelay() {
    stop_ = true;
    accepter_.join();
    for (std::thread& t : relays_) t.join();
    close(listen_);
  }
  uint16_t Port() const { return port_; }
  void EndDataLink(bool reset) {
    reset_ = reset;
    end_ = true;
  }
  bool Ended() const { return ended_; }
  std::chrono::steady_clock::time_point EndedAt() const { return endedAt_; }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int dvr = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(target_);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(dvr, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(client);
        close(dvr);
        continue;
      }
      const bool data = ++accepted_ == 2;
      relays_.emplace_back([this, client, dvr, data] { Relay(client, dvr, data); });
    }
  }
  void Relay(int client, int dvr, bool data) {
    char buf[16384];
    bool open = true;
    while (!stop_ && open) {
      pollfd p[2] = {{client, POLLIN, 0}, {dvr, POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      for (int i = 0; i < 2 && open; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
        if (n <= 0) {
          open = false;
          break;
        }
        size_t pass = static_cast<size_t>(n);
        const bool ending = data && i == 1 && end_ && n > 1;
        if (ending) pass = static_cast<size_t>(n) / 2;
        if (send(p[1 - i].fd, buf, pass, MSG_NOSIGNAL) != static_cast<ssize_t>(pass)) open = false;
        if (ending) {
          if (reset_) {
            const linger l{1, 0};
            setsockopt(client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
          }
          close(client);
          client = -1;
          endedAt_ = std::chrono::steady_clock::now();
          ended_ = true;
          open = false;
        }
      }
    }
    if (client >= 0) close(client);
    close(dvr);
  }

  const uint16_t target_;
  uint16_t port_ = 0;
  const int listen_;
  std::atomic<bool> stop_{false}, end_{false}, reset_{false}, ended_{false};
  std::atomic<std::chrono::steady_clock::time_point> endedAt_{};
  std::atomic<int> accepted_{0};
  std::thread accepter_;
  std::list<std::thread> relays_;  // the accepting thread's own until it ends
};

}  // namespace

// The DVR closes or resets the data link of a live stream while the command
// link stays: the session is lost at once (not after the 10 s stall rule), as
// after the DVR's close, so it is made again within a second or two.
TEST(SessionStall, ADataLinkClosedOrResetByTheDvrIsLostAtOnce) {
  StreamSim dvr(Config());
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    EndingRelay relay(dvr.Port());
    auto session = std::make_unique<CTavDVRHi35xx>();
    SessionProbe probe;
    probe.Attach(*session);
    session->SetLogin("admin", "4321");
    ASSERT_TRUE(session->Connect("127.0.0.1", relay.Port()));
    ASSERT_TRUE(probe.WaitCount(DVR_EVT_SYSENVLOADED, 1));
    session->SendCommand(cmd::TA_CMDPKG_SETSTREAMMODE, kStreamModeLive, 0, 0);
    session->SendCommand(cmd::TA_CMDPKG_SETVIDEOCHANNELS, 0, 0, 0xF);
    // A second of the stream, then the end.
    std::this_thread::sleep_for(1s);
    relay.EndDataLink(reset);
    ASSERT_TRUE(orva::testing::WaitFor([&] { return relay.Ended(); }, 5s * orva::testing::kWaitScale));
    ASSERT_TRUE(probe.WaitCount(DVR_EVT_CONNECTION, 1, 5s * orva::testing::kWaitScale));
    const auto lostAfter = std::chrono::steady_clock::now() - relay.EndedAt();
    EXPECT_LT(lostAfter, 3s) << "lost only after "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(lostAfter).count() << " ms";
    const auto closed = probe.Events(DVR_EVT_CONNECTION);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].value, kConnectionLost);  // as a DVR that closed its link: reconnected
    session->GetSplitter()->CloseLinks();
    session.reset();
  }
}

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
