// Record all (button 1222) with its restarts and side files, and snapshot all
// (button 1223).
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/setting_records.h"
#include "core/stream/record_disk.h"
#include "core/util/worker_thread.h"
#include "platform/sync.h"
#include "platform/qt/message_box.h"

namespace orva {

class CTAVQELDlg;
struct ShellDvr;

// A DVR that is connected while REC is on, and of which nothing was recorded
// for this long, is told as a stopped recording.
constexpr int kRecordQuietSeconds = 25;
// A record disk that takes no write for this long is told as not answering.
constexpr int kRecordDiskHungSeconds = 10;

class MainRecord {
 public:
  explicit MainRecord(CTAVQELDlg& dlg) : d_(dlg) {}
  ~MainRecord();

  // The record disk's own worker: side files, cut-backs, repairs and the
  // space guard run there, never on the GUI thread, the housekeeping worker
  // or a DVR's link. Started once with the window; stopping waits a moment
  // for a disk that answers, and leaves a worker held by its disk to end alone.
  void StartDiskWork();
  void StopDiskWork();
  // True once a stop left the worker to end alone: it still works on this
  // object and the window's store whenever its disk answers.
  bool DiskWorkerLeft() const { return diskWorkerLeft_; }

  // Binds the two buttons (at initialisation).
  void Bind();
  void OnRecordAll();
  void OnSnapshotAll();
  bool RecordingAll() const { return recordingAll_; }
  // Housekeeping: the recordings of DVRs that came back, and of those whose
  // recording a failed write closed once their disk takes writes again. While
  // the record path's mount point is bare (its disk is not there), every
  // recording is closed, nothing is started and each DVR is told as stopped.
  void RestartRecordings(StopFlag* stop);
  // Housekeeping, every tick while recording: a DVR connected with nothing
  // recorded of it for kRecordQuietSeconds is told, and told again once it
  // records.
  void WatchRecordings(StopFlag* stop);
  // Housekeeping, every tick: side files that could not be written are
  // written once their disk takes it; recordings a failed disk closed are cut
  // back to their last whole record (or removed when they hold nothing) once
  // the disk is back.
  void RetryOwedSideFiles();
  // Housekeeping, every tick: the mount point the record path lies on is
  // remembered with the settings (with REC off too: when set, at start).
  void NoteRecordMount();
  // Once for each time record all is on: the recycle size asks for more free
  // space than deleting recordings can give.
  void TellRecycleBeyondDisk(float freeGB, uint32_t recycleGB);
  // Whether path lies on the disk mounted where it should (always while REC is off).
  bool OnRecordDisk(const std::string& path);
  // The folder of the last snapshot set (ends in '/'); empty before the first.
  std::string LastSnapshotFolder() const;

 private:
  // The record folder, made when missing, on the disk mounted at the record
  // path only; empty when it cannot be had (error: why, kRecordDiskAway when
  // the path's mount point is bare).
  std::string RecordRoot(int* error = nullptr);
  // The disk mounted at root now, whichever it is: 0, kRecordDiskAway while
  // a mount point root lies within is bare, or why it cannot be looked at.
  // A path's mount point is learnt (and kept with the settings) here.
  int DiskAt(const std::string& root, RecordDisk* disk);
  // The disk the last DiskAt found.
  RecordDisk CurrentDisk() const;
  void LoadMountsLocked();
  // Starts the slot's recording once video has arrived; the lock is held.
  bool StartSlotRecord(int slot, const std::string& root);
  // Makes folder on disk, waiting a moment only: a disk that does not answer
  // holds a helper thread, never the caller (the GUI thread or housekeeping,
  // both under the main lock). 1: there; 0: cannot be made (errno); -1: the
  // disk has not answered yet (asked again later, the helper still waiting).
  int MakeRecordFolder(const std::string& folder, const RecordDisk& disk);
  // How long the making of folder has waited for the disk (ms); 0 when none waits.
  int64_t RecordFolderWaitMs(const std::string& folder) const;
  // The name of the entry's folder under root: its address, unless another
  // DVR registered at that address keeps that folder.
  std::u16string FolderNameOf(const std::string& root, const DvrEntry& entry) const;
  void DiskTick(StopFlag* stop, int* ticks);
  // Writes the side files owed by the recorders' notices, in order.
  void WritePendingSides();
  static void OnRecordFileClosed(int deviceId, void* context, uint32_t first, uint32_t last);
  static void OnRecordFileOpened(int deviceId, void* context, uint32_t first);
  static void OnRecordWriteError(int deviceId, void* context, int error);
  // The side file of the dvr's recording that took the name of first.
  static void WriteSideFile(ShellDvr* dvr, uint32_t first, uint32_t last);
  // Writes a side file beside its recording (in place when the disk has no
  // room for a new one); when it cannot be written, or its recording is not
  // there now (its disk away), it is owed; false then.
  bool PutSideFile(const std::string& folder, const RecordInfo& info);
  // The recordings a failure closed, once their disk is back: cut back to
  // their last whole record, their side files to what they hold; removed
  // with their side files when they hold nothing.
  void CutBackClosedRecordings();
  // Removes the recordings of folder that no recorder holds and that hold
  // no picture or sound (made as the disk failed).
  void RemoveEmptyRecordings(const std::string& folder);
  // The record path, as the box names it.
  QString RecordPathShown() const;

  // Why a DVR's recording stopped, as told.
  // kDiskAbsent: not recording as the disk was found not there; kDamaged:
  // nothing recorded while what the DVR sent was left out as damage;
  // kRefused: its folder cannot be made or recorded into.
  // kDiskHung: the record disk took no write for kRecordDiskHungSeconds.
  enum class StopWhy { kDiskFull, kWriteFailed, kDiskAway, kDiskAbsent, kNoPictures, kDamaged, kRefused, kDiskHung };
  struct Stop {
    QString name;
    std::string folder;
    StopWhy why = StopWhy::kWriteFailed;
    int error = 0;
    bool again = false;  // it records again since
    bool otherDisk = false;  // and on another disk than before
    uint64_t diskTurn = 0;   // diskTurn_ as it stopped
    uint64_t dropped = 0;    // kDiskHung: packets left out of its recording so far
  };
  // The dvr's recording stopped for error (kRecordDiskAway: its disk went):
  // told when it was recording or stopped for another reason.
  void NoteStop(ShellDvr* dvr, int error);
  // The dvr, not recording, cannot start: the record disk is not there (stop
  // names it as its folder will be). Told once until it records.
  void NoteAbsent(ShellDvr* dvr, Stop stop);
  // The slot's DVR as a stop that names it before it ever recorded; the
  // main lock is held.
  Stop UnrecordedStop(int slot, StopWhy why);
  // The slot's DVR cannot record: the record disk is not there (told as a
  // stop when it recorded, else as not recorded); the main lock is held.
  void TellDiskAway(int slot);
  // Tells stop in the one box: shown a moment later (so the DVRs that stop
  // together are named together), or the open box brought up to date.
  void TellStop(const Stop& stop);
  // The dvr records again: an open box says so.
  void TellRecordsAgain(ShellDvr* dvr);
  void ScheduleStopBox(bool now);
  void ShowStopBox();  // GUI thread
  QString StopText(const std::vector<Stop>& stops) const;
  static Stop StopOf(ShellDvr* dvr, StopWhy why, int error);
  // A recording a full disk stopped (error), with the file closed for it.
  struct FullStop {
    const ShellDvr* dvr = nullptr;  // a key only: never followed off its link
    Stop stop;
    std::string rvw;
    int error = 0;
  };
  // Disk worker: the full stops noted since, judged: out of files with space
  // free waits for the guard's room (true while any waits); any other is told.
  bool JudgeFullStops();
  // Disk worker, after a guard pass that deleted nothing: the waits whose
  // disk has no room for their next files are told as a full disk.
  void TellRoomWaits();
  void TellFullStop(const FullStop& f);

  CTAVQELDlg& d_;
  std::atomic<bool> recordingAll_{false};
  // Each told once for each time record all is on.
  std::atomic<bool> folderLostShown_{false};
  std::atomic<bool> folderRefusedShown_{false};
  std::atomic<bool> recycleToldShown_{false};
  // The guard deleted recordings for want of free files: told once until the
  // disk has them again.
  std::atomic<bool> filesShortTold_{false};
  // Tells and traces (once for the dvr, in the stop box, named by name; once
  // for no dvr) that path cannot be recorded into; error: the failed step's
  // reason (0: looked up).
  void TellFolderRefused(ShellDvr* dvr, const std::string& path, int error = 0, const std::u16string& name = {});
  // Tells (once) that path is too long for a record folder.
  void TellPathTooLong(const std::string& path);
  // The disk mounted at the record path as last seen, and the path.
  mutable std::mutex diskLock_;
  std::string diskPath_;
  RecordDisk disk_;
  uint64_t diskTurn_ = 0;  // counts the changes to another disk
  // The mount points record paths were seen on (kept with the settings).
  std::vector<std::string> mounts_;
  bool mountsLoaded_ = false;
  // A recording as opened: its path, folder, first second and side file.
  struct Opened {
    std::string rvw, folder;
    RecordInfo info;  // StartTime: its first second
  };
  // Each DVR's open recording, and the one before it.
  std::mutex openLock_;
  std::map<const ShellDvr*, std::pair<Opened, Opened>> openRvw_;
  // Recordings a failure closed, by path: cut back once their disk is back.
  std::mutex cutLock_;
  std::map<std::string, Opened> owedCuts_;
  // Cuts REC off owes while the disk worker holds cutLock_.
  std::mutex lateLock_;
  std::vector<Opened> lateCuts_;
  // Full stops to judge, and recordings waiting for the guard's room (by DVR).
  std::mutex fullLock_;
  std::vector<FullStop> fullStops_;
  std::map<const ShellDvr*, FullStop> roomWaits_;
  // The stops the box tells (open, or to be shown), by DVR folder.
  std::mutex stopLock_;
  std::vector<Stop> stops_;
  bool stopBoxDue_ = false;   // a show is scheduled
  bool stopBoxOpen_ = false;
  LiveMessageBox stopBox_;  // GUI thread
  // The disk worker and the side files it is to write, by path, in the
  // order asked (the latest contents of each).
  struct DiskRun {
    StopFlag stop{false};
    Event wake{false, false};
    Event done{true, false};
  };
  std::shared_ptr<DiskRun> diskRun_;
  bool diskWorkerLeft_ = false;  // GUI thread only
  std::thread diskThread_;
  std::mutex pendingLock_;
  std::vector<std::pair<std::string, std::pair<std::string, RecordInfo>>> pendingSides_;
  // Side files that could not be written, by path: folder and contents.
  std::mutex owedLock_;
  std::map<std::string, std::pair<std::string, RecordInfo>> owedSides_;
  // Folders being made, by path, while their disk has not answered.
  struct FolderMake;
  mutable std::mutex makeLock_;
  std::map<std::string, std::shared_ptr<FolderMake>> folderMakes_;
  mutable std::mutex snapshotLock_;
  std::string lastSnapshot_;
};

}  // namespace orva
