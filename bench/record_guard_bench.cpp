// One pass of the recording space guard (five deletions) over 64 DVR folders
// of 2,000 pairs each. Exit status 1 when a pass did not delete its five pairs.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/local/record_space_guard.h"
#include "config/tavqel_setting.h"
#include "core/stream/recording_format.h"

namespace {

bool g_failed = false;

struct Fixture {
  Fixture() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/orva-bench-XXXXXX";
    root = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    for (const char* d : {"/config", "/data", "/reg", "/rec"}) std::filesystem::create_directories(root + d);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ::setenv("ORVA_REGISTRY_DIR", (root + "/reg").c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    store = std::make_unique<orva::CTAVQELSetting>();
    for (int f = 0; f < 64; ++f) {
      const std::string folder = root + "/rec/10.0." + std::to_string(f / 250) + "." + std::to_string(f % 250 + 1);
      std::filesystem::create_directories(folder);
      for (int i = 0; i < 2000; ++i) {
        const uint32_t start = 1400000000u + static_cast<uint32_t>(i) * 300u + static_cast<uint32_t>(f);
        std::ofstream(folder + "/" + std::to_string(start) + ".ini")
            << "[RecordData]\nStartTime=" << start << "\nEndTime=" << start + 300 << "\n";
        std::ofstream(orva::JoinRecordingPath(folder, orva::RecordingFileName(start))) << "r";
      }
    }
    orva::SetFreeSpaceSource([](const std::string&, float* gb) {
      *gb = 1;
      return true;
    });
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::string root;
  std::unique_ptr<orva::CTAVQELSetting> store;
};

void BM_GuardPass64x2000(benchmark::State& state) {
  static Fixture fx;
  for (auto _ : state) {
    // 1 GB free against 1.5 asked: the 128,000 small files (a block or two
    // each) can make up the rest, so the guard deletes the oldest.
    const orva::GuardResult r = orva::RunRecordSpaceGuard(fx.root + "/rec", 1.5, {}, 5, fx.store.get());
    if (fx.root.empty() || r.deleted != 5) {
      g_failed = true;
      state.SkipWithError("the pass did not delete five pairs");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(BM_GuardPass64x2000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return g_failed ? 1 : 0;
}
