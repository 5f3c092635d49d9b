// ORVA's main window: the live wall of up to 64 DVR slots, the device list and
// the button rows. Its concerns live in parts it owns: the slots and their
// connections (main_slots), the wall's layout and mouse (main_wall), the four
// workers and the update (main_workers), alarms, talk and record all.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/main_slots.h"
#include "app/shell/neighbours.h"
#include "config/dialogs/qel_dialog.h"
#include "config/tavqel_setting.h"
#include "platform/qt/dialog_base.h"
#include "platform/registry.h"

class QWidget;

namespace orva {

class CChannelManager;
class CFocusManager;
class CHTMLListCtrl;
class CLayerDrawDx;
class CLiveWallSink;
class LiveFrameWindow;
class MainAlarms;
class MainRecord;
class MainTalk;
class MainWall;
class MainWorkers;
class MFCBmpButtonEx;

// Private messages of the main window.
constexpr uint32_t WM_CLOSE_WINDOW = 0x0010;  // WM_CLOSE
constexpr uint32_t WM_LOGIN_REQUEST = WM_USER + 4;
constexpr uint32_t WM_RESOLVE_DVR_USER = WM_USER + 5;
constexpr uint32_t WM_ALARM_POPUP = WM_USER + 17;

class CTAVQELDlg : public CDialogBase {
  Q_OBJECT

 public:
  explicit CTAVQELDlg(QWidget* parent = nullptr);
  ~CTAVQELDlg() override;

  // 0 = none, else group index + 1 (from the command line).
  int startupGroup = 0;
  // Registry files found damaged before the settings were opened (told at start).
  std::vector<RegistryHiveDamage> damagedHives;
  // The login failed (the program then ends with status 1).
  bool LoginFailed() const { return loginFailed_; }

  // ---- groups, device list, login and close ------------------------------------
  int OpenGroup(int group);
  void ConnectSelected();
  void OnDeviceListChanged();
  LRESULT OnLoginRequest();
  void OnDisconnectAll();
  // WM_CLOSE: stops the workers, empties the slots and ends the window.
  void OnClose();
  // A close asked from outside (a signal): at once, boxes open now end as
  // cancelled, and code that ran them returns without going on.
  void CloseFromOutside() { OnClose(); }
  // Steps 1 to 7 of the close: workers stopped and slots emptied.
  void StopAndEmpty();
  // The About box (F1).
  void ShowAbout();
  // A tool button the logged-in account has no right for: the box that says so; true then.
  bool ToolButtonRefused(int id);

  // ---- the parts ---------------------------------------------------------------
  MainSlots& Slots() const { return *slotsPart_; }
  // The wall's layout and mouse; the port the features use.
  MainWall& Wall() const { return *wall_; }
  MainWorkers& Workers() const { return *workers_; }
  MainAlarms& Alarms() const { return *alarms_; }
  MainTalk& Talk() const { return *talking_; }
  MainRecord& Recorder() const { return *recorder_; }
  // The wall's controls, when the composition root plugged them in.
  IWallControls* Controls() const { return devctl_.get(); }

  // ---- what the parts, tests and the program look at ---------------------------
  CChannelManager* Grid() const { return grid_.get(); }
  CLiveWallSink* Cells() const { return cells_.get(); }
  CHTMLListCtrl* DeviceList() const { return deviceList_; }
  MFCBmpButtonEx* Button(int id) const;
  CTAVQELSetting* Setting() const { return setting_.get(); }
  MainLock& Lock() const { return lock_; }
  bool LoginUsed() const { return loginUsed_; }
  bool LoginDone() const { return loginDone_; }
  int SavedLayout() const { return savedLayout_; }
  bool Closing() const { return closing_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override {}
  void reject() override {}
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  friend class MainSlots;
  friend class MainWall;
  friend class MainWorkers;
  friend class MainAlarms;
  friend class MainTalk;
  friend class MainRecord;
  using Slot = MainSlot;

  void BuildGrid();
  QString Text(int number) const;
  void OpenStartupGroup();
  void RunMemberDialog(int id);
  void StartPlayer();
  void OnEMapButton();

  std::unique_ptr<CTAVQELSetting> setting_;
  KeyStatus keyStatus_ = KeyStatus::kImported;
  ShellNeighbours neighbours_;
  std::map<int, std::unique_ptr<QDialog>> memberDialogs_;

  mutable MainLock lock_;
  std::array<Slot, kDvrSlots> slots_;
  std::array<QString, kDvrSlots> cameraNames_;

  std::atomic<bool> closing_{false};
  bool cameraNameOnVideo_ = false;
  bool soundControl_ = false;
  bool firstPaintDone_ = false;
  bool loginFailed_ = false;
  bool closed_ = false;
  bool loginUsed_ = false;
  bool loginDone_ = false;
  std::unique_ptr<AccountRecord> account_;
  // When the player was last started: a double click starts it once.
  QElapsedTimer playerStarted_;
  int savedLayout_ = 64;
  int savedPage_ = 0;

  std::unique_ptr<CLayerDrawDx> surface_;
  std::unique_ptr<CFocusManager> focus_;
  std::unique_ptr<CChannelManager> grid_;
  std::unique_ptr<CLiveWallSink> cells_;
  LiveFrameWindow* frameWindow_ = nullptr;
  QWidget* frame_ = nullptr;
  CHTMLListCtrl* deviceList_ = nullptr;
  QList<QPixmap> listImages_;
  std::map<int, MFCBmpButtonEx*> buttons_;
  std::atomic<int> frameClientW_{0}, frameClientH_{0};

  std::unique_ptr<MainSlots> slotsPart_;
  std::unique_ptr<MainWall> wall_;
  std::unique_ptr<MainWorkers> workers_;
  std::unique_ptr<MainAlarms> alarms_;
  std::unique_ptr<MainTalk> talking_;
  std::unique_ptr<MainRecord> recorder_;
  std::unique_ptr<IWallControls> devctl_;
};

}  // namespace orva
