// CTavUIFilePlayer: the player's control panel. It creates, owns and lays
// out every widget and text layer of the 720 x 542 surface, routes the mouse
// to them, turns clicks into panel commands, and owns the playback pipeline.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/stream/dvr_streamer.h"
#include "core/stream/hi35xx_file_streamer.h"
#include "media/audio/audio_codec_filters.h"
#include "media/audio/wave_out_filter.h"
#include "media/widgets/graphic_component.h"
#include "media/widgets/skin_image.h"
#include "media/widgets/ui_button.h"
#include "media/widgets/ui_check_box.h"
#include "player/disk/calendar.h"
#include "player/disk/daily_log_bar.h"
#include "player/disk/disk_list.h"
#include "player/disk/spin_box.h"
#include "player/panel/panel_host.h"
#include "player/view/channel_manager.h"
#include "player/view/cut_file.h"
#include "player/view/gdi_engine.h"

namespace orva::player {

constexpr int kFirstPicture = 129;
constexpr int kPictureCount = 127;  // 129 to 255

// The skin pictures handed to the panel: index = picture number - 129.
struct PanelPictures {
  std::array<Bitmap, kPictureCount> bitmaps;
  const char* type = "PNG";
  const ResourceModule* module = nullptr;
  Bitmap Get(int number) const {
    const int i = number - kFirstPicture;
    return i >= 0 && i < kPictureCount ? bitmaps[i] : nullptr;
  }
};

// Loads pictures 129 to 255 of the player's skin over opaque black.
PanelPictures LoadPanelPictures();

// Panel command ids.
enum PanelCommand : int {
  kCmdSnapshot = 0,
  kCmdFastBackward = 1,
  kCmdStepBackward = 2,
  kCmdPause = 3,
  kCmdPlay = 4,
  kCmdStepForward = 5,
  kCmdFastForward = 6,
  kCmdChannel1 = 7,     // to 22
  kCmdLayout4 = 23,
  kCmdLayout9 = 24,
  kCmdLayout16 = 25,
  kCmdOpen = 26,
  kCmdAudio1 = 27,      // to 42
  kCmdToAvi = 43,
  kCmdDvrDisk = 44,
  kCmdTimeOk = 45,
  kCmdTimeCancel = 46,
  kCmdProgressOk = 47,
  kCmdProgressCancel = 48,
  kCmdDiskPlay = 49,
  kCmdDiskBackup = 50,
  kCmdStartTime = 51,
  kCmdEndTime = 52,
  kCmdBackup = 53,
  kCmdBackupChannel = 54,
  kCmdFolder = 55,
  kCmdCalculate = 56,
  kLastPanelCommand = 56,
};

class CTavUIFilePlayer;
// Handler of a disk or AVI command (43 to 56, but 47 and 48), set by the
// code that owns that feature.
using PanelCommandHook = void (*)(CTavUIFilePlayer* panel, int id);

class CTavUIFilePlayer : public CGraphicComponent {
 public:
  static constexpr int kTextButtons = 14;

  CTavUIFilePlayer();
  ~CTavUIFilePlayer() override;

  void OnMouseMove(int x, int y) override;
  void OnLButtonDown(int x, int y) override;
  void OnLButtonUp(int x, int y) override;
  void OnMouseLeave() override;
  int CreateWithImages(const void* description, int count, const RECT& rect, ILayerControl* surface,
                       int level, int id, bool fromBitmaps) override;

  // Builds every control (see the control table); returns the id.
  int CreatePanelControls(const PanelPictures* pictures, int count, const RECT& rect,
                          ILayerControl* surface, int level, int id, bool fromBitmaps);
  void SelectPanelTexts(bool chinese);
  // The click callback of every button and box.
  static void DispatchPanelCommand(void* panel, int id);
  void ShowProgressBox(bool on);
  // A job's progress (ToAVI, Disk Backup) from its worker thread: kept as
  // data and painted by the GUI thread (a worker never draws). textId is the
  // panel text shown beside the bar.
  void PostProgress(int percent, int textId);
  // On the GUI thread, when the job ended: progress still on its way is not painted.
  void EndProgress() { progressOn_ = false; }
  void SetHost(IPanelHost* host) { host_ = host; }
  IPanelHost* Host() const { return host_; }
  void SetCommandHook(int id, PanelCommandHook hook);

  // Playback.
  void BuildPlaybackPipeline();
  void ReleasePlaybackPipeline();
  // Stops every job (play, ToAVI, Disk Backup) as the close does: what was
  // cut is named so, and cutNotes say where the storage refused that.
  void StopJobs();
  void OpenRecordingFile();
  void OpenCommandLineFile(const std::string& path);
  // Plays the first DVR disk from disk time t of the given day.
  void PlayDisk(int year, int month, int day, uint32_t t);
  void OnRecordingHeader(const uint8_t* record);
  void RestartPlayback();
  void UpdateAudioButtons(int first, int layout);
  void OnVideoDoubleClick(int x, int y);
  // The GUI thread's side of a new video-area size (GDI composition).
  void AdaptVideoArea(int width, int height);
  // Draws a text into the status line.
  void DrawStatus(const QString& text);
  QString StatusText() const;
  // On the GUI thread, twice a second: a status line that names the
  // recording playing names the one whose pictures are shown (a step back
  // into the previous recording reads on into the next one).
  void FollowShownRecording();

  // Snapshots.
  void TakeSnapshot();

  // State read by the shell and tests.
  ILayerControl* LayerControl() const { return surface_; }
  CChannelManager* ChannelView() const { return view_.get(); }
  CTavDVRStreamer* Streamer() const { return streamer_.get(); }
  CTavHi35xxFileStreamer* FileStreamer() const { return fileStreamer_.get(); }
  CTavDVRAudioDecoder* AudioDecoder() const { return audioDecoder_.get(); }
  int PlayState() const { return playState_; }
  // Samples handed to the view and the audio so far.
  uint64_t Deliveries() const { return deliveries_; }
  int View() const { return view; }
  int Speed() const { return speed_; }
  int Direction() const { return direction_; }
  int PageChannels() const { return pageChannels_; }
  int FileChannels() const { return fileChannels_; }
  // A copy: the file streamer's thread moves the current entry on.
  DiskFileList PlayList() const;
  int SnapshotDigit() const { return snapshotDigit_; }
  const std::optional<std::string>& SnapshotFolder() const { return snapshotFolder_; }
  bool Chinese() const { return chinese_; }

  CTavUIButton* StripButton(int i) const { return strip_[i].get(); }
  CTavUICheckBox* ViewButton(int i) const { return viewButtons_[i].get(); }   // 0..18
  CTavUICheckBox* AudioButton(int i) const { return audioButtons_[i].get(); } // 0..15
  CTavUICheckBox* BackupChannelBox(int i) const { return backupBoxes_[i].get(); }
  // Text buttons by command id (26, 43 to 53, 55, 56); null for others.
  CTavUITextButton* TextButton(int id) const;
  CGDIEngine* StatusLine() const { return status_; }
  CGDIEngine* ProgressBar() const { return progressBar_; }
  CGDIEngine* ProgressText() const { return progressText_; }
  CGDIEngine* TimePane() const { return timePane_; }
  CGDIEngine* StartLabel() const { return startLabel_; }
  CGDIEngine* EndLabel() const { return endLabel_; }
  CGDIEngine* BackupFolderLabel() const { return backupFolderLabel_; }
  CGDIEngine* FreeSpaceLabel() const { return freeSpaceLabel_; }
  CGDIEngine* BackupSizeLabel() const { return backupSizeLabel_; }
  CMemDCLayer* PanelBackground() const { return background_; }
  CMemDCLayer* StripBackground() const { return stripLayer_; }
  CMemDCLayer* DiskPane() const { return diskPane_; }
  CMemDCLayer* ProgressBox() const { return progressBox_; }
  CFocusManager* FocusManager() { return &focus_; }

  // Widgets of the disk panes, made hidden by CreatePanelControls and owned
  // by the panel; the disk panes set their callbacks.
  CTavUICalendar* calendar = nullptr;
  std::array<CTavUISpinBox*, 3> spinBoxes{};  // hour, minute, second
  CTavUIDailyLogSlideBar* dayBar = nullptr;
  // Disk and AVI objects of those features; released with the pipeline.
  IMediaFilter* diskStreamer = nullptr;
  IMediaFilter* diskExporter = nullptr;
  IMediaFilter* aviFileStreamer = nullptr;
  IMediaFilter* aviConverter = nullptr;
  int diskMode = 0;
  std::u16string backupFolder;
  // The backup's file already named cut (its name before), while it runs.
  std::string cutBackupFile;
  // Files of a job stopped early whose rename the storage refused (copied,
  // removed or left), not yet told.
  std::vector<CutNaming> cutNotes;
  // The folder the running ToAVI or Disk Backup writes into.
  std::string jobFolder;
  // On the GUI thread: tells cutNotes (status line and a box) and clears them.
  void TellCutNotes();
  uint32_t backupStart = 0, backupEnd = 0;
  uint64_t freeSpace = 0;

  // Last view command (7 to 25), 0 at start.
  int view = 0;

 private:
  static bool OnMediaSample(void* context, int ownerIndex, SamplePtr& sample, int mediaType, int channel);
  static void OnEndOfFile(int value, void* context);
  static void OnDamageSkipped(void* context, uint32_t before, uint32_t after);
  static void OnDiskLost(void* context);
  // Disk Play passed over damage: said as dvrdisk says it, once a text.
  static void OnDiskDamage(void* context);
  static void OnHeader(void* context, const uint8_t* record);
  void ApplyRecordingHeader(uint8_t channels, uint8_t maxChannels);
  void StartPlaying(const std::string& path);
  void CantOpen();
  void Transport(int id);
  // A step of one picture through the open file, in either direction.
  void StepFile(int direction);
  public:
  // On the GUI thread: a disk read that has hung for a while is told once,
  // on the status line, and the words go once the disk answers again. In
  // file play the recordings' storage is probed alike.
  void CheckStalledDisk();

 private:
  // Play that goes on from the pictures on screen, not from what was read
  // ahead of them (after a pause, fast play or steps).
  void PlayFromShown();
  // The pictures on screen, per channel.
  void ShownPictures(ShownPicture (&shown)[kStepChannels]) const;
  void ViewCommand(int id);
  void SendCommand(int command, int speed, int direction, uint32_t time = 0);
  void ReleaseAviObjects();
  void HidePanes();
  // Mouse routing order; the day bar leads for button events.
  template <class Fn>
  void ForEachChild(bool dayBarFirst, Fn&& fn);
  CGDIEngine* MakeTextLayer(int x, int y, int w, int h, int level, int fontHeight, bool visible);
  CMemDCLayer* MakePlainLayer(int x, int y, int w, int h, int level, COLORREF fill, bool visible);
  std::unique_ptr<CTavUITextButton> MakeTextButton(int id, int x, int y, int w, int h, int level,
                                                    int normal, int hover, int down, bool visible);
  // A checkbox drawn from count pictures at r on the panel surface; prepare runs on it just
  // before it is created.
  template <class Prepare>
  std::unique_ptr<CTavUICheckBox> MakeImageCheckBox(const Bitmap* pics, int count, const RECT& r,
                                                    int level, int id, Prepare&& prepare);
  void DrawButtonText(CTavUITextButton* button, const QString& text);
  void DrawLabel(CGDIEngine* label, const QString& text);
  bool ChooseSnapshotFolder(std::string* folder);
  // Tells the user the snapshot is not saved: where it should have gone and why.
  void SnapshotNotSaved(const std::string& where, int error);

  IPanelHost* host_ = nullptr;
  ILayerControl* surface_ = nullptr;
  // The job's progress: percent in the low 16 bits, the text's id above;
  // -1 when none. One paint at a time is on its way to the GUI thread.
  std::atomic<int> progress_{-1};
  std::atomic<bool> progressPosted_{false};
  std::atomic<bool> progressOn_{false};  // set on the GUI thread
  void PaintProgress();
  const PanelPictures* pictures_ = nullptr;
  CFocusManager focus_;
  IGroupObject* viewGroup_ = nullptr;
  IGroupObject* audioGroup_ = nullptr;
  bool chinese_ = false;
  std::array<PanelCommandHook, kLastPanelCommand + 1> hooks_{};

  std::array<std::unique_ptr<CTavUIButton>, 7> strip_;
  std::array<std::unique_ptr<CTavUICheckBox>, 19> viewButtons_;
  std::array<std::unique_ptr<CTavUICheckBox>, 16> audioButtons_;
  std::array<std::unique_ptr<CTavUICheckBox>, 16> backupBoxes_;
  std::unique_ptr<CTavUITextButton> open_, toAvi_, dvrDisk_, progressCancel_, progressOk_, diskPlay_,
      diskBackup_, backup_, startTime_, endTime_, folder_, calculate_, timeOk_, timeCancel_;

  // Layers in the surface's list; removed with the panel.
  CMemDCLayer* background_ = nullptr;
  CMemDCLayer* stripLayer_ = nullptr;
  CMemDCLayer* diskPane_ = nullptr;
  CMemDCLayer* progressBox_ = nullptr;
  CGDIEngine* status_ = nullptr;
  CGDIEngine* progressBar_ = nullptr;
  CGDIEngine* progressText_ = nullptr;
  CGDIEngine* timePane_ = nullptr;
  CGDIEngine* startLabel_ = nullptr;
  CGDIEngine* endLabel_ = nullptr;
  CGDIEngine* backupFolderLabel_ = nullptr;
  CGDIEngine* freeSpaceLabel_ = nullptr;
  CGDIEngine* backupSizeLabel_ = nullptr;
  Bitmap stripPicture_;
  // The hour, minute and second boxes' skin (pictures 250 and 251).
  Bitmap spinPictures_[2];
  SpinBoxImages spinSkin_;
  int stripCap_ = 0, stripInset_ = 0, stripWidth_ = 0, stripHeight_ = 0, stripX_ = 0, stripY_ = 0;

  // Playback pipeline.
  std::unique_ptr<CTavHi35xxFileStreamer> fileStreamer_;
  std::unique_ptr<CTavDVRStreamer> streamer_;
  std::unique_ptr<CTavDVRAudioDecoder> audioDecoder_;
  std::unique_ptr<CWaveOutFilter> waveOut_;
  std::unique_ptr<CChannelManager> view_;
  // The view as the delivery threads see it: set once it is laid out.
  std::atomic<CChannelManager*> shownView_{nullptr};
  // Pictures that came after the recording header but before the GUI thread
  // laid the view out (a disk's header comes on its streamer's thread): the
  // delivery thread shows them first once the view is there.
  std::mutex heldLock_;
  std::vector<std::pair<int, SamplePtr>> held_;
  std::atomic<bool> holding_{false};
  int playState_ = 0;
  std::atomic<int> speed_{1};
  std::atomic<int> direction_{1};
  std::atomic<bool> headerSeen_{false};
  // Byte 15 of the first recording header: the channels it declares.
  std::atomic<int> headerChannels_{-1};
  std::atomic<uint64_t> deliveries_{0};
  // Per channel the picture last shown: bit 63 set, seconds in 62..32, the
  // stamp below (0: none). Written by the delivery threads.
  std::array<std::atomic<uint64_t>, kStepChannels> shown_{};
  // Counts each channel's pictures a second between the file streamer and
  // the streamer.
  class PictureGuard;
  std::unique_ptr<IMediaFilter> guard_;
  std::atomic<uint32_t> countEpoch_{0};
  QString diskDamageTold_;  // GUI thread
  std::atomic<bool> folderLostTold_{false};
  std::atomic<bool> stallTold_{false};
  // A thread of its own opens and reads the recording playing, once a
  // second: a probe that has not come back for seconds is storage that does
  // not answer. It is left behind, never waited for, when it hangs.
  struct StorageProbe;
  std::shared_ptr<StorageProbe> probe_;
  bool fileStallTold_ = false;  // GUI thread
  void CheckStalledFile();
  std::shared_ptr<StorageProbe> targetProbe_;
  bool targetStallTold_ = false;  // GUI thread
  QString targetStallText_, beforeTargetStall_;
  bool CheckStalledTarget(bool* busy);
  // The probe's thread ends (one that hangs is left behind).
  void StopStorageProbe();
  // The status line's text (drawn from any thread), and what it said before
  // a stall was told (GUI thread).
  mutable std::mutex statusLock_;
  QString statusText_;
  QString beforeStall_;
  int pageChannels_ = 4;
  int fileChannels_ = 4;
  mutable std::mutex playListLock_;
  DiskFileList playList_;
  // The video area's size in surface pixels (it follows the window in GDI mode).
  int videoAreaWidth_ = 720, videoAreaHeight_ = 480;

  std::optional<std::string> snapshotFolder_;
  int snapshotDigit_ = 0;
  // A save failed: the next snapshot offers the folder choice first.
  bool askFolder_ = false;
};

// The status line's words for a damaged part of a recording that play passed over.
QString DamageSkippedText(bool chinese, uint32_t before, uint32_t after);
// The words of the status line and the message when the disk at root can no
// longer be read.
QString DiskLostText(bool chinese, const std::string& root);
// A read of the DVR disk has hung for seconds.
QString DiskStalledText(bool chinese, const std::string& root);
class CTavDiskExporter;
// A Disk Backup that could not be written: the reason and what was kept.
QString FailedExportDetail(bool chinese, const CTavDiskExporter& e);
// A probe of the recordings of the play list's folder has hung for seconds.
QString FolderStalledText(bool chinese, const std::string& folder);
// The recordings of the play list's folder can no longer be read.
QString FolderLostText(bool chinese, const std::string& folder);
// What Disk Play says of damage it passed over: the file refused as no
// regular file (when one was), and whether nothing readable follows `from`.
QString DiskDamageText(bool chinese, const std::string& refused, bool nothingReadable, uint32_t from);

// True when a file can be made in the folder; the test file is removed.
// A folder too long for a snapshot name counts as not writable. *error gets
// the errno of a failed test.
bool TestFolderWritable(const std::string& folder, int* error = nullptr);

}  // namespace orva::player
