#include "player/disk/disk_exporter.h"

#include <cerrno>
#include <climits>

#include <unistd.h>

#include "core/protocol/packet.h"
#include "core/stream/recording_format.h"
#include "player/disk/disk_streamer.h"
#include "platform/trace.h"

namespace orva::player {

namespace {
constexpr size_t kMaxFolderBytes = 260;
}  // namespace

CTavDiskExporter::CTavDiskExporter() {
  type = MEDIA_FILTER_SINK;
  acceptMask = MEDIA_STREAM_PACKET;
}

CTavDiskExporter::~CTavDiskExporter() {
  std::lock_guard<std::mutex> g(lock_);
  recorder_.reset();
}

bool CTavDiskExporter::ConnectSource(IMediaFilter* source) { return ConnectToSource(source); }

void CTavDiskExporter::SetProgressCallback(ExportProgressCallback fn, void* context) {
  std::lock_guard<std::mutex> g(callbackLock_);
  progress_ = fn;
  progressContext_ = context;
}

bool CTavDiskExporter::SetFolder(const std::string& folder) {
  // A folder cut to fit would name another place.
  if (folder.empty() || folder.size() >= kMaxFolderBytes) return false;
  folder_ = folder;
  return true;
}

std::vector<std::string> CTavDiskExporter::files() const {
  std::lock_guard<std::mutex> g(filesLock_);
  return files_;
}

void CTavDiskExporter::Fail(int error) {
  failed_ = true;
  error_ = error ? error : EIO;
}

void CTavDiskExporter::Finish() {
  if (recorder_) {
    recorder_->Close();
    recorder_.reset();
  }
  if (finished_.exchange(true)) return;
  ExportFinishCallback fn;
  void* ctx;
  {
    std::lock_guard<std::mutex> c(callbackLock_);
    fn = finish_;
    ctx = finishContext_;
  }
  if (fn) fn(ctx);
}

void CTavDiskExporter::SetFinishCallback(ExportFinishCallback fn, void* context) {
  std::lock_guard<std::mutex> g(callbackLock_);
  finish_ = fn;
  finishContext_ = context;
}

bool CTavDiskExporter::Start(uint32_t start, uint32_t end) {
  // A disk streamer reads the span only, every copy of it. Told before the
  // lock is taken: the streamer's thread holds its own lock while it hands
  // packets to Receive.
  IMediaFilter* const src = source_;
  auto* const disk = dynamic_cast<CTavDiskStreamer*>(src);
  if (disk && end > start) disk->SetRange(start, end);
  std::lock_guard<std::mutex> g(lock_);
  recorder_.reset();
  disk_ = nullptr;
  finished_ = false;
  failed_ = false;
  error_ = 0;
  done_ = false;
  qfh_.clear();
  qci_.clear();
  {
    std::lock_guard<std::mutex> f(filesLock_);
    files_.clear();
  }
  if (end <= start || folder_.empty()) {
    Fail(EINVAL);
    finished_ = true;
    return false;
  }
  // The first file is made with the first frame of the span: a span without
  // recording writes nothing. The folder must take it.
  if (::access(folder_.c_str(), W_OK | X_OK) != 0) {
    Fail(errno);
    finished_ = true;
    return false;
  }
  start_ = start;
  end_ = end;
  lastVideo_ = 0;
  firstSecond_ = 0;
  lastSecond_ = 0;
  written_ = 0;
  closedSecond_ = 0;
  runSecond_ = 0;
  freshHeader_ = false;
  created_ = false;
  recorder_ = std::make_unique<CTavDVRFileRecorder>();
  recorder_->SetRollLength(kBackupRollLength);
  recorder_->SetRollOverCallback(&CTavDiskExporter::OnFileSplit, this);
  recorder_->SetWriteErrorCallback(&CTavDiskExporter::OnWriteError, this);
  if (src) {
    disk_ = disk;
    CommandPtr c = MakeCommand(PBCMD_PLAY, 1, 1, start);
    src->Command(c);
  }
  return true;
}

bool CTavDiskExporter::CreateFirstFile() {
  std::string path;
  bool ok;
  // A taken name moves to the next free second; no file is ever replaced.
  if (qfh_.size() == kQfhSize && qci_.size() >= kQciHeadSize) {
    ok = recorder_->CreateInFolder(folder_, start_, qfh_.data(), qci_.data(), qci_.data() + kQciHeadSize,
                                   static_cast<uint32_t>(qci_.size() - kQciHeadSize), &path);
  } else {
    ok = recorder_->CreateInFolder(folder_, start_, nullptr, nullptr, nullptr, 0, &path);
  }
  if (!ok) {
    Fail(recorder_->lastError());
    Finish();
    return false;
  }
  created_ = true;
  std::lock_guard<std::mutex> f(filesLock_);
  files_.push_back(path);
  return true;
}

void CTavDiskExporter::OnFileSplit(void* context, uint32_t t) {
  auto* self = static_cast<CTavDiskExporter*>(context);
  // Runs inside the recorder's Receive, with lock_ held by this thread.
  CTavDVRFileRecorder* r = self->recorder_.get();
  if (!r || self->failed_) return;
  std::string path;
  bool ok;
  if (self->qfh_.size() == kQfhSize && self->qci_.size() >= kQciHeadSize) {
    ok = r->CreateInFolder(self->folder_, t, self->qfh_.data(), self->qci_.data(),
                           self->qci_.data() + kQciHeadSize,
                           static_cast<uint32_t>(self->qci_.size() - kQciHeadSize), &path);
  } else {
    ok = r->CreateInFolder(self->folder_, t, nullptr, nullptr, nullptr, 0, &path);
  }
  if (!ok) {
    self->Fail(r->lastError());
    return;
  }
  std::lock_guard<std::mutex> f(self->filesLock_);
  self->files_.push_back(path);
}

void CTavDiskExporter::OnWriteError(void* context, int error) {
  static_cast<CTavDiskExporter*>(context)->Fail(error);
}

bool CTavDiskExporter::Forward(SamplePtr& sample) {
  recorder_->Receive(sample, MEDIA_STREAM_PACKET);
  if (failed_) Finish();  // the recorder took the packet; nothing more is written
  return true;
}

bool CTavDiskExporter::StartAgain(uint32_t t) {
  recorder_->Close();
  std::string path;
  bool ok;
  if (qfh_.size() == kQfhSize && qci_.size() >= kQciHeadSize) {
    ok = recorder_->CreateInFolder(folder_, t, qfh_.data(), qci_.data(), qci_.data() + kQciHeadSize,
                                   static_cast<uint32_t>(qci_.size() - kQciHeadSize), &path);
  } else {
    ok = recorder_->CreateInFolder(folder_, t, nullptr, nullptr, nullptr, 0, &path);
  }
  if (!ok) {
    Fail(recorder_->lastError());
    Finish();
    return false;
  }
  ORVA_TRACE("disk backup: the disk's clock went back to %u; %s holds the later recording", t, path.c_str());
  closedSecond_ = runSecond_ = 0;
  std::lock_guard<std::mutex> f(filesLock_);
  files_.push_back(path);
  return true;
}

bool CTavDiskExporter::ForwardMedia(SamplePtr& sample, uint32_t second) {
  const bool fresh = freshHeader_;
  freshHeader_ = false;
  // Before the span: a part recorded again (the clock set back) that began
  // earlier than the span.
  if (second < start_) return false;
  if (closedSecond_ != 0 && second <= closedSecond_) {
    // Seconds that come again after their command ended are a second
    // recording of them (the DVR's clock was set back), kept as disk play
    // shows it, in files of their own after the first recording's.
    if (!created_) return false;
    if (fresh && second == closedSecond_) {
      closedSecond_ = second - 1;  // the rest of a second split over two index files
    } else if (!StartAgain(second)) {
      return false;
    }
  }
  if (!created_ && !CreateFirstFile()) return false;
  if (second > runSecond_) runSecond_ = second;
  const uint8_t* p = sample->data;
  const uint32_t bytes = GetPacketKind(p) == PKT_QVR ? GetLe24(p + 12) : GetLe16(p + 14);
  Forward(sample);
  // What the files keep: a packet the folder did not take is not counted.
  if (!failed_) {
    if (!firstSecond_ || second < firstSecond_) firstSecond_ = second;
    if (second > lastSecond_) lastSecond_ = second;
    written_ += bytes;
  }
  return true;
}

void CTavDiskExporter::Continue() {
  if (IMediaFilter* src = source_) {
    CommandPtr c = MakeCommand(PBCMD_PLAY, 1, 1, 0);
    src->Command(c);
  }
}

bool CTavDiskExporter::Receive(SamplePtr& sample, int mediaType) {
  if (mediaType != MEDIA_STREAM_PACKET || !sample || !sample->data || sample->length < 8) {
    return false;
  }
  std::lock_guard<std::mutex> g(lock_);
  if (done_ || failed_ || (disk_ && disk_->rangeDone())) Finish();
  if (!recorder_) return false;
  const uint8_t* p = sample->data;
  const uint32_t length = std::min<uint32_t>(PacketLength(p), sample->length);
  switch (GetPacketKind(p)) {
    case PKT_QFH:
      freshHeader_ = true;
      qfh_.assign(p, p + std::min<uint32_t>(length, kQfhSize));
      if (qfh_.size() < kQfhSize) qfh_.clear();
      // Kept for the first file, which begins with them.
      return created_ ? Forward(sample) : true;
    case PKT_QCI:
      qci_.assign(p, p + length);
      return created_ ? Forward(sample) : true;
    case PKT_QVR: {
      if (length < 24) return false;
      const uint32_t second = GetLe32(p + 16);
      if (lastVideo_ != 0 && lastVideo_ > start_) {
        const int64_t span = int64_t{end_} - start_;
        auto percent = [&](uint32_t t) {
          const int64_t p = (int64_t{t} - start_) * 100 / span;
          return p > 100 ? 100 : p < 0 ? 0 : p;
        };
        const int64_t now = percent(second);
        if (now != percent(lastVideo_)) {
          std::lock_guard<std::mutex> c(callbackLock_);
          if (progress_) progress_(progressContext_, static_cast<int>(now));
        }
      }
      lastVideo_ = second;
      if (second > end_) {
        Finish();
        return false;
      }
      return ForwardMedia(sample, second);
    }
    case PKT_QAR:
      if (length < 24) return false;
      if (GetLe32(p + 16) > end_) {
        Finish();
        return false;
      }
      return ForwardMedia(sample, GetLe32(p + 16));
    case PKT_QJF:
      if (runSecond_ > closedSecond_) closedSecond_ = runSecond_;
      Continue();
      return false;
    case PKT_NONE:
      return false;
    default:
      return created_ ? Forward(sample) : false;
  }
}

}  // namespace orva::player
