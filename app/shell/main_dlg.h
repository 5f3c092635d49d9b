// ORVA's main window: the live wall of up to 64 DVR slots, the device list and
// the button rows; its four workers (render, reconnect, housekeeping, update).
#pragma once

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/neighbours.h"
#include "config/dialogs/qel_dialog.h"
#include "config/tavqel_setting.h"
#include "core/device/wall_dvr.h"
#include "core/util/worker_thread.h"
#include "platform/qt/dialog_base.h"
#include "platform/sync.h"

class QWidget;

namespace orva {

class AlarmSound;
class CChannelManager;
class ShellTalkSession;
class TalkAudioChain;
class CFocusManager;
class CHTMLListCtrl;
class CLayerDrawDx;
class CLiveWallSink;
class CRenderWorker;
class CTavProgressDlg;
class DeviceControls;
class MFCBmpButtonEx;

// Private messages of the main window.
constexpr uint32_t WM_CLOSE_WINDOW = 0x0010;  // WM_CLOSE
constexpr uint32_t WM_LOGIN_REQUEST = WM_USER + 4;
constexpr uint32_t WM_RESOLVE_DVR_USER = WM_USER + 5;
constexpr uint32_t WM_ALARM_POPUP = WM_USER + 17;

constexpr int kDvrSlots = 64;

// The main lock: recursive, and it knows whether the calling thread holds it.
class MainLock {
 public:
  void lock();
  bool try_lock();
  // Gives up when the lock stays busy for that long.
  bool try_lock_for(std::chrono::milliseconds limit);
  void unlock();
  bool HeldByMe() const;

 private:
  std::recursive_mutex m_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;
};

class CTAVQELDlg;

// One DVR slot's connection; the callbacks carry it so that the window can
// tell whether the sender still is the slot's connection.
struct ShellDvr : WallDvr {
  CTAVQELDlg* owner = nullptr;
  int slot = -1;
  // Logged in and not lost since (under the main lock).
  bool linkUp = false;
  bool addressRefusalTraced = false;
  // What the side files of its recordings say, set before a recording starts.
  std::mutex recordLock;
  RecordInfo recordInfo{};
};

// The live-view frame: the surface's window; its mouse goes to the main window.
class LiveFrameWindow : public QWindow {
 public:
  explicit LiveFrameWindow(CTAVQELDlg* owner) : owner_(owner) {}

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void exposeEvent(QExposeEvent* e) override;

 private:
  CTAVQELDlg* owner_;
};

class CTAVQELDlg : public CDialogBase, private IUpdateHost {
  Q_OBJECT

 public:
  explicit CTAVQELDlg(QWidget* parent = nullptr);
  ~CTAVQELDlg() override;

  // 0 = none, else group index + 1 (from the command line).
  int startupGroup = 0;
  // The login failed (the program then ends with status 1).
  bool LoginFailed() const { return loginFailed_; }

  // ---- slots -------------------------------------------------------------------
  int AddDvrToView(const DvrEntry& entry, uint32_t mask);
  void DisconnectSlot(int slot);
  int FindCell(int slot, int channel) const;
  uint8_t ResolveDvrUser(int slot);
  void SendVideoChannels();

  // ---- wall, groups, device list -----------------------------------------------
  int OpenGroup(int group);
  void ConnectSelected();
  void ShowWallPage(int page);
  void ShowDvrChannels(int index);
  void PlaceSoundButtons(bool show);
  void OnLayoutButton(int cells);
  void OnDeviceListChanged();
  LRESULT OnLoginRequest();
  void OnDisconnectAll();
  // WM_CLOSE: stops the workers, empties the slots and ends the window.
  void OnClose();
  // A close asked from outside (a signal): at once, boxes open now end as
  // cancelled, and code that ran them returns without going on.
  void CloseFromOutside() { OnClose(); }

  // ---- layout and mouse (client coordinates of the main window) ----------------
  void LayoutPass();
  void OnWallLButtonDown(QPoint p);
  void OnWallLButtonUp(QPoint p);
  void OnWallLButtonDblClk(QPoint p);
  void OnWallMouseMove(QPoint p);
  QRect FrameRect() const;

  // ---- what tests and the program look at --------------------------------------
  CChannelManager* Grid() const { return grid_.get(); }
  CLiveWallSink* Cells() const { return cells_.get(); }
  CHTMLListCtrl* DeviceList() const { return deviceList_; }
  CLayerDrawDx* Surface() const { return surface_.get(); }
  MFCBmpButtonEx* Button(int id) const;
  int ReconnectEntry(int slot) const;
  bool SlotHasEntry(int slot) const;
  // A copy of the slot's DVR entry; false for an empty slot.
  bool SlotEntry(int slot, DvrEntry* out) const;
  bool SlotStreaming(int slot) const;
  uint8_t SlotUserIndex(int slot) const;
  uint32_t SlotRights(int slot) const;
  CTavDVRHi35xx* SlotSession(int slot) const;
  CTAVQELSetting* Setting() const { return setting_.get(); }
  // Where the slot's last connection attempt went.
  std::string SlotConnectTarget(int slot, uint16_t* port) const;
  bool LoginUsed() const { return loginUsed_; }
  bool LoginDone() const { return loginDone_; }
  // Steps 1 to 7 of the close: workers stopped and slots emptied.
  void StopAndEmpty();
  int SavedLayout() const { return savedLayout_; }
  // The text last shown across a tile (a connection's end, a refused channel).
  QString ShownMessage(int tile) const;
  // The About box (F1).
  void ShowAbout();
  uint64_t RenderPasses() const;
  // The progress window of the update download (made hidden at start-up).
  CTavProgressDlg* ProgressWindow() const { return progress_; }
  // The camera-name tooltip: the option (toggled by the wall's menu), and what
  // its tool shows now (active, text).
  void ToggleCameraNameTooltip() { cameraTooltip_ = ~cameraTooltip_; }
  bool CameraNameTooltipOn() const { return cameraTooltip_ != 0; }
  bool CameraTipActive() const { return cameraTipActive_; }
  QString CameraTipText() const { return cameraTipText_; }
  // The framework's tooltip text of a child control (empty: none).
  QString ToolTipText(int id) const;
  bool Closing() const { return closing_; }
  // Composes the live wall as it is shown (for snapshots).
  QImage GrabWall();

  // ---- device controls (app/devctl) ------------------------------------------------
  MainLock& Lock() const { return lock_; }
  CFocusManager* FocusManager() const { return focus_.get(); }
  DeviceControls* Controls() const { return devctl_.get(); }
  bool SoundControl() const { return soundControl_; }
  void SetSoundControl(bool on) { soundControl_ = on; }
  bool CameraNameOnVideo() const { return cameraNameOnVideo_; }
  void SetCameraNameOnVideo(bool on) { cameraNameOnVideo_ = on; }
  bool RecordingAll() const { return recordingAll_; }
  void OnWallRButtonDown(QPoint p);
  void OnWallRButtonUp(QPoint p, QPoint global);

  static void OnDeviceSessionEvent(int deviceId, void* context, int kind, const void* data,
                                   int32_t length, int32_t value);

  // ---- alarms, talk, record all and snapshots --------------------------------
  // WM_ALARM_POPUP: 1 shows the alarmed cells, anything else restores the wall.
  void OnAlarmPopup(WPARAM wParam);
  void OnRecordAll();
  void OnSnapshotAll();
  // The image of a device-list row was pressed: talk to that row's DVR.
  void OnTalkPress(int row);
  // A left button release: talk ends.
  void EndTalk();
  bool TalkActive() const { return talkActive_; }
  int PopupCountdown() const { return popupCountdown_; }
  bool CellAlarmed(int cell) const;
  // Alarms that started the buzzer.
  int BuzzerStarts() const { return buzzerStarts_; }
  AlarmSound* Buzzer() const { return buzzer_.get(); }
  // The folder of the last snapshot set (ends in '/'); empty before the first.
  std::string LastSnapshotFolder() const;

 protected:
  bool OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override {}
  void reject() override {}
  LRESULT OnMessage(uint32_t msg, WPARAM wParam, LPARAM lParam) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  struct Slot {
    std::unique_ptr<ShellDvr> dvr;   // session and streamer
    std::unique_ptr<DvrEntry> entry;  // private copy
    std::string p2pUid;               // what the key query returned
    uint32_t channelMask = 0;
    int reconnect = -1;
    int listRow = -1;
    uint8_t userIndex = 255;
    uint32_t rights = 0;
    uint32_t lastFrameTime = 0;
    std::string connectHost;  // where the last attempt went (after the tunnel)
    uint16_t connectPort = 0;
  };

  // One pass of the render worker.
  void RenderPass();
  static uint32_t ReconnectThreadProc(void* self, StopFlag* stop);
  static uint32_t HousekeepingThreadProc(void* self, StopFlag* stop);
  static uint32_t UpdateCheckThreadProc(void* self, StopFlag* stop);
  void ReconnectPass(StopFlag* stop);
  void HousekeepingTick(StopFlag* stop, int* ticks, int64_t* lastDaily);
  void StartWorkers(bool withUpdate);
  void StopWorkers(bool withUpdate);

  // Takes the main lock unless closing began (or stop rose) meanwhile.
  bool LockUnlessClosing(StopFlag* stop);
  void HandleSessionEvent(ShellDvr* from, int kind, const void* data, int32_t length, int32_t value);
  void OnSysEnvLoaded(ShellDvr* from, int dataValue);
  void OnConnectionEnded(ShellDvr* from, int reason);
  // Takes the slot's connection out for ReleaseRetired; the lock is held.
  void RetireSlotDvr(int slot);
  // Closes and deletes retired connections; nothing while this thread holds the lock.
  void ReleaseRetired();
  void SetRowImage(int slot, int image);
  void RefreshEMap();
  void BuildGrid();
  void ShowTilesMessage(int slot, int text);
  QString Text(int number) const;
  void ApplyRights();
  void OpenStartupGroup();
  void RunMemberDialog(int id);
  void StartPlayer();
  void OnEMapButton();
  void ComposeBackground();
  void OnCheckUpdateNow();
  // The check's answer, on the GUI thread; nothing once it was stopped.
  void OnCheckNowDone(bool newer);
  static uint32_t CheckNowThreadProc(void* self, StopFlag* stop);
  void UpdateCameraTip(QPoint p);
  bool eventFilter(QObject* watched, QEvent* e) override;
  // IUpdateHost
  void ShowProgress(bool show) override;
  void PostDownloadRate(int percent) override;
  void TellOperator(int text) override;
  void RequestClose() override;

  // Alarms, talk, record all and snapshots (main_alarm.cpp, main_talk.cpp, main_record.cpp).
  void BindAlarmRecordTalk();
  void OnAlarmEvent(ShellDvr* from, int kind, int32_t value);
  void OnTalkAck(ShellDvr* from, int32_t value);
  // Housekeeping: the pop-up countdown and the restart of recordings.
  void AlarmCountdownTick();
  void RestartRecordings(StopFlag* stop);
  // The record folder, made when missing; empty when it cannot be had.
  std::string RecordRoot();
  // Starts the slot's recording once video has arrived; the lock is held.
  bool StartSlotRecord(int slot, const std::string& root);
  static void OnRecordFileClosed(int deviceId, void* context, uint32_t first, uint32_t last);
  static void OnRecordFileOpened(int deviceId, void* context, uint32_t first);
  static void OnRecordWriteError(int deviceId, void* context, int error);
  // The side file of the dvr's recording that took the name of first.
  static void WriteSideFile(ShellDvr* dvr, uint32_t first, uint32_t last);
  // Talk's session leaves with the connection; the lock is held.
  void DetachTalk(ShellDvr* dvr);

  std::unique_ptr<CTAVQELSetting> setting_;
  KeyStatus keyStatus_ = KeyStatus::kImported;
  ShellNeighbours neighbours_;
  std::map<int, std::unique_ptr<QDialog>> memberDialogs_;

  mutable MainLock lock_;
  std::array<Slot, kDvrSlots> slots_;
  std::array<QString, kDvrSlots> cameraNames_;
  std::array<QString, kDvrSlots> shownMessages_;  // under the lock
  std::mutex retiredLock_;
  std::vector<std::unique_ptr<ShellDvr>> retired_;

  std::atomic<bool> closing_{false};
  std::atomic<bool> recordingAll_{false};
  std::atomic<bool> recordErrorShown_{false};  // once for each time record all is on
  bool cameraNameOnVideo_ = false;
  int cameraTooltip_ = 0;  // inverted bitwise by the menu; on when nonzero
  bool cameraTipActive_ = false;
  QString cameraTipText_ = QStringLiteral("frame");
  QTimer* cameraTipTimer_ = nullptr;
  QPoint cameraTipPoint_;
  uint32_t msgDownloadRate_ = 0, msgCancelProcess_ = 0;
  CTavProgressDlg* progress_ = nullptr;
  bool soundControl_ = false;
  bool firstPaintDone_ = false;
  bool loginFailed_ = false;
  bool closed_ = false;
  bool loginUsed_ = false;
  bool loginDone_ = false;
  std::unique_ptr<AccountRecord> account_;
  int savedLayout_ = 64;
  int savedPage_ = 0;
  std::atomic<int> popupCountdown_{0};

  std::unique_ptr<CLayerDrawDx> surface_;
  std::unique_ptr<CFocusManager> focus_;
  std::unique_ptr<CChannelManager> grid_;
  std::unique_ptr<CLiveWallSink> cells_;
  LiveFrameWindow* frameWindow_ = nullptr;
  QWidget* frame_ = nullptr;
  CHTMLListCtrl* deviceList_ = nullptr;
  QList<QPixmap> listImages_;
  std::map<int, MFCBmpButtonEx*> buttons_;
  QImage background_;
  QImage backgroundPicture_, stripPicture_;
  std::atomic<int> frameClientW_{0}, frameClientH_{0};

  std::unique_ptr<Event> reconnectEvent_;
  std::unique_ptr<Event> updateEvent_;
  std::unique_ptr<CRenderWorker> renderWorker_;
  std::unique_ptr<CWorkerThread> reconnectWorker_, housekeepingWorker_, updateWorker_;
  // "Check now" runs here; the dialog that asked ends it when it closes.
  std::unique_ptr<CWorkerThread> checkNowWorker_;
  QPointer<QWidget> checkNowAsker_;
  std::atomic<bool> housekeepingRunning_{false};

  std::array<std::atomic<uint8_t>, kDvrSlots> alarmFlags_{};
  bool popupShown_ = false;  // housekeeping worker only
  std::unique_ptr<AlarmSound> buzzer_;
  std::atomic<int> buzzerStarts_{0};
  std::unique_ptr<ShellTalkSession> talkSession_;  // under the lock
  std::unique_ptr<TalkAudioChain> talk_;           // under the lock
  std::atomic<bool> talkActive_{false};
  mutable std::mutex snapshotLock_;
  std::string lastSnapshot_;
  std::unique_ptr<DeviceControls> devctl_;
};

}  // namespace orva
