// Record all (button 1222) with its restarts and side files, and snapshot all
// (button 1223).
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "config/setting_records.h"
#include "core/util/worker_thread.h"

namespace orva {

class CTAVQELDlg;
struct ShellDvr;

class MainRecord {
 public:
  explicit MainRecord(CTAVQELDlg& dlg) : d_(dlg) {}

  // Binds the two buttons (at initialisation).
  void Bind();
  void OnRecordAll();
  void OnSnapshotAll();
  bool RecordingAll() const { return recordingAll_; }
  // Housekeeping: the recordings of DVRs that came back, and of those whose
  // recording a failed write closed once their disk takes writes again.
  void RestartRecordings(StopFlag* stop);
  // Housekeeping, every tick: side files that could not be written are
  // written once their disk takes it.
  void RetryOwedSideFiles();
  // Once for each time record all is on: the recycle size asks for more free
  // space than deleting recordings can give.
  void TellRecycleBeyondDisk(float freeGB, uint32_t recycleGB);
  // The folder of the last snapshot set (ends in '/'); empty before the first.
  std::string LastSnapshotFolder() const;

 private:
  // The record folder, made when missing; empty when it cannot be had (error:
  // why, when asked).
  std::string RecordRoot(int* error = nullptr);
  // Starts the slot's recording once video has arrived; the lock is held.
  bool StartSlotRecord(int slot, const std::string& root);
  // The name of the entry's folder under root: its address, unless another
  // DVR registered at that address keeps that folder.
  std::u16string FolderNameOf(const std::string& root, const DvrEntry& entry) const;
  static void OnRecordFileClosed(int deviceId, void* context, uint32_t first, uint32_t last);
  static void OnRecordFileOpened(int deviceId, void* context, uint32_t first);
  static void OnRecordWriteError(int deviceId, void* context, int error);
  // The side file of the dvr's recording that took the name of first.
  static void WriteSideFile(ShellDvr* dvr, uint32_t first, uint32_t last);
  // Writes a side file beside its recording (in place when the disk has no
  // room for a new one); false when it could not be written.
  bool PutSideFile(const std::string& folder, const RecordInfo& info);

  // A DVR whose recording a failed write closed, to be told.
  struct ClosedRecording {
    QString name;
    std::string folder;
    int error = 0;
  };
  // Tells the closed recordings gathered so far in one box (GUI thread).
  void ShowClosedBox();
  void ScheduleClosedBox();
  QString ClosedText(const std::vector<ClosedRecording>& closed) const;

  CTAVQELDlg& d_;
  std::atomic<bool> recordingAll_{false};
  // Each told once for each time record all is on.
  std::atomic<bool> folderLostShown_{false};
  std::atomic<bool> folderRefusedShown_{false};
  std::atomic<bool> recycleToldShown_{false};
  // Tells (once) and traces (once for the dvr) that path cannot be recorded
  // into; error: the failed step's reason (0: looked up).
  void TellFolderRefused(ShellDvr* dvr, const std::string& path, int error = 0);
  // Tells (once) that path is too long for a record folder.
  void TellPathTooLong(const std::string& path);
  // The path of each DVR's open recording, as its recorder named it.
  std::mutex openLock_;
  std::map<const ShellDvr*, std::string> openRvw_;
  // Recordings closed by a failed write: told in one box for all that close
  // within a moment, each DVR folder once for each time record all is on.
  std::mutex closedLock_;
  std::vector<ClosedRecording> closedPending_;
  std::set<std::string> closedTold_;
  bool closedBoxDue_ = false;  // a box is waiting to be shown or shown
  // Side files that could not be written, by path: folder and contents.
  std::mutex owedLock_;
  std::map<std::string, std::pair<std::string, RecordInfo>> owedSides_;
  mutable std::mutex snapshotLock_;
  std::string lastSnapshot_;
};

}  // namespace orva
