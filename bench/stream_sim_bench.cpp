// The simulator's cost of one second of live stream, and a backup written
// through CTavDVRBackupStreamer over loopback.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "core/stream/backup_streamer.h"
#include "tests/standins/dvrsim/session_answers.h"
#include "tests/standins/dvrsim/sim_media.h"

using namespace orva;

namespace {

// Packets of one DVR second: every channel's frames and the audio blocks.
void BM_SimLiveSecond(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  constexpr int kFps = 25;
  // The index wraps at 16, so 64 channels share the loops of the first 16.
  for (int ch = 0; ch < channels; ++ch) dvrsim::LoopFor(ch % 16, 352, 288, kFps);  // encode once
  int64_t second = 1700000000;
  size_t bytes = 0;
  for (auto _ : state) {
    for (int f = 0; f < kFps; ++f)
      for (int ch = 0; ch < channels; ++ch) {
        // Frame numbers run on across iterations: second 1700000000 covers 42500000000 to
        // 42500000024, and the next begins at 42500000025.
        auto p = dvrsim::SimVideoPacket(dvrsim::LoopFor(ch % 16, 352, 288, kFps), ch % 16, 352, 288,
                                        second * kFps + f);
        bytes += p.size();
        benchmark::DoNotOptimize(p.data());
      }
    for (int b = 0; b < 17; ++b) {
      // The channel mask has 16 bits: 4 channels give 0x000F, and from 16 on it is fixed at
      // 0xFFFF, which also avoids shifting a 32-bit value by 64.
      auto p = dvrsim::SimAudioPacket(static_cast<uint16_t>(channels >= 16 ? 0xFFFF : (1u << channels) - 1),
                                      second * 1000 / 60 + b);
      bytes += p.size();
    }
    ++second;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["stream_s_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SimLiveSecond)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

// Hands the result from the streamer's callback to the waiting benchmark; 0 stands for not
// finished. Notifying under the lock keeps the waiter from returning, and destroying this object,
// before notify_all is done.
struct Done {
  std::mutex m;
  std::condition_variable cv;
  int result = 0;
  static void Finished(void* self, int r) {
    auto* d = static_cast<Done*>(self);
    std::lock_guard<std::mutex> g(d->m);
    d->result = r;
    d->cv.notify_all();
  }
};

// An hour of one channel at 25 frames per second backed up into .rvw files.
void BM_BackupHour(benchmark::State& state) {
  dvrsim::SimConfig cfg;
  cfg.password = "4321";
  cfg.channels = 4;
  dvrsim::DvrSimulator sim(cfg);
  dvrsim::SessionSim answers(sim);
  dvrsim::RegisterMediaHandlers(sim);
  sim.Start();
  const auto dir = std::filesystem::temp_directory_path() / "orva-backup-bench";
  for (auto _ : state) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Declared before the streamer, so the streamer is destroyed first and the callback's target
    // outlives it.
    Done done;
    CTavDVRBackupStreamer b;
    b.SetFinishCallback(&Done::Finished, &done);
    b.SetLogin("admin", "4321");
    b.SetFolder(dir.string());
    b.SetChannelMask(0x1);
    // The span is 3600 seconds, or 90000 pictures at 25 per second, of the channel in bit 0.
    b.PrepareBackup(1700000000, 1700003600, 0);
    b.Connect("127.0.0.1", sim.Port());
    std::unique_lock<std::mutex> l(done.m);
    // The predicate is tested before sleeping, so a finish that came before the lock was taken is
    // not missed.
    done.cv.wait(l, [&] { return done.result != 0; });
    if (done.result != BACKUP_DONE) state.SkipWithError("backup failed");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BackupHour)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
