// CTavDiskStreamer: plays the first DVR disk found. Each queued command
// delivers one second (or moves over seconds) as QVR / QAR packets, closed by
// a play-control packet; the receiver answers that packet with the next
// command, which makes a pull loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/filters/command_queue.h"
#include "core/filters/media_filter.h"
#include "core/util/worker_thread.h"
#include "player/disk/disk_file.h"
#include "player/disk/disk_list.h"

namespace orva::player {

using DiskEndCallback = void (*)(void* context);
// The disk can no longer be read (taken away while in use).
using DiskLostCallback = void (*)(void* context);

class CTavDiskStreamer : public IMediaFilter {
 public:
  // Finds the disks (volume scan) and opens the first file set.
  CTavDiskStreamer();
  // The same with the disks among these candidate roots.
  explicit CTavDiskStreamer(const std::vector<std::string>& roots);
  ~CTavDiskStreamer() override;

  // Refuses a sink that is itself a source; null detaches.
  bool SetSink(IMediaFilter* sink) override;
  // Queues the command (an end-of-stream first drops every queued one).
  bool Command(CommandPtr& cmd) override;
  CommandPtr PopCommand() override;
  // Called once when playing runs past the last or before the first folder,
  // or when the disk can no longer be read.
  void SetEndCallback(DiskEndCallback fn, void* context);
  // Called once, on the command thread, when reads fail and the disk is
  // found gone (its marker unreadable, or its mount left the table); the
  // command that found it still ends with its control packet, and every
  // later one but a stream reset does nothing.
  void SetLostCallback(DiskLostCallback fn, void* context);
  bool lost() const { return lost_; }
  // Called on the command thread after a command that passed over damage
  // (an unreadable record or frame, a file that is no regular file) while
  // the disk is still there.
  void SetDamageCallback(DiskLostCallback fn, void* context);
  // Milliseconds the command being executed has taken so far (0 while idle):
  // a read of storage that hangs keeps it growing.
  uint64_t busyMilliseconds() const;
  // The time of the last seek (0 before any).
  uint32_t lastSeekTime() const { return lastSeekShown_; }

  void Start();
  void Stop();

  // Runs one command (the command thread does this for every queued one).
  void ExecuteCommand(CommandPtr cmd);
  // The day file of a recorded day; makes its folder current.
  bool LoadDay(int year, int month, int day, std::vector<uint8_t>* out);
  // Bytes the channels of mask hold from start to end (complete files only).
  uint64_t MeasureSpan(uint32_t mask, uint32_t start, uint32_t end);

  // A backup's span: seconds outside it are passed over, and the end-of-data
  // callback comes once play leaves the last index file that can hold a
  // second of it (a span recorded twice, the clock set back, is read twice).
  void SetRange(uint32_t start, uint32_t end);

  // The span set by SetRange has been read to its last second.
  bool rangeDone() const { return rangeDone_; }

  // Video channel flags from the bits of mask, audio mask = mask.
  void SetChannelSelection(uint32_t mask);
  uint16_t audioMask() const { return audioMask_; }
  bool videoChannel(int c) const { return c >= 0 && c < 16 && videoFlags_[c]; }

  // Video channels of the open index file (0 without one).
  int videoChannelCount() {
    std::lock_guard<std::mutex> g(workLock_);
    return video_.GetChannelCount();
  }
  const DvrDiskList& disks() const { return disks_; }
  int diskCount() const { return static_cast<int>(disks_.roots().size()); }
  std::string diskRoot() const { return disks_.SelectedRoot(); }
  uint32_t diskStartTime() const { return diskStart_; }
  uint32_t playTime() const { return playTime_; }
  // Nothing is recorded from the time of the last seek on.
  bool nothingAfterSeek() const { return nothingAfter_; }
  // Damaged index records passed over and frames that could not be read.
  uint64_t damaged() const { return video_.damaged() + audio_.damaged(); }
  // The seconds the damage passed over lies in, of pictures and of sound
  // (0 and 0 without); read once the reader's thread has stopped.
  std::pair<uint32_t, uint32_t> videoDamage() const { return {video_.damagedFirst(), video_.damagedLast()}; }
  std::pair<uint32_t, uint32_t> audioDamage() const { return {audio_.damagedFirst(), audio_.damagedLast()}; }
  // Opens and reads the storage failed (see ITADiskFile::ioErrors).
  uint64_t ioErrors() const { return video_.ioErrors() + audio_.ioErrors(); }
  // A file of the disk refused as no regular file ("" when none was); read
  // it on the command thread or once that has stopped.
  std::string refused() const {
    return !video_.refused().empty() ? video_.refused() : audio_.refused();
  }
  void selectedDay(int* y, int* m, int* d) const { *y = dayY_; *m = dayM_; *d = dayD_; }

 private:
  static uint32_t CommandThread(void* context, StopFlag* stop);
  void Init();
  void ExecuteLocked(const PlaybackCommand& c);
  bool Push(SamplePtr s);
  void PushControl(uint16_t code, uint8_t mode);
  void OpenFirstFiles();
  bool BuildFileList();
  bool OpenFileSet();
  bool OpenFileSet(const std::string& folder, const std::string& file);
  // The span of an index file's records, read without loading it.
  bool ProbeFile(const std::string& folder, const std::string& file, IndexSpan* span);
  // The index files, in the order recorded, from the one a seek to start
  // opens to the last one that can hold a second of start..end (folder, file).
  std::vector<std::pair<std::string, std::string>> PlanRange(uint32_t start, uint32_t end);
  // Folder and file of the current file set as one key that sorts as the disk.
  std::string PositionKey() const;
  // Calls a callback of the slot once and clears it.
  void CallOnce(DiskEndCallback* slot, void** context);
  void CallEnd();
  // After a command: the disk can no longer be read when its storage failed
  // a read (ioErrors() past ioBefore), or when it met damage (damaged() past
  // damagedBefore) and is found gone.
  void CheckDiskThere(uint64_t damagedBefore, uint64_t ioBefore);
  // backward: a time inside a gap starts at the last second before it.
  void SeekTime(uint32_t time, bool backward = false);
  bool DeliverSecond(bool keyOnly, bool skip, bool backward);
  // *past: the step ran past the last (or before the first) folder.
  bool NextFile(bool forward, bool* past = nullptr);
  bool NextFolder(bool forward, bool* past = nullptr);
  // Makes the file set current in which a seek to t begins.
  void LocateFileSet(uint32_t t);
  void ForwardRule(bool ok, uint32_t gap);
  void BackwardRule(bool ok);
  bool SendHeaders();
  std::string CurrentFolderPath() const;

  DvrDiskList disks_;
  DiskFolderList folders_;
  DiskFileList files_;
  CTavDiskVideoFile video_;
  CTavDiskAudioFile audio_;

  CommandQueue commands_;
  // Held around each executed command, LoadDay and MeasureSpan.
  std::mutex workLock_;
  CWorkerThread thread_;

  std::atomic<IMediaFilter*> sink_{nullptr};
  std::mutex callbackLock_;
  DiskEndCallback end_ = nullptr;
  void* endContext_ = nullptr;
  DiskLostCallback lostFn_ = nullptr;
  void* lostContext_ = nullptr;
  DiskLostCallback damageFn_ = nullptr;
  void* damageContext_ = nullptr;
  std::atomic<uint32_t> lastSeekShown_{0};
  std::atomic<int64_t> busySince_{0};  // steady clock ms, 0 while idle
  std::atomic<bool> lost_{false};

  int dayY_ = 0, dayM_ = 0, dayD_ = 0;
  bool videoFlags_[16];
  uint16_t audioMask_ = 0xFFFF;
  uint32_t diskStart_ = 0;
  uint32_t lastSeek_ = 0;
  uint32_t playTime_ = 0;
  bool reseek_ = false;
  bool headerPending_ = true;
  // The open set's sound index has no trailer and ends before its picture
  // index: the sound of the seconds after audioCutAfter_ was cut off.
  bool audioCut_ = false;
  uint32_t audioCutAfter_ = 0;
  uint32_t rangeStart_ = 0, rangeEnd_ = 0;
  std::string rangeLast_;  // PositionKey of the span's last file
  std::atomic<bool> rangeDone_{false};
  // The last seek found nothing recorded from its time on.
  std::atomic<bool> nothingAfter_{false};
};

}  // namespace orva::player
