// flipproxy --to PORT [--every N]
// A loopback proxy standing in for a link that damages data: it listens on
// 127.0.0.1 (a free port), prints "listening on 127.0.0.1:PORT" and forwards
// every connection to 127.0.0.1:PORT. Once the client of a connection has asked
// for backup mode (a command packet 0x7171 with sub-code 3), one bit of every N
// bytes (default 500) that the DVR sends on it is flipped: the last byte of each
// N, its bits in turn from bit 0. Each connection's end prints
// "flipped K of B bytes" on standard error. Ends on SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

int Usage(const char* why) {
  std::fprintf(stderr, "flipproxy: %s\nusage: flipproxy --to PORT [--every N]\n", why);
  return 2;
}

int ConnectTo(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// The client's request for backup mode: "QCM" 0xFF, length 16, no extra
// header, code 0x7171, sub-code 3.
bool AsksForBackup(const std::string& seen) {
  static const uint8_t kAsk[11] = {'Q', 'C', 'M', 0xFF, 16, 0, 0, 0, 0x71, 0x71, 3};
  return seen.find(std::string(reinterpret_cast<const char*>(kAsk), sizeof kAsk)) != std::string::npos;
}

void Serve(int client, uint16_t to, unsigned every) {
  const int dvr = ConnectTo(to);
  if (dvr < 0) {
    close(client);
    return;
  }
  bool flipping = false;
  std::string seen;  // the client's last bytes, for a request split between reads
  unsigned long long counted = 0, flips = 0;
  uint8_t buf[65536];
  pollfd fds[2] = {{client, POLLIN, 0}, {dvr, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = recv(client, buf, sizeof buf, 0);
      if (n <= 0 || !SendAll(dvr, buf, static_cast<size_t>(n))) break;
      if (!flipping) {
        seen.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
        flipping = AsksForBackup(seen);
        if (seen.size() > 16) seen.erase(0, seen.size() - 16);
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = recv(dvr, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (flipping) {
        for (ssize_t i = 0; i < n; ++i) {
          if (++counted % every == 0) buf[i] ^= static_cast<uint8_t>(1u << (flips++ % 8));
        }
      }
      if (!SendAll(client, buf, static_cast<size_t>(n))) break;
    }
  }
  std::fprintf(stderr, "flipped %llu of %llu bytes\n", flips, counted);
  close(dvr);
  close(client);
}

}  // namespace

int main(int argc, char** argv) {
  long to = -1, every = 500;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) return Usage(("missing value for " + opt).c_str());
    char* end = nullptr;
    const long v = std::strtol(argv[++i], &end, 10);
    if (*end) return Usage(("bad value for " + opt).c_str());
    if (opt == "--to" && v > 0 && v < 65536) to = v;
    else if (opt == "--every" && v > 0) every = v;
    else return Usage(("bad option " + opt).c_str());
  }
  if (to < 0) return Usage("--to is needed");
  signal(SIGPIPE, SIG_IGN);
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::fprintf(stderr, "flipproxy: cannot listen: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("listening on 127.0.0.1:%u\n", ntohs(a.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    std::thread(Serve, client, static_cast<uint16_t>(to), static_cast<unsigned>(every)).detach();
  }
}
