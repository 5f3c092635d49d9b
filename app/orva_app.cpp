#include "app/orva_app.h"

#include <signal.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/devctl/device_controls.h"
#include "app/local/record_mng_dlg.h"
#include "app/local/snapshot_mng_dlg.h"
#include "app/playback/event_playback_dlg.h"
#include "app/playback/time_playback_dlg.h"
#include "app/playback/backup_dialog.h"
#include "app/playback/smart_search_dlg.h"
#include "app/emap/emap_factory.h"
#include "app/shell/main_dlg.h"
#include "app/shell/main_record.h"
#include "app/shell/startup.h"
#include "app/update/update_check.h"
#include "platform/off_process.h"
#include "config/dialogs/account_dlg.h"
#include "config/dialogs/dvr_setting_dlg.h"
#include "config/dialogs/group_dlg.h"
#include "config/dialogs/login_dlg.h"
#include "platform/qt/close_signals.h"
#include "platform/qt/display_loss.h"
#include "platform/qt/message_box.h"
#include "platform/qt/window_messages.h"
#include "platform/registry.h"

namespace orva {

// SIGTERM, SIGINT, SIGHUP and SIGQUIT are caught from the first line on: one
// that comes before the window runs is kept until the window can close.
void CTAVQELApp::CatchCloseSignals() { orva::CatchCloseSignals(); }

int CTAVQELApp::Run(int argc, char** argv) {
  // A record disk that hangs keeps a helper process, never ORVA's end.
  AllowOffProcess();
  CatchCloseSignals();
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit fails a write (told with its reason) instead of ending the program.
  signal(SIGXFSZ, SIG_IGN);
  QApplication app(argc, argv);
  // Closed before the window was made: nothing to close.
  if (CloseRequested()) return CloseExitStatus();
  QApplication::setQuitOnLastWindowClosed(false);
  RegisterNamedMessages();
  // Damaged registry files go aside before anything reads the settings.
  std::vector<RegistryHiveDamage> damagedHives = SetAsideDamagedHives();
  // A settings database another program holds, or one that takes no writes,
  // is told as such (never as damaged, never reset) and ORVA ends unchanged.
  // Said in English: the language choice is kept in that very database.
  if (const RegHiveStatus hive = RegCheckHive(HKEY_CURRENT_USER); hive.use != RegHiveUse::kUsable) {
    const QString file = QString::fromStdString(hive.file), why = QString::fromStdString(hive.reason);
    const QString text =
        hive.use == RegHiveUse::kBusy
            ? QStringLiteral("The settings database %1 is busy: %2. ORVA cannot read or save its settings while "
                             "another program holds it; nothing was changed. Close that program and start ORVA "
                             "again.")
                  .arg(file, why)
        : hive.use == RegHiveUse::kReadOnly
            ? QStringLiteral("The settings database %1 is read-only (%2). ORVA cannot save its settings there; "
                             "nothing was changed. Make its folder writable and start ORVA again.")
                  .arg(file, why)
            : QStringLiteral("The settings database %1 cannot be used (%2). ORVA cannot read or save its settings; "
                             "nothing was changed.")
                  .arg(file, why);
    std::fprintf(stderr, "orva: %s\n", text.toLocal8Bit().constData());
    // SIGTERM and SIGINT end the box as its close box would.
    const std::unique_ptr<QObject> watch = WatchCloseSignals([] {
      if (QWidget* box = QApplication::activeModalWidget()) box->close();
    });
    if (!CloseRequested()) ShowMessageBox(nullptr, text, QStringLiteral("ORVA"), MB_ICONERROR);
    return 1;
  }

  // The whole command line, program path included, as one text.
  std::string commandLine;
  for (int i = 0; i < argc; ++i) {
    if (i) commandLine += ' ';
    commandLine += argv[i];
  }

  // The configuration dialogs of the tool row and the login dialog.
  ShellNeighbours& n = DefaultShellNeighbours();
  n.memberDialogs[1200] = [](QWidget* parent) { return std::make_unique<CTAVQELAccountDlg>(parent); };
  n.memberDialogs[1201] = [](QWidget* parent) { return std::make_unique<CTAVQELDVRSettingDlg>(parent); };
  n.memberDialogs[1202] = [](QWidget* parent) { return std::make_unique<CTAVQELGroupDlg>(parent); };
  n.memberDialogs[1203] = [](QWidget* parent) { return std::make_unique<CTAVQELRecordMngDlg>(parent); };
  n.memberDialogs[1204] = [](QWidget* parent) { return std::make_unique<CTAVQELSnapshotMngDlg>(parent); };
  n.memberDialogs[1205] = [](QWidget* parent) { return MakeEMapEditor(parent); };
  n.memberDialogs[1206] = [](QWidget* parent) { return std::make_unique<CTAVQELDVRTimePlaybackDlg>(parent); };
  n.memberDialogs[1207] = [](QWidget* parent) { return std::make_unique<CTAVQELDVREventPlaybackDlg>(parent); };
  n.memberDialogs[1209] = [](QWidget* parent) { return std::make_unique<CTavQELSmartSearchDlg>(parent); };
  InstallPlaybackBackupDialog();
  // The wall's controls, once the main window has its wall.
  n.wallControls = &MakeDeviceControls;
  n.emap = ProgramEMapView();
  static UpdateCheck update;
  n.update = &update;
  n.login = [](QWidget* parent, std::u16string* name, std::u16string* password) {
    CTAVQELLoginDlg login(parent);
    login.exec();
    *name = login.UserName();
    *password = login.Password();
  };

  auto dlg = std::make_unique<CTAVQELDlg>();
  dlg->startupGroup = ParseStartupGroup(commandLine);
  dlg->damagedHives = std::move(damagedHives);
  SetAppMainWindow(dlg.get());

  // SIGTERM, SIGINT, SIGHUP and SIGQUIT close the main window as its close
  // box would, also while a box is open (the box ends as cancelled).
  std::unique_ptr<QObject> notifier = WatchCloseSignals([&dlg] {
    if (dlg) dlg->CloseFromOutside();
  });
  // The display's end closes the window as SIGTERM does: its workers and
  // sessions stop, recordings and their side files end, the other windows
  // close as their close boxes would (ending their own threads). Boxes may
  // still run on the stack below, so nothing is destroyed: the program ends
  // here without its destructors, with no thread left working.
  CatchDisplayLoss([&dlg] {
    if (!dlg) return;
    RequestCloseFromSignal();
    dlg->CloseFromOutside();
    QApplication::closeAllWindows();
    std::fflush(nullptr);
    std::_Exit(CloseExitStatus());
  });

  if (!CloseRequested()) dlg->exec();
  // Taken out first: a signal or a display lost from here on finds no window to close.
  const std::unique_ptr<CTAVQELDlg> ended = std::move(dlg);
  notifier.reset();
  // SIGQUIT closes as SIGTERM does, then tells its starter it was quit (131).
  const int status = !CloseRequested() && ended->LoginFailed() ? 1 : CloseExitStatus();
  // A record-disk worker left to end alone (its disk hangs) would wake into
  // a destroyed window: the program ends here without its destructors.
  if (ended->Recorder().DiskWorkerLeft()) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  SetAppMainWindow(nullptr);
  return status;
}

}  // namespace orva
