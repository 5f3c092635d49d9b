// A DVR link's receive rate over loopback: 16 MiB sent as fast as the peer
// can, read by CTavDvrNetClientV2, with the whole process on one core; alone,
// and beside a busy thread on that core (another program keeping it busy).
// The busy run's rate divided by the quiet run's is the figure to watch.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/net/select_client.h"

using namespace orva;

namespace {

constexpr size_t kBytes = 16u << 20;

struct Received {
  std::mutex m;
  std::condition_variable cv;
  size_t bytes = 0;
  static int OnReceive(void* self, int32_t, const uint8_t*, int32_t count) {
    auto* r = static_cast<Received*>(self);
    std::lock_guard<std::mutex> g(r->m);
    r->bytes += static_cast<size_t>(count);
    if (r->bytes >= kBytes) r->cv.notify_all();
    return 0;
  }
};

// Seconds to receive kBytes; 0 when they did not all come within 120 s.
double ReceiveOnce() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (listener >= 0) close(listener);
    return 0;
  }
  std::thread peer([listener] {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    std::vector<char> chunk(64 * 1024, 'x');
    for (size_t sent = 0; sent < kBytes;) {
      const ssize_t n = send(fd, chunk.data(), std::min(chunk.size(), kBytes - sent), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    close(fd);
  });
  Received r;
  double seconds = 0;
  {
    CTavDvrNetClientV2 client;
    client.SetReceiveCallback(&Received::OnReceive, &r);
    const auto start = std::chrono::steady_clock::now();
    if (client.Connect("127.0.0.1", ntohs(a.sin_port))) {
      std::unique_lock<std::mutex> l(r.m);
      if (r.cv.wait_for(l, std::chrono::seconds(120), [&] { return r.bytes >= kBytes; }))
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    client.Shutdown();
  }
  peer.join();
  close(listener);
  return seconds;
}

void BM_LinkReceive(benchmark::State& state) {
  const bool busy = state.range(0) != 0;
  cpu_set_t before, one;
  sched_getaffinity(0, sizeof before, &before);
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &before)) {
      CPU_SET(c, &one);
      break;
    }
  sched_setaffinity(0, sizeof one, &one);  // threads made from here on inherit it
  std::atomic<bool> stop{false};
  std::thread spinner;
  if (busy)
    spinner = std::thread([&] {
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  for (auto _ : state) {
    const double s = ReceiveOnce();
    if (s <= 0) {
      state.SkipWithError("the link received less than it was sent");
      break;
    }
    state.SetIterationTime(s);
  }
  stop = true;
  if (spinner.joinable()) spinner.join();
  sched_setaffinity(0, sizeof before, &before);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_LinkReceive)->ArgName("busy")->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
