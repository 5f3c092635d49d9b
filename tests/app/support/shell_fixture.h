// A main window on Qt's offscreen platform in a profile of its own, with the
// DVR simulator in the same process.
#pragma once

#include <QString>

#include <QCoreApplication>
#include <QSize>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/main_alarm.h"
#include "app/shell/main_dlg.h"
#include "app/shell/main_record.h"
#include "app/shell/main_talk.h"
#include "app/shell/main_wall.h"
#include "app/shell/main_workers.h"
#include "platform/qt/message_box.h"
#include "tests/platform/support/scratch_folder.h"
#include "tests/platform/support/wait_for.h"
#include "tests/standins/dvrsim/dvr_sim.h"
#include "tests/standins/dvrsim/session_answers.h"

namespace orva::testing {

// Processes events until cond() holds or the time passes.
template <typename Cond>
bool PumpFor(Cond&& cond, std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
// Processes events until cond() holds or the limit (stretched by kWaitScale) passes.
template <typename Cond>
bool PumpUntil(Cond&& cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return PumpFor(std::forward<Cond>(cond), limit * kWaitScale);
}
// Processes events for the span.
inline void Pump(std::chrono::milliseconds span) {
  PumpFor([] { return false; }, span);
}

// One simulated DVR: the simulator, its session answers and live media.
struct SimDvr {
  explicit SimDvr(dvrsim::SimConfig config = {});
  ~SimDvr();
  // Commands of this code the simulator logged.
  std::vector<dvrsim::LoggedCommand> Logged(uint16_t code) const;
  dvrsim::DvrSimulator sim;
  std::unique_ptr<dvrsim::SessionSim> session;
};

class ShellProfile {
 public:
  ShellProfile();
  ~ShellProfile();
  ShellProfile(const ShellProfile&) = delete;
  ShellProfile& operator=(const ShellProfile&) = delete;

  // Seeds through a settings store of its own, as orvaconfig does.
  int AddDvr(const std::string& name, const std::string& host, uint16_t port, const std::string& user,
             const std::string& password, int channels, bool hq = false, bool lowBandwidth = false);
  int AddGroupOfAll(const std::string& name);
  void SetAutoConnect(int number);
  void AddAccount(const std::string& name, const std::string& password, uint32_t rights);
  void SetLoginEnable(int on);
  // orvaconfig --option KEY\NAME=VALUE.
  void SetOption(const std::string& assignment);

  const std::string& folder() const { return scratch_.path(); }

 private:
  ScratchFolder scratch_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// The main window shown and logged in; message boxes are recorded, not shown.
class ShellWindow {
 public:
  // login: what the login dialog answers (name, password), when it runs.
  // plug: neighbours to plug in before the window is made.
  explicit ShellWindow(std::u16string loginName = u"", std::u16string loginPassword = u"",
                       const std::function<void(ShellNeighbours&)>& plug = {});
  ~ShellWindow();
  CTAVQELDlg& dlg() { return *dlg_; }
  // Shows the window at that size and waits for the login step.
  bool Start(QSize size = QSize(1280, 800));
  int loginDialogRuns = 0;
  std::vector<MessageBoxRecord> Boxes();

 private:
  std::unique_ptr<CTAVQELDlg> dlg_;
  std::vector<MessageBoxRecord> boxes_;
};

// The video channel mask requested in the last 0x7575 command, or -1.
int64_t LastVideoRequest(const SimDvr& dvr);

// Whether an empty list (a CXListCtrl of one column) draws text as its notice:
// the list's grab below the notice's top compared with the text drawn alone there.
bool EmptyListSays(const QString& text);

}  // namespace orva::testing
