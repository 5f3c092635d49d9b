// Stand-in P2P tunnel library. A "tunnel" to a device is a TCP forwarder: each
// mapping listens on 127.0.0.1:<local port> and forwards every accepted
// connection to P2PSTUB_DEVICE_HOST (default 127.0.0.1) at the device port.
//
// Environment, read at each call:
//   P2PSTUB_DEVICE_HOST     IPv4 address the tunnels lead to
//   P2PSTUB_PASSWORD        password expected at byte 64 of the auth data ("Mesh Gateway")
//   P2PSTUB_CONNECT_RESULT  a negative value: every connect is refused with it
//   P2PSTUB_REJECT_UIDS     comma-separated UIDs that are refused
//   P2PSTUB_BUSY_PORTS      comma-separated local ports that cannot be mapped
//   P2PSTUB_INIT_RESULT     result of P2PTunnelAgentInitialize
//   P2PSTUB_VIRTUAL         1: record mappings without opening sockets
// Test hooks: P2PStub_Reset, P2PStub_RaiseStatus, P2PStub_ConnectCount,
// P2PStub_SessionCount, P2PStub_HoldConnects, P2PStub_ConnectsWaiting.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/p2p/p2p_tunnel_api.h"

// Simulates a device tunnel library in-process: a connect checks its arguments and hands out a
// session number, and a port mapping made on that session starts a forwarder with a thread of its
// own. Sessions, mappings and the status callback live in one shared state under one mutex, which
// the exported calls and the test hooks both use. Forwarder threads never touch that state, and
// removed mappings are destroyed only after the mutex is released, since destroying one waits for
// its thread. Calls report failure as a negative number, so session and mapping numbers count up
// from 0.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kErrBadUid = -10;
constexpr int kErrAuth = -20;
constexpr int kErrRejected = -30;
constexpr int kErrNoSession = -40;
constexpr int kErrPortBusy = -50;
constexpr int kErrSocket = -52;

// The fallback applies only when the variable is unset; one set to nothing yields an empty string.
std::string Env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// Empty items are dropped but spaces are kept: "a,,b" gives two items, while "a, b" gives "a" and
// " b".
std::vector<std::string> EnvList(const char* name) {
  std::vector<std::string> out;
  std::stringstream ss(Env(name));
  std::string item;
  while (std::getline(ss, item, ',')) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

bool InList(const char* name, const std::string& value) {
  for (const auto& item : EnvList(name)) {
    if (item == value) return true;
  }
  return false;
}

// send may take only part of the buffer, so this loops until all is gone. MSG_NOSIGNAL turns a
// closed peer into a false result instead of a SIGPIPE that would end the test process.
bool SendAll(int fd, const char* p, ssize_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= w;
  }
  return true;
}

// One port mapping: a listener and the connections it forwards.
class Forwarder {
 public:
  // Takes ownership of listenFd, which must already be listening. The thread starts last, once the
  // pipe and the other members it reads are set.
  Forwarder(int listenFd, std::string host, uint16_t devicePort)
      : listenFd_(listenFd), host_(std::move(host)), devicePort_(devicePort) {
    if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { Run(); });
  }
  // The order matters: stop_ is set before the byte is written, so the woken thread sees it, and
  // the descriptors are closed only after the join, when nothing polls them any more.
  ~Forwarder() {
    stop_ = true;
    if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
    thread_.join();
    close(listenFd_);
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
  }

 private:
  int ConnectDevice() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(devicePort_);
    if (inet_pton(AF_INET, host_.c_str(), &a.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  // One thread serves the listener and all pairs. The poll set is rebuilt each round: entry 0 is
  // the wake pipe, 1 the listener, and pair i has entries 2+2i (accepted side) and 3+2i (device
  // side), so the device side of pair 1 is entry 5.
  void Run() {
    std::vector<std::pair<int, int>> pairs;  // accepted side, device side
    char buf[16384];
    while (!stop_) {
      std::vector<pollfd> fds;
      fds.push_back({wake_[0], POLLIN, 0});
      fds.push_back({listenFd_, POLLIN, 0});
      for (auto& p : pairs) {
        fds.push_back({p.first, POLLIN, 0});
        fds.push_back({p.second, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      if (stop_) break;
      std::vector<bool> dead(pairs.size(), false);
      for (size_t i = 0; i < pairs.size(); ++i) {
        for (int side = 0; side < 2; ++side) {
          // Tests for any event, not just POLLIN: a hangup or error must also reach recv, whose
          // result then marks the pair dead.
          if (!fds[2 + i * 2 + side].revents) continue;
          int from = side ? pairs[i].second : pairs[i].first;
          int to = side ? pairs[i].first : pairs[i].second;
          ssize_t n = recv(from, buf, sizeof buf, 0);
          // The end of either direction ends the whole pair; a half-closed connection is not kept
          // up.
          if (n <= 0 || !SendAll(to, buf, n)) dead[i] = true;
        }
      }
      // Runs backwards so that an erase shifts only pairs already handled and dead[i] still
      // matches pairs[i].
      for (size_t i = pairs.size(); i-- > 0;) {
        if (!dead[i]) continue;
        close(pairs[i].first);
        close(pairs[i].second);
        pairs.erase(pairs.begin() + i);
      }
      // Accepting comes last because a pair added earlier would have no entry in this round's fds
      // and dead. If the device can't be reached, the client sees its accepted connection closed.
      if (fds[1].revents & POLLIN) {
        int in = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (in >= 0) {
          int out = ConnectDevice();
          if (out < 0) {
            close(in);
          } else {
            pairs.emplace_back(in, out);
          }
        }
      }
    }
    for (auto& p : pairs) {
      close(p.first);
      close(p.second);
    }
  }

  int listenFd_;
  // The destructor writes to [1] to end a poll that has no timeout; Run polls [0].
  int wake_[2] = {-1, -1};
  std::string host_;
  uint16_t devicePort_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Mapping {
  int sessionId;
  uint16_t localPort;
  std::unique_ptr<Forwarder> forwarder;  // null in virtual mode
};

// Everything here is read and written under m; cv wakes connects waiting for hold to clear.
struct State {
  std::mutex m;
  std::condition_variable cv;
  P2PTunnelStatusCallback callback = nullptr;
  void* context = nullptr;
  int nextSession = 0;
  int nextMapping = 0;
  std::set<int> sessions;
  std::map<int, Mapping> mappings;
  int connectCalls = 0;
  bool hold = false;
  int waiting = 0;
};

State& S() {
  static State* s = new State;  // outlives every caller's static destructors
  return *s;
}

// Takes the mappings out under the lock; their threads end outside it.
std::vector<Mapping> TakeMappings(State& s, int sessionId, int mappingIndex) {
  std::vector<Mapping> out;
  for (auto it = s.mappings.begin(); it != s.mappings.end();) {
    // -1 stands for "no match by this key": the session test excludes it explicitly, and mapping
    // numbers start at 0, so none equals it.
    if ((sessionId != -1 && it->second.sessionId == sessionId) || it->first == mappingIndex) {
      out.push_back(std::move(it->second));
      it = s.mappings.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

}  // namespace

STUB_EXPORT int P2PTunnelAgentInitialize(unsigned int maxConnections) {
  return std::atoi(Env("P2PSTUB_INIT_RESULT", "0").c_str());
}

// Keeps a single callback: a later call replaces the earlier one, and null turns notifications
// off.
STUB_EXPORT int P2PTunnelAgent_GetStatus(P2PTunnelStatusCallback callback, void* context) {
  std::lock_guard<std::mutex> g(S().m);
  S().callback = callback;
  S().context = context;
  return 0;
}

// Checks run in a fixed order, and the first failure decides both the result and the reason: UID
// (1), forced result (3), auth data (2), refused UID (4). A forced result therefore hides bad auth
// data. The call is counted before any check, so refused connects count too.
STUB_EXPORT int P2PTunnelAgent_Connect(const char* uid, void* authData, int authDataLength,
                                       int* rejectReason) {
  State& s = S();
  {
    std::lock_guard<std::mutex> g(s.m);
    ++s.connectCalls;
  }
  if (!uid || !*uid || std::strlen(uid) > 20) {
    if (rejectReason) *rejectReason = 1;
    return kErrBadUid;
  }
  const std::string forced = Env("P2PSTUB_CONNECT_RESULT");
  if (!forced.empty() && std::atoi(forced.c_str()) < 0) {
    if (rejectReason) *rejectReason = 3;
    return std::atoi(forced.c_str());
  }
  const auto* auth = static_cast<const char*>(authData);
  const std::string password = Env("P2PSTUB_PASSWORD", "Mesh Gateway");
  // The length is checked before any byte is read. The first 64 bytes must hold a non-empty,
  // terminated string; the password is compared from byte 64 on, over at most 64 bytes.
  if (!auth || authDataLength != orva::kP2PAuthDataSize || auth[0] == 0 || memchr(auth, 0, 64) == nullptr ||
      strncmp(auth + 64, password.c_str(), 64) != 0) {
    if (rejectReason) *rejectReason = 2;
    return kErrAuth;
  }
  if (InList("P2PSTUB_REJECT_UIDS", uid)) {
    if (rejectReason) *rejectReason = 4;
    return kErrRejected;
  }
  std::unique_lock<std::mutex> l(s.m);
  // Without a hold, the count goes up and down under one lock, so other threads never see it. With
  // one, wait releases the mutex, letting the hooks read the count and lift the hold.
  ++s.waiting;
  s.cv.notify_all();
  s.cv.wait(l, [&] { return !s.hold; });
  --s.waiting;
  const int id = s.nextSession++;
  s.sessions.insert(id);
  return id;
}

STUB_EXPORT int P2PTunnelAgent_PortMapping(int sessionId, unsigned short localPort,
                                           unsigned short remotePort) {
  State& s = S();
  if (InList("P2PSTUB_BUSY_PORTS", std::to_string(localPort))) return kErrPortBusy;
  std::lock_guard<std::mutex> g(s.m);
  if (!s.sessions.count(sessionId)) return kErrNoSession;
  // Virtual mappings have no socket whose bind could fail, so duplicates must be found here.
  for (const auto& m : s.mappings) {
    if (m.second.localPort == localPort) return kErrPortBusy;
  }
  Mapping mapping{sessionId, localPort, nullptr};
  if (Env("P2PSTUB_VIRTUAL") != "1") {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kErrSocket;
    int one = 1;
    // Lets a port be mapped again soon after its mapping was stopped, while old connections linger
    // in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(localPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
      close(fd);
      return kErrPortBusy;
    }
    mapping.forwarder =
        std::make_unique<Forwarder>(fd, Env("P2PSTUB_DEVICE_HOST", "127.0.0.1"), remotePort);
  }
  // The number is taken only on success, so a failed mapping uses none up.
  const int index = s.nextMapping++;
  s.mappings.emplace(index, std::move(mapping));
  return index;
}

STUB_EXPORT int P2PTunnelAgent_StopPortMapping(int mappingIndex) {
  // Declared outside the locked block so the forwarders are joined after the mutex is released.
  std::vector<Mapping> gone;
  {
    std::lock_guard<std::mutex> g(S().m);
    gone = TakeMappings(S(), -1, mappingIndex);
  }
  return gone.empty() ? -1 : 0;
}

STUB_EXPORT int P2PTunnelAgent_Disconnect(int sessionId) {
  std::vector<Mapping> gone;
  {
    std::lock_guard<std::mutex> g(S().m);
    // Erasing the session first also validates it: a second disconnect gets kErrNoSession and
    // leaves the mappings alone.
    if (!S().sessions.erase(sessionId)) return kErrNoSession;
    gone = TakeMappings(S(), sessionId, -1);
  }
  return 0;
}

// Test hooks.

STUB_EXPORT void P2PStub_Reset() {
  // Declared before the guard, hence destroyed after it: the forwarder threads are joined with the
  // mutex free. The session and mapping counters are not reset, so numbers from before a reset
  // never come back.
  std::map<int, Mapping> gone;
  std::lock_guard<std::mutex> g(S().m);
  gone.swap(S().mappings);
  S().sessions.clear();
  S().callback = nullptr;
  S().context = nullptr;
  S().connectCalls = 0;
  // Releases connects still blocked; they register their sessions after the clear above and so
  // show up in the session count.
  S().hold = false;
  S().cv.notify_all();
}

// Calls the status callback from a library thread, as a lost tunnel would.
STUB_EXPORT void P2PStub_RaiseStatus(int status, int sessionId) {
  // Copied under the lock but called without it, so the callback may call back into the library
  // without deadlock.
  P2PTunnelStatusCallback cb;
  void* context;
  {
    std::lock_guard<std::mutex> g(S().m);
    cb = S().callback;
    context = S().context;
  }
  if (!cb) return;
  std::thread t([=] { cb(status, sessionId, context); });
  // The callback has returned by the time the hook does, though it ran on another thread.
  t.join();
}

STUB_EXPORT int P2PStub_ConnectCount() {
  std::lock_guard<std::mutex> g(S().m);
  return S().connectCalls;
}

STUB_EXPORT int P2PStub_SessionCount() {
  std::lock_guard<std::mutex> g(S().m);
  return static_cast<int>(S().sessions.size());
}

// While held, accepted connects block inside the library.
STUB_EXPORT void P2PStub_HoldConnects(int hold) {
  std::lock_guard<std::mutex> g(S().m);
  S().hold = hold != 0;
  S().cv.notify_all();
}

// Lets a test wait until a held connect has really blocked before it goes on.
STUB_EXPORT int P2PStub_ConnectsWaiting() {
  std::lock_guard<std::mutex> g(S().m);
  return S().waiting;
}
