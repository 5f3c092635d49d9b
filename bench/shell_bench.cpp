// ORVA's main window with 64 one-channel DVR entries on one simulator
// (offscreen): time until all 64 slots stream, render passes per second, and
// how long the GUI thread takes for a layout click with the full wall.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/devctl/device_controls.h"
#include "app/shell/main_dlg.h"
#include "app/shell/main_workers.h"
#include "app/shell/main_layout.h"
#include "config/credential_migration.h"
#include "config/tavqel_setting.h"
#include "platform/qt/message_box.h"
#include "platform/text_codec.h"
#include "tests/standins/dvrsim/dvr_sim.h"
#include "tests/standins/dvrsim/session_answers.h"
#include "tests/standins/dvrsim/sim_media.h"

using namespace orva;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the Qt event loop on the calling thread until cond holds or limit has passed; false means
// the time ran out. cond is looked at on entry and then about once per interval, because the clock
// test short-circuits it. A cond that is always false makes this a plain wait that keeps the GUI
// alive.
template <typename Cond>
bool PumpUntil(Cond cond, std::chrono::milliseconds limit,
               std::chrono::milliseconds every = std::chrono::milliseconds(1)) {
  const auto end = Clock::now() + limit;
  auto next = Clock::now();
  while (Clock::now() < next || !cond()) {
    if (Clock::now() >= next) next = Clock::now() + every;
    if (Clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Writes 64 entries for the same simulator port, one group holding all of them, and the
// auto-connect setting. The store is local, so it is destroyed before the dialog is constructed.
void Seed(uint16_t port) {
  CTAVQELSetting store;
  MigrateStoredCredentials(store);
  store.LoadCipherKey();
  for (int i = 0; i < 64; ++i) {
    DvrEntry e;
    std::memset(&e, 0, sizeof e);
    const std::u16string name = FromUtf8("DVR " + std::to_string(i)), address = u"127.0.0.1";
    std::copy(name.begin(), name.end(), e.Name);
    std::copy(address.begin(), address.end(), e.Address);
    e.Port = port;
    e.Username[0] = u'a', e.Username[1] = u'd', e.Username[2] = u'm', e.Username[3] = u'i', e.Username[4] = u'n';
    e.Channel = 1;
    store.SetValue(SETTING_DVR_ADD, 0, 0, &e);
  }
  store.SetValue(SETTING_GROUP_NAME, 0, 0, u"All");
  std::string dvrs;
  for (int p = 0; p < 64; ++p) {
    // The group settings name a DVR by its number, not its position, so the number is read back
    // from the store.
    const int number = store.GetValue(SETTING_DVR_NUMBER, 0, p, nullptr);
    char two[8];
    // The list has no separators and relies on two digits for each DVR: numbers 7 and 12 add 0712.
    std::snprintf(two, sizeof two, "%02d", number);
    dvrs += two;
    store.SetValue(SETTING_GROUP_MEMBER, number, 0, u"1");
  }
  const std::u16string list = FromUtf8(dvrs);
  store.SetValue(SETTING_GROUP_DVRS, 0, 0, list.c_str());
  // The benchmark requests no connection itself; this setting has to make the dialog connect.
  store.SetValue(SETTING_AUTO_CONNECT, 0, 0, 1);
}

void BM_Shell64Dvrs(benchmark::State& state) {
  // The process id keeps concurrent runs apart; leftovers under the same id are removed first.
  const std::string home = std::filesystem::temp_directory_path().string() + "/orva-shell-bench-" +
                           std::to_string(getpid());
  std::filesystem::remove_all(home);
  for (const char* d : {"/config", "/data", "/tmp", "/reg"}) std::filesystem::create_directories(home + d);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("ORVA_TEMP_DIR", (home + "/tmp").c_str(), 1);
  setenv("ORVA_REGISTRY_DIR", (home + "/reg").c_str(), 1);
  dvrsim::SimConfig config;
  config.channels = 4;
  dvrsim::DvrSimulator sim(config);
  dvrsim::SessionSim session(sim);
  dvrsim::RegisterMediaHandlers(sim);
  sim.Start();
  // Seeding follows Start because the entries carry the simulator's port, and follows the setenv
  // calls so that the store is written under home.
  Seed(sim.Port());
  // Answers message boxes by itself, since nobody is there to close one and a waiting box would
  // hold up the run.
  SetMessageBoxResponder([](const MessageBoxRecord& r) { return ClosedBoxAnswer(r.buttons); });
  DefaultShellNeighbours().wallControls = &MakeDeviceControls;

  for (auto _ : state) {
    CTAVQELDlg dlg;
    // Started after the constructor, so the figure covers initialisation, showing, connecting and
    // the first streams.
    const auto start = Clock::now();
    dlg.EnsureInitialized();
    dlg.resize(1600, 1000);
    dlg.show();
    auto streaming = [&] {
      for (int s = 0; s < 64; ++s)
        if (!dlg.Slots().SlotStreaming(s)) return false;
      return true;
    };
    // Looked at every 20 ms: the look takes the main lock that the reconnect worker only tries.
    const bool all = PumpUntil(streaming, std::chrono::seconds(60), std::chrono::milliseconds(20));
    const double toStreaming = std::chrono::duration<double>(Clock::now() - start).count();
    // Render passes over two seconds with the full wall.
    const uint64_t p0 = dlg.Workers().RenderPasses();
    const auto r0 = Clock::now();
    PumpUntil([] { return false; }, std::chrono::seconds(2));
    // Divides by the time really spent, which can run a little past two seconds.
    const double passes = (dlg.Workers().RenderPasses() - p0) / std::chrono::duration<double>(Clock::now() - r0).count();
    // A layout click, as the GUI thread handles it.
    double worstClickMs = 0;
    for (int id : {1003, 1008, 1005, 1008}) {
      const auto c0 = Clock::now();
      dlg.ClickControl(id);
      // Included in the time so that events the click has queued count too.
      QCoreApplication::processEvents();
      worstClickMs = std::max(worstClickMs, std::chrono::duration<double, std::milli>(Clock::now() - c0).count());
      // Untimed settling, so that leftovers of one click are not charged to the next.
      PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    }
    state.counters["all_64_streaming"] = all ? 1 : 0;
    state.counters["seconds_to_64_streaming"] = toStreaming;
    state.counters["render_passes_per_s"] = passes;
    state.counters["layout_click_ms_worst"] = worstClickMs;
    dlg.OnClose();
  }
  SetMessageBoxResponder(nullptr);
  sim.Stop();
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_Shell64Dvrs)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
