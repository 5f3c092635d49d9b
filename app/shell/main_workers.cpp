#include "app/shell/main_workers.h"

#include <QApplication>
#include <chrono>
#include <ctime>
#include <thread>

#include "app/local/record_space_guard.h"
#include "app/shell/main_alarm.h"
#include "app/shell/main_dlg.h"
#include "app/shell/main_record.h"
#include "app/shell/main_wall.h"
#include "app/shell/shell_settings.h"
#include "app/shell/startup.h"
#include "config/dialogs/polling_dlg.h"
#include "core/net/splitter.h"
#include "media/render/layer_draw_dx.h"
#include "media/render/render_worker.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/message_box.h"
#include "platform/qt/window_messages.h"
#include "platform/text_codec.h"
#include "platform/trace.h"

namespace orva {

namespace {

// Sleeps up to ms, ending early when the stop flag rises.
void SleepUnlessStopped(StopFlag* stop, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!*stop && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

MainWorkers::MainWorkers(CTAVQELDlg& dlg) : d_(dlg) {}

MainWorkers::~MainWorkers() {
  if (housekeepingWorker_) {
    housekeepingWorker_->stopFlag()->store(true);
    housekeepingWake_.Set();
  }
}

void MainWorkers::BindMessages() {
  msgDownloadRate_ = RegisterWindowMessage(QStringLiteral("WM_NETUPDATEAPP_DOWNLOAD_RATE"));
  msgCancelProcess_ = RegisterWindowMessage(QStringLiteral("WM_PROGRESSDLG_CANCEL_PROCESS"));
  d_.OnMessageId(msgDownloadRate_, [this](WPARAM percent, LPARAM) {
    if (progress_) progress_->SetPos(static_cast<int>(percent));
    return LRESULT(0);
  });
  d_.OnMessageId(msgCancelProcess_, [this](WPARAM, LPARAM) {
    if (d_.neighbours_.update) d_.neighbours_.update->Cancel();
    return LRESULT(0);
  });
  d_.OnMessageId(WM_CHECK_UPDATE_NOW, [this](WPARAM, LPARAM) {
    OnCheckUpdateNow();
    return LRESULT(0);
  });
}

void MainWorkers::Create() {
  if (!progress_) {
    progress_ = new CTavProgressDlg(&d_);
    progress_->EnsureInitialized();
    progress_->hide();
  }
  CreateEventOnce(updateEvent_, true, false);
  CreateEventOnce(reconnectEvent_, true, false);
}

void MainWorkers::ResetReconnect() { ResetEventIfSet(reconnectEvent_); }

void MainWorkers::OnAskerEvent(QObject* watched, QEvent* e) {
  if (watched == checkNowAsker_ && e->type() == QEvent::Hide && checkNowWorker_)
    checkNowWorker_->stopFlag()->store(true);
}

// ---- workers ---------------------------------------------------------------------------

void MainWorkers::StartWorkers(bool withUpdate) {
  // Nothing starts once the close began.
  if (d_.closed_ || CloseRequested() || !d_.surface_) return;
  // A new render thread makes its own OpenGL context.
  if (d_.surface_->IsDirect3D()) d_.surface_->Renderer().ForceContextLoss();
  renderWorker_ = std::make_unique<CRenderWorker>();
  renderWorker_->Start([this] { RenderPass(); }, [this] {
    if (d_.surface_) d_.surface_->Renderer().ReleaseContext();
  });
  if (withUpdate) {
    updateWorker_ = std::make_unique<CWorkerThread>();
    updateWorker_->Start(&MainWorkers::UpdateCheckThreadProc, this);
  }
  reconnectWorker_ = std::make_unique<CWorkerThread>();
  reconnectWorker_->Start(&MainWorkers::ReconnectThreadProc, this);
  // The record disk's worker runs from the first start to the close.
  if (withUpdate) d_.recorder_->StartDiskWork();
  housekeepingWorker_ = std::make_unique<CWorkerThread>();
  housekeepingWake_.Reset();
  housekeepingRunning_ = true;
  housekeepingWorker_->Start(&MainWorkers::HousekeepingThreadProc, this);
}

void MainWorkers::StopWorkers(bool withUpdate) {
  // A connection attempt in the reconnect worker ends now, not at its time-out
  // (connections that are up close in their order later).
  if (reconnectWorker_) {
    std::lock_guard<MainLock> g(d_.lock_);
    for (MainSlot& s : d_.slots_)
      if (s.dvr && !s.dvr->linkUp && s.dvr->Session()) s.dvr->Session()->GetSplitter()->CloseLinks();
  }
  if (renderWorker_) {
    renderWorker_->Stop();
    renderWorker_.reset();
  }
  if (housekeepingWorker_) {
    // The flag first, then the wake-up, so the wait ends on the flag.
    housekeepingWorker_->stopFlag()->store(true);
    housekeepingWake_.Set();
    housekeepingWorker_->Stop();
    housekeepingRunning_ = false;
    housekeepingWorker_.reset();
  }
  if (reconnectWorker_) {
    // The flag first, then the wake-up, so the pass sees the flag.
    reconnectWorker_->stopFlag()->store(true);
    SetEventIfSet(reconnectEvent_);
    reconnectWorker_.reset();
  }
  if (withUpdate && updateWorker_) {
    updateWorker_->stopFlag()->store(true);
    SetEventIfSet(updateEvent_);
    updateWorker_.reset();
  }
  if (withUpdate && checkNowWorker_) {
    checkNowWorker_->stopFlag()->store(true);
    checkNowWorker_.reset();
  }
}

void MainWorkers::RenderPass() {
  // No lock of the main window: the surface guards itself.
  const int w = d_.frameClientW_, h = d_.frameClientH_;
  if (d_.surface_->IsDirect3D()) {
    if (w > 0) d_.surface_->RenderD3D(RECT{0, 0, w, h});
  } else if (w > 0 && h > 0) {
    d_.surface_->RenderGdi(RECT{0, 0, w, h});
  }
}

uint32_t MainWorkers::ReconnectThreadProc(void* self, StopFlag* stop) {
  auto* d = static_cast<MainWorkers*>(self);
  while (!*stop) {
    d->reconnectEvent_->Wait();
    d->reconnectEvent_->Reset();
    if (*stop) break;
    d->d_.slotsPart_->ReconnectPass(stop);
    SleepUnlessStopped(stop, 1000);
  }
  return 0;
}

uint32_t MainWorkers::HousekeepingThreadProc(void* self, StopFlag* stop) {
  auto* d = static_cast<MainWorkers*>(self);
  int ticks = 0;
  int64_t lastDaily = 0;
  // The recordings' side files are repaired by the record disk's worker.
  // One tick a second; a wait rather than short sleeps, so the thread wakes
  // once a second and not a hundred times.
  while (!*stop) {
    d->HousekeepingTick(stop, &ticks, &lastDaily);
    if (!*stop) d->housekeepingWake_.Wait(1000);
  }
  return 0;
}

void MainWorkers::HousekeepingTick(StopFlag* stop, int* ticks, int64_t* lastDaily) {
  // 1. The daily update check.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (now - *lastDaily > 86400) {
    *lastDaily = now;
    if (shell::AutoUpgrade()) SetEventIfSet(updateEvent_);
  }
  // 2. Every fifth tick the byte rate of each DVR; a busy lock retries next tick.
  const bool fifthTick = ++*ticks >= 5;
  if (fifthTick && d_.lock_.try_lock()) {
    for (MainSlot& s : d_.slots_)
      if (s.dvr && s.dvr->Session()) s.dvr->Session()->ReportBandwidth();
    *ticks = 0;
    d_.lock_.unlock();
  }
  // 2b. The record path's mount point is learnt (the space guard runs on the
  // record disk's worker).
  d_.recorder_->NoteRecordMount();
  // 3, 4. Recordings of DVRs that came back, side files not written yet; the
  // alarm pop-up's countdown.
  if (d_.recorder_->RecordingAll()) {
    d_.recorder_->RestartRecordings(stop);
    d_.recorder_->WatchRecordings(stop);
  }
  d_.alarms_->AlarmCountdownTick();
  // 5. Wake the reconnect worker while a slot waits for a connection.
  bool waiting = false;
  if (d_.lock_.try_lock()) {
    for (const MainSlot& s : d_.slots_) waiting |= s.reconnect >= 0;
    d_.lock_.unlock();
  } else {
    waiting = true;  // look again at the pass itself
  }
  if (waiting) SetEventIfSet(reconnectEvent_);
  // 6. DVR polling.
  if (d_.devctl_) d_.devctl_->PollingTick();
  // 7. Pictures that stopped are not shown as live.
  d_.wall_->ForgetStillPictures();
  (void)stop;
}

uint32_t MainWorkers::UpdateCheckThreadProc(void* self, StopFlag* stop) {
  auto* d = static_cast<MainWorkers*>(self);
  while (!*stop) {
    d->updateEvent_->Wait();
    d->updateEvent_->Reset();
    if (*stop) break;
    IUpdateCheck* update = d->d_.neighbours_.update;
    if (d->housekeepingRunning_ && update && update->IsNewerVersionAvailable(stop) && !*stop) {
      // The question ends as "No" when the window closes meanwhile.
      const int answer = ShowMessageBoxUnless(*stop, &d->d_, d->d_.Text(145), d->d_.Text(144).left(259), MB_YESNO);
      if (answer == IDYES && !*stop) update->RunUpdater(d, stop);
      // A wake-up while the question was open is lost.
      if (!*stop) d->updateEvent_->Reset();
    }
    SleepUnlessStopped(stop, 500);
  }
  return 0;
}

// ---- update check -----------------------------------------------------------------------------

void MainWorkers::OnCheckUpdateNow() {
  // One check at a time, off the GUI thread, so the dialogs stay live.
  if (d_.closed_ || !d_.neighbours_.update || checkNowWorker_) return;
  // No host: nothing was asked, so nothing is said about a newer version.
  if (!d_.neighbours_.update->HasUpdateHost()) {
    ShowMessageBox(&d_, d_.Text(9756), d_.Text(144));
    return;
  }
  QWidget* asker = QApplication::activeModalWidget();
  checkNowAsker_ = asker != &d_ ? asker : nullptr;
  if (checkNowAsker_) checkNowAsker_->installEventFilter(&d_);
  checkNowWorker_ = std::make_unique<CWorkerThread>();
  checkNowWorker_->Start(&MainWorkers::CheckNowThreadProc, this);
}

uint32_t MainWorkers::CheckNowThreadProc(void* self, StopFlag* stop) {
  auto* d = static_cast<MainWorkers*>(self);
  const bool newer = d->d_.neighbours_.update->IsNewerVersionAvailable(stop) && !*stop;
  RunOnGuiThread([d, newer] { d->OnCheckNowDone(newer); }, &d->d_);
  return 0;
}

void MainWorkers::OnCheckNowDone(bool newer) {
  if (!checkNowWorker_) return;
  const bool stopped = *checkNowWorker_->stopFlag();
  checkNowWorker_.reset();
  if (checkNowAsker_) checkNowAsker_->removeEventFilter(&d_);
  checkNowAsker_ = nullptr;
  if (stopped || d_.closed_) return;
  if (newer) {
    // Wakes the update worker, which asks.
    SetEventIfSet(updateEvent_);
  } else {
    ShowMessageBox(&d_, d_.Text(146), d_.Text(144));
  }
}

void MainWorkers::ShowProgress(bool show) {
  RunOnGuiThread([this, show] {
    if (!progress_) return;
    if (show) {
      progress_->setWindowTitle(d_.Text(147));
      progress_->SetDlgItemText(IDCANCEL, d_.Text(24));
      progress_->SetPos(0);
      progress_->show();
    } else {
      progress_->hide();
    }
  }, &d_);
}

void MainWorkers::PostDownloadRate(int percent) { PostMessage(&d_, msgDownloadRate_, static_cast<WPARAM>(percent)); }

void MainWorkers::TellOperator(int text) {
  RunOnGuiThread([this, text] {
    if (!d_.closed_) ShowMessageBox(&d_, d_.Text(text), d_.Text(144));
  }, &d_);
}

void MainWorkers::RequestClose() { PostMessage(&d_, WM_CLOSE_WINDOW); }

uint64_t MainWorkers::RenderPasses() const { return renderWorker_ ? renderWorker_->Passes() : 0; }

QImage MainWorkers::GrabWall() {
  QImage picture;
  if (!d_.surface_) return picture;
  auto grab = [&] { d_.surface_->RenderToLayer({}, &picture); };
  if (renderWorker_) renderWorker_->Call(grab);
  else grab();
  return picture;
}

}  // namespace orva
