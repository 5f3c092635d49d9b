// The main window's workers and housekeeping: the render, reconnect,
// housekeeping and update workers, the one-second tick, the update check
// ("Check now" too) and the progress window of the update download.
#pragma once

#include <QImage>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <memory>

#include "app/shell/neighbours.h"
#include "core/util/worker_thread.h"
#include "platform/sync.h"

class QEvent;
class QObject;
class QWidget;

namespace orva {

class CRenderWorker;
class CTAVQELDlg;
class CTavProgressDlg;

class MainWorkers : private IUpdateHost {
 public:
  explicit MainWorkers(CTAVQELDlg& dlg);
  ~MainWorkers() override;

  // The update download's messages and "Check now" (from the constructor).
  void BindMessages();
  // The progress window (hidden) and the wake-up events (at initialisation).
  void Create();
  void StartWorkers(bool withUpdate);
  void StopWorkers(bool withUpdate);
  // Drops a wake-up of the reconnect worker.
  void ResetReconnect();
  uint64_t RenderPasses() const;
  // Composes the live wall as it is shown (for snapshots).
  QImage GrabWall();
  // The progress window of the update download (made hidden at start-up).
  CTavProgressDlg* ProgressWindow() const { return progress_; }
  // The dialog that asked for "Check now" was hidden: the check ends, unanswered.
  void OnAskerEvent(QObject* watched, QEvent* e);

 private:
  // One pass of the render worker.
  void RenderPass();
  static uint32_t ReconnectThreadProc(void* self, StopFlag* stop);
  static uint32_t HousekeepingThreadProc(void* self, StopFlag* stop);
  static uint32_t UpdateCheckThreadProc(void* self, StopFlag* stop);
  void HousekeepingTick(StopFlag* stop, int* ticks, int64_t* lastDaily);
  void OnCheckUpdateNow();
  // The check's answer, on the GUI thread; nothing once it was stopped.
  void OnCheckNowDone(bool newer);
  static uint32_t CheckNowThreadProc(void* self, StopFlag* stop);
  // IUpdateHost
  void ShowProgress(bool show) override;
  void PostDownloadRate(int percent) override;
  void TellOperator(int text) override;
  void RequestClose() override;

  CTAVQELDlg& d_;
  uint32_t msgDownloadRate_ = 0, msgCancelProcess_ = 0;
  CTavProgressDlg* progress_ = nullptr;
  std::unique_ptr<Event> reconnectEvent_;
  std::unique_ptr<Event> updateEvent_;
  // Ends the housekeeping worker's one-second wait at once when it stops.
  Event housekeepingWake_{true, false};
  std::unique_ptr<CRenderWorker> renderWorker_;
  std::unique_ptr<CWorkerThread> reconnectWorker_, housekeepingWorker_, updateWorker_;
  // "Check now" runs here; the dialog that asked ends it when it closes.
  std::unique_ptr<CWorkerThread> checkNowWorker_;
  QPointer<QWidget> checkNowAsker_;
  std::atomic<bool> housekeepingRunning_{false};
};

}  // namespace orva
