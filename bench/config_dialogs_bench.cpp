// The configuration dialogs with full lists: opening the DVR list with 512 DVRs,
// exporting them, and the groups dialog's OK with 64 groups.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QAbstractItemView>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "config/dialogs/dvr_setting_dlg.h"
#include "config/dialogs/group_dlg.h"
#include "config/dialogs/store_access.h"
#include "config/tavqel_setting.h"
#include "platform/profile.h"
#include "platform/qt/message_box.h"

using namespace orva;

namespace {

// Times dialog operations on a scratch settings store, with no screen and no user. Each benchmark
// builds a Fixture first, which creates the process's one QApplication, makes message boxes answer
// IDOK, then fills the store and publishes it for code that is handed no pointer to it. The
// dialogs are driven through ClickControl; where a click opens a modal save dialog, AnswerSave has
// to be armed beforehand, because the click waits for that dialog to close.
QApplication* App() {
  static int argc = 1;
  static char name[] = "bench_config_dialogs";
  static char* argv[] = {name, nullptr};
  // The platform variable must be set before the constructor, which picks the platform plugin.
  // QApplication keeps a reference to argc, hence the static storage.
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return app;
}

// A scratch settings folder with n DVRs (16 camera names each) and g groups.
class Fixture {
 public:
  Fixture(int dvrs, int groups) {
    char tmpl[] = "/tmp/orva-bench-XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    setenv("ORVA_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
    setenv("ORVA_VOLUME_TAG", "1234abcd", 1);
    if (!getenv("ORVA_INSTALL_DIR")) setenv("ORVA_INSTALL_DIR", (std::string(ORVA_BIN_DIR) + "/").c_str(), 1);
    App();
    SetMessageBoxResponder([](const MessageBoxRecord&) { return IDOK; });
    store_ = std::make_unique<CTAVQELSetting>();
    if (!store_->HasAccountKey()) store_->WriteDefaultAccounts();
    store_->LoadCipherKey();
    PublishSettingStore(store_.get());
    ProfileWriteBatch batch;
    for (int i = 0; i < dvrs; ++i) {
      DvrEntry e{};
      PutField(e.Name, 128, QStringLiteral("DVR number %1").arg(i));
      // The last octet stays within 1 to 250: DVR 511 gets 511 / 250 = 2 and 511 % 250 + 1 = 12,
      // so 10.0.2.12.
      PutField(e.Address, 255, QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250 + 1));
      PutField(e.Username, 9, "admin");
      PutField(e.Password, 16, "pw");
      e.Port = 9000;
      e.Channel = 16;
      store_->SetValue(SETTING_DVR_ADD, 0, 0, static_cast<const void*>(&e));
      for (int c = 0; c < 16; ++c) StoreSetText(SETTING_CAMERA_NAME, c, i, QStringLiteral("Camera %1").arg(c + 1));
    }
    for (int g = 0; g < groups; ++g) {
      StoreSetText(SETTING_GROUP_NAME, 0, g, QStringLiteral("Group %1").arg(g + 1));
      QString list;
      for (int d = 0; d < 4 && d < dvrs; ++d) {
        // Members are joined as two-digit numbers, so the modulus is capped at 100. With 64 DVRs,
        // group 63 takes 63, 0, 1 and 2, giving "63000102". With no DVRs the loop body is not
        // entered, so the modulus is never zero.
        list += QStringLiteral("%1").arg((g + d) % std::min(dvrs, 100), 2, 10, QChar('0'));
        StoreSetText(SETTING_GROUP_MEMBER, (g + d) % std::min(dvrs, 100), g, "65535");
      }
      StoreSetText(SETTING_GROUP_DVRS, 0, g, list);
    }
  }
  ~Fixture() {
    // Withdrawn before the store is destroyed, so the published pointer never refers to a dead
    // object.
    PublishSettingStore(nullptr);
    store_.reset();
    SetMessageBoxResponder(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string File(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
  std::unique_ptr<CTAVQELSetting> store_;
};

void AnswerSave(const QString& path) {
  auto* timer = new QTimer;
  // The timer fires inside the modal dialog's own event loop. Ticks that find no file dialog
  // return and try again; the first that finds one stops the timer, so each call answers one
  // dialog.
  QObject::connect(timer, &QTimer::timeout, [timer, path] {
    auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dlg) return;
    timer->stop();
    timer->deleteLater();
    // QFileDialog prefers selected rows to the typed name, so a leftover selection would win over
    // path.
    for (auto* view : dlg->findChildren<QAbstractItemView*>())
      if (view->selectionModel()) view->selectionModel()->clearSelection();
    if (auto* edit = dlg->findChild<QLineEdit*>("fileNameEdit")) edit->setText(path);
    // done() is protected in QFileDialog but public in QDialog. Calling it directly also skips the
    // checks accept() makes on the name.
    static_cast<QDialog*>(dlg)->done(QDialog::Accepted);
  });
  timer->start(1);
}

void BM_OpenDvrDialog512(benchmark::State& state) {
  Fixture f(512, 0);
  for (auto _ : state) {
    CTAVQELDVRSettingDlg dlg;
    dlg.EnsureInitialized();
    benchmark::DoNotOptimize(dlg.DvrCount());
    state.PauseTiming();
    dlg.reject();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenDvrDialog512)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportDvrs512(benchmark::State& state) {
  Fixture f(512, 0);
  CTAVQELDVRSettingDlg dlg;
  dlg.EnsureInitialized();
  const QString file = QString::fromStdString(f.File("DvrExport.ini"));
  for (auto _ : state) {
    state.PauseTiming();
    // Last pass's file goes first, so each export starts without one.
    std::filesystem::remove(file.toStdString());
    AnswerSave(file);
    state.ResumeTiming();
    dlg.ClickControl(CTAVQELDVRSettingDlg::kExportButton);
  }
  dlg.reject();
}
BENCHMARK(BM_ExportDvrs512)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GroupOk64(benchmark::State& state) {
  Fixture f(64, 64);
  for (auto _ : state) {
    state.PauseTiming();
    CTAVQELGroupDlg dlg;
    dlg.EnsureInitialized();
    state.ResumeTiming();
    dlg.ClickControl(IDOK);
  }
}
BENCHMARK(BM_GroupOk64)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
