#include "core/stream/dvr_file_recorder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/protocol/packet.h"
#include "core/stream/recording_format.h"
#include "platform/trace.h"

namespace orva {

CTavDVRFileRecorder::CTavDVRFileRecorder() {
  type = MEDIA_FILTER_SINK;
  acceptMask = MEDIA_STREAM_PACKET;
}

CTavDVRFileRecorder::~CTavDVRFileRecorder() { Close(); }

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
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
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
  if (::ftruncate(fd_, static_cast<off_t>(end)) != 0) {
    ORVA_TRACE("recorder: cannot cut %s back: %s", path_.c_str(), std::strerror(errno));
  }
  ::close(fd_);
  fd_ = -1;
  closedPending_ = true;
  closedFirst_ = ReportedFirst();
  closedLast_ = ReportedLast();
  named_ = false;
  errorPending_ = error;
  lastError_ = error;
}

bool CTavDVRFileRecorder::WriteRecord(const uint8_t* p, uint32_t n) {
  if (fd_ < 0) return false;
  uint32_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd_, p + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      FailLocked(errno);
      return false;
    }
    if (w == 0) {
      FailLocked(ENOSPC);
      return false;
    }
    done += static_cast<uint32_t>(w);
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
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  fd_ = fd;
  path_ = path;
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
      ::unlink(path.c_str());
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
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      lastError_ = errno;
      ORVA_TRACE("recorder: cannot create %s: %s", path.c_str(), std::strerror(errno));
      return false;
    }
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
  std::string p;
  uint32_t used = t;
  // Names sort in the order this recorder wrote its files into a folder.
  int fd = CreateRecordingFile(folder, t, &p, &used, folder == previousFolder_ ? previousName_ : std::string());
  if (fd < 0) {
    lastError_ = errno;
    ORVA_TRACE("recorder: cannot create a recording in %s: %s", folder.c_str(),
               std::strerror(errno));
    return false;
  }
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
      if (::close(fd_) != 0) {
        errorPending_ = errno;
        lastError_ = errno;
      }
      fd_ = -1;
      closedPending_ = true;
      closedFirst_ = ReportedFirst();
      closedLast_ = ReportedLast();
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
        ::close(fd_);
        fd_ = -1;
        named_ = false;
        path_.clear();
        wantFile_ = lostPending_ = true;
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
      if (!started_) {
        started_ = true;
        lastSeekPoint_ = 0;
        lastSecond_ = firstSecond_ = previousSecond_ = second;
        progressFrom_ = second;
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
        const uint32_t every = progressEvery_;
        if (fd_ >= 0 && every && previousSecond_ - progressFrom_ >= every) {
          progressFrom_ = previousSecond_;
          progressPending_ = true;
          progressFirst_ = ReportedFirst();
          progressLast_ = previousSecond_;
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
      if (WriteStored(kind, p, length)) storedLast_ = std::max(storedLast_, second);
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
