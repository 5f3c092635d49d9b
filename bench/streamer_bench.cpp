// Delivery cost per packet of 64 live channels: four streamers of 16; and
// how often sixteen one-camera streams wake the process per picture.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "core/protocol/packet.h"
#include "core/stream/dvr_streamer.h"

namespace {

using namespace orva;

struct TickClock : IStreamClock {
  std::atomic<uint32_t> now{1000};
  uint32_t Now() override { return now; }
  void Sleep(uint32_t) override {}
};

std::vector<uint8_t> Video(int ch, uint32_t stamp, bool key, uint32_t payload) {
  std::vector<uint8_t> b(24 + payload, 0x5A);
  PutMagic(b.data(), PKT_QVR);
  PutLe24(b.data() + 4, static_cast<uint32_t>(b.size()));
  b[8] = 25;
  b[9] = static_cast<uint8_t>(ch);
  b[10] = key ? 0x85 : 0x05;
  PutLe32(b.data() + 16, stamp / 1000);
  PutLe32(b.data() + 20, stamp);
  return b;
}

std::atomic<uint64_t> delivered{0};

bool Sink(void*, int, SamplePtr& s, int, int) {
  delivered.fetch_add(1, std::memory_order_relaxed);
  s.reset();
  return true;
}

// Feeds one frame to each of the 64 channels per iteration and runs one
// delivery pass per streamer; the clock moves one frame time per iteration.
void Run(benchmark::State& state, unsigned processors) {
  TickClock clock;
  std::vector<std::unique_ptr<CTavDVRStreamer>> streamers;
  for (int i = 0; i < 4; ++i) {
    StreamerOptions o;
    o.clock = &clock;
    o.processors = processors;
    auto s = std::make_unique<CTavDVRStreamer>(o);
    s->SetOwnerIndex(i);
    s->SetFrameSink(&Sink, nullptr);
    streamers.push_back(std::move(s));
  }
  const uint32_t payload = static_cast<uint32_t>(state.range(0));
  uint32_t stamp = 0;
  auto feedAll = [&](bool key) {
    for (auto& s : streamers)
      for (int ch = 0; ch < 16; ++ch) {
        auto b = Video(ch, stamp, key, payload);
        SamplePtr p = MakeSample(b.data(), static_cast<uint32_t>(b.size()));
        s->Receive(p, MEDIA_STREAM_PACKET);
      }
    stamp += 40;
  };
  // A backlog of 600 ms starts the pacing clock.
  for (int i = 0; i < 16; ++i) feedAll(i == 0);
  for (auto _ : state) {
    feedAll(false);
    for (auto& s : streamers) s->VideoPass();
    while (true) {
      int busy = 0;
      for (auto& s : streamers) busy += s->InFlight();
      if (!busy) break;
      std::this_thread::yield();
    }
    clock.now += 40;
  }
  state.SetItemsProcessed(state.iterations() * 64);
  state.counters["delivered"] = static_cast<double>(delivered.exchange(0));
}

// Voluntary context switches of every thread of this process.
uint64_t ProcessWakes() {
  uint64_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream f(e.path() / "status");
    std::string line;
    while (std::getline(f, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) n += std::stoull(line.substr(24));
  }
  return n;
}

// Sixteen one-camera streams on the system clock, fed as a data link reads
// them: range(0) pictures at a time (5: a link's read; 1: each picture
// alone, the reference). Reports wakes per picture shown; the ratio of the
// two rows is the figure.
void BM_OneCameraStreamsWakesPerPicture(benchmark::State& state) {
  const uint32_t perRead = static_cast<uint32_t>(state.range(0));
  uint64_t wakes = 0;
  uint64_t shown = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<CTavDVRStreamer>> streamers;
    for (int i = 0; i < 16; ++i) {
      auto s = std::make_unique<CTavDVRStreamer>();
      s->SetOwnerIndex(i);
      s->SetFrameSink(&Sink, nullptr);
      s->Start();
      streamers.push_back(std::move(s));
    }
    uint32_t stamp = 0;
    auto feed = [&](uint32_t pictures) {
      for (uint32_t k = 0; k < pictures; ++k, stamp += 40)
        for (auto& s : streamers) {
          auto b = Video(0, stamp, stamp == 0, 1000);
          SamplePtr p = MakeSample(b.data(), static_cast<uint32_t>(b.size()));
          s->Receive(p, MEDIA_STREAM_PACKET);
        }
    };
    // A backlog of 600 ms starts the pacing clock.
    feed(15);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    delivered.exchange(0);
    const uint64_t before = ProcessWakes();
    for (uint32_t t = 0; t < 2400; t += 40 * perRead) {
      feed(perRead);
      std::this_thread::sleep_for(std::chrono::milliseconds(40 * perRead));
    }
    wakes += ProcessWakes() - before;
    shown += delivered.exchange(0);
    streamers.clear();
  }
  if (shown == 0) {
    state.SkipWithError("no picture was shown");
    return;
  }
  state.counters["wakes_per_picture"] = static_cast<double>(wakes) / static_cast<double>(shown);
  state.counters["pictures"] = static_cast<double>(shown);
}

void BM_Streamer64ChannelsInline(benchmark::State& state) { Run(state, 1); }
void BM_Streamer64ChannelsPool(benchmark::State& state) { Run(state, 0); }

BENCHMARK(BM_Streamer64ChannelsInline)->Arg(2048)->Arg(32768);
BENCHMARK(BM_Streamer64ChannelsPool)->Arg(2048)->Arg(32768)->UseRealTime();
BENCHMARK(BM_OneCameraStreamsWakesPerPicture)->Arg(5)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
