/*
 * Tests the socket client and the form-post client built for HTTP answers against real TCP
 * connections on the loopback address. A small server runs a script on its own thread for each
 * connection it accepts, while a recorder wired to the client's callbacks collects what was
 * received, sent and closed. Since callbacks and scripts run beside the test thread, shared
 * results sit behind a mutex, an atomic or an event, and tests wait for a condition before they
 * check it. The form-post tests also push prepared answers straight into the receive path, so that
 * the chunk borders are exact.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/net/form_post_client.h"
#include "core/net/select_client.h"
#include "platform/sync.h"
#include "tests/platform/support/wait_for.h"

using namespace orva;
using namespace std::chrono_literals;
using orva::testing::WaitFor;

namespace {

// A listener on 127.0.0.1 that runs a script for each accepted connection.
class Loopback {
 public:
  // Binds to port 0 so that the system picks a free port, then reads the number back with
  // getsockname into port. With a null script no accept thread starts, and connections stay in the
  // listen queue; FullListener relies on that.
  explicit Loopback(std::function<void(int fd)> serve, int backlog = 16) : serve_(std::move(serve)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, backlog);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    if (serve_) accepter_ = std::thread([this] { AcceptLoop(); });
  }
  // The order matters. Joining the accept thread first means workers_ and conns_ can no longer
  // grow; the shutdown then wakes scripts blocked in recv, so that their threads can be joined;
  // the descriptors are closed last, when no script can still use them.
  ~Loopback() {
    stop_ = true;
    if (accepter_.joinable()) accepter_.join();
    {
      std::lock_guard<std::mutex> g(m_);
      for (int c : conns_) shutdown(c, SHUT_RDWR);  // unblocks scripts still reading
    }
    for (auto& t : workers_) t.join();
    for (int c : conns_) close(c);
    close(fd_);
  }
  uint16_t port = 0;

 private:
  void AcceptLoop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms timeout lets the loop notice stop_ even when nobody connects.
      if (poll(&p, 1, 20) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      {
        std::lock_guard<std::mutex> g(m_);
        conns_.push_back(c);
      }
      workers_.emplace_back([this, c] {
        serve_(c);
        // Shuts down without closing: the peer sees the end of the stream, but the descriptor
        // number stays taken, so the destructor's own shutdown cannot hit a reused number.
        shutdown(c, SHUT_RDWR);
      });
    }
  }
  int fd_;
  std::function<void(int)> serve_;
  std::atomic<bool> stop_{false};
  std::thread accepter_;
  std::vector<std::thread> workers_;
  std::mutex m_;
  std::vector<int> conns_;  // closed only after the workers ended
};

// Reads until n bytes arrived or the peer closed.
std::string ReadBytes(int fd, size_t n) {
  std::string s;
  char buf[65536];
  while (s.size() < n) {
    // Asks for no more than is still wanted, so later bytes stay in the socket. For n = 70000 a
    // full first read takes 65536 and the next asks for at most 4464.
    ssize_t r = recv(fd, buf, std::min(sizeof buf, n - s.size()), 0);
    if (r <= 0) break;
    s.append(buf, static_cast<size_t>(r));
  }
  return s;
}

// Repeats partial sends until all is out and gives up silently on an error. MSG_NOSIGNAL makes a
// vanished peer an error return instead of a SIGPIPE that would end the test program.
void SendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t w = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (w <= 0) return;
    off += static_cast<size_t>(w);
  }
}

uint16_t RefusingPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);  // bound but never listening: connects are refused
  return ntohs(a.sin_port);
}

// Collects what the client's callbacks report. The context pointer is the recorder itself, so it
// must outlive the client; the tests declare it before the client, which destroys it after.
struct Recorder {
  std::mutex m;
  std::string received;
  std::vector<int32_t> chunkSizes;
  std::vector<std::string> sent;
  std::atomic<int> closes{0};
  Event closed{true, false};

  static int OnReceive(void* c, int32_t, const uint8_t* d, int32_t n) {
    auto* r = static_cast<Recorder*>(c);
    std::lock_guard<std::mutex> g(r->m);
    r->received.append(reinterpret_cast<const char*>(d), static_cast<size_t>(n));
    r->chunkSizes.push_back(n);
    return 0;
  }
  static void OnSent(void* c, int32_t, const uint8_t* d, int32_t n) {
    auto* r = static_cast<Recorder*>(c);
    std::lock_guard<std::mutex> g(r->m);
    // Keeps at most the first 8 bytes, enough to tell records apart without copying an 8 MB one.
    r->sent.emplace_back(reinterpret_cast<const char*>(d), std::min<int32_t>(n, 8));
  }
  static void OnClose(void* c, int32_t) {
    auto* r = static_cast<Recorder*>(c);
    // Counted before the event is set, so a test woken by closed reads at least 1.
    ++r->closes;
    r->closed.Set();
  }
  void Wire(INetClient& c) {
    c.SetReceiveCallback(&OnReceive, this);
    c.SetSentCallback(&OnSent, this);
    c.SetCloseCallback(&OnClose, this);
  }
};

}  // namespace

TEST(NetClient, SendIsRefusedWithoutConnectionAndAfterClose) {
  CTavDvrNetClientV2 c;
  NetBuffer b = MakeNetBuffer("abc", 3);
  // Send returns 0 when it has taken the buffer and 1 when it refuses; a refusal leaves the
  // pointer with the caller, a success nulls it.
  EXPECT_EQ(c.Send(b, 3, false), 1);
  EXPECT_NE(b, nullptr);  // still the caller's

  Loopback server([](int fd) { ReadBytes(fd, 1); });
  ASSERT_TRUE(c.Connect("127.0.0.1", server.port));
  EXPECT_EQ(c.Send(b, 3, false), 0);
  EXPECT_EQ(b, nullptr);
  c.Close();
  NetBuffer b2 = MakeNetBuffer("x", 1);
  EXPECT_EQ(c.Send(b2, 1, false), 1);
  EXPECT_NE(b2, nullptr);
  EXPECT_FALSE(c.Connect("127.0.0.1", server.port));  // a closed client is not connected again
}

TEST(NetClient, RefusedConnectGivesOneCloseCallbackAndCanRetry) {
  Recorder r;
  CTavDvrNetClientV2 c;
  r.Wire(c);
  c.SetId(7);
  EXPECT_FALSE(c.Connect("127.0.0.1", RefusingPort()));
  // Leaves time for a wrong second callback to arrive before the count is checked; the later
  // sleeps before a closes check serve the same end.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(r.closes, 1);
  EXPECT_FALSE(c.Connect("not-an-address", 80));  // bad text fails like a refused attempt
  EXPECT_EQ(r.closes, 2);

  // The client sends nothing here, so ReadBytes blocks and holds the connection open until the
  // client goes away.
  Loopback server([](int fd) { SendAll(fd, "hello"); ReadBytes(fd, 1); });
  ASSERT_TRUE(c.Connect("127.0.0.1", server.port));
  ASSERT_TRUE(WaitFor([&] { std::lock_guard<std::mutex> g(r.m); return r.received == "hello"; }));
  EXPECT_EQ(c.GetId(), 7);
}

TEST(NetClient, UrgentGoesAheadOfQueuedButBehindThePartlySentRecord) {
  std::atomic<bool> readNow{false};
  std::string got;
  std::atomic<bool> gotAll{false};
  const size_t bigSize = 8 << 20;  // more than the socket buffers hold
  Loopback server([&](int fd) {
    while (!readNow) std::this_thread::sleep_for(5ms);
    got = ReadBytes(fd, bigSize + 4);
    gotAll = true;
  });
  Recorder r;
  CTavDvrNetClientV2 c;
  r.Wire(c);
  ASSERT_TRUE(c.Connect("127.0.0.1", server.port));
  std::string big(bigSize, 'B');
  ASSERT_EQ(c.SendCopy(big.data(), big.size(), false), 0);
  // An empty queue while the server is not yet reading means the big record has left the queue but
  // cannot be finished, so the next four records have to wait behind it.
  ASSERT_TRUE(WaitFor([&] { return c.QueuedCount() == 0; }));  // the big one is being sent
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(c.SendCopy("1", 1, false), 0);
  ASSERT_EQ(c.SendCopy("2", 1, false), 0);
  ASSERT_EQ(c.SendCopy("3", 1, false), 0);
  // Queued last but marked urgent: it must overtake 1, 2 and 3, yet not cut into the big record,
  // which gives the order big, U, 1, 2, 3.
  ASSERT_EQ(c.SendCopy("U", 1, true), 0);
  readNow = true;
  ASSERT_TRUE(WaitFor([&] { std::lock_guard<std::mutex> g(r.m); return r.sent.size() == 5; }, 20s));
  // got has no lock. The script sets gotAll after filling it, so it may be read here once the flag
  // is seen.
  ASSERT_TRUE(WaitFor([&] { return gotAll.load(); }, 20s));
  ASSERT_EQ(got.size(), bigSize + 4);
  EXPECT_EQ(got.substr(0, bigSize), big);
  EXPECT_EQ(got.substr(bigSize), "U123");
  std::lock_guard<std::mutex> g(r.m);
  EXPECT_EQ(r.sent[0], "BBBBBBBB");  // sent callback once per record, after its last byte
  EXPECT_EQ(r.sent[1], "U");
}

TEST(NetClient, ReceivesBurstsInChunksOfAtMost1460) {
  std::string burst(300000, '\0');  // more than one read takes
  // The pattern repeats every 256 bytes, and 1460 leaves a remainder of 180 when divided by 256,
  // so two swapped full chunks would not compare equal.
  for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<char>(i * 7);
  Loopback server([&](int fd) { SendAll(fd, burst); ReadBytes(fd, 1); });
  Recorder r;
  CTavDvrNetClientV2 c;
  r.Wire(c);
  ASSERT_TRUE(c.Connect("127.0.0.1", server.port));
  ASSERT_TRUE(WaitFor([&] { std::lock_guard<std::mutex> g(r.m); return r.received.size() == burst.size(); }));
  std::lock_guard<std::mutex> g(r.m);
  EXPECT_EQ(r.received, burst);
  // With 1460 bytes at most per call, 300000 bytes need at least 206 calls; the bound is far below
  // that.
  EXPECT_GT(r.chunkSizes.size(), 6u);
  for (int32_t n : r.chunkSizes) EXPECT_LE(n, 1460);
}

// A receive callback that asks for the link to be left unread: nothing more
// is read for that time (the peer waits), then the rest comes whole; a hold
// beyond the limit is cut to it.
TEST(NetClient, AReceiveCallbackHoldsTheLinkUnreadForTheTimeItAsks) {
  const std::string burst(20000, 'x');
  Loopback server([&](int fd) { SendAll(fd, burst); ReadBytes(fd, 1); });
  struct Held {
    std::mutex m;
    std::vector<std::chrono::steady_clock::time_point> at;
    size_t bytes = 0;
    int hold = 0;
    static int OnReceive(void* c, int32_t, const uint8_t*, int32_t n) {
      auto* h = static_cast<Held*>(c);
      std::lock_guard<std::mutex> g(h->m);
      h->at.push_back(std::chrono::steady_clock::now());
      h->bytes += static_cast<size_t>(n);
      // The returned number is the hold in milliseconds. It is handed out once and then reset to
      // 0, so just the first chunk of a round delays reading and the gap between the first two
      // calls measures it.
      return std::exchange(h->hold, 0);
    }
  } held;
  for (const int asked : {300, 5000}) {
    SCOPED_TRACE(asked);
    {
      std::lock_guard<std::mutex> g(held.m);
      held.at.clear();
      held.bytes = 0;
      held.hold = asked;
    }
    CTavDvrNetClientV2 c;
    c.SetReceiveCallback(&Held::OnReceive, &held);
    ASSERT_TRUE(c.Connect("127.0.0.1", server.port));
    ASSERT_TRUE(WaitFor([&] { std::lock_guard<std::mutex> g(held.m); return held.bytes == burst.size(); }, 10s));
    std::lock_guard<std::mutex> g(held.m);
    ASSERT_GE(held.at.size(), 2u);
    const auto waited = held.at[1] - held.at[0];
    // The first time is stamped inside the callback, before the hold begins, so the gap spans the
    // whole hold; 20 ms less is tolerated.
    EXPECT_GE(waited, std::min(asked, kMaxReadHoldMs) * 1ms - 20ms);
    EXPECT_LE(waited, std::min(asked, kMaxReadHoldMs) * 1ms + 2s);  // a loaded machine's slack
    c.Shutdown();
  }
}

TEST(NetClient, PeerCloseGivesOneCallbackAndLaterSendsAreRefused) {
  // The script ends right after sending, and the server then shuts the connection down, which is
  // the peer close under test.
  Loopback server([](int fd) { SendAll(fd, "bye"); });
  Recorder r;
  CTavDvrNetClientV2 c;
  r.Wire(c);
  ASSERT_TRUE(c.Connect("127.0.0.1", server.port));
  ASSERT_EQ(r.closed.Wait(5000), kWaitObject0);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(r.closes, 1);
  EXPECT_FALSE(c.IsConnected());
  EXPECT_EQ(c.SendCopy("x", 1, false), 1);
}

TEST(NetClient, PeerClosingMidSendDoesNotKillTheProcess) {
  // SIGPIPE keeps its default action here: a send without MSG_NOSIGNAL would end the test program.
  Loopback server([](int fd) {
    ReadBytes(fd, 1000);
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);  // reset instead of a clean close
  });
  Recorder r;
  CTavDvrNetClientV2 c;
  r.Wire(c);
  ASSERT_TRUE(c.Connect("127.0.0.1", server.port));
  std::string chunk(1 << 20, 'x');
  // 16 MB is queued against a peer that reads 1000 bytes, so sends are still under way when it
  // goes. The results are ignored because later calls may already be refused.
  for (int i = 0; i < 16; ++i) c.SendCopy(chunk.data(), chunk.size(), false);
  ASSERT_EQ(r.closed.Wait(10000), kWaitObject0);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(r.closes, 1);
}

// A listener whose accept queue is full leaves further connects hanging.
struct FullListener {
  FullListener() {
    for (int i = 0; i < 4; ++i) {
      // Non-blocking, so a filler that finds the queue full does not hang the constructor itself.
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(listener.port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers.push_back(fd);
    }
    std::this_thread::sleep_for(50ms);
  }
  ~FullListener() {
    for (int fd : fillers) close(fd);
  }
  // Backlog 0 and no accept thread: nothing drains the queue, and four fillers are enough to
  // occupy it.
  Loopback listener{nullptr, 0};
  std::vector<int> fillers;
};

TEST(NetClient, CloseFromAnotherThreadEndsAConnectInProgress) {
  FullListener full;
  Recorder r;
  CTavDvrNetClientV2 c;
  r.Wire(c);
  std::atomic<bool> returned{false};
  bool result = true;
  auto start = std::chrono::steady_clock::now();
  std::thread t([&] {
    result = c.Connect("127.0.0.1", full.listener.port);
    returned = true;
  });
  std::this_thread::sleep_for(300ms);
  // Noted before Close, since afterwards a connect that hung and one that returned by itself would
  // look alike.
  bool hungUntilClose = !returned;
  c.Close();
  // Joined before the skip as well: destroying a joinable std::thread ends the program, and result
  // is a plain bool that is readable only once the thread is done.
  t.join();
  if (!hungUntilClose) GTEST_SKIP() << "the connect did not hang on this system";
  EXPECT_FALSE(result);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // Unlike a refused or timed-out attempt, which gives one close callback, an attempt ended by the
  // client's own Close gives none.
  EXPECT_EQ(r.closes, 0);  // a closed client reports nothing
}

// A peer that never answers the connection attempt is given up on at the
// limit, as a refused attempt is.
TEST(NetClient, AConnectNobodyAnswersEndsAtTheLimit) {
  FullListener full;
  Recorder r;
  CTavDvrNetClientV2 c;
  r.Wire(c);
  c.SetConnectLimit(500);
  const auto start = std::chrono::steady_clock::now();
  const bool result = c.Connect("127.0.0.1", full.listener.port);
  const auto took = std::chrono::steady_clock::now() - start;
  if (result) GTEST_SKIP() << "the connect did not hang on this system";
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 500ms + 5s * orva::testing::kWaitScale);
  EXPECT_EQ(r.closes, 1);
}

TEST(NetClient, ResolveHostIPv4) {
  sockaddr_in a{};
  ASSERT_EQ(ResolveHostIPv4("127.0.0.1", 5000, &a), 1);
  EXPECT_EQ(FormatIPv4(a), "127.0.0.1");
  // The port goes in as a plain number and is stored in network byte order, hence ntohs.
  EXPECT_EQ(ntohs(a.sin_port), 5000);

  sockaddr_in b{};
  // A marker value that shows whether a failed lookup writes to its output.
  b.sin_port = 1234;
  EXPECT_EQ(ResolveHostIPv4("::1", 80, &b), 0);  // no IPv4 address
  EXPECT_EQ(ResolveHostIPv4("", 80, &b), 0);
  EXPECT_EQ(b.sin_port, 1234);  // untouched
}

// ---- FormPostClient ----

namespace {
struct PostResult {
  std::mutex m;
  std::vector<std::pair<std::string, int32_t>> calls;  // body (or "<null>") and length/code
  Event first{true, false};
  static void Done(void* c, const uint8_t* body, int32_t n) {
    auto* r = static_cast<PostResult*>(c);
    {
      std::lock_guard<std::mutex> g(r->m);
      // With a body, n is its length; with a null body, n is a code, such as 401 for that HTTP
      // status or 3 for a failed connect or a body cut short.
      r->calls.emplace_back(body ? std::string(reinterpret_cast<const char*>(body), n) : "<null>", n);
    }
    r->first.Set();
  }
  size_t Count() { std::lock_guard<std::mutex> g(m); return calls.size(); }
};

const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 10\r\n\r\n0123456789";
}  // namespace

TEST(FormPost, RequestTextAndAnswerOverLoopback) {
  const std::string want =
      "POST /keyquery.php HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 14\r\nHost: 127.0.0.1\r\n\r\nkey1=ABC&odm=1";
  // The mutex and the string are declared before the server so that they outlive its worker
  // threads, which use both.
  std::mutex m;
  std::string request;
  Loopback server([&](int fd) {
    {
      std::lock_guard<std::mutex> g(m);
      request = ReadBytes(fd, want.size());
    }
    SendAll(fd, kAnswer);
    // Holds the connection open after the answer, so the client has to finish by Content-Length
    // and not by the close.
    ReadBytes(fd, 1);
  });
  PostResult r;
  FormPostClient post;
  ASSERT_TRUE(post.Post("127.0.0.1", server.port, "/keyquery.php", "key1=ABC&odm=1", &PostResult::Done, &r));
  ASSERT_EQ(r.first.Wait(5000), kWaitObject0);
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(request, want);
  }
  post.Release();
  // calls is read without its lock from here on, which counts on Release having ended the
  // callbacks.
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].first, "0123456789");
  EXPECT_EQ(r.calls[0].second, 10);
}

TEST(FormPost, ConnectFailureAndBadRequestTexts) {
  PostResult r;
  FormPostClient post;
  EXPECT_FALSE(post.Post("127.0.0.1", RefusingPort(), "/keyquery.php", "a=1", &PostResult::Done, &r));
  // The failure has been reported by the time Post returns, so no wait is needed.
  ASSERT_EQ(r.Count(), 1u);
  EXPECT_EQ(r.calls[0].second, 3);
  // Texts that would change the request are refused before anything connects.
  PostResult r2;
  // A line break in the host or path would add lines to the request, and ::1 is not IPv4. These
  // return false with no callback at all, unlike the refused connect above.
  EXPECT_FALSE(post.Post("127.0.0.1\r\nX: y", 80, "/k", "a=1", &PostResult::Done, &r2));
  EXPECT_FALSE(post.Post("127.0.0.1", 80, "/k HTTP/1.0\r\n", "a=1", &PostResult::Done, &r2));
  EXPECT_FALSE(post.Post("::1", 80, "/k", "a=1", &PostResult::Done, &r2));
  EXPECT_EQ(r2.Count(), 0u);
}

TEST(FormPost, AnswersCutIntoChunks) {
  // The answer is fed straight into the receive path in every listed cut.
  const std::string full = kAnswer;
  const std::string big = "HTTP/1.1 200 OK\r\nContent-Length: 99999999\r\n\r\nxx";
  const std::string longLine = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(5000, 'p') + "\r\nContent-Length: 2\r\n\r\nok";
  struct Row {
    const char* name;
    std::string answer;
    std::vector<size_t> cuts;  // chunk ends
    bool closeAfter;
    std::vector<std::pair<std::string, int32_t>> want;
  } rows[] = {
      {"one chunk", full, {}, true, {{"0123456789", 10}}},
      {"byte by byte", full, {}, true, {{"0123456789", 10}}},
      {"header cut mid-line", full, {20, 50, 70}, true, {{"0123456789", 10}}},
      {"cut inside CR LF CR LF", full, {full.find("\r\n\r\n") + 1, full.find("\r\n\r\n") + 3}, true,
       {{"0123456789", 10}}},
      {"body over three chunks", full, {full.size() - 7, full.size() - 3}, true, {{"0123456789", 10}}},
      {"surplus ignored", full + "EXTRA", {}, true, {{"0123456789", 10}}},
      {"half the body then close", full.substr(0, full.size() - 5), {}, true, {{"<null>", 3}}},
      {"401 once", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\n\r\nno", {}, true, {{"<null>", 401}}},
      {"400 once", "HTTP/1.1 400 Bad Request\r\n\r\n", {}, true, {{"<null>", 400}}},
      {"no Content-Length", "HTTP/1.1 200 OK\r\n\r\nabc", {}, true, {{"<null>", 0}}},
      {"Content-Length too large", big, {}, true, {{"<null>", 3}}},
      {"very long header line", longLine, {}, true, {{"ok", 2}}},
      {"endless header", "HTTP/1.1 200 OK\r\n" + std::string(40000, 'h'), {}, true, {{"<null>", 3}}},
  };
  // Reads the request but sends no answer, so the parser sees just the bytes fed below.
  Loopback quiet([](int fd) { ReadBytes(fd, 1 << 20); });
  for (auto& row : rows) {
    PostResult r;
    FormPostClient post;
    ASSERT_TRUE(post.Post("127.0.0.1", quiet.port, "/q", "a=1", &PostResult::Done, &r)) << row.name;
    std::vector<size_t> cuts = row.cuts;
    // This row is picked out by its name, as its table entry lists no cuts; renamed, it would
    // merely repeat the one-chunk row.
    if (std::string(row.name) == "byte by byte")
      for (size_t i = 1; i < row.answer.size(); ++i) cuts.push_back(i);
    cuts.push_back(row.answer.size());
    size_t at = 0;
    for (size_t end : cuts) {
      // Each chunk runs from the previous cut to this one. The 74-byte answer with cuts 20, 50 and
      // 70 arrives as 20, 30, 20 and 4 bytes, splitting both header lines and the body.
      FormPostClient::OnReceive(&post, 0, reinterpret_cast<const uint8_t*>(row.answer.data()) + at,
                                static_cast<int32_t>(end - at));
      at = end;
    }
    // After a complete answer the close must add no second result; with half a body it is the
    // close that brings code 3.
    if (row.closeAfter) FormPostClient::OnClose(&post, 0);
    EXPECT_EQ(r.calls, row.want) << row.name;
    post.Release();
  }
}
