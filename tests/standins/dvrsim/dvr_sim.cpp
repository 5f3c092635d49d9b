/*
 * Runs a TCP server on the loopback address that admits clients by an HTTP request head and then
 * answers binary command packets. Start opens the listener and a thread for AcceptLoop, which
 * gives a new connection a thread running Serve. Serve calls Admit, then passes the received bytes
 * through a packet collector to Dispatch, which logs a command and calls its handler. A command
 * link gets a code from IssuePairCode, and a data link presents that code in Admit to be tied to
 * it. connLock_ guards the connection list and the code table. Stop ends the accept thread before
 * it closes and joins the connections.
 */
#include "tests/standins/dvrsim/dvr_sim.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "core/util/base64.h"
#include "core/net/packet_collector.h"

namespace orva::dvrsim {

namespace {
constexpr char kCommandRequest[] = "GET /uselink?tavdvr& HTTP/1.1";
constexpr char kDataRequest[] = "GET /uselink?tavdvr&paircode=";
constexpr char kAnswerOk[] = "HTTP/1.1 200 OK\r\nServer: dvrsim\r\n\r\n";
constexpr char kAnswerUnauthorized[] = "HTTP/1.1 401 Unauthorized\r\nServer: dvrsim\r\n\r\n";
constexpr char kAnswerForbidden[] = "HTTP/1.1 403 Forbidden\r\nServer: dvrsim\r\n\r\n";
constexpr char kAnswerBadRequest[] = "HTTP/1.1 400 Bad Request\r\nServer: dvrsim\r\n\r\n";

bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Splits the request head into lines (without CR LF).
std::vector<std::string> Lines(const std::string& head) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    // The last line has no CR LF, since Admit cuts the head off before the blank line; it runs to
    // the end of the text.
    if (end == std::string::npos) end = head.size();
    out.push_back(head.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

// Holds the packets completed during a Feed, so that Serve dispatches them after Feed has returned
// and not inside the collector's callback.
struct Collected {
  std::vector<std::vector<uint8_t>> packets;
  static int Take(void* c, int32_t, NetBuffer p, uint32_t n) {
    static_cast<Collected*>(c)->packets.emplace_back(p.get(), p.get() + n);
    return 0;
  }
};
}  // namespace

bool ParseFirmware(const std::string& text, int out[4]) {
  int v[4];
  char tail;
  if (std::sscanf(text.c_str(), "%d.%d.%d.%d%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4) return false;
  for (int i = 0; i < 4; ++i) {
    if (v[i] < 0) return false;
    out[i] = v[i];
  }
  return true;
}

// ---- SimConnection ----

std::shared_ptr<SimConnection> SimConnection::DataLink() const {
  // The data link's thread sets this pointer in Admit while other threads read it. It is weak, so
  // a data link that is gone yields null.
  std::lock_guard<std::mutex> g(linkLock_);
  return dataLinkOf_.lock();
}

bool SimConnection::Send(const void* data, size_t length) {
  // Held across the loop because send may take part of the buffer; without it, packets from two
  // threads could mix on the wire.
  std::lock_guard<std::mutex> g(sendLock_);
  if (closed_) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  size_t off = 0;
  while (off < length) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; the default SIGPIPE would
    // end the process.
    ssize_t n = send(fd_, p + off, length - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

bool SimConnection::SendCommand(uint16_t code, uint8_t sub, uint8_t result, int32_t param,
                                const void* payload, uint32_t payloadLength) {
  auto b = BuildCommand(code, sub, result, param, payload, payloadLength);
  return Send(b.data(), b.size());
}

void SimConnection::Close() {
  // The exchange lets one caller through to the shutdown; later calls return at once.
  if (closed_.exchange(true)) return;
  // Not under sendLock_: the shutdown is what ends a send blocked on a peer
  // that does not read.
  std::lock_guard<std::mutex> g(fdLock_);
  // The shutdown also wakes the recv in Serve, so the connection's thread can end. The descriptor
  // stays open until Reap closes it; after that its number may belong to another connection, hence
  // the fdOpen_ test.
  if (fdOpen_) shutdown(fd_, SHUT_RDWR);
}

// ---- DvrSimulator ----

DvrSimulator::DvrSimulator(SimConfig config) : config_(std::move(config)) {
  RegisterLoginHandlers(*this);
}

DvrSimulator::~DvrSimulator() { Stop(); }

bool DvrSimulator::Start(std::string* error) {
  // Builds the message before close, which could change errno.
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
    return false;
  };
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (listenFd_ < 0) return fail("socket");
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(config_.port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return fail("bind");
  if (listen(listenFd_, 128) != 0) return fail("listen");
  socklen_t len = sizeof a;
  // With port 0 the kernel picks the port, so the real one is read back for Port().
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Stop writes to this descriptor to wake the poll in AcceptLoop without waiting for its timeout.
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Cleared here so that the simulator can be started again after a Stop.
  stopping_ = false;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void DvrSimulator::Stop() {
  // A joinable accept thread marks a running simulator, so a second Stop, or the destructor after
  // a Stop, does nothing.
  if (!acceptThread_.joinable()) return;
  stopping_ = true;
  uint64_t one = 1;
  ssize_t w = write(wakeFd_, &one, sizeof one);
  (void)w;
  // Joined first, so that no connection can be added after the loop below has closed the list.
  acceptThread_.join();
  {
    std::lock_guard<std::mutex> g(connLock_);
    for (auto& c : connections_) c->Close();
  }
  // Runs after connLock_ is released: Reap takes that lock itself.
  Reap(true);
  close(listenFd_);
  close(wakeFd_);
  listenFd_ = wakeFd_ = -1;
}

size_t DvrSimulator::OpenConnections() const {
  std::lock_guard<std::mutex> g(connLock_);
  size_t n = 0;
  // Counts by done_, so a connection that is closed but whose thread has not finished still counts
  // here, while CloseAll skips it.
  for (const auto& c : connections_) n += c->done_ ? 0 : 1;
  return n;
}

int DvrSimulator::CloseAll() {
  std::lock_guard<std::mutex> g(connLock_);
  int n = 0;
  for (auto& c : connections_) {
    if (c->done_ || c->closed_) continue;
    // This shuts the socket down; the entry stays in the list until its thread ends and AcceptLoop
    // reaps it.
    c->Close();
    ++n;
  }
  return n;
}

std::vector<std::string> DvrSimulator::DescribeConnections() const {
  std::lock_guard<std::mutex> g(connLock_);
  std::vector<std::string> out;
  for (const auto& c : connections_) {
    if (c->done_ || c->closed_) continue;
    // user_ is read after loggedIn_ is seen set, because Admit writes the name before the flag. A
    // line reads like "3 command admin".
    out.push_back(std::to_string(c->id_) + (c->dataLink_ ? " data " : " command ") +
                  (c->loggedIn_ ? c->user_ : std::string("-")));
  }
  return out;
}

// Moves the finished connections out of the list under connLock_ and joins them after releasing
// it. Joining under the lock could deadlock, since Serve takes connLock_ to drop its pair code.
// With all set, it waits for threads still running, so Stop closes their connections beforehand.
void DvrSimulator::Reap(bool all) {
  std::list<std::shared_ptr<SimConnection>> finished;
  {
    std::lock_guard<std::mutex> g(connLock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (all || (*it)->done_) {
        finished.push_back(*it);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) {
    if (c->thread_.joinable()) c->thread_.join();
    // Other threads (a stream or a backup) may still hold the connection and
    // send on it. closed_ is set by now, so a send that takes the lock after
    // this finds the connection closed: no byte can reach a later client that
    // accept4 gives the same descriptor.
    std::lock_guard<std::mutex> send(c->sendLock_);
    std::lock_guard<std::mutex> fd(c->fdLock_);
    close(c->fd_);
    c->fdOpen_ = false;
  }
}

void DvrSimulator::AcceptLoop() {
  while (!stopping_) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // The 200 ms timeout lets finished connections be reaped even when no new client arrives.
    int n = poll(p, 2, 200);
    Reap(false);
    if (n <= 0 || !(p[0].revents & POLLIN)) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> g(connLock_);
    auto c = std::make_shared<SimConnection>(this, nextId_++, fd);
    connections_.push_back(c);
    c->thread_ = std::thread([this, c] {
      Serve(c);
      c->closed_ = true;
      // Set last: done_ lets Reap join this thread and close the descriptor, and Reap counts on
      // closed_ being set by then.
      c->done_ = true;
    });
  }
}

// Reads up to the blank line, checks the request line, then the credentials, and for a data link
// the pair code. Bytes received after the blank line already belong to the packet stream and are
// handed back in rest.
bool DvrSimulator::Admit(const std::shared_ptr<SimConnection>& c, std::string* rest) {
  std::string head;
  char buf[1024];
  size_t end;
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    // Tested before a read of up to 1024 bytes, so the buffer can reach 4096 + 1024 = 5120 bytes.
    if (head.size() > kMaxRequestBytes) {
      c->Send(kAnswerBadRequest, sizeof kAnswerBadRequest - 1);
      return false;
    }
    ssize_t n = recv(c->fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    head.append(buf, static_cast<size_t>(n));
  }
  *rest = head.substr(end + 4);
  head.resize(end);

  const auto lines = Lines(head);
  bool dataLink = false;
  int32_t code = 0;
  if (lines.empty()) return false;
  if (lines[0] == kCommandRequest) {
    dataLink = false;
  } else if (StartsWith(lines[0], kDataRequest)) {
    const char* p = lines[0].c_str() + std::strlen(kDataRequest);
    char* after = nullptr;
    errno = 0;
    long v = std::strtol(p, &after, 10);
    // The number must be followed by exactly " HTTP/1.1". The range test is needed because long
    // may be wider than the 32-bit code.
    if (after == p || errno != 0 || v < INT32_MIN || v > INT32_MAX || std::strcmp(after, " HTTP/1.1") != 0) {
      c->Send(kAnswerBadRequest, sizeof kAnswerBadRequest - 1);
      return false;
    }
    dataLink = true;
    code = static_cast<int32_t>(v);
  } else {
    c->Send(kAnswerBadRequest, sizeof kAnswerBadRequest - 1);
    return false;
  }

  // Basic credentials.
  std::string user, password;
  bool haveCredentials = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    static const char kAuth[] = "Authorization: Basic ";
    if (!StartsWith(lines[i], kAuth)) continue;
    auto decoded = Base64Decode(std::string_view(lines[i]).substr(sizeof kAuth - 1));
    std::string text(decoded.begin(), decoded.end());
    // Splits at the first colon, so a password may contain more: "admin:a:b" gives user "admin"
    // and password "a:b".
    size_t colon = text.find(':');
    if (colon == std::string::npos) break;
    user = text.substr(0, colon);
    password = text.substr(colon + 1);
    haveCredentials = true;
    break;
  }
  if (!haveCredentials || user != config_.user || password != config_.password) {
    ++refused_;
    c->Send(kAnswerUnauthorized, sizeof kAnswerUnauthorized - 1);
    return false;
  }

  if (dataLink) {
    std::shared_ptr<SimConnection> owner;
    {
      std::lock_guard<std::mutex> g(connLock_);
      auto it = pairCodes_.find(code);
      if (it != pairCodes_.end()) owner = it->second.lock();
    }
    // The owner may be closed while its thread has not yet erased the code, so closed_ is tested
    // as well.
    if (!owner || owner->closed_) {
      c->Send(kAnswerForbidden, sizeof kAnswerForbidden - 1);
      return false;
    }
    c->user_ = user;
    c->pairCode_ = code;
    c->dataLink_ = true;
    c->loggedIn_ = true;
    {
      std::lock_guard<std::mutex> g(owner->linkLock_);
      // Recorded before the 200 goes out, so a client that has its answer can count on DataLink()
      // finding the link. A later data link with the same code takes this place.
      owner->dataLinkOf_ = c;
    }
    if (!c->Send(kAnswerOk, sizeof kAnswerOk - 1)) return false;
    ++admitted_;
    return true;
  }

  c->user_ = user;
  c->loggedIn_ = true;
  if (!c->Send(kAnswerOk, sizeof kAnswerOk - 1)) return false;
  ++loggedIn_;
  return c->SendCommand(cmd::TA_CMDPKG_SESSIONREADY, 0, 1, 0);
}

void DvrSimulator::Serve(const std::shared_ptr<SimConnection>& c) {
  std::string rest;
  const bool admitted = Admit(c, &rest);
  if (admitted) {
    Collected got;
    CTavDVRPacketCollector collector;
    collector.SetPacketCallback(&Collected::Take, &got);
    auto feed = [&](const uint8_t* p, size_t n) {
      collector.Feed(p, n);
      // The collector may complete several packets in one read, or none; they are dispatched in
      // order on this connection's thread.
      for (auto& packet : got.packets) Dispatch(*c, packet.data(), static_cast<uint32_t>(packet.size()));
      got.packets.clear();
    };
    // Bytes that arrived together with the request head go in first, or the start of the first
    // packet would be lost.
    feed(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
    uint8_t buf[4096];
    while (!c->closed_) {
      ssize_t n = recv(c->fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      feed(buf, static_cast<size_t>(n));
    }
  }
  // A closing command link takes its pair code with it.
  if (!c->IsDataLink() && c->PairCode() != 0) {
    // A data link holds the same code in pairCode_, so the test on the link kind keeps its end
    // from erasing the owner's entry.
    std::lock_guard<std::mutex> g(connLock_);
    pairCodes_.erase(c->PairCode());
  }
  c->Close();
}

// Returns 0 for a data link, and the code already given when a command link asks again.
int32_t DvrSimulator::IssuePairCode(SimConnection& commandLink) {
  if (commandLink.IsDataLink()) return 0;
  std::lock_guard<std::mutex> g(connLock_);
  if (commandLink.pairCode_ != 0) return commandLink.pairCode_;
  static thread_local std::mt19937 rng{std::random_device{}()};
  // Starts at 1 because 0 stands for no code yet.
  std::uniform_int_distribution<int32_t> dist(1, INT32_MAX);
  int32_t code;
  do {
    code = dist(rng);
  } while (pairCodes_.count(code));
  for (auto& c : connections_)
    if (c.get() == &commandLink) pairCodes_[code] = c;
  commandLink.pairCode_ = code;
  return code;
}

void DvrSimulator::SetHandler(uint16_t code, CommandHandler handler) {
  std::lock_guard<std::mutex> g(handlersLock_);
  if (handler) handlers_[code] = std::move(handler); else handlers_.erase(code);
}

bool DvrSimulator::HasHandler(uint16_t code) const {
  std::lock_guard<std::mutex> g(handlersLock_);
  return handlers_.count(code) != 0;
}

void DvrSimulator::Dispatch(SimConnection& c, const uint8_t* packet, uint32_t length) {
  CommandHeader h;
  const uint8_t* payload = nullptr;
  uint32_t payloadLength = 0;
  if (!ParseCommand(packet, length, &h, &payload, &payloadLength)) {
    if (config_.logToStderr)
      std::fprintf(stderr, "dvrsim: conn %llu: packet of kind %d, %u bytes ignored\n",
                   static_cast<unsigned long long>(c.Id()), GetPacketKind(packet), length);
    return;
  }
  LoggedCommand entry;
  entry.connection = c.Id();
  entry.dataLink = c.IsDataLink();
  entry.code = h.code;
  entry.sub = h.sub;
  entry.result = h.result;
  entry.param = h.param;
  entry.payload.assign(payload, payload + payloadLength);
  entry.packet.assign(packet, packet + length);
  // Logged before the handler runs, so WaitForCommand can return before the reply has been sent.
  Log(entry);

  CommandHandler handler;
  {
    std::lock_guard<std::mutex> g(handlersLock_);
    auto it = handlers_.find(h.code);
    // Copied so that the handler runs without handlersLock_: it may call SetHandler itself, and
    // replacing it meanwhile does not destroy the running copy.
    if (it != handlers_.end()) handler = it->second;
  }
  if (handler) handler(c, h, payload, payloadLength);
}

void DvrSimulator::Log(const LoggedCommand& e) {
  if (config_.logToStderr) {
    std::string hex;
    char b[4];
    for (size_t i = 0; i < e.payload.size() && i < 32; ++i) {
      std::snprintf(b, sizeof b, "%02X", e.payload[i]);
      hex += b;
    }
    std::fprintf(stderr, "dvrsim: conn %llu %s code 0x%04X sub %u param %d payload %zu [%s]\n",
                 static_cast<unsigned long long>(e.connection), e.dataLink ? "data" : "cmd", e.code,
                 e.sub, e.param, e.payload.size(), hex.c_str());
  }
  {
    std::lock_guard<std::mutex> g(logLock_);
    log_.push_back(e);
  }
  logged_.notify_all();
}

std::vector<LoggedCommand> DvrSimulator::Commands() const {
  std::lock_guard<std::mutex> g(logLock_);
  return log_;
}

bool DvrSimulator::WaitForCommand(uint16_t code, int timeoutMs, LoggedCommand* out) const {
  std::unique_lock<std::mutex> l(logLock_);
  const LoggedCommand* found = nullptr;
  auto has = [&] {
    // Searches from the start of the log, so a command logged before the call satisfies the wait
    // at once.
    for (const auto& e : log_)
      if (e.code == code) {
        found = &e;
        return true;
      }
    return false;
  };
  if (!logged_.wait_for(l, std::chrono::milliseconds(timeoutMs), has)) return false;
  // found points into log_, which a later push_back may reallocate; the copy is made while the
  // lock is still held.
  if (out) *out = *found;
  return true;
}

}  // namespace orva::dvrsim
