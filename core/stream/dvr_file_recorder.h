// CTavDVRFileRecorder: the push filter that writes a DVR's data-link packets
// into .rvw files, inserting seek points and asking its owner for the next
// file when the roll length is reached.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/util/callback_slot.h"
#include "core/filters/media_filter.h"
#include "core/stream/record_disk.h"
#include "platform/sync.h"

namespace orva {

// fn(context, new second): the current file covers the roll length; the owner
// opens the next file (Create) from here.
using RecorderRollOverCallback = void (*)(void* context, uint32_t newSecond);
// fn(context, first second, last second) after a file was closed: the last
// second of a video or audio record in it (the first second when it holds none).
using RecorderFileClosedCallback = void (*)(void* context, uint32_t firstSecond, uint32_t lastSecond);
// fn(context, errno) after a failed write: the file was cut back to its last
// whole record, less a seek point that no record followed, and closed;
// nothing more is stored until the next Create. kRecordDiskAway: the file's
// folder no longer leads to its disk (the disk was taken away or unmounted);
// the file was closed as it was.
using RecorderWriteErrorCallback = void (*)(void* context, int error);
// fn(context, second) after the open file was found removed from its folder
// (the folder deleted under it): the file was let go with no close report; the
// roll-over callback is then asked for the next file at the same second.
using RecorderFileLostCallback = void (*)(void* context, uint32_t second);
// fn(context, first second, last complete second) while a file grows: once
// the last complete second has moved on by the set interval since the file's
// clock started or since the previous report.
using RecorderProgressCallback = void (*)(void* context, uint32_t firstSecond,
                                          uint32_t lastCompleteSecond);

class CTavDVRFileRecorder : public IMediaFilter {
 public:
  CTavDVRFileRecorder();
  ~CTavDVRFileRecorder() override;

  bool Receive(SamplePtr& sample, int mediaType) override;
  bool ConnectSource(IMediaFilter* source) override { return ConnectToSource(source); }

  void SetRollOverCallback(RecorderRollOverCallback fn, void* context);
  void SetFileClosedCallback(RecorderFileClosedCallback fn, void* context);
  void SetWriteErrorCallback(RecorderWriteErrorCallback fn, void* context);
  void SetFileLostCallback(RecorderFileLostCallback fn, void* context);
  // everySeconds 0: no reports.
  void SetProgressCallback(RecorderProgressCallback fn, void* context, uint32_t everySeconds);
  // Files are made only where their folder lies on disk: a create elsewhere
  // fails with kRecordDiskAway (an unknown disk takes any folder). While a
  // file is open, its path is looked at once a second; when it no longer
  // leads to the disk the file is on, the file is closed where it is and a
  // failed write with kRecordDiskAway is reported.
  void SetRecordDisk(const RecordDisk& disk);
  // Flushes what was written to the disk at the seek point of every
  // `seconds`-th recorded second, on a thread of its own, and at each close:
  // progress and close reports then name only seconds the disk holds. 0: never.
  void SetFlushEvery(uint32_t seconds);

  // Opens a new file at path (never an existing one) and writes the header
  // block: the QFH record and a QCI record with the channel block (at most 512
  // bytes; empty when the names are not known yet). With no QFH given the
  // file starts with the stream's own header records, and a default QFH is
  // put in front when the stream does not begin with one.
  bool Create(const std::string& path, const uint8_t* qfh = nullptr,
              const uint8_t* qciHead = nullptr, const uint8_t* block = nullptr,
              uint32_t blockLength = 0);
  // As Create, named "YYYYMMDD-HHMMSS.rvw" after second t in folder; when
  // that name is taken the next free second's name is used (given in
  // *nameSecond). The file-closed report of such a file gives that second as
  // its first second, so the report always names the file. A name that would
  // not sort after this recorder's previous file in the folder (or after an
  // earlier recording's there) is moved past it: see CreateRecordingFile.
  bool CreateInFolder(const std::string& folder, uint32_t t, const uint8_t* qfh,
                      const uint8_t* qciHead, const uint8_t* block, uint32_t blockLength,
                      std::string* path = nullptr, uint32_t* nameSecond = nullptr);
  // With no file open, the next video or audio record asks the roll-over
  // callback for a file at its own second before it is stored, so the file
  // is named after the second of its first record.
  void OpenAtFirstRecord();
  // Writes what the open file's header block still lacks: a default QFH and
  // QCI into a file that holds nothing, a QCI after a lone QFH.
  void CompleteHeaderBlock();
  // Closes the open file (reporting it to the file-closed callback). Always true.
  bool Close();

  // A failed write from here on cuts the open file back to what it holds now
  // (the end of a whole second of a backup), not only to its last whole record.
  void MarkWhole();

  void SetRollLength(uint32_t seconds) { rollLength_ = seconds; }
  uint32_t rollLength() const { return rollLength_; }
  bool IsOpen() const;
  std::string path() const;
  // errno of the last failed write or create, 0 when none.
  int lastError() const { return lastError_; }
  // Whether the file the last failed write closed could not be cut back to
  // its last whole record (the disk took no more writes): it may end torn.
  bool lastCutFailed() const { return lastCutFailed_; }
  // The video and audio records stored so far, in every file (any thread).
  uint64_t MediaStored() const { return mediaStored_.load(std::memory_order_relaxed); }

 private:
  bool OpenLocked(int fd, const std::string& path, const uint8_t* qfh, const uint8_t* qciHead,
                  const uint8_t* block, uint32_t blockLength);
  bool WriteRecord(const uint8_t* p, uint32_t n);  // lock held
  bool WriteStored(int kind, const uint8_t* p, uint32_t n);
  void FailLocked(int error);
  // Closes the open file after a failure, owing its close report and error.
  void EndFileLocked(int error);
  // The seconds a file-closed report gives (lock held).
  uint32_t ReportedFirst() const { return named_ ? nameSecond_ : firstSecond_; }
  uint32_t ReportedLast() const { return storedLast_ ? storedLast_ : ReportedFirst(); }
  void Notify();
  // True when the open file has no name left in any folder.
  bool FileGoneLocked() const;
  // True when the open file's path now leads to another disk than the file's.
  bool PathAwayLocked() const;
  // Flushes the open file when flushing is on; true when it reached the disk.
  bool SyncLocked();
  // The last second a close report may name: the last stored one when synced,
  // else the last the flusher made safe.
  uint32_t ClosedLastLocked(bool synced) const;
  // The disk check of a create in folder (0: may be made there).
  int DiskRefusesLocked(const std::string& folder) const;
  // Undoes a create that landed off the disk; true when fd stays.
  bool KeepIfOnDiskLocked(int fd, const std::string& path);

  class Flusher;

  mutable CriticalSection lock_;
  int fd_ = -1;
  std::string path_;
  uint64_t size_ = 0;  // end of the last whole record
  int64_t trailingSeekPoint_ = -1;  // start of a seek point nothing follows yet
  int64_t wholeMark_ = -1;  // MarkWhole's place in the open file, -1 none
  uint32_t storedLast_ = 0;  // second of the last video or audio record stored, 0 none
  std::atomic<uint64_t> mediaStored_{0};
  bool needHeader_ = false;
  bool needQci_ = false;  // the stream's QFH was written, its QCI not yet
  bool started_ = false;
  uint32_t lastSecond_ = 0;
  uint32_t lastSeekPoint_ = 0;
  uint32_t firstSecond_ = 0;
  uint32_t previousSecond_ = 0;
  bool wantFile_ = false;    // the next media record asks for a file
  bool lostPending_ = false;  // ... after the open one was found removed
  bool named_ = false;       // the file is named after nameSecond_
  std::string previousFolder_, previousName_;  // the last file this recorder made
  uint32_t nameSecond_ = 0;
  std::atomic<uint32_t> rollLength_{0};
  std::atomic<int> lastError_{0};
  std::atomic<bool> lastCutFailed_{false};
  // Reports owed to the owner, made once the lock is left.
  bool closedPending_ = false;
  uint32_t closedFirst_ = 0, closedLast_ = 0;
  int errorPending_ = 0;
  RecordDisk disk_;
  uint32_t flushEvery_ = 0;
  std::unique_ptr<Flusher> flusher_;
  uint64_t fileId_ = 0;      // counts the files opened
  uint32_t flushFrom_ = 0;   // second of the last flush asked
  std::atomic<uint32_t> progressEvery_{0};
  uint32_t progressFrom_ = 0;  // last complete second of the previous report
  bool progressPending_ = false;
  uint32_t progressFirst_ = 0, progressLast_ = 0;

  // Setting one waits for a call of the old callback running on another thread.
  CallbackSlot<RecorderRollOverCallback> rollOver_;
  CallbackSlot<RecorderFileClosedCallback> fileClosed_;
  CallbackSlot<RecorderWriteErrorCallback> writeError_;
  CallbackSlot<RecorderProgressCallback> progress_;
  CallbackSlot<RecorderFileLostCallback> fileLost_;
};

}  // namespace orva
