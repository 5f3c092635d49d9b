// The main window's device controls: PTZ (dialog and on-video pad), relays, the
// live event windows, live audio, the wall's context menu and DVR polling.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <atomic>
#include <memory>

#include "app/devctl/ptz_record.h"
#include "app/shell/neighbours.h"
#include "controls/full_screen.h"

#include <QMenu>

namespace orva {

class CDialogBase;
class CTAVQELPtzCtrlDlg;
class CTAVQELRelayCtrlDlg;
class CTavPtzFrameCtrl;
class CTavQELDvrPollingDlg;
class CTavQELLiveEvtDlg;
class CTavQELOnFrameCompMng;

// Commands of the wall's context menu 296.
enum LiveMenuCommand {
  ID_FULL_SCREEN = 32772, ID_SOUND_CTRL = 32773, ID_PTZ_CONTROL = 32775, ID_RELAY_CONTROL = 32778,
  ID_TOOL_TIP = 32782, ID_CAMERA_NAME = 32783, ID_LIVE_EVENT = 32786, ID_POLLING_BY_DVR = 32787,
  ID_POLLING_BY_SCREEN = 32788
};

// The smallest wall layout that holds n channels (n itself above 64).
int LayoutForChannelCount(int n);

// The device controls on that wall, initialised (what ShellNeighbours::wallControls makes).
std::unique_ptr<IWallControls> MakeDeviceControls(IShellWall& wall, ShellNeighbours* neighbours);

class DeviceControls : public QObject,
                       public IWallControls,
                       public IRelayWindow,
                       public IPtzOverlay,
                       public IPollingWindow,
                       public ILiveEventSink {
  Q_OBJECT

 public:
  explicit DeviceControls(IShellWall& wall);
  ~DeviceControls() override;

  // Makes the pad and the toggles on the wall's surface, takes the messages and
  // fills the neighbours that nobody else plugged in.
  void Init(ShellNeighbours* neighbours);

  // IWallControls: mouse on the wall, in the main window's client coordinates.
  void OnWallLButtonDown(QPoint p) override;
  void OnWallLButtonUp(QPoint p) override;
  void OnWallRButtonDown(QPoint p) override;
  void OnWallRButtonUp(QPoint p, QPoint global) override;
  // Esc: true when it left full screen.
  bool LeaveFullScreen() override;
  // The layout pass moves the docked live event window.
  void PlaceDockedEvents() override;

  // The menu as last shown (its items and check marks), and its commands.
  QMenu* LiveMenu() const { return menu_; }
  void OnMenuCommand(int id);

  // Any thread: one alarm line to both live event windows once they exist; the
  // line is plain text (a DVR name's "<" or "&" is no markup).
  void AddEventLine(const QString& text);
  // ILiveEventSink
  void AddLine(const std::u16string& line) override { AddEventLine(QString::fromStdU16String(line)); }

  // Main-window messages.
  void OnPtzAction(PtzControlRecord record, int cell);
  void OnSelectCell(int index);
  void OnPtzSetChannel(int index);
  void OnRelayCommand(int slot, int output);
  void OnFrameComponent(int cell, int on);
  void OnLiveEventCommand(int command);
  void OnPollingMode(int code, int position);
  // Housekeeping thread, once a second.
  void PollingTick() override;

  // IRelayWindow
  bool IsOpen() const override;
  void OnDvrConnected(const DvrEntry& entry, int slot) override;
  void OnRelayState(int slot, uint8_t states) override;
  void ClearDvrs() override;
  void OnDvrRemoved(int slot) override;
  // IPtzOverlay
  void Hide() override;
  void UpdateFor(int tile) override;
  // IPollingWindow
  bool Running() const override;
  int IntervalSeconds() const override;
  void ShowStep(const std::u16string& name, int position) override;
  void Close() override;

  CTAVQELPtzCtrlDlg* PtzDialog() const { return ptzDlg_.get(); }
  CTAVQELRelayCtrlDlg* RelayDialog() const { return relayDlg_.get(); }
  CTavPtzFrameCtrl* PtzPad() const { return pad_.get(); }
  CTavQELOnFrameCompMng* Toggles() const { return toggles_.get(); }
  CTavQELDvrPollingDlg* PollingDialog() const { return polling_.load(); }
  CTavQELLiveEvtDlg* DockedEvents() const { return docked_.load(); }
  CTavQELLiveEvtDlg* FloatingEvents() const { return floating_.load(); }
  int PollingMode() const { return pollingMode_; }
  bool LiveEventShown() const { return liveEvent_; }
  int TooltipFlag() const { return tooltip_; }
  bool Listening() const { return listening_; }
  bool FullScreen() const { return !fullScreen_.IsEmpty(); }

 private:
  QPoint ToPad(QPoint p) const;
  void OpenPtzDialog();
  void OpenRelayDialog();
  void ToggleLiveEvent();
  void ToggleFullScreen();
  void ToggleCameraNames();
  void StartPolling(int mode);
  void GoToDvr(int slot);
  void GoToPage(int page);
  void StepNext(int position);
  void StepPrevious(int position);
  void SetPollingChecked(bool on);
  QString SlotName(int slot) const;
  void ShowNoRight();

  IShellWall* wall_;
  CDialogBase* main_;
  std::unique_ptr<CTavPtzFrameCtrl> pad_;
  std::unique_ptr<CTavQELOnFrameCompMng> toggles_;
  std::unique_ptr<CTAVQELPtzCtrlDlg> ptzDlg_;
  std::unique_ptr<CTAVQELRelayCtrlDlg> relayDlg_;
  std::atomic<CTavQELDvrPollingDlg*> polling_{nullptr};
  std::atomic<CTavQELLiveEvtDlg*> docked_{nullptr};
  std::atomic<CTavQELLiveEvtDlg*> floating_{nullptr};
  QPointer<QMenu> menu_;
  ScreenRect fullScreen_;
  int tooltip_ = 0;
  bool liveEvent_ = false;
  bool listening_ = false;
  std::atomic<int> pollingMode_{0};
  std::atomic<int> pollingSeconds_{0};
};

}  // namespace orva
