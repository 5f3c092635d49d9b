// updsrv --root DIR [--port P] [--status CODE] [--no-length] [--announce PATH=N]
//        [--rate BYTES_PER_S] [--stall]
// Serves GET of the files under DIR on 127.0.0.1 over HTTP/1.1, one reply per
// connection. Prints "listening on 127.0.0.1:PORT" first and one line per
// request on standard error ("GET /path 200 1234"). --announce gives
// N as the length of PATH's reply whatever the file holds; a shorter file is
// sent whole and the connection closed (a download cut short). It may be
// given more than once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

struct Options {
  std::string root;
  int port = 0;
  int status = 0;  // 0: by the file
  bool noLength = false;
  std::map<std::string, long long> announce;  // lengths replies announce for these paths
  long rate = 0;  // bytes a second, 0 = unlimited
  bool stall = false;
};

Options g;
std::mutex g_logLock;

int Usage() {
  std::cerr << "usage: updsrv --root DIR [--port P] [--status CODE] [--no-length] [--announce PATH=N] "
               "[--rate BYTES_PER_S] [--stall]\n";
  return 2;
}

bool SendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// The file of a request path, when it is a regular file under the root; it
// is sent from the file piece by piece, so large files cost no memory.
bool OpenFile(const std::string& path, std::ifstream* in, size_t* size) {
  if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos) return false;
  const std::string full = g.root + path;
  struct stat st = {};
  if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  in->open(full, std::ios::binary);
  if (!*in) return false;
  *size = static_cast<size_t>(st.st_size);
  return true;
}

void Serve(int fd) {
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return;
    }
    request.append(buf, static_cast<size_t>(n));
  }
  std::istringstream line(request.substr(0, request.find("\r\n")));
  std::string method, target;
  line >> method >> target;
  std::string path = target.substr(0, target.find_first_of("?#"));
  std::ifstream file;
  size_t size = 0;
  int status;
  if (method != "GET") {
    status = 405;
  } else {
    status = OpenFile(path, &file, &size) ? 200 : 404;
    if (status != 200) size = 0;
  }
  if (g.status) status = g.status;
  {
    std::lock_guard<std::mutex> lock(g_logLock);
    std::cerr << method << " " << target << " " << status << " " << size << std::endl;
  }
  if (g.stall) {
    // Says nothing until the client gives up.
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, -1) >= 0) {
      if (recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
    close(fd);
    return;
  }
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
  head += "Content-Type: application/octet-stream\r\nConnection: close\r\n";
  if (!g.noLength)
    head += "Content-Length: " +
            std::to_string(status == 200 && g.announce.count(path) ? g.announce.at(path)
                                                                   : static_cast<long long>(size)) +
            "\r\n";
  head += "\r\n";
  bool ok = SendAll(fd, head.data(), head.size());
  // Without a rate, pieces of 64 KB as fast as they go; with one, tenths of a
  // second, each with a tenth of the rate.
  const size_t piece = g.rate <= 0 ? size_t{65536} : static_cast<size_t>(std::max<long>(g.rate / 10, 1));
  std::string buffer(piece, '\0');
  auto next = std::chrono::steady_clock::now();
  for (size_t at = 0; ok && at < size; at += piece) {
    const size_t n = std::min(piece, size - at);
    if (!file.read(buffer.data(), static_cast<std::streamsize>(n))) break;
    ok = SendAll(fd, buffer.data(), n);
    if (g.rate > 0) {
      next += std::chrono::milliseconds(100);
      std::this_thread::sleep_until(next);
    }
  }
  shutdown(fd, SHUT_WR);
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--root" && value(&v)) g.root = v;
    else if (a == "--port" && value(&v)) g.port = std::atoi(v.c_str());
    else if (a == "--status" && value(&v)) g.status = std::atoi(v.c_str());
    else if (a == "--rate" && value(&v)) g.rate = std::atol(v.c_str());
    else if (a == "--announce" && value(&v) && v.find('=') != std::string::npos) {
      g.announce[v.substr(0, v.find('='))] = std::atoll(v.c_str() + v.find('=') + 1);
    }
    else if (a == "--no-length") g.noLength = true;
    else if (a == "--stall") g.stall = true;
    else return Usage();
  }
  if (g.root.empty() || g.port < 0 || g.port > 65535 || (g.status && (g.status < 100 || g.status > 999)))
    return Usage();
  while (g.root.size() > 1 && g.root.back() == '/') g.root.pop_back();

  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(g.port));
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 64) != 0) {
    std::cerr << "updsrv: cannot listen: " << std::strerror(errno) << "\n";
    return 1;
  }
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  std::cout << "listening on 127.0.0.1:" << ntohs(addr.sin_port) << std::endl;
  for (;;) {
    const int c = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return 1;
    }
    std::thread(Serve, c).detach();
  }
}
