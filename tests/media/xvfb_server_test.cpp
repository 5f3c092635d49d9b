// The harness's X server start: many servers started at once (as a parallel
// test run starts them) each serve their clients, including one that
// arrives just as the server's last client leaves.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/media/support/xvfb_server.h"

namespace orva {
namespace {

// A bare X client on the display's socket file.
class RawXClient {
 public:
  ~RawXClient() { Close(); }
  bool Connect(int display) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "/tmp/.X11-unix/X%d", display);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  // Connection setup (little-endian, 11.0, no authorization): true on Success.
  bool Setup() {
    const unsigned char request[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    unsigned char head[8];
    if (!Send(request, sizeof request) || !Receive(head, sizeof head) || head[0] != 1) return false;
    std::vector<unsigned char> rest((head[6] | head[7] << 8) * 4u);
    return Receive(rest.data(), rest.size());
  }
  // GetInputFocus and its reply.
  bool RoundTrip() {
    const unsigned char request[4] = {43, 0, 1, 0};
    unsigned char reply[32];
    return Send(request, sizeof request) && Receive(reply, sizeof reply) && reply[0] == 1;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  bool Send(const unsigned char* data, size_t size) {
    return send(fd_, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
  }
  bool Receive(unsigned char* data, size_t size) {
    for (size_t got = 0; got < size;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return false;
      const ssize_t n = read(fd_, data + got, size - got);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }
  int fd_ = -1;
};

TEST(XvfbStart, ServersStartedAtOnceServeAClientArrivingAsTheLastOneLeaves) {
  if (!FindInPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  constexpr int kServers = 6;
  std::vector<std::unique_ptr<XvfbServer>> servers;
  std::vector<std::string> why(kServers);
  std::vector<std::thread> starts;
  for (int i = 0; i < kServers; ++i) servers.push_back(std::make_unique<XvfbServer>());
  for (int i = 0; i < kServers; ++i)
    starts.emplace_back([&, i] { EXPECT_TRUE(servers[i]->Start(&why[i], "320x240x24")) << why[i]; });
  for (auto& t : starts) t.join();
  if (HasFailure()) return;

  std::set<int> numbers;
  for (const auto& s : servers) {
    const int n = s->Number();
    SCOPED_TRACE("display :" + std::to_string(n));
    EXPECT_TRUE(numbers.insert(n).second);
    struct stat st{};
    ASSERT_EQ(stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));

    // The second client is taken in while the first is served; then the
    // first, the server's only client, leaves before the second says hello.
    RawXClient first, second;
    ASSERT_TRUE(first.Connect(n));
    ASSERT_TRUE(first.Setup());
    ASSERT_TRUE(second.Connect(n));
    EXPECT_TRUE(first.RoundTrip());
    EXPECT_TRUE(first.RoundTrip());
    first.Close();
    EXPECT_TRUE(second.Setup());
    EXPECT_TRUE(second.RoundTrip());
  }
}

}  // namespace
}  // namespace orva
