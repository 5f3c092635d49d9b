// A small TCP server on 127.0.0.1 for the tunnel and key-query tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace orva::test {

class LoopbackServer {
 public:
  // Runs on the server's thread for each accepted connection, one at a time;
  // the fd is closed after it returns. stop is raised when the server ends.
  using Handler = std::function<void(int fd, const std::atomic<bool>& stop)>;

  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  void Run();

  Handler handler_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// Echoes every byte back until the peer closes.
void EchoHandler(int fd, const std::atomic<bool>& stop);

// A connected socket to 127.0.0.1:port, or -1.
int ConnectLoopback(uint16_t port);
// Reads until n bytes arrived, the peer closed, or stop/time-out (5 s).
std::string ReadBytes(int fd, size_t n);
bool WriteAll(int fd, const std::string& data);

}  // namespace orva::test

namespace orva::test {

// Reads one HTTP request (header and Content-Length body); empty when the
// peer closed first.
std::string ReadHttpRequest(int fd, const std::atomic<bool>& stop);
// An HTTP/1.1 200 answer with a Content-Length header and the body.
std::string HttpAnswer(const std::string& body);

}  // namespace orva::test
