// A DVR's links that stop short: bytes that begin a packet and never end it,
// bytes that cannot be framed, or a stream asked for that brings nothing. The
// splitter ends such a link as the DVR's close would; idle links stay.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/net/splitter.h"
#include "core/protocol/packet.h"
#include "platform/sync.h"
#include "tests/platform/support/loopback_listener.h"
#include "tests/platform/support/wait_for.h"

using namespace orva;
using namespace std::chrono_literals;
using orva::testing::WaitFor;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kLimitMs = 300;
// The watch's clock counts whole milliseconds: a limit it saw pass may be up
// to a millisecond short of the same span read on the steady clock.
constexpr auto kLimitSeen = std::chrono::milliseconds(kLimitMs - 1);

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
const Bytes kAnswer = Str("HTTP/1.1 200 OK\r\n\r\n");

Bytes Video(uint32_t length = 40) {
  Bytes b(length, 0x22);
  PutMagic(b.data(), PKT_QVR);
  PutLe24(b.data() + 4, length);
  b[7] = 0;
  b[10] = 5;
  PutLe24(b.data() + 12, length - 24);
  return b;
}
Bytes Cut(const Bytes& b, size_t n) {
  return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The DVR's side of both links on loopback: the command link is accepted
// first, the data link second; the test writes on either.
class DvrEnd {
 public:
  DvrEnd() : fd_(orva::testing::ListenOnLoopback(&port)) {}
  ~DvrEnd() {
    for (int c : links_)
      if (c >= 0) close(c);
    close(fd_);
  }
  // Connects the splitter's two links, accepting each.
  bool Connect(CTavDVRSplitter& s) {
    for (int link : {CTavDVRSplitter::kCommandLink, CTavDVRSplitter::kDataLink}) {
      if (!s.ConnectLink("127.0.0.1", port, link)) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return false;
      links_[link] = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    return links_[0] >= 0 && links_[1] >= 0;
  }
  void Write(int link, const Bytes& b) {
    ASSERT_EQ(send(links_[link], b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
  }
  // Ends the link as the DVR would: a close (FIN) or a reset (RST).
  void End(int link, bool reset) {
    if (reset) {
      const linger l{1, 0};
      setsockopt(links_[link], SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    close(links_[link]);
    links_[link] = -1;
  }
  int Fd(int link) const { return links_[link]; }

  uint16_t port = 0;

 private:
  const int fd_;
  int links_[2] = {-1, -1};
};

// Whether cond() comes true within the span (not stretched: a span in which
// nothing may happen).
template <typename Cond>
bool Within(std::chrono::milliseconds span, Cond&& cond) {
  const auto end = Clock::now() + span;
  while (!cond()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The splitter as a session holds it: a sink for the packets and the state callback.
struct Watched {
  Watched() {
    splitter.SetStallLimit(kLimitMs);
    splitter.AddSink(&sink, true);
    splitter.SetStateCallback(&Watched::OnState, this);
  }
  ~Watched() {
    sink.Release();
    splitter.StopLinks();
  }
  static void OnState(void* self, int32_t) {
    auto* w = static_cast<Watched*>(self);
    w->lostAt = Clock::now();
    ++w->lost;
  }
  // Holds each packet on the data link while `hold` is set.
  struct Sink : IMediaFilter {
    bool Receive(SamplePtr&, int mediaType) override {
      if (mediaType != MEDIA_STREAM_PACKET) return false;
      std::unique_lock<std::mutex> l(m);
      ++packets;
      cv.notify_all();
      cv.wait(l, [&] { return !hold; });
      return false;
    }
    void Release() {
      std::lock_guard<std::mutex> g(m);
      hold = false;
      cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    bool hold = false;
    int packets = 0;
  } sink;
  CTavDVRSplitter splitter;
  std::atomic<int> lost{0};
  std::atomic<Clock::time_point> lostAt{};
};

}  // namespace

// A data link that its DVR closes or resets, between packets or within one,
// is lost at once, not after the stall time, and told as the DVR's close.
TEST(LinkStall, ADataLinkClosedOrResetByItsDvrIsLostAtOnce) {
  struct Row {
    const char* name;
    bool reset;
    size_t cut;  // bytes of the last packet sent before the end (0: all of it)
  } rows[] = {
      {"closed between packets", false, 0},
      {"closed within a packet", false, 17},
      {"reset between packets", true, 0},
      {"reset within a packet", true, 17},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DvrEnd dvr;
    Watched w;
    w.splitter.SetStallLimit(CTavDVRSplitter::kDefaultStallMs);
    ASSERT_TRUE(dvr.Connect(w.splitter));
    dvr.Write(CTavDVRSplitter::kCommandLink, kAnswer);
    w.splitter.ExpectStream(true);
    dvr.Write(CTavDVRSplitter::kDataLink, Join({kAnswer, Video(), row.cut ? Cut(Video(), row.cut) : Video()}));
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> g(w.sink.m);
      return w.sink.packets >= 1;
    }));
    const auto ended = Clock::now();
    dvr.End(CTavDVRSplitter::kDataLink, row.reset);
    // The stall time is 10 s; the watch looks every 100 ms.
    ASSERT_TRUE(WaitFor([&] { return w.lost > 0; }, 3s));
    EXPECT_LT(w.lostAt.load() - ended, 3s);
    EXPECT_EQ(w.lost, 1);
    EXPECT_EQ(w.splitter.GetLinkState(), CTavDVRSplitter::kLinkStateOk);
  }
}

// Time in which this program did not run (stopped, as a paused machine is) is
// not its DVR's silence: a stream that went on meanwhile, its bytes waiting in
// the socket, keeps its link and every packet of it is read; so does a DVR
// quiet while this program was stopped that speaks soon after it runs again.
// A stream that then stops is still lost, after the stall time and the
// stop's length (TCP's backed-off sending takes up to that to go on).
TEST(LinkStall, TimeThisProgramDidNotRunIsNoSilence) {
  // Beyond the most a late watch counts (kRanStepMs) with room to spare.
  constexpr uint32_t kLimit = 2500;
  // Stopped for 4 s; the DVR sends a packet every 50 ms, meanwhile or not, and
  // goes on after this program was continued.
  constexpr int kStoppedTicks = 80, kAfterPackets = 10;
  struct Row {
    const char* name;
    bool sendsMeanwhile;
  } rows[] = {{"a stream that went on meanwhile", true}, {"a DVR quiet meanwhile", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DvrEnd dvr;
    Watched w;
    w.splitter.SetStallLimit(kLimit);
    ASSERT_TRUE(dvr.Connect(w.splitter));
    dvr.Write(CTavDVRSplitter::kCommandLink, kAnswer);
    w.splitter.ExpectStream(true);
    dvr.Write(CTavDVRSplitter::kDataLink, Join({kAnswer, Video()}));
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> g(w.sink.m);
      return w.sink.packets == 1;
    }));
    // The DVR, in a process of its own, stops this one and continues it.
    const Bytes packet = Video();
    const int data = dvr.Fd(CTavDVRSplitter::kDataLink);
    const pid_t parent = getpid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const timespec pace{0, 50 * 1000 * 1000};
      kill(parent, SIGSTOP);
      for (int i = 0; i < kStoppedTicks + kAfterPackets; ++i) {
        if (i == kStoppedTicks) kill(parent, SIGCONT);
        // Quiet: the first packet 0.3 s after the continue.
        const bool sends = row.sendsMeanwhile || i >= kStoppedTicks + 6;
        if (sends && send(data, packet.data(), packet.size(), MSG_NOSIGNAL) != ssize_t(packet.size())) _exit(1);
        nanosleep(&pace, nullptr);
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const int sent = row.sendsMeanwhile ? kStoppedTicks + kAfterPackets : kAfterPackets - 6;
    EXPECT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> g(w.sink.m);
      return w.sink.packets == 1 + sent;
    }));
    EXPECT_EQ(w.lost, 0) << "the time this program was stopped was taken for the DVR's silence";
    // Nothing more comes: lost after the stall time and the stop's grace.
    if (row.sendsMeanwhile) {
      EXPECT_TRUE(WaitFor([&] { return w.lost > 0; }, std::chrono::milliseconds(kLimit) + 4s + 2s));
    }
  }
}

// What a link brings after its answer, and whether the link is lost for it.
TEST(LinkStall, LinksThatStopShortAreLostAndIdleOnesStay) {
  const Bytes junk = Str("\x13\x37 not a packet header at all, nor anything after it");
  struct Row {
    const char* name;
    int link;
    Bytes after;
    bool streamAsked;
    bool lost;
  } rows[] = {
      {"half a packet on the command link", CTavDVRSplitter::kCommandLink, Cut(Video(), 20), false,
       true},
      {"half a header on the data link", CTavDVRSplitter::kDataLink, Cut(Video(), 5), false, true},
      {"a packet then bytes that cannot be framed", CTavDVRSplitter::kCommandLink,
       Join({Video(), junk}), false, true},
      {"a stream asked for that brings nothing", CTavDVRSplitter::kDataLink, {}, true, true},
      {"a stream asked for that stops after a packet", CTavDVRSplitter::kDataLink, Video(), true,
       true},
      {"an idle command link", CTavDVRSplitter::kCommandLink, Video(), false, false},
      {"an idle data link with no stream asked", CTavDVRSplitter::kDataLink, Video(), false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DvrEnd dvr;
    Watched w;
    ASSERT_TRUE(dvr.Connect(w.splitter));
    dvr.Write(CTavDVRSplitter::kCommandLink, kAnswer);
    dvr.Write(CTavDVRSplitter::kDataLink, kAnswer);
    w.splitter.ExpectStream(row.streamAsked);
    const auto from = Clock::now();
    if (!row.after.empty()) dvr.Write(row.link, row.after);
    if (row.lost) {
      ASSERT_TRUE(WaitFor([&] { return w.lost > 0; }, std::chrono::milliseconds(kLimitMs) + 2s));
      EXPECT_GE(w.lostAt.load() - from, kLimitSeen);
      // The data link went with the command link: the DVR's end sees it closed.
      EXPECT_EQ(w.splitter.SendCopyOnLink(CTavDVRSplitter::kDataLink, "x", 1, false), 1);
    } else {
      EXPECT_FALSE(Within(std::chrono::milliseconds(4 * kLimitMs), [&] { return w.lost > 0; }));
      EXPECT_EQ(w.splitter.SendCopyOnLink(CTavDVRSplitter::kDataLink, "x", 1, false), 0);
    }
    EXPECT_LE(w.lost, 1);
    // No login was running: lost as after the DVR's close.
    EXPECT_EQ(w.splitter.GetLinkState(), CTavDVRSplitter::kLinkStateOk);
  }
}

// Bytes that come slower than a whole packet in the stall time keep a link:
// its watch counts from the last byte. Once they stop, the link is lost.
TEST(LinkStall, SlowBytesKeepALinkUntilTheyStop) {
  constexpr uint32_t kLimit = 1000;
  constexpr auto kPause = std::chrono::milliseconds(kLimit / 5);
  for (int link : {CTavDVRSplitter::kCommandLink, CTavDVRSplitter::kDataLink}) {
    SCOPED_TRACE(link == CTavDVRSplitter::kDataLink ? "a stream on the data link" : "a packet on the command link");
    DvrEnd dvr;
    Watched w;
    w.splitter.SetStallLimit(kLimit);
    ASSERT_TRUE(dvr.Connect(w.splitter));
    dvr.Write(CTavDVRSplitter::kCommandLink, kAnswer);
    dvr.Write(CTavDVRSplitter::kDataLink, kAnswer);
    w.splitter.ExpectStream(link == CTavDVRSplitter::kDataLink);
    // Two packets of 240 bytes, 40 bytes at a time: 12 pauses, beyond twice the limit.
    const Bytes two = Join({Video(240), Video(240)});
    auto last = Clock::now();
    for (size_t at = 0; at < two.size(); at += 40) {
      ASSERT_EQ(w.lost, 0) << "lost after " << at << " bytes";
      last = Clock::now();
      dvr.Write(link, Bytes(two.begin() + static_cast<std::ptrdiff_t>(at), two.begin() + static_cast<std::ptrdiff_t>(at + 40)));
      std::this_thread::sleep_for(kPause);
    }
    if (link == CTavDVRSplitter::kCommandLink) {
      last = Clock::now();
      dvr.Write(link, Cut(Video(), 10));  // a packet begun
    }
    ASSERT_TRUE(WaitFor([&] { return w.lost > 0; }, std::chrono::milliseconds(kLimit) + 2s));
    EXPECT_GE(w.lostAt.load() - last, std::chrono::milliseconds(kLimit - 1));
  }
}

// From the login's start until its end, a command link that brings no byte
// for the quiet time, or whose login outlasts its limit, is lost; so is one
// that any watch ends meanwhile. Each is told as a login that timed out.
TEST(LinkStall, ALoginThatBringsNoAnswerInTimeIsLostAsTimedOut) {
  constexpr uint32_t kQuiet = 600, kLogin = 1800;
  const Bytes command = BuildCommand(cmd::TA_CMDPKG_SESSIONREADY, 0, 0, 0);
  struct Row {
    const char* name;
    std::function<void(DvrEnd&, Watched&)> dvrDoes;
    int state;  // when lost; kLinkStateOk: not lost
    uint32_t after;  // lost no sooner than this after the start
  } rows[] = {
      {"no byte at all", [](DvrEnd&, Watched&) {}, CTavDVRSplitter::kLinkStateTimedOut, kQuiet},
      {"an answer, then nothing",
       [](DvrEnd& d, Watched&) { d.Write(CTavDVRSplitter::kCommandLink, kAnswer); },
       CTavDVRSplitter::kLinkStateTimedOut, kQuiet},
      {"packets that never end the login",
       [&](DvrEnd& d, Watched& w) {
         d.Write(CTavDVRSplitter::kCommandLink, kAnswer);
         for (int i = 0; i < 20 && w.lost == 0; ++i) {
           d.Write(CTavDVRSplitter::kCommandLink, command);
           std::this_thread::sleep_for(std::chrono::milliseconds(kQuiet / 4));
         }
       },
       CTavDVRSplitter::kLinkStateTimedOut, kLogin},
      {"bytes that cannot be cut into packets",
       [](DvrEnd& d, Watched&) { d.Write(CTavDVRSplitter::kCommandLink, Join({kAnswer, Str("\x13\x37 no packet")})); },
       CTavDVRSplitter::kLinkStateTimedOut, kLimitMs},
      {"a login that ends",
       [](DvrEnd& d, Watched& w) {
         d.Write(CTavDVRSplitter::kCommandLink, kAnswer);
         w.splitter.LoginDone();
       },
       CTavDVRSplitter::kLinkStateOk, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DvrEnd dvr;
    Watched w;
    w.splitter.SetLoginLimits(kQuiet, kLogin);
    const auto start = Clock::now();
    w.splitter.ExpectLogin();
    ASSERT_TRUE(dvr.Connect(w.splitter));
    row.dvrDoes(dvr, w);
    if (row.state == CTavDVRSplitter::kLinkStateOk) {
      EXPECT_FALSE(Within(std::chrono::milliseconds(2 * kLogin), [&] { return w.lost > 0; }));
    } else {
      ASSERT_TRUE(WaitFor([&] { return w.lost > 0; }, std::chrono::milliseconds(kLogin) + 2s));
      EXPECT_GE(w.lostAt.load() - start, std::chrono::milliseconds(row.after - 1));
    }
    EXPECT_EQ(w.splitter.GetLinkState(), row.state);
  }
}

// A link whose own thread is held up handing a packet on (a slow disk under
// the recorder) has not stalled: the DVR's bytes wait in the socket.
TEST(LinkStall, TimeSpentHandingPacketsOnDoesNotCount) {
  DvrEnd dvr;
  Watched w;
  ASSERT_TRUE(dvr.Connect(w.splitter));
  dvr.Write(CTavDVRSplitter::kCommandLink, kAnswer);
  w.splitter.ExpectStream(true);
  {
    std::lock_guard<std::mutex> g(w.sink.m);
    w.sink.hold = true;
  }
  // A whole packet, and the next one begun in the same chunk.
  dvr.Write(CTavDVRSplitter::kDataLink, Join({kAnswer, Video(), Cut(Video(), 12)}));
  {
    std::unique_lock<std::mutex> l(w.sink.m);
    ASSERT_TRUE(
        w.sink.cv.wait_for(l, 5s * orva::testing::kWaitScale, [&] { return w.sink.packets == 1; }));
  }
  EXPECT_FALSE(Within(std::chrono::milliseconds(4 * kLimitMs), [&] { return w.lost > 0; }));
  w.sink.Release();
  const Bytes next = Video();
  dvr.Write(CTavDVRSplitter::kDataLink, Bytes(next.begin() + 12, next.end()));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(w.sink.m);
    return w.sink.packets == 2;
  }));
  EXPECT_EQ(w.lost, 0);
  // Then nothing more comes: now it is lost.
  EXPECT_TRUE(WaitFor([&] { return w.lost > 0; }, std::chrono::milliseconds(kLimitMs) + 2s));
}

// A stream asked for again after none was counts from the new request.
TEST(LinkStall, AStreamAskedAgainCountsFromTheRequest) {
  DvrEnd dvr;
  Watched w;
  ASSERT_TRUE(dvr.Connect(w.splitter));
  dvr.Write(CTavDVRSplitter::kCommandLink, kAnswer);
  dvr.Write(CTavDVRSplitter::kDataLink, Join({kAnswer, Video()}));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(w.sink.m);
    return w.sink.packets == 1;
  }));
  // Idle for longer than the limit (another DVR polled), then asked again.
  EXPECT_FALSE(Within(std::chrono::milliseconds(2 * kLimitMs), [&] { return w.lost > 0; }));
  const auto asked = Clock::now();
  w.splitter.ExpectStream(true);
  ASSERT_TRUE(WaitFor([&] { return w.lost > 0; }, std::chrono::milliseconds(kLimitMs) + 2s));
  EXPECT_GE(w.lostAt.load() - asked, kLimitSeen);
}
