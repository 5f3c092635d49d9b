// The smart search: one camera of a DVR played forward from a start time,
// every picture tested for motion inside a drawn mask, the times of the
// pictures that moved listed.
#pragma once

#include <QRect>
#include <QString>
#include <QWindow>
#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "config/dialogs/qel_dialog.h"

class QComboBox;
class QLineEdit;
class QTreeWidget;

namespace orva {

class CColorTransfer;
class CGDIEngine;
class CLayerDrawDx;
class CRenderWorker;
class CTav264StreamDecoder;
class CTavDVRDataReceiveFilter;
class CTavDVRHi35xx;
class CTavSmartSearchFilter;
class CTavVideoRender;

// One entry of the sensitivity list: edge pixels that count as motion and the
// edge detector's thresholds.
struct SearchSensitivity {
  int threshold;
  int cannyLow;
  int cannyHigh;
};
// Entries "1" to "10".
extern const std::array<SearchSensitivity, 10> kSearchSensitivities;

// Days of a month (1 to 12) of a year.
int DaysInMonth(int year, int month);

class CTavQELSmartSearchDlg : public CQelDialog {
  Q_OBJECT

 public:
  static constexpr int IDD = 354;
  static constexpr int kDvrList = 1100, kDvrLabel = 1130, kCameraList = 1132, kCameraLabel = 1131,
                       kSensitivityList = 1144, kSensitivityLabel = 1145, kAskCheck = 1148,
                       kSearchButton = 1001, kClearListButton = 1159, kGoButton = 1063,
                       kClearMaskButton = 1146, kEndCheck = 1149, kVideoFrame = 1133,
                       kResultList = 1147;
  // Year edit, month list, day list, hour, minute and second edits of each row.
  static constexpr std::array<int, 6> kStartRow = {1135, 1137, 1139, 1141, 1142, 1143};
  static constexpr std::array<int, 6> kEndRow = {1150, 1151, 1152, 1153, 1154, 1155};
  static constexpr std::array<int, 4> kStartLabels = {1134, 1136, 1138, 1140};
  static constexpr std::array<int, 3> kEndLabels = {1156, 1157, 1158};
  static constexpr int kVideoWidth = 720, kVideoHeight = 480;

  explicit CTavQELSmartSearchDlg(QWidget* parent = nullptr);
  ~CTavQELSmartSearchDlg() override;

  // The mask drawing, in the dialog's client coordinates (the video window
  // passes its mouse on here).
  void OnLButtonDown(QPoint client);
  void OnMouseMove(QPoint client);
  void OnLButtonUp(QPoint client);
  // The video area in client coordinates.
  QRect VideoRect() const;

  bool IsSearching() const { return searching_; }
  int Threshold() const { return threshold_; }
  const std::vector<uint8_t>& Mask() const { return mask_; }
  CTavSmartSearchFilter* MotionFilter() const { return motion_.get(); }
  CTavDVRHi35xx* Session() const { return session_.get(); }
  QTreeWidget* ResultList() const { return results_; }
  // Writes what the surface shows as PNG (on the render worker when it runs).
  bool SaveSnapshot(const QString& path);

 signals:
  // The DVR's settings were read and Go was enabled.
  void Connected();
  // Go found its picture (Search enabled) or not.
  void Positioned(bool found);
  // A result row was added at the top.
  void ResultAdded(const QString& text);
  // The search ended (button, answer No, end time, close).
  void SearchStopped();

 protected:
  void BuildControls() override;
  void OnOpen() override;
  void OnClosed() override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  // Callbacks on the session's and the chain's threads: they post their work.
  static void OnSessionEvent(int deviceId, void* context, int kind, const void* data,
                             int32_t length, int32_t value);
  static void OnBurstEnd(void* context);
  static void OnMotion(void* context, int count);

  void MakeChain();
  void OnDvrSelected();
  // A new session with the picked DVR.
  void Connect();
  // After a drop: connects again and goes to the start picture.
  void Reconnect();
  void OnSettingsRead();
  void OnConnectionEvent();
  void OnCameraSelected();
  void SendCameraMask();
  void OnMonthChanged(bool end);
  void OnSensitivity();
  void OnGo();
  void OnSearch();
  void StopSearch();
  void OnBurstEndPosted();
  void OnHitPosted(int count, int lastTime);
  void OnResultSelected();
  void OnClearMask();
  void SendPlayback(int command, int speed, int direction, uint32_t time);
  // The start row and, when 1149 is checked, the end row (else 0) relative to
  // now; false, with a box, when a row holds no time or the end lies before the start.
  bool TypedRows(time_t now, int32_t* start, int32_t* end);
  void SetRowDate(bool end, int year, int month, int day);
  void StartRenderWorker();
  void StopRenderWorker();
  void DropSession();
  void CloseAll();
  void DrawDrag();

  // Widgets.
  QComboBox* dvrList_ = nullptr;
  QComboBox* cameraList_ = nullptr;
  QComboBox* sensitivityList_ = nullptr;
  QTreeWidget* results_ = nullptr;
  QWindow* videoWindow_ = nullptr;
  QWidget* videoFrame_ = nullptr;

  // Surface, chain and layers: made at the opening, deleted at the close.
  std::unique_ptr<CLayerDrawDx> surface_;
  std::unique_ptr<CRenderWorker> render_;
  std::unique_ptr<CTav264StreamDecoder> decoder_;
  std::unique_ptr<CTavSmartSearchFilter> motion_;
  std::unique_ptr<CColorTransfer> converter_;
  std::unique_ptr<CTavVideoRender> renderer_;
  CGDIEngine* maskLayer_ = nullptr;  // owned by the surface
  CGDIEngine* dragLayer_ = nullptr;

  // One session and its receive filter per selected DVR.
  std::unique_ptr<CTavDVRHi35xx> session_;
  std::unique_ptr<CTavDVRDataReceiveFilter> receive_;
  // The filter the chain's threads may ask for its last time.
  std::atomic<CTavDVRDataReceiveFilter*> liveReceive_{nullptr};
  // Raised with every new session; posted work carries the value it was made under.
  std::atomic<uint64_t> sessionTag_{0};
  bool settingsRead_ = false;
  bool connectErrorShown_ = false;  // "Connect error" once per session
  bool linkLost_ = false;           // the session's links ended
  bool goPending_ = false;          // Go follows the reconnect's settings read
  int cameraWanted_ = -1;           // the camera a reconnect picks again
  int channelCount_ = 0;

  QRect dragRect_;
  QPoint anchor_;
  bool dragging_ = false;
  std::vector<uint8_t> mask_;
  std::atomic<bool> searching_{false};
  std::atomic<int> threshold_{0};
  bool asking_ = false;  // the hit question is shown
  // Raised whenever the dialog asks for other pictures (Go, Search, stop, a
  // result, a hit's question); ends of bursts asked for before are stale.
  std::atomic<uint64_t> burstPhase_{0};
  // Bounds given to the receive filter by Go, as DVR times (0: none).
  uint32_t goStart_ = 0;
  uint32_t goEnd_ = 0;
  // The end the running search stops at, as a DVR time (0: none).
  uint32_t searchEnd_ = 0;
};

}  // namespace orva
