// The backup dialog stopped with 15 or more files kept (offscreen, the
// simulator in the same process): the time from the Stop click to the
// "Backup stopped" box, against a reference timed in the same run: reading
// every kept file's records back, what the box's figures once cost.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/playback/backup_dialog.h"
#include "config/tavqel_setting.h"
#include "core/device/dvr_events.h"
#include "core/device/dvr_session.h"
#include "core/stream/recording_format.h"
#include "platform/qt/message_box.h"
#include "tests/standins/dvrsim/dvr_sim.h"
#include "tests/standins/dvrsim/session_answers.h"
#include "tests/standins/dvrsim/sim_media.h"

using namespace orva;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the event loop on the calling thread while it waits, since the dialog's own work needs it.
// The condition is tested before the time limit, so one that came true during the last round still
// counts.
template <typename Cond>
bool PumpUntil(Cond cond, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!cond()) {
    if (Clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<std::string> Recordings(const std::string& folder) {
  std::vector<std::string> out;
  // With the error code given, a folder that cannot be opened yields an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.path().extension() == ".rvw") out.push_back(e.path().string());
  return out;
}

struct Owner {
  CTavQelBackupDialog* dialog = nullptr;
  // Atomic, so the session's callback may set it from a thread other than the one polling it.
  std::atomic<bool> loaded{false};
  static void OnEvent(int, void* context, int kind, const void* data, int32_t length, int32_t) {
    auto* self = static_cast<Owner*>(context);
    if (kind == DVR_EVT_SYSENVLOADED && DvrEventNumber(data) == 1) self->loaded = true;
    // For this event the size travels in length; data is not used.
    if (kind == DVR_EVT_BACKUPSIZE && self->dialog) self->dialog->OnBackupSize(static_cast<uint32_t>(length));
  }
};

// Each round connects a new session, starts a backup, stops it in mid-run, and times the box
// against rereading the kept files. Failures leave the loop by break, not return, so the clean-up
// after it still runs.
void BM_BackupStopToBox(benchmark::State& state) {
  // The process id keeps runs at the same time out of each other's folders.
  const std::string home = std::filesystem::temp_directory_path().string() + "/orva-backup-stop-bench-" +
                           std::to_string(getpid());
  std::filesystem::remove_all(home);
  for (const char* d : {"/config", "/data", "/reg", "/backup"}) std::filesystem::create_directories(home + d);
  // Set before the setting store and the dialog are made, so what looks these variables up finds
  // the temporary folders.
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("ORVA_REGISTRY_DIR", (home + "/reg").c_str(), 1);
  CTAVQELSetting store;
  PublishSettingStore(&store);

  // Four small channels at five pictures a second, sent as fast as they are read.
  dvrsim::DvrSimulator sim(dvrsim::SimConfig{.channels = 4, .fps = 5, .width = 176, .height = 144});
  dvrsim::SessionSim answers(sim);
  dvrsim::RegisterMediaHandlers(sim);
  sim.Start();

  Clock::time_point boxAt{};
  QString boxText;
  // The time is taken inside the responder, so the polling delay of PumpUntil does not enter the
  // figure. Answering IDOK here means nobody has to close the box.
  SetMessageBoxResponder([&](const MessageBoxRecord& r) {
    boxAt = Clock::now();
    boxText = r.text;
    return IDOK;
  });

  for (auto _ : state) {
    const std::string folder = home + "/backup";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // Locals are destroyed in reverse order: the dialog goes before the session it points to, and
    // the session before the owner its callback uses.
    Owner owner;
    CTavDVRHi35xx session;
    CTavQelBackupDialog dialog;
    owner.dialog = &dialog;
    session.SetLogin("admin", "");
    session.SetEventCallback(&Owner::OnEvent, &owner);
    if (!session.Connect("127.0.0.1", sim.Port()) || !PumpUntil([&] { return owner.loaded.load(); }, std::chrono::seconds(20))) {
      state.SkipWithError("no session");
      break;
    }
    dialog.SetSession(&session);
    dialog.SetDayBounds(-3 * 366 * 86400, -86400);
    dialog.show();
    dialog.EnsureInitialized();
    // Three hours of a day two years back: eighteen files when whole.
    const int from[6] = {2024, 5, 10, 9, 0, 0}, to[6] = {2024, 5, 10, 11, 59, 59};
    for (int i = 0; i < 6; ++i) {
      dialog.SetDlgItemText(CTavQelBackupDialog::kStartEdits[i], QString::number(from[i]));
      dialog.SetDlgItemText(CTavQelBackupDialog::kEndEdits[i], QString::number(to[i]));
    }
    dialog.SetDlgItemText(CTavQelBackupDialog::kFolderEdit, QString::fromStdString(folder));
    dialog.ClickControl(CTavQelBackupDialog::kStartButton);
    // Sixteen of eighteen files leaves the backup still running when it is stopped, and one file
    // may be dropped without falling below the 15 needed further down.
    if (!PumpUntil([&] { return Recordings(folder).size() >= 16; }, std::chrono::seconds(120))) {
      state.SkipWithError("the backup did not reach 16 files");
      break;
    }
    // Emptied so that a box shown earlier is not taken for the answer to this click.
    boxText.clear();
    const auto stopAt = Clock::now();
    // The same button that started the backup stops it while it runs.
    dialog.ClickControl(CTavQelBackupDialog::kStartButton);
    if (!PumpUntil([&] { return !boxText.isEmpty(); }, std::chrono::seconds(60)) ||
        !boxText.startsWith(QStringLiteral("Backup stopped."))) {
      state.SkipWithError("no Backup stopped box");
      break;
    }
    const double stopMs = std::chrono::duration<double, std::milli>(boxAt - stopAt).count();

    // The reference: every kept file's records read back.
    const auto readAt = Clock::now();
    // Listing the folder falls inside the reference time as well.
    const std::vector<std::string> kept = Recordings(folder);
    int read = 0;
    for (const auto& f : kept) {
      RecordingSpan span;
      read += ReadRecordingSpan(f, &span) ? 1 : 0;
    }
    const double readMs = std::chrono::duration<double, std::milli>(Clock::now() - readAt).count();
    if (read < 15) {
      state.SkipWithError("fewer than 15 files kept");
      break;
    }
    // Each round overwrites the counters, so the report shows the values of the last one.
    state.counters["files_kept"] = read;
    state.counters["stop_to_box_ms"] = stopMs;
    state.counters["reread_ms"] = readMs;
    // A stop of 50 ms against a reread of 200 ms gives 0.25; a value near or above 1 means
    // stopping costs as much as reading every file again.
    state.counters["stop_to_reread"] = stopMs / readMs;
    dialog.close();
    // The session and dialog are parted, and the callback removed, before either object is
    // destroyed.
    dialog.SetSession(nullptr);
    session.SetEventCallback(nullptr, nullptr);
  }
  // The responder refers to boxAt and boxText, and the published store is a local too, so both are
  // withdrawn before this function returns.
  SetMessageBoxResponder(nullptr);
  PublishSettingStore(nullptr);
  sim.Stop();
  std::filesystem::remove_all(home);
}
// The benchmark's own time covers whole rounds, connecting and recording included; the counters
// hold the figures of interest. Wall-clock time is used because this thread mostly waits.
BENCHMARK(BM_BackupStopToBox)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
