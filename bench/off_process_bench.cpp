// The cost of the record disk's calls running off the process: the
// recorder's records (one write each, as it writes them) written to a file of
// the machine's own disk in place and through the thread's helper, in the
// same run. Reported: time per record both ways, their ratio, and the added
// cost per recorded byte.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/off_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRecords = 20000;

// Seconds to write kRecords records of size bytes to fd (from its start);
// negative when a write failed.
double WriteRecords(int fd, size_t size, bool off) {
  std::vector<uint8_t> record(size, 0x33);
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return -1;
  const auto start = Clock::now();
  for (int i = 0; i < kRecords; ++i) {
    const ssize_t w = off ? orva::OffProcess([&] { return ::write(fd, record.data(), size); })
                          : ::write(fd, record.data(), size);
    if (w != static_cast<ssize_t>(size)) return -1;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_RecordWritesOffProcess(benchmark::State& state) {
  orva::AllowOffProcess();
  const size_t size = static_cast<size_t>(state.range(0));
  std::string path = "/var/tmp/orva-off-process-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) {
    state.SkipWithError("no file to write");
    return;
  }
  ::unlink(path.c_str());
  double inPlace = 0, off = 0;
  for (auto _ : state) {
    const double a = WriteRecords(fd, size, false);
    const double b = WriteRecords(fd, size, true);
    if (a <= 0 || b <= 0) {
      state.SkipWithError("a write failed");
      break;
    }
    inPlace += a;
    off += b;
  }
  struct stat st {};
  const bool wrote = ::fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(size) * kRecords;
  ::close(fd);
  if (!wrote) {
    state.SkipWithError("nothing was written");
    return;
  }
  const double records = static_cast<double>(state.iterations()) * kRecords;
  state.counters["us_per_record_in_place"] = inPlace / records * 1e6;
  state.counters["us_per_record_off"] = off / records * 1e6;
  state.counters["off_vs_in_place"] = off / inPlace;
  state.counters["added_ns_per_byte"] =
      (off - inPlace) / (records * static_cast<double>(size)) * 1e9;
}

// 1324 bytes: a picture of a channel sending 256 kbit/s; 16 kB: one of a
// 4 Mbit/s main stream's key frames' parts.
BENCHMARK(BM_RecordWritesOffProcess)
    ->Arg(1324)
    ->Arg(16384)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
