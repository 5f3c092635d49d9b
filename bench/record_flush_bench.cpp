// The cost of flushing live recordings to their disk: 64 channels (four DVRs
// of 16) recorded at four times their pace onto a folder of the machine's own
// disk, once as the recorder wrote before (the kernel writes back when it
// will) and once flushing every kLiveFlushSeconds, in the same run. Reported:
// the time the DVRs' threads spend handing packets to the recorders, the
// process's processor time and the wall time until every file is closed,
// flushing against not.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/protocol/packet.h"
#include "core/stream/dvr_file_recorder.h"
#include "core/stream/recording_format.h"

namespace {

using namespace orva;
using Clock = std::chrono::steady_clock;

constexpr int kDvrs = 4;
constexpr int kChannels = 16;
constexpr int kFps = 25;
constexpr uint32_t kSeconds = 24;     // recorded seconds
constexpr int kPace = 4;              // recorded seconds per wall second
constexpr uint32_t kFrameBytes = 1300;  // about 256 kbit/s a channel

// One recorded second of a DVR: every channel's pictures, key frame first.
std::vector<std::vector<uint8_t>> SecondOf(uint32_t second) {
  std::vector<std::vector<uint8_t>> out;
  for (int f = 0; f < kFps; ++f)
    for (int ch = 0; ch < kChannels; ++ch) {
      std::vector<uint8_t> b(24 + kFrameBytes, 0x33);
      PutMagic(b.data(), PKT_QVR);
      PutLe24(b.data() + 4, static_cast<uint32_t>(b.size()));
      b[8] = kFps;
      b[9] = static_cast<uint8_t>(ch);
      b[10] = f == 0 ? 0x85 : 0x05;
      PutLe32(b.data() + 16, second);
      PutLe32(b.data() + 20, second * 1000 + static_cast<uint32_t>(f) * 40);
      out.push_back(std::move(b));
    }
  return out;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
  double handing = 0;  // seconds the DVR threads spent in Receive, summed
  double cpu = 0;
  double wall = 0;
  uintmax_t bytes = 0;
};

Run Record(const std::string& folder, uint32_t flushEvery) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::vector<std::unique_ptr<CTavDVRFileRecorder>> recorders;
  const auto qfh = BuildQfh();
  for (int d = 0; d < kDvrs; ++d) {
    auto rec = std::make_unique<CTavDVRFileRecorder>();
    rec->SetRollLength(kLiveRollLength);
    rec->SetFlushEvery(flushEvery);
    if (!rec->Create(folder + "/dvr" + std::to_string(d) + ".rvw", qfh.data())) return {};
    recorders.push_back(std::move(rec));
  }
  std::vector<double> handing(kDvrs, 0);
  const double cpu0 = CpuSeconds();
  const auto start = Clock::now();
  std::vector<std::thread> links;
  for (int d = 0; d < kDvrs; ++d)
    links.emplace_back([&, d] {
      for (uint32_t s = 0; s < kSeconds; ++s) {
        const auto packets = SecondOf(1400000000u + s);
        const auto due = start + std::chrono::milliseconds(1000 * (s + 1) / kPace);
        for (const auto& p : packets) {
          SamplePtr sample = MakeSample(p.data(), static_cast<uint32_t>(p.size()));
          const auto t0 = Clock::now();
          recorders[d]->Receive(sample, MEDIA_STREAM_PACKET);
          handing[d] += std::chrono::duration<double>(Clock::now() - t0).count();
        }
        std::this_thread::sleep_until(due);
      }
      recorders[d]->Close();
    });
  for (auto& t : links) t.join();
  Run r;
  r.wall = std::chrono::duration<double>(Clock::now() - start).count();
  r.cpu = CpuSeconds() - cpu0;
  for (double h : handing) r.handing += h;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) r.bytes += e.file_size(ec);
  recorders.clear();
  std::filesystem::remove_all(folder);
  return r;
}

void BM_Record64ChannelsFlushedAgainstNot(benchmark::State& state) {
  const std::string folder = (std::filesystem::temp_directory_path() /
                              ("bench_record_flush." + std::to_string(getpid()))).string();
  for (auto _ : state) {
    const Run plain = Record(folder, 0);
    const Run flushed = Record(folder, kLiveFlushSeconds);
    const uintmax_t expected = static_cast<uintmax_t>(kDvrs) * kSeconds * kFps * kChannels * (24 + kFrameBytes);
    if (plain.bytes < expected || flushed.bytes < expected || plain.handing <= 0 || plain.cpu <= 0) {
      state.SkipWithError("the recordings do not hold what was fed");
      break;
    }
    state.counters["handing_flushed_to_plain"] = flushed.handing / plain.handing;
    state.counters["cpu_flushed_to_plain"] = flushed.cpu / plain.cpu;
    state.counters["wall_flushed_to_plain"] = flushed.wall / plain.wall;
    state.counters["plain_handing_us_per_packet"] =
        1e6 * plain.handing / (static_cast<double>(kDvrs) * kSeconds * kFps * kChannels);
    state.counters["recorded_MB"] = static_cast<double>(flushed.bytes) / (1 << 20);
  }
}
BENCHMARK(BM_Record64ChannelsFlushedAgainstNot)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
