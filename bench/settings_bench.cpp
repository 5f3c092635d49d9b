// The settings store with a full DVR list: reading 512 DVRs with their camera
// names, and writing them out as the DVR dialog's export does.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <filesystem>
#include <memory>
#include <string>

#include "config/credential_migration.h"
#include "config/tavqel_setting.h"
#include "core/util/ini_file.h"
#include "platform/profile.h"
#include "platform/text_codec.h"

using namespace orva;

namespace {

constexpr int kDvrs = 512;

// Points the config, data, registry and install paths at a fresh temporary directory, then fills
// the store with 512 DVRs. The environment is set before the store is constructed, so whatever it
// looks up through these variables lands in that directory.
struct Fixture {
  std::string dir;
  std::unique_ptr<CTAVQELSetting> store;

  Fixture() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/orva-bench-XXXXXX";
    // mkdtemp overwrites the XXXXXX in place, so it needs the writable buffer of tmpl and not a
    // constant.
    dir = ::mkdtemp(tmpl.data());
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    ::setenv("ORVA_REGISTRY_DIR", (dir + "/registry").c_str(), 1);
    ::setenv("ORVA_INSTALL_DIR", (dir + "/install").c_str(), 1);
    store = std::make_unique<CTAVQELSetting>();
    MigrateStoredCredentials(*store);
    store->LoadCipherKey();
    ProfileWriteBatch batch;
    for (int i = 0; i < kDvrs; ++i) {
      DvrEntry e;
      // u16string::copy writes no terminator; the zeroed entry supplies it after each text.
      std::memset(&e, 0, sizeof(e));
      std::u16string name = FromUtf8("DVR at site " + std::to_string(i));
      name.copy(e.Name, 127);
      std::u16string(u"192.168.10.20").copy(e.Address, 254);
      std::u16string(u"admin").copy(e.Username, 8);
      std::u16string(u"pw").copy(e.Password, 15);
      e.Port = 80;
      e.Channel = 16;
      store->SetValue(SETTING_DVR_ADD, 0, 0, &e);
      for (int c = 0; c < kCameraNamesPerDvr; ++c) {
        std::u16string cam = FromUtf8("Camera " + std::to_string(c + 1) + " of site " + std::to_string(i));
        store->SetValue(SETTING_CAMERA_NAME, c, i, cam.c_str());
      }
    }
  }
  ~Fixture() {
    // The store goes first, while its directory still exists; the error_code overload keeps a
    // failed removal from throwing out of the destructor.
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Built on first use and shared by both benchmarks. They call it before their timed loops, so
// filling the store is not measured.
Fixture& Shared() {
  static Fixture f;
  return f;
}

struct Copy {
  DvrEntry entry;
  char16_t cameras[kCameraNamesPerDvr][260];
};

void ReadAll(CTAVQELSetting& store, std::vector<Copy>& copies, int limit = kDvrs) {
  // The limit caps the stored count: 64 against 512 entries reads positions 0 to 63, while a
  // shorter list is read whole.
  int count = std::min(limit, store.GetValue(SETTING_DVR_COUNT, 0, 0, nullptr));
  copies.resize(static_cast<size_t>(count));
  for (int p = 0; p < count; ++p) {
    Copy& c = copies[static_cast<size_t>(p)];
    std::memset(&c, 0, sizeof(c));
    store.GetValue(SETTING_DVR, 0, p, &c.entry);
    for (int cam = 0; cam < kCameraNamesPerDvr; ++cam) store.GetValue(SETTING_CAMERA_NAME, cam, p, c.cameras[cam]);
  }
}

// Range(0): 1 with the ini read cache, 0 without; range(1): DVRs read.
void BM_ReadDvrList(benchmark::State& state) {
  Fixture& f = Shared();
  SetProfileReadCache(state.range(0) != 0);
  std::vector<Copy> copies;
  for (auto _ : state) {
    ReadAll(*f.store, copies, static_cast<int>(state.range(1)));
    benchmark::DoNotOptimize(copies.data());
  }
  // Leaves the cache on for the benchmarks that follow in this process, whatever this run had
  // chosen.
  SetProfileReadCache(true);
  state.counters["dvrs"] = static_cast<double>(copies.size());
}
BENCHMARK(BM_ReadDvrList)->Args({1, kDvrs})->Args({0, 64})->Unit(benchmark::kMillisecond)->Iterations(1);

// The export's writes: [MAP], each DVR's section and camera names, then COUNT.
// Range(0): 1 in one write batch, 0 key by key; range(1): DVRs written.
void BM_ExportDvrList(benchmark::State& state) {
  Fixture& f = Shared();
  std::vector<Copy> copies;
  // Reads the list before the timed loop and then cuts it to the requested length, so no store
  // reads are timed.
  ReadAll(*f.store, copies);
  copies.resize(static_cast<size_t>(state.range(1)));
  std::string path = f.dir + "/DvrExport.ini";
  std::u16string file = FromUtf8(path);
  for (auto _ : state) {
    std::filesystem::remove(path);
    // Without a batch the pointer is null: the writes go out key by key and the Commit at the end
    // of the iteration is skipped.
    auto batch = state.range(0) ? std::make_unique<ProfileWriteBatch>() : nullptr;
    for (size_t i = 0; i < copies.size(); ++i) {
      const DvrEntry& e = copies[i].entry;
      // DVR 3 gives key 3 with value DVR3 in [MAP], a section [DVR3], and its camera names from
      // Camera0 up in [DVR3-CameraName].
      std::u16string key = FromUtf8(std::to_string(i)), section = FromUtf8("DVR" + std::to_string(i));
      const char16_t* s = section.c_str();
      WriteIniString(file.c_str(), u"MAP", key.c_str(), s);
      WriteIniString(file.c_str(), s, u"Name", e.Name);
      WriteIniString(file.c_str(), s, u"IP", e.Address);
      WriteIniInt(file.c_str(), s, u"Port", e.Port);
      WriteIniString(file.c_str(), s, u"Username", e.Username);
      WriteIniInt(file.c_str(), s, u"HQ", e.HQ);
      WriteIniInt(file.c_str(), s, u"Channel", e.Channel);
      WriteIniInt(file.c_str(), s, u"LowBandwidth", e.LowBandwidth);
      std::u16string cams = section + u"-CameraName";
      for (int c = 0; c < kCameraNamesPerDvr; ++c) {
        std::u16string k = FromUtf8("Camera" + std::to_string(c));
        WriteIniString(file.c_str(), cams.c_str(), k.c_str(), copies[i].cameras[c]);
      }
    }
    WriteIniInt(file.c_str(), u"DVR", u"COUNT", static_cast<int>(copies.size()));
    // Committed inside the iteration, so the cost of the batched write counts.
    if (batch) batch->Commit();
  }
  state.counters["dvrs"] = static_cast<double>(copies.size());
}
BENCHMARK(BM_ExportDvrList)
    ->Args({1, kDvrs})
    ->Args({0, 16})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
