// The record manager: the DVR folders of the record path and their recordings,
// a recording played on a 16-tile wall with transport, layout and channel or
// page buttons, deletion of a recording or a whole DVR folder, and Browse.
#pragma once

#include <QPoint>
#include <QString>
#include <QWindow>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/local/record_catalog.h"
#include "config/dialogs/qel_dialog.h"
#include "core/filters/media_filter.h"

class QTreeWidget;
class QMenu;

namespace orva {

class CChannelManager;
class CLayerDrawDx;
class CRenderWorker;
class CTavDVRStreamer;
class CTavHi35xxFileStreamer;
class CTAVQELRecordMngDlg;

// The video area's window: the surface draws on it; its double clicks go to
// the dialog.
class RecordVideoWindow : public QWindow {
 public:
  explicit RecordVideoWindow(CTAVQELRecordMngDlg* owner) : owner_(owner) {}

 protected:
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  CTAVQELRecordMngDlg* owner_;
};

class CTAVQELRecordMngDlg : public CQelDialog {
  Q_OBJECT

 public:
  static constexpr int IDD = 132;
  static constexpr int kBrowse = 1001, kVideoArea = 1036, kDvrList = 1037, kRecordList = 1046,
                       kPathBox = 1126, kPathLabel = 1127;
  static constexpr int kFastBackward = 1038, kStepBackward = 1039, kPlayBackward = 1040,
                       kStop = 1041, kPlay = 1042, kStepForward = 1043, kFastForward = 1044;
  static constexpr int kOneTile = 1047, kFourTiles = 1048, kNineTiles = 1049, kSixteenTiles = 1050;
  static constexpr int kChannelFirst = 1051, kChannelLast = 1066;
  static constexpr int kDeleteCommand = 32771;
  static constexpr int kCanvasWidth = 720, kCanvasHeight = 480;

  explicit CTAVQELRecordMngDlg(QWidget* parent = nullptr);
  ~CTAVQELRecordMngDlg() override;

  // ---- what tests and the video window use ----
  QTreeWidget* DvrList() const { return dvrList_; }
  QTreeWidget* RecordList() const { return recordList_; }
  CChannelManager* Wall() const { return wall_.get(); }
  CLayerDrawDx* Surface() const { return surface_.get(); }
  CTavDVRStreamer* Streamer() const { return streamer_.get(); }
  CTavHi35xxFileStreamer* FileStreamer() const { return fileStreamer_.get(); }
  bool Loaded() const { return streamer_ != nullptr; }
  // The loaded recording's channel count (at most 16).
  int Channels() const { return channels_; }
  const std::string& RecordPath() const { return recordPath_; }
  const std::string& ListedFolder() const { return listedFolder_; }
  const std::vector<RecordingRow>& Rows() const { return rows_; }
  const std::string& LoadedRecording() const { return loadedRvw_; }
  int DeleteMode() const { return deleteMode_; }
  // The channel or page buttons now shown.
  int ShownChannelButtons() const;
  // Called with every command that reaches the file streamer (before a play).
  void SetSourceCommandObserver(std::function<void(const PlaybackCommand&)> fn);

  void FillRecordList();
  void PlaySelected();
  void OnTransport(int id);
  void OnLayout(int id);
  void SelectChannel(int k);
  // A right click on a list with a selected row: mode 1 DVR folder, 2 recording.
  bool ArmDelete(int mode);
  void OnDelete();
  // A box naming the recordings a delete kept, and why.
  void TellKept(const std::vector<std::pair<std::string, std::string>>& kept);
  // Browse's result: becomes the record path. False for a path too long to store.
  bool ChooseRecordPath(const std::string& path);
  // A double click at p in the video area's coordinates.
  void OnVideoDblClk(QPoint p);

 protected:
  void BuildControls() override;
  void OnOpen() override;
  void OnClosed() override;
  void paintEvent(QPaintEvent* e) override;

 private:
  class CommandTap;

  void FirstPaintLayout();
  void ShowLayoutButtons();
  void StartRenderWorker();
  void StopRenderWorker();
  void ReleaseChain(bool sendStop);
  void Send(int command, int speed, int direction, uint32_t time);
  void RenderPass();
  void ShowDeleteMenu(int mode, QPoint at);
  void FillDvrList();

  QTreeWidget* dvrList_ = nullptr;
  QTreeWidget* recordList_ = nullptr;
  QWidget* videoArea_ = nullptr;   // container of videoWindow_
  RecordVideoWindow* videoWindow_ = nullptr;
  QMenu* deleteMenu_ = nullptr;

  std::unique_ptr<CLayerDrawDx> surface_;
  std::unique_ptr<CFocusManager> wallFocus_;
  std::unique_ptr<CChannelManager> wall_;
  std::unique_ptr<CTavHi35xxFileStreamer> fileStreamer_;
  std::unique_ptr<CommandTap> tap_;
  std::unique_ptr<CTavDVRStreamer> streamer_;
  std::unique_ptr<CRenderWorker> renderWorker_;
  std::function<void(const PlaybackCommand&)> sourceObserver_;

  std::string recordPath_;
  std::string listRoot_;      // the record path the DVR list was filled from
  std::string listedFolder_;
  std::vector<std::string> folders_;  // DVR list rows' folder names
  std::vector<RecordingRow> rows_;    // recording list rows, each with its own paths
  std::string loadedRvw_;
  int channels_ = 0;
  int deleteMode_ = 0;
  bool firstPaint_ = true;
  QSize videoSize_;
};

}  // namespace orva
