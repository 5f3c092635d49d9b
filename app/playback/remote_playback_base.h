// What the remote playback dialogs by time and by event share: their own
// session with the chosen DVR, the playback streamer, the 16-tile grid on its
// own drawing surface, the render worker, the DVR list, the calendar of
// recording days, the playback bar, the layout and channel buttons and the
// backup button. Session callbacks reach the dialog on the GUI thread, tagged
// with their session; work of a session the dialog no longer holds is dropped.
#pragma once

#include <QDate>
#include <QWindow>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "app/playback/dvr_pick.h"
#include "config/dialogs/qel_dialog.h"
#include "core/net/net_client.h"

class QCalendarWidget;
class QComboBox;
class QLabel;
class QPushButton;

namespace orva {

class CChannelManager;
class CLayerDrawDx;
class CRenderWorker;
class CTavDVRHi35xx;
class CTavDVRStreamer;
class CTAVQELPlaybackBar;
class CRemotePlaybackDlg;

// The video area's window: the surface draws into it; its double-click goes to the dialog.
class PlaybackVideoWindow : public QWindow {
 public:
  explicit PlaybackVideoWindow(CRemotePlaybackDlg* owner) : owner_(owner) {}

 protected:
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  CRemotePlaybackDlg* owner_;
};

// Opens the backup dialog for a session (set by the backup dialog's module).
struct PlaybackBackupHooks {
  // session, earliest recording time (DVR time), the picked day's midnight (relative).
  std::function<void(QWidget* parent, CTavDVRHi35xx* session, uint32_t earliest, int32_t dayOffset)> open;
  // DVR_EVT_BACKUPSIZE's size in kilobytes, on the GUI thread, while a backup dialog may be open.
  std::function<void(QWidget* parent, int32_t kilobytes)> size;
  // The session is about to be deleted (GUI thread).
  std::function<void(CTavDVRHi35xx* session)> sessionGone;
  // Whether the window may close: a running backup is stopped with its box first, or the close is refused.
  std::function<bool(QWidget* parent)> mayClose;
  // The window's link to its DVR came up again (a new session whose settings
  // were read) or failed (session null). True when a backup waiting on it told
  // the operator why, so the window's own "Connect error" is not shown too.
  std::function<bool(QWidget* parent, CTavDVRHi35xx* session)> link;
};
PlaybackBackupHooks& RemotePlaybackBackupHooks();

class CRemotePlaybackDlg : public CQelDialog {
  Q_OBJECT

 public:
  static constexpr int kVideoArea = 1070, kDvrList = 1071, kCalendar = 1072;
  static constexpr int kLayout1 = 1047, kLayout16 = 1050;
  static constexpr int kChannelFirst = 1051, kChannelLast = 1066;
  static constexpr int kCanvasWidth = 720, kCanvasHeight = 480;
  // The render worker reports the received rate every this many passes.
  static constexpr int kReportEvery = 150;

  ~CRemotePlaybackDlg() override;

  // State for tests and the test tool.
  CChannelManager* Grid() const { return grid_.get(); }
  CLayerDrawDx* Surface() const { return surface_.get(); }
  CTAVQELPlaybackBar* Bar() const { return bar_.get(); }
  CTavDVRHi35xx* Session() const { return session_.get(); }
  CTavDVRStreamer* Streamer() const { return streamer_.get(); }
  QCalendarWidget* Calendar() const { return calendar_; }
  QComboBox* DvrList() const { return dvrList_; }
  int32_t DayOffset() const { return dayOffset_; }
  uint32_t DayMask() const { return dayMask_; }
  uint32_t Earliest() const { return earliest_; }
  int ChannelCount() const { return channelCount_; }
  bool Ready() const { return streamer_ != nullptr; }
  // The session serves: its settings were read and its links have not ended.
  bool LinkUp() const { return streamer_ != nullptr && !linkLost_; }
  // After the links ended: connects again to the same DVR with a new session
  // and runs `then` once its settings were read (a later call's `then` takes
  // the place of one still waiting). Nothing when no DVR was picked.
  void ConnectAgain(std::function<void()> then = {});
  int ConnectErrors() const { return connectErrors_; }
  // Fetched files (day or event file) answered so far, failed ones included.
  int Fetches() const { return fetches_; }
  // Session work dropped because its session was gone.
  int DroppedWork() const { return dropped_; }
  // The composed surface (on the render worker when it runs).
  bool SaveSurface(const QString& path);
  // Selects list position p (as the drop-down would).
  void SelectDvr(int position);
  // Selects a date in the calendar (as a click would).
  void SelectDate(const QDate& date);
  // The one-tile toggle at a point of the video window.
  void OnVideoDoubleClick(QPoint at);
  // Where the picture shows, in the dialog: the video window.
  QRect VideoPictureRect() const;

 protected:
  // Tiles' picture size: the decoders of new tiles start with it.
  CRemotePlaybackDlg(QWidget* parent, int captionText, int backupId, int speedId, int videoWidth,
                     int videoHeight);

  // ---- what each dialog adds -----------------------------------------------------
  virtual void BuildOwnControls(const QRect& videoArea) = 0;
  // The requests after the commands, once the DVR's settings were read.
  virtual void RequestAfterLoad() = 0;
  // A fetched file (data kinds 1 and 2), on the GUI thread; buffer owned here.
  virtual void OnFetched(int kind, NetBuffer buffer, uint32_t length) = 0;
  virtual void OnDaySelected(const QDate& date) = 0;
  // A new DVR is being selected: forget what belonged to the old one.
  virtual void ForgetDvr() = 0;
  // The texts of the dialog's own controls in the selected language (at every opening).
  virtual void ApplyOwnTexts() = 0;

  // ---- shared work ---------------------------------------------------------------
  void BuildControls() override;
  void OnOpen() override;
  void OnCancel() override;
  void OnClosed() override;

  // Relative time of local midnight of a date, with one now.
  static int32_t MidnightOf(const QDate& date, std::time_t now);
  void ClearTiles();
  void RequestData(int kind, uint32_t day);
  void UpdateSpeedLabel();
  // After the links ended, connects again and runs the action once the new
  // session is ready (true); false when the link serves and the caller goes on.
  bool DeferUntilLinked(std::function<void()> action);
  QDate SelectedDate() const;
  QRect VideoArea() const { return videoArea_; }

  std::unique_ptr<CTAVQELPlaybackBar> bar_;
  QCalendarWidget* calendar_ = nullptr;
  QComboBox* dvrList_ = nullptr;
  int32_t dayOffset_ = 0;   // relative
  uint32_t earliest_ = 0;   // DVR time, 0 until one arrives
  uint32_t dayMask_ = 0;
  int channelCount_ = 0;
  std::string userName_;

 private:
  static void OnSessionEvent(int deviceId, void* context, int kind, const void* data, int32_t length,
                             int32_t value);
  static void OnSessionData(int deviceId, void* context, int kind, NetBuffer& buffer, uintptr_t number,
                            uint32_t length);
  static int32_t PlayTimeSource(void* context);
  static void OnBarNotify(void* context);

  void OnDvrSelected();
  // A new session with the DVR of the record, connected as a posted step.
  void StartSession(const DvrConnectRecord& record);
  void Connect(const DvrConnectRecord& record);
  void OnEvent(int kind, intptr_t number, int32_t value);
  void OnData(int kind, NetBuffer buffer, uintptr_t number, uint32_t length);
  void OnSettingsLoaded();
  void OnPageChanged(int year, int month);
  void ShowDayMask(uint32_t mask, int year, int month);
  // Texts, tooltips and the calendar's month and weekday names in the selected language.
  void ApplyTexts();
  void OnLayoutButton(int id);
  void ShowChannelButtons(int layout);
  void SelectChannelButton(int k);
  void OnBackup();
  void StartRender();
  void StopRender();
  void DropSession();
  void TearDown();
  bool Holds(int serial) const { return session_ && serial == serial_; }

  const int captionText_, backupId_, speedId_, videoWidth_, videoHeight_;
  QRect videoArea_;
  PlaybackVideoWindow* videoWindow_ = nullptr;
  QWidget* videoFrame_ = nullptr;
  QLabel* speedLabel_ = nullptr;
  QPushButton* backupButton_ = nullptr;
  std::unique_ptr<CLayerDrawDx> surface_;
  std::unique_ptr<CChannelManager> grid_;
  std::unique_ptr<CRenderWorker> render_;
  std::unique_ptr<CTavDVRHi35xx> session_;
  std::unique_ptr<CTavDVRStreamer> streamer_;
  MFCBmpButtonEx* layoutButtons_[4] = {};
  MFCBmpButtonEx* channelButtons_[16] = {};
  int serial_ = 0;          // the held session's tag
  int nextSerial_ = 0;
  bool errorShown_ = false; // "Connect error" once per session
  bool linkLost_ = false;   // the held session's links ended
  DvrConnectRecord record_; // the DVR of the held session
  std::function<void()> afterConnect_;  // run once a reconnect's settings were read
  int connectErrors_ = 0;
  int dropped_ = 0;
  int fetches_ = 0;
  int shownYear_ = 0, shownMonth_ = 0;
};

}  // namespace orva
