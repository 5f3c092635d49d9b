// The backup dialog of the remote playback windows: a time range of the DVR's
// recordings copied into a local folder as .rvw files.
#pragma once

#include <QString>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>

#include "config/dialogs/qel_dialog.h"

class QLineEdit;
class QProgressBar;
class QTimer;

namespace orva {

class CNumSpinCtrl;
class CRemotePlaybackDlg;
class CTavDVRHi35xx;
struct HeldSpan;

// "%.2f G" above 1024 megabytes, else "%.2f M", of a size in kilobytes.
QString BackupSizeText(uint32_t kilobytes);

// Lets the remote playback windows' backup button open this dialog (one per
// window, kept like a member) and hand it their size reports and dropped sessions.
void InstallPlaybackBackupDialog();

class CTavQelBackupDialog : public CQelDialog {
  Q_OBJECT

 public:
  static constexpr int IDD = 378;
  static constexpr int kStartLabel = 1206, kEndLabel = 1207, kPathLabel = 1209,
                       kSpaceLabel = 1210, kSizeLabel = 1211;
  // Start year, month, day, hour, minute, second; their up-downs are the next ids.
  static constexpr std::array<int, 6> kStartEdits = {1179, 1214, 1216, 1218, 1220, 1222};
  static constexpr std::array<int, 6> kStartSpins = {1213, 1215, 1217, 1219, 1221, 1223};
  static constexpr std::array<int, 6> kEndEdits = {1224, 1226, 1228, 1230, 1232, 1234};
  static constexpr std::array<int, 6> kEndSpins = {1225, 1227, 1229, 1231, 1233, 1235};
  static constexpr int kFolderEdit = 1236, kBrowseButton = 1237, kSpaceEdit = 1238,
                       kSizeEdit = 1239, kCalculateButton = 1240, kStartButton = 1241,
                       kProgressBar = 1242;
  // What a failed backup says when no reason is known (no numbered text gives it).
  static constexpr const char* kFailedText = "Backup failed";
  // A range that holds no second; a failure with its reason and file.
  static constexpr int kTextEmptyRange = 9560, kTextFailedRemovedSaved = 9561,
                       kTextFailedRemoved = 9562, kTextFailedAt = 9563, kTextFailedAtSaved = 9576;
  // A stopped backup: the files it kept and their span, or nothing kept.
  static constexpr int kTextStoppedKept = 9590, kTextStoppedNothing = 9591;
  // Damaged data left out (a reason); the question when the window closes
  // during a backup; the folder holding part of the range already.
  static constexpr int kTextDamaged = 9700, kTextStopOnClose = 9701, kTextGoOn = 9702,
                       kTextWholeHeld = 9703, kTextHeldInside = 9704;
  // Files with damaged parts left out, set aside: after a failure (with or
  // without whole files before them) and after a stop.
  static constexpr int kTextFailedAside = 9900, kTextFailedSavedAside = 9901, kTextStoppedAside = 9902,
                       kTextStoppedKeptAside = 9903;
  // The last file cut back at a failed write; a failure before anything was
  // written; the reasons of a DVR that gave no answer and could not be reached.
  static constexpr int kTextFailedCutBack = 9980, kTextFailedNothing = 9989, kTextNoAnswer = 9988,
                       kTextUnreachable = 9572, kTextLinkLost = 9567;
  // The last file left as the failed disk has it (the cut back not taken),
  // with and without whole files before it.
  static constexpr int kTextFailedUncutSaved = 10900, kTextFailedUncut = 10901;
  // No folder typed; a folder that cannot be made, with the system's reason.
  static constexpr int kTextNoFolder = 9986, kTextFolderRefused = 9987;

  explicit CTavQelBackupDialog(QWidget* parent = nullptr);
  ~CTavQelBackupDialog() override;

  // Set by the owner before each opening. The session is the owner's; a new one
  // makes reports of the previous one stale.
  void SetSession(CTavDVRHi35xx* session);
  void SetDayBounds(int32_t earliest, int32_t dayOffset);
  // The DVR's answer to the size query, in kilobytes; from any thread.
  void OnBackupSize(uint32_t kilobytes);

  CTavDVRHi35xx* Session() const { return session_; }
  bool IsRunning() const { return running_; }
  // Whether the window may close now. While a backup runs it asks whether to
  // stop it; stopped, the box names what was kept (a close from outside, the
  // program ending, stops it without asking).
  bool MayClose();
  uint32_t Size() const { return size_; }
  QProgressBar* ProgressBar() const { return progress_; }
  // The session's progress callback (any thread); only backup reports count.
  static void ProgressCallback(int deviceId, void* context, int state, int32_t value);
  // The owner's link failed (the DVR dropped it or cannot be reached): a
  // backup waiting on it ends with its box. True when it told the operator.
  bool OnOwnerLinkFailed();
  // How long a backup waits for the DVR's answer (the size, a new connection)
  // before it ends with its box; the backup streamer's stall time by default.
  static void SetAnswerWatch(std::chrono::milliseconds limit);

 signals:
  // A progress value shown (0 to 100).
  void ProgressShown(int percent);
  // The backup ended: finished (true) or failed (false).
  void BackupEnded(bool finished);
  // A size report was shown in 1239.
  void SizeShown(const QString& text);

 protected:
  void BuildControls() override;
  void OnOpen() override;
  void OnCancel() override;
  void OnClosed() override;

 private:
  void OnBrowse();
  void OnCalculate();
  void OnStartStop();
  void ApplySize(uint32_t kilobytes);
  void ApplyProgress(int32_t value);
  // The run of [start, end) into folder, as the rows, or what the folder lacks of them, gave it.
  void Begin(uint32_t start, uint32_t end, const std::string& folder);
  // Starts the download of the run with the known size; false on failure.
  bool StartDownload();
  void SendSizeQuery(uint32_t start, uint32_t end);
  // Ends the run; tell: the box naming what was kept.
  void StopRun(bool tell);
  void ToIdle();
  // Ends the run with its box: what the download kept, or, before one was
  // tried, the reason given.
  void Fail(const QString& reason = {});
  // The folder typed, made absolute and made; false, with a box, when none is
  // given or it cannot be made.
  bool TakeFolder(std::string* folder);
  // The owner's session after a drop: its connection made again first.
  CRemotePlaybackDlg* Owner() const;
  void WaitForLink(uint32_t start, uint32_t end, const std::string& folder);
  // The range and folder taken: read the folder for what it holds, or begin.
  void Proceed(uint32_t start, uint32_t end, const std::string& folder);
  void StartWatch();
  void OnWatch();
  // A question put over the window goes once the backup has ended.
  void DropQuestion();
  // The rows' range as DVR times, the end second included ([start, end));
  // false, with a message, when the end lies before the start.
  bool TypedRange(uint32_t* start, uint32_t* end);
  // The folder is read for what it holds of the range on a thread of its own.
  void StartCheck(uint32_t start, uint32_t end, const std::string& folder);
  void StopCheck();
  void OnChecked(const HeldSpan& held, uint32_t start, uint32_t end, const std::string& folder);
  // The start row shows a DVR time.
  void ShowStart(uint32_t dvrTime);
  void EnableIdleControls(bool on);
  void ShowFreeSpace();

  std::array<QLineEdit*, 6> startEdits_{};
  std::array<QLineEdit*, 6> endEdits_{};
  std::array<CNumSpinCtrl*, 6> startSpins_{};
  std::array<CNumSpinCtrl*, 6> endSpins_{};
  QLineEdit* folder_ = nullptr;
  QProgressBar* progress_ = nullptr;

  CTavDVRHi35xx* session_ = nullptr;
  // Raised with every SetSession; posted reports carry the value they were made under.
  std::atomic<uint64_t> sessionTag_{0};
  int32_t earliest_ = 0;
  int32_t dayOffset_ = 0;
  uint32_t size_ = 0;
  bool running_ = false;
  bool downloading_ = false;  // the run's download was started
  bool downloadTried_ = false;  // ... or at least asked of the session
  bool waitingLink_ = false;    // the run waits for the owner to connect again
  bool asking_ = false;         // the stop question is open
  QTimer* watch_ = nullptr;
  QTimer* spaceDelay_ = nullptr;
  // The run: its range as DVR times (end excluded) and its folder.
  uint32_t runStart_ = 0, runEnd_ = 0;
  std::string runFolder_;
  // The folder check; raised tags drop a result posted for an earlier one.
  std::thread check_;
  bool checking_ = false;
  uint64_t checkTag_ = 0;
};


}  // namespace orva
