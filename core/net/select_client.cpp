/*
 * Drives one non-blocking TCP connection from a single I/O thread. Connect waits for the
 * connection on the caller's thread and leaves the socket in pendingFd_; IoPass takes it over into
 * fd_. Send puts records on queue_, and IoPass moves them one at a time into current_ and writes
 * them out. Received bytes go into readBuffer_ and on to the receive callback in chunks through
 * HandOnRead. queueLock_ guards the hand-over between threads, and a Wake after it ends the
 * thread's poll. Once Close or Shutdown has run, Connect refuses.
 */
#include "core/net/select_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/sync.h"
#include "platform/trace.h"

namespace orva {

namespace {
constexpr int kPollMs = 50;
constexpr int kIdleMs = 100;

int SocketError(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}
}  // namespace

CTavDvrNetClientV2::CTavDvrNetClientV2() {
  // Made before the thread that waits on it starts. If this fails, wakeFd_ is negative and IoPass
  // polls with short timeouts instead.
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  thread_.Start(&CTavDvrNetClientV2::IoThread, this);
}

CTavDvrNetClientV2::~CTavDvrNetClientV2() {
  closing_ = true;
  Shutdown();
  std::lock_guard<std::mutex> g(queueLock_);
  queue_.clear();
  if (wakeFd_ >= 0) close(wakeFd_);
}

void CTavDvrNetClientV2::Wake() {
  if (wakeFd_ < 0) return;
  // The eventfd counter adds up, so a wake sent before the thread reaches poll still ends that
  // poll.
  uint64_t one = 1;
  ssize_t r = write(wakeFd_, &one, sizeof one);
  (void)r;
}

size_t CTavDvrNetClientV2::QueuedCount() {
  std::lock_guard<std::mutex> g(queueLock_);
  return queue_.size();
}

int CTavDvrNetClientV2::Send(NetBuffer& data, int32_t length, bool urgent) {
  if (closing_ || !data || length <= 0) return 1;
  {
    std::lock_guard<std::mutex> g(queueLock_);
    if (!hasSocket_) return 1;
    SendRecord r{std::move(data), length};
    // An urgent record passes the queue but not the record already in current_, and two urgent
    // ones turn round: A then B leaves B in front.
    if (urgent) queue_.push_front(std::move(r)); else queue_.push_back(std::move(r));
  }
  Wake();
  return 0;
}

bool CTavDvrNetClientV2::Connect(const char* address, uint16_t port) {
  if (closing_ || shutDown_) return false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    ORVA_TRACE("Create client socket fail, error no = %d", errno);
    return false;
  }
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    ORVA_TRACE("Set non-blocking mode fail, error no = %d", errno);
    close(fd);
    return false;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (!address || inet_pton(AF_INET, address, &to.sin_addr) != 1) {
    ORVA_TRACE("Connect fail, error no = %d", EINVAL);
    close(fd);
    NotifyClose();
    return false;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS &&
      errno != EINTR) {
    ORVA_TRACE("Connect fail, error no = %d", errno);
    close(fd);
    NotifyClose();
    return false;
  }
  // Wait for the connection; Close() from another thread ends the wait.
  const uint64_t giveUp = GetTickCount64() + connectLimitMs_;
  while (!closing_) {
    pollfd p{fd, POLLOUT, 0};
    // Waiting in slices of kPollMs lets a Close be noticed within about 50 ms instead of after the
    // whole connect limit.
    int n = poll(&p, 1, kPollMs);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 && GetTickCount64() < giveUp) continue;
    // A ready socket may also mean a failed attempt; SO_ERROR tells the two apart.
    int err = n == 0 ? ETIMEDOUT : n < 0 ? errno : SocketError(fd);
    if (err != 0) {
      ORVA_TRACE("Socket error, error no = %d", err);
      close(fd);
      NotifyClose();
      return false;
    }
    break;
  }
  {
    std::lock_guard<std::mutex> g(queueLock_);
    // Tested under the lock that Close and Shutdown take, so a socket handed over here is still
    // closed by Shutdown or the I/O thread, and one not handed over is closed below.
    if (!closing_ && !shutDown_) {
      if (pendingFd_ >= 0) close(pendingFd_);
      pendingFd_ = fd;
      hasSocket_ = true;
      fd = -1;
    }
  }
  if (fd >= 0) {  // closed meanwhile: the socket never reached the I/O thread
    close(fd);
    return false;
  }
  Wake();
  return true;
}

void CTavDvrNetClientV2::Close() {
  {
    std::lock_guard<std::mutex> g(queueLock_);
    // IoPass closes the socket when it sees this, without calling the close callback.
    closing_ = true;
    hasSocket_ = false;
  }
  Wake();  // the I/O thread closes the descriptor it owns
}

void CTavDvrNetClientV2::Shutdown() {
  if (!shutDown_.exchange(true)) {
    *thread_.stopFlag() = true;
    // The stop flag must be set first: the thread could otherwise use up the wake, find no stop
    // and go back to an endless poll.
    Wake();
    thread_.Stop();
  }
  SetReceiveCallback(nullptr, nullptr);
  SetCloseCallback(nullptr, nullptr);
  SetWatchCallback(nullptr, nullptr);
  std::lock_guard<std::mutex> g(queueLock_);
  hasSocket_ = false;
  if (pendingFd_ >= 0) {
    close(pendingFd_);
    pendingFd_ = -1;
  }
}

// Spaces out reads once afterMs has passed: with ms 20 and afterMs 1000, the first second is read
// without pause, and then each read that did not fill the buffer is followed by a 20 ms rest. An
// ms of 0 turns this off.
void CTavDvrNetClientV2::SetReadGather(uint32_t ms, uint32_t afterMs) {
  readGatherFrom_ = GetTickCount64() + afterMs;
  readGatherMs_ = ms;
}

void CTavDvrNetClientV2::SetWatchCallback(NetWatchCallback fn, void* context) {
  std::lock_guard<std::mutex> g(callbackLock_);
  watchFn_ = fn;
  watchCtx_ = fn ? context : nullptr;
}

bool CTavDvrNetClientV2::WatchSaysDrop() {
  const uint64_t now = GetTickCount64();
  if (now < nextWatch_) return false;
  nextWatch_ = now + watchMs_;
  NetWatchCallback fn;
  void* ctx;
  {
    std::lock_guard<std::mutex> g(callbackLock_);
    fn = watchFn_;
    ctx = watchCtx_;
  }
  return fn && fn(ctx, id_);
}

uint32_t CTavDvrNetClientV2::IoThread(void* context, StopFlag* stop) {
  auto* self = static_cast<CTavDvrNetClientV2*>(context);
  // Each pass waits in poll; a yield between passes would hand the core to
  // any busy process once per received chunk and starve the link.
  while (!*stop) self->IoPass();
  self->CloseOwnedSocket();
  return 0;
}

void CTavDvrNetClientV2::CloseOwnedSocket() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  readPos_ = readEnd_ = 0;  // what the connection brought and was not handed on goes with it
}

void CTavDvrNetClientV2::HandOnRead() {
  while (readPos_ < readEnd_ && fd_ >= 0 && !closing_ && !*thread_.stopFlag()) {
    if (readHeldUntil_ != 0 && GetTickCount64() < readHeldUntil_) return;
    const size_t n = std::min(readEnd_ - readPos_, static_cast<size_t>(kReceiveBufferSize));
    const uint8_t* chunk = readBuffer_ + readPos_;
    readPos_ += n;
    if (readPos_ == readEnd_) readPos_ = readEnd_ = 0;
    const int hold = NotifyReceive(chunk, static_cast<int32_t>(n));
    // A hold of 5000 is cut to 1000 ms. What is left in the buffer waits in place, and IoPass
    // leaves the socket unread meanwhile, so TCP slows the peer.
    if (hold > 0) readHeldUntil_ = GetTickCount64() + static_cast<uint64_t>(std::min(hold, kMaxReadHoldMs));
  }
}

void CTavDvrNetClientV2::Fail(const char* trace, int error) {
  if (error) ORVA_TRACE("%s, error no = %d", trace, error); else ORVA_TRACE("%s", trace);
  {
    std::lock_guard<std::mutex> g(queueLock_);
    // Cleared before the close callback runs, so a Send from inside it is refused.
    hasSocket_ = false;
  }
  CloseOwnedSocket();
  NotifyClose();
}

void CTavDvrNetClientV2::IoPass() {
  {
    std::lock_guard<std::mutex> g(queueLock_);
    if (pendingFd_ >= 0) {
      CloseOwnedSocket();
      fd_ = pendingFd_;
      pendingFd_ = -1;
      readHeldUntil_ = 0;
      readGatherUntil_ = 0;
    }
    if (closing_ && fd_ >= 0) CloseOwnedSocket();
    // The next record is taken only when the current one is finished, so an urgent one cannot cut
    // into a partly sent record.
    if (fd_ >= 0 && !hasCurrent_ && !queue_.empty()) {
      current_ = std::move(queue_.front());
      queue_.pop_front();
      hasCurrent_ = true;
      currentSent_ = 0;
    }
  }

  if (fd_ >= 0 && !closing_ && WatchSaysDrop()) {
    Fail("Link stalled", ETIMEDOUT);
    return;
  }

  // Bytes of the last read that a hold kept back go on first.
  if (fd_ >= 0 && !closing_) HandOnRead();

  pollfd p[2];
  p[0] = {wakeFd_, POLLIN, 0};
  // Everything else that needs the thread (a send, a connection, a close, the
  // end) writes the wake descriptor: the wait lasts until the next thing
  // timed (a watch, the end of a hold or of gathering), or for ever.
  const bool wakes = wakeFd_ >= 0;
  if (fd_ < 0) {
    poll(p, 1, wakes ? -1 : kIdleMs);
  } else {
    const uint64_t now = GetTickCount64();
    const uint64_t readAt = std::max(readHeldUntil_, readGatherUntil_);
    const bool held = now < readAt;
    // The socket is read again once the last read is handed on.
    const bool read = !held && readPos_ == readEnd_;
    // POLLOUT is asked for only with something to send: an idle socket is nearly always writable,
    // and poll would return at once, pass after pass.
    p[1] = {fd_, static_cast<short>((read ? POLLIN : 0) | (hasCurrent_ ? POLLOUT : 0)), 0};
    uint64_t until = wakes ? UINT64_MAX : now + kPollMs;
    if (held) until = std::min(until, readAt);
    bool watched;
    {
      std::lock_guard<std::mutex> g(callbackLock_);
      watched = watchFn_ != nullptr;
    }
    // An overdue watch counts as now, or the unsigned subtraction below would wrap. A hold ending
    // in 200 ms and a watch due in 50 give a timeout of 50.
    if (watched) until = std::min(until, std::max(nextWatch_, now));
    const int timeout = until == UINT64_MAX ? -1 : static_cast<int>(std::min<uint64_t>(until - now, 60000));
    int n = poll(p, 2, timeout);
    if (n < 0 && errno != EINTR) {
      Fail("Send fail", errno);
      return;
    }
  }
  if (p[0].revents & POLLIN) {
    uint64_t v;
    ssize_t r = read(wakeFd_, &v, sizeof v);
    (void)r;
  }
  if (fd_ < 0) return;
  const short ev = p[1].revents;
  if (ev == 0) return;

  // When input and hang-up are reported together, input goes first, so bytes sent before the peer
  // closed are still read.
  if (ev & POLLIN) {
    // One read takes all that arrived (up to the buffer); the callback gets it in chunks.
    ssize_t n = recv(fd_, readBuffer_, sizeof readBuffer_, 0);
    if (n > 0) {
      readPos_ = 0;
      readEnd_ = static_cast<size_t>(n);
      const uint32_t gather = readGatherMs_;
      const uint64_t now = GetTickCount64();
      // A full buffer suggests that more is waiting, so the socket is then read again without a
      // gathering pause.
      readGatherUntil_ = gather && readEnd_ < sizeof readBuffer_ && now >= readGatherFrom_ ? now + gather : 0;
      HandOnRead();
    } else if (n == 0) {
      Fail("Socket closed", 0);
      return;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      Fail("Send fail", errno);
      return;
    }
  } else if (ev & (POLLERR | POLLHUP | POLLNVAL)) {
    int err = SocketError(fd_);
    Fail("Send fail", err ? err : ECONNRESET);
    return;
  }

  if (fd_ >= 0 && hasCurrent_ && (ev & POLLOUT) && !closing_) {
    ssize_t n = send(fd_, current_.data.get() + currentSent_,
                     static_cast<size_t>(current_.length - currentSent_), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      int err = errno;
      hasCurrent_ = false;
      SendRecord dropped = std::move(current_);
      Fail("Send fail", err);
      return;
    }
    currentSent_ += static_cast<int32_t>(n);
    if (currentSent_ >= current_.length) {
      SendRecord done = std::move(current_);
      hasCurrent_ = false;
      currentSent_ = 0;
      // The buffer is freed when done goes out of scope, so the callback must not keep the
      // pointer.
      NotifySent(done.data.get(), done.length);
    }
  }
}

}  // namespace orva
