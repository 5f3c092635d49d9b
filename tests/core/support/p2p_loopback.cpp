#include "tests/core/support/p2p_loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace orva::test {

// Binding with port 0 makes the kernel assign a free one, which getsockname reads back. If a step
// fails, port_ stays 0 and Run ends at once. The thread starts last because Run reads both fields.
LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listenFd_ >= 0 && bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      listen(listenFd_, 16) == 0 &&
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port_ = ntohs(a.sin_port);
  }
  thread_ = std::thread([this] { Run(); });
}

// The join waits for a running handler, so handlers must return once stop is raised.
LoopbackServer::~LoopbackServer() {
  stop_ = true;
  thread_.join();
  if (listenFd_ >= 0) close(listenFd_);
}

void LoopbackServer::Run() {
  while (!stop_ && port_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    handler_(fd, stop_);
    close(fd);
  }
}

void EchoHandler(int fd, const std::atomic<bool>& stop) {
  char buf[4096];
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0 || send(fd, buf, n, MSG_NOSIGNAL) != n) return;
  }
}

int ConnectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

std::string ReadBytes(int fd, size_t n) {
  std::string out;
  char buf[4096];
  // Only empty polls count towards the limit: 250 of them make 5000 ms. On time-out the bytes so
  // far are returned.
  for (int waited = 0; out.size() < n && waited < 5000;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) {
      waited += 20;
      continue;
    }
    ssize_t r = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (r <= 0) break;
    out.append(buf, r);
  }
  return out;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (w <= 0) return false;
    done += w;
  }
  return true;
}

}  // namespace orva::test

namespace orva::test {

std::string ReadHttpRequest(int fd, const std::atomic<bool>& stop) {
  std::string req;
  char buf[2048];
  // npos means the header is still incomplete, which keeps the loop reading.
  size_t need = std::string::npos;
  while (!stop && req.size() < need) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return {};
    req.append(buf, n);
    size_t end = req.find("\r\n\r\n");
    if (need == std::string::npos && end != std::string::npos) {
      size_t length = 0;
      size_t at = req.find("Content-Length:");
      if (at != std::string::npos && at < end) length = std::stoul(req.substr(at + 15));
      // With the blank line at offset 60 and a Content-Length of 10, need is 60 + 4 + 10 = 74.
      need = end + 4 + length;
    }
  }
  return req;
}

std::string HttpAnswer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace orva::test
