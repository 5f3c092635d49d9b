#include "core/stream/dvr_file_recorder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "core/protocol/packet.h"
#include "core/stream/recording_format.h"
#include "platform/atomic_file.h"
#include "platform/off_process.h"
#include "platform/trace.h"

namespace orva {

namespace {

// Every call on a recording's file or folder runs off the process (a disk
// that hangs holds a helper, never the process's end).
int CloseOff(int fd) {
  return OffProcess([&] { return ::close(fd); });
}

}  // namespace

// Flushes a file's written bytes to its disk off the writer's thread. Each
// request brings a descriptor of its own and the last second it makes safe; a
// newer request replaces one still waiting.
class CTavDVRFileRecorder::Flusher {
 public:
  Flusher() : thread_([this] { Run(); }) {}
  ~Flusher() {
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    if (fd_ >= 0) CloseOff(fd_);
  }
  // Takes fd.
  void Ask(int fd, uint64_t file, uint32_t second) {
    {
      std::lock_guard<std::mutex> g(m_);
      if (fd_ >= 0) CloseOff(fd_);
      fd_ = fd;
      file_ = file;
      second_ = second;
    }
    cv_.notify_all();
  }
  // The last second of file on its disk; 0 when none is known to be.
  uint32_t Flushed(uint64_t file) const {
    std::lock_guard<std::mutex> g(m_);
    return doneFile_ == file ? doneSecond_ : 0;
  }
  void Note(uint64_t file, uint32_t second) {
    std::lock_guard<std::mutex> g(m_);
    if (doneFile_ != file || second > doneSecond_) doneFile_ = file, doneSecond_ = second;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      cv_.wait(l, [&] { return stop_ || fd_ >= 0; });
      if (stop_) return;
      const int fd = fd_;
      const uint64_t file = file_;
      const uint32_t second = second_;
      fd_ = -1;
      l.unlock();
      const bool ok = OffProcess([&] { return ::fdatasync(fd); }) == 0;
      if (!ok) ORVA_TRACE("recorder: cannot flush a recording: %s", std::strerror(errno));
      CloseOff(fd);
      l.lock();
      if (ok && (doneFile_ != file || second > doneSecond_)) doneFile_ = file, doneSecond_ = second;
    }
  }

  mutable std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  int fd_ = -1;  // the waiting request
  uint64_t file_ = 0;
  uint32_t second_ = 0;
  uint64_t doneFile_ = 0;
  uint32_t doneSecond_ = 0;
  std::thread thread_;
};

CTavDVRFileRecorder::CTavDVRFileRecorder() {
  type = MEDIA_FILTER_SINK;
  acceptMask = MEDIA_STREAM_PACKET;
}

CTavDVRFileRecorder::~CTavDVRFileRecorder() {
  Close();
  flusher_.reset();
}

void CTavDVRFileRecorder::SetRecordDisk(const RecordDisk& disk) {
  AutoLock g(lock_);
  disk_ = disk;
}

void CTavDVRFileRecorder::SetFlushEvery(uint32_t seconds) {
  AutoLock g(lock_);
  flushEvery_ = seconds;
}

bool CTavDVRFileRecorder::SyncLocked() {
  if (!flushEvery_ || fd_ < 0) return false;
  if (OffProcess([&] { return ::fdatasync(fd_); }) != 0) {
    ORVA_TRACE("recorder: cannot flush %s: %s", path_.c_str(), std::strerror(errno));
    return false;
  }
  if (storedLast_ && flusher_) flusher_->Note(fileId_, storedLast_);
  return true;
}

uint32_t CTavDVRFileRecorder::ClosedLastLocked(bool synced) const {
  if (!flushEvery_ || synced) return ReportedLast();
  const uint32_t flushed = flusher_ ? flusher_->Flushed(fileId_) : 0;
  return flushed ? std::max(flushed, ReportedFirst()) : ReportedFirst();
}

bool CTavDVRFileRecorder::PathAwayLocked() const {
  struct stat st;
  uint64_t device = 0;
  return fd_ >= 0 && OffProcess([&] { return ::fstat(fd_, &st); }) == 0 &&
         DeviceOfNearestFolder(path_, &device) && device != static_cast<uint64_t>(st.st_dev);
}

int CTavDVRFileRecorder::DiskRefusesLocked(const std::string& folder) const {
  const int e = CheckRecordDisk(folder, disk_);
  if (e) ORVA_TRACE("recorder: %s is not on the record disk: %s", folder.c_str(), std::strerror(e));
  return e;
}

bool CTavDVRFileRecorder::KeepIfOnDiskLocked(int fd, const std::string& path) {
  const int e = CheckRecordDiskOf(fd, disk_);
  if (!e) return true;
  // The disk went between the look and the create.
  ORVA_TRACE("recorder: %s is not on the record disk: %s", path.c_str(), std::strerror(e));
  OffProcess([&] {
    ::unlink(path.c_str());
    ::close(fd);
  });
  lastError_ = e;
  errno = e;
  return false;
}

void CTavDVRFileRecorder::SetRollOverCallback(RecorderRollOverCallback fn, void* context) {
  rollOver_.Set(fn, context);
}

void CTavDVRFileRecorder::SetFileClosedCallback(RecorderFileClosedCallback fn, void* context) {
  fileClosed_.Set(fn, context);
}

void CTavDVRFileRecorder::SetWriteErrorCallback(RecorderWriteErrorCallback fn, void* context) {
  writeError_.Set(fn, context);
}

void CTavDVRFileRecorder::SetFileLostCallback(RecorderFileLostCallback fn, void* context) {
  fileLost_.Set(fn, context);
}

void CTavDVRFileRecorder::OpenAtFirstRecord() {
  AutoLock g(lock_);
  wantFile_ = true;
}

bool CTavDVRFileRecorder::FileGoneLocked() const {
  struct stat st;
  return fd_ >= 0 && OffProcess([&] { return ::fstat(fd_, &st); }) == 0 && st.st_nlink == 0;
}

void CTavDVRFileRecorder::SetProgressCallback(RecorderProgressCallback fn, void* context,
                                              uint32_t everySeconds) {
  progress_.Set(fn, context);
  progressEvery_ = everySeconds;
}

bool CTavDVRFileRecorder::IsOpen() const {
  AutoLock g(lock_);
  return fd_ >= 0;
}

std::string CTavDVRFileRecorder::path() const {
  AutoLock g(lock_);
  return path_;
}

// Calls the callbacks that the locked code left owed.
void CTavDVRFileRecorder::Notify() {
  bool closed, grown;
  uint32_t first, last, grownFirst, grownLast;
  int error;
  {
    AutoLock g(lock_);
    grown = progressPending_;
    grownFirst = progressFirst_;
    grownLast = progressLast_;
    progressPending_ = false;
    closed = closedPending_;
    first = closedFirst_;
    last = closedLast_;
    error = errorPending_;
    closedPending_ = false;
    errorPending_ = 0;
  }
  // A file's progress goes before its close.
  if (grown) progress_.Call([&](RecorderProgressCallback fn, void* ctx) { fn(ctx, grownFirst, grownLast); });
  if (closed) fileClosed_.Call([&](RecorderFileClosedCallback fn, void* ctx) { fn(ctx, first, last); });
  if (error) writeError_.Call([&](RecorderWriteErrorCallback fn, void* ctx) { fn(ctx, error); });
}

void CTavDVRFileRecorder::FailLocked(int error) {
  ORVA_TRACE("recorder: write to %s failed: %s", path_.c_str(), std::strerror(error));
  // Cut the torn record off so the file stays readable to its end, and a seek
  // point of a second that never came: the file ends with its last record
  // (or where the owner marked it whole).
  uint64_t end = trailingSeekPoint_ >= 0 ? static_cast<uint64_t>(trailingSeekPoint_) : size_;
  if (wholeMark_ >= 0) end = static_cast<uint64_t>(wholeMark_);
  lastCutFailed_ = OffProcess([&] { return ::ftruncate(fd_, static_cast<off_t>(end)); }) != 0;
  if (lastCutFailed_) ORVA_TRACE("recorder: cannot cut %s back: %s", path_.c_str(), std::strerror(errno));
  EndFileLocked(error);
}

void CTavDVRFileRecorder::EndFileLocked(int error) {
  // A full disk still takes what was written; a failed one may not.
  const bool synced = SyncLocked();
  CloseOff(fd_);
  fd_ = -1;
  closedPending_ = true;
  closedFirst_ = ReportedFirst();
  closedLast_ = ClosedLastLocked(synced);
  named_ = false;
  errorPending_ = error;
  lastError_ = error;
}

bool CTavDVRFileRecorder::WriteRecord(const uint8_t* p, uint32_t n) {
  if (fd_ < 0) return false;
  // The whole record in one call off the process.
  const int error = OffProcess([&] {
    uint32_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(fd_, p + done, n - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (w == 0) return ENOSPC;
      done += static_cast<uint32_t>(w);
    }
    return 0;
  });
  if (error) {
    FailLocked(error);
    return false;
  }
  size_ += n;
  trailingSeekPoint_ = -1;
  return true;
}

// Stores one record; a file opened without a header block gets a default one
// in front of its first record unless that record is a QFH, and a default QCI
// after a QFH that the stream does not follow with its own.
bool CTavDVRFileRecorder::WriteStored(int kind, const uint8_t* p, uint32_t n) {
  if (fd_ < 0) return false;
  if (needHeader_) {
    needHeader_ = false;
    if (kind == PKT_QFH) {
      if (!WriteRecord(p, n)) return false;
      needQci_ = true;
      return true;
    }
    auto qfh = BuildQfh();
    auto qci = BuildQciHead(0);
    if (!WriteRecord(qfh.data(), kQfhSize) || !WriteRecord(qci.data(), kQciHeadSize)) return false;
  } else if (needQci_) {
    needQci_ = false;
    if (kind != PKT_QCI) {
      auto qci = BuildQciHead(0);
      if (!WriteRecord(qci.data(), kQciHeadSize)) return false;
    }
  }
  return WriteRecord(p, n);
}

void CTavDVRFileRecorder::MarkWhole() {
  AutoLock g(lock_);
  if (fd_ >= 0) wholeMark_ = static_cast<int64_t>(size_);
}

void CTavDVRFileRecorder::CompleteHeaderBlock() {
  {
    AutoLock g(lock_);
    if (fd_ < 0) return;
    if (needHeader_) {
      needHeader_ = false;
      auto qfh = BuildQfh();
      if (WriteRecord(qfh.data(), kQfhSize)) needQci_ = true;
    }
    if (needQci_) {
      needQci_ = false;
      auto qci = BuildQciHead(0);
      WriteRecord(qci.data(), kQciHeadSize);
    }
  }
  Notify();  // a failed write owes its report
}

bool CTavDVRFileRecorder::OpenLocked(int fd, const std::string& path, const uint8_t* qfh,
                                     const uint8_t* qciHead, const uint8_t* block,
                                     uint32_t blockLength) {
  // Held for the file's whole life: clean-ups leave a locked recording alone.
  OffProcess([&] {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
  });
  fd_ = fd;
  path_ = path;
  ++fileId_;
  named_ = false;
  size_ = 0;
  trailingSeekPoint_ = -1;
  wholeMark_ = -1;
  storedLast_ = 0;
  needHeader_ = qfh == nullptr;
  needQci_ = false;
  if (qfh) {
    if (!block) blockLength = 0;
    if (blockLength > kMaxChannelBlock) blockLength = kMaxChannelBlock;
    uint8_t head[kQciHeadSize];
    if (qciHead) std::memcpy(head, qciHead, kQciHeadSize);
    else std::memcpy(head, BuildQciHead(0).data(), kQciHeadSize);
    // The length field always matches what follows.
    PutLe24(head + 4, kQciHeadSize + blockLength);
    if (!WriteRecord(qfh, kQfhSize) || !WriteRecord(head, kQciHeadSize) ||
        (blockLength && !WriteRecord(block, blockLength))) {
      // A header that cannot be written leaves no recording behind.
      closedPending_ = false;
      errorPending_ = 0;
      OffProcess([&] { return ::unlink(path.c_str()); });
      path_.clear();
      return false;
    }
    // The QCI record is only whole once its block is written.
  }
  lastSecond_ = 0;
  previousSecond_ = 0;
  started_ = false;
  lastSeekPoint_ = 0;
  return true;
}

bool CTavDVRFileRecorder::Create(const std::string& path, const uint8_t* qfh,
                                 const uint8_t* qciHead, const uint8_t* block,
                                 uint32_t blockLength) {
  Close();
  bool ok;
  {
    AutoLock g(lock_);
    if (const int e = DiskRefusesLocked(ParentFolder(path))) {
      lastError_ = e;
      return false;
    }
    const int fd = OffProcess(
        [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644); });
    if (fd < 0) {
      lastError_ = errno;
      ORVA_TRACE("recorder: cannot create %s: %s", path.c_str(), std::strerror(errno));
      return false;
    }
    if (!KeepIfOnDiskLocked(fd, path)) return false;
    ok = OpenLocked(fd, path, qfh, qciHead, block, blockLength);
  }
  return ok;
}

bool CTavDVRFileRecorder::CreateInFolder(const std::string& folder, uint32_t t,
                                         const uint8_t* qfh, const uint8_t* qciHead,
                                         const uint8_t* block, uint32_t blockLength,
                                         std::string* path, uint32_t* nameSecond) {
  Close();
  AutoLock g(lock_);
  if (const int e = DiskRefusesLocked(folder)) {
    lastError_ = e;
    return false;
  }
  std::string p;
  uint32_t used = t;
  // Names sort in the order this recorder wrote its files into a folder.
  const int fd = OffProcess([&] {
    return CreateRecordingFile(folder, t, &p, &used,
                               folder == previousFolder_ ? previousName_ : std::string());
  });
  if (fd < 0) {
    lastError_ = errno;
    ORVA_TRACE("recorder: cannot create a recording in %s: %s", folder.c_str(),
               std::strerror(errno));
    return false;
  }
  if (!KeepIfOnDiskLocked(fd, p)) return false;
  previousFolder_ = folder;
  previousName_ = p.substr(p.size() - 19);
  if (!OpenLocked(fd, p, qfh, qciHead, block, blockLength)) return false;
  named_ = true;
  nameSecond_ = used;
  if (path) *path = p;
  if (nameSecond) *nameSecond = used;
  return true;
}

bool CTavDVRFileRecorder::Close() {
  {
    AutoLock g(lock_);
    if (fd_ >= 0) {
      const bool synced = SyncLocked();
      if (CloseOff(fd_) != 0) {
        errorPending_ = errno;
        lastError_ = errno;
      }
      fd_ = -1;
      closedPending_ = true;
      closedFirst_ = ReportedFirst();
      closedLast_ = ClosedLastLocked(synced);
      named_ = false;
    }
  }
  Notify();
  return true;
}

bool CTavDVRFileRecorder::Receive(SamplePtr& sample, int mediaType) {
  if (mediaType != MEDIA_STREAM_PACKET || !sample) return false;
  SamplePtr in = std::move(sample);
  if (!in->data || in->length < 8) return true;
  const uint8_t* p = in->data;
  const int kind = GetPacketKind(p);
  const uint32_t length = PacketLength(p);
  // A record must be whole and at least its kind's header, or the file breaks.
  if (kind == PKT_NONE || length < MinPacketLength(kind) || length > in->length) return true;

  std::unique_lock<CriticalSection> l(lock_);
  switch (kind) {
    case PKT_QVR:
    case PKT_QAR: {
      const uint32_t second = GetLe32(p + 16);
      // Once a second: a file whose folder was deleted is let go, and the
      // recording goes on in a new one.
      if (started_ && second > lastSecond_ && FileGoneLocked()) {
        ORVA_TRACE("recorder: %s was removed while being written", path_.c_str());
        CloseOff(fd_);
        fd_ = -1;
        named_ = false;
        path_.clear();
        wantFile_ = lostPending_ = true;
      } else if (started_ && second > lastSecond_ && disk_.known && PathAwayLocked()) {
        // Its disk was taken away or unmounted: what it holds stays there,
        // and nothing is written under the path meanwhile.
        ORVA_TRACE("recorder: %s is no longer reachable at its path", path_.c_str());
        EndFileLocked(kRecordDiskAway);
      }
      if (fd_ < 0 && wantFile_ && rollOver_.IsSet()) {
        wantFile_ = false;
        const bool lost = lostPending_;
        lostPending_ = false;
        l.unlock();
        if (lost) fileLost_.Call([&](RecorderFileLostCallback fn, void* ctx) { fn(ctx, second); });
        rollOver_.Call([&](RecorderRollOverCallback fn, void* ctx) { fn(ctx, second); });
        l.lock();
        // The file's clock starts at this record.
        started_ = false;
      }
      if (in->clockSet && started_ && fd_ >= 0 && rollOver_.IsSet()) {
        // The stream's clock was set (its guard followed the jump): this file
        // ends at the jump, and the next is named after the new time.
        ORVA_TRACE("recorder: the stream's clock moved from %u to %u; a new file", lastSecond_, second);
        l.unlock();
        Close();
        rollOver_.Call([&](RecorderRollOverCallback fn, void* ctx) { fn(ctx, second); });
        l.lock();
        started_ = false;
      }
      if (!started_) {
        started_ = true;
        lastSeekPoint_ = 0;
        lastSecond_ = firstSecond_ = previousSecond_ = second;
        progressFrom_ = second;
        // The first whole second goes to the disk at once, with the header.
        flushFrom_ = second - std::min(second, flushEvery_);
      } else if (second > lastSecond_) {
        if (fd_ >= 0) {
          const uint32_t position = static_cast<uint32_t>(size_);
          auto qsp = BuildQsp(second, position - lastSeekPoint_);
          if (WriteRecord(qsp.data(), kQspSize)) {
            lastSeekPoint_ = position;
            trailingSeekPoint_ = position;
          }
        }
        previousSecond_ = lastSecond_;
        lastSecond_ = second;
        // Everything up to the previous second is written: to the disk with it.
        if (fd_ >= 0 && flushEvery_ && second - flushFrom_ >= flushEvery_) {
          flushFrom_ = second;
          const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
          // Its thread starts with the first flush.
          if (copy >= 0 && !flusher_) flusher_ = std::make_unique<Flusher>();
          if (copy >= 0) flusher_->Ask(copy, fileId_, previousSecond_);
        }
        const uint32_t every = progressEvery_;
        // Only seconds the disk holds.
        const uint32_t complete = !flushEvery_ ? previousSecond_ : flusher_ ? flusher_->Flushed(fileId_) : 0;
        if (fd_ >= 0 && every && complete >= progressFrom_ && complete - progressFrom_ >= every) {
          progressFrom_ = complete;
          progressPending_ = true;
          progressFirst_ = ReportedFirst();
          progressLast_ = complete;
        }
        if (lastSecond_ - firstSecond_ >= rollLength_) {
          if (rollOver_.IsSet()) {
            l.unlock();
            Close();
            uint32_t newSecond;
            {
              AutoLock g(lock_);
              firstSecond_ = lastSecond_;
              newSecond = lastSecond_;
            }
            rollOver_.Call([&](RecorderRollOverCallback fn, void* ctx) { fn(ctx, newSecond); });
            l.lock();
          }
          firstSecond_ = lastSecond_;
        }
      }
      if (WriteStored(kind, p, length)) {
        storedLast_ = std::max(storedLast_, second);
        mediaStored_.fetch_add(1, std::memory_order_relaxed);
      }
      break;
    }
    case PKT_QFH:
    case PKT_QCI:
    case PKT_QGP:
      WriteStored(kind, p, length);
      break;
    default:
      break;
  }
  l.unlock();
  Notify();
  return true;
}

}  // namespace orva
