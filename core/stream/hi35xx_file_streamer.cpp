#include "core/stream/hi35xx_file_streamer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/protocol/packet.h"
#include "platform/trace.h"

namespace orva {

int PlaybackModeCode(int command, int speed, int direction) {
  if (command == PBCMD_STEP) return direction == 1 ? 1 : 4;
  if (command != PBCMD_SPEED) return 0;
  int code;
  switch (speed) {
    case 4: code = 13; break;
    case 8: code = 14; break;
    case 16: code = 15; break;
    case 32: code = 16; break;
    case 64: code = 17; break;
    default: code = 12; break;
  }
  return direction == 1 ? code : code - 6;
}

CTavHi35xxFileStreamer::CTavHi35xxFileStreamer() {
  type = MEDIA_FILTER_SOURCE;
  acceptMask = 15;
}

CTavHi35xxFileStreamer::~CTavHi35xxFileStreamer() {
  Stop();
  CloseFile();
  commands_.Clear();
}

bool CTavHi35xxFileStreamer::SetSink(IMediaFilter* sink) {
  if (sink && sink->GetType() == MEDIA_FILTER_SOURCE) return false;
  sink_ = sink;
  return true;
}

bool CTavHi35xxFileStreamer::Command(CommandPtr& cmd) { return commands_.Push(cmd); }

CommandPtr CTavHi35xxFileStreamer::PopCommand() { return commands_.Pop(); }

void CTavHi35xxFileStreamer::SetEndCallback(FileStreamerEndCallback fn, void* context) {
  std::lock_guard<std::mutex> g(callbackLock_);
  end_ = fn;
  endContext_ = context;
}

void CTavHi35xxFileStreamer::SetProgressCallback(FileStreamerProgressCallback fn, void* context) {
  std::lock_guard<std::mutex> g(callbackLock_);
  progress_ = fn;
  progressContext_ = context;
}

bool CTavHi35xxFileStreamer::Open(const std::string& path) {
  CloseFile();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    ORVA_TRACE("file streamer: cannot open %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  pos_ = 0;
  RefreshSize();
  return true;
}

void CTavHi35xxFileStreamer::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pos_ = 0;
  fileSize_ = 0;
}

void CTavHi35xxFileStreamer::SetNextFile(const std::string& path) {
  std::lock_guard<std::mutex> g(nextLock_);
  nextFile_ = path;
  nextPending_ = true;
}

void CTavHi35xxFileStreamer::Start() { thread_.Start(&CTavHi35xxFileStreamer::CommandThread, this, 0); }

void CTavHi35xxFileStreamer::Stop() { thread_.StopWait(kInfinite); }

uint32_t CTavHi35xxFileStreamer::CommandThread(void* context, StopFlag* stop) {
  auto* self = static_cast<CTavHi35xxFileStreamer*>(context);
  self->commands_.Serve(stop, [self](CommandPtr c) { self->ExecuteCommand(std::move(c)); });
  return 0;
}

bool CTavHi35xxFileStreamer::RefreshSize() {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
  fileSize_ = static_cast<uint64_t>(st.st_size);
  return true;
}

SamplePtr CTavHi35xxFileStreamer::ReadRecord() {
  if (fd_ < 0) return nullptr;
  if (pos_ >= fileSize_) RefreshSize();  // a file still being recorded grows
  if (pos_ >= fileSize_) {
    lostPosition_ = true;
    return nullptr;
  }
  uint8_t head[8];
  ssize_t n = ::pread(fd_, head, sizeof head, static_cast<off_t>(pos_));
  if (n < static_cast<ssize_t>(sizeof head)) return nullptr;
  const int kind = GetPacketKind(head);
  switch (kind) {
    case PKT_QFH: case PKT_QCI: case PKT_QVR: case PKT_QAR: case PKT_QSP: case PKT_QGP:
      break;
    default:
      lostPosition_ = true;
      return nullptr;
  }
  const uint32_t length = PacketLength(head);
  // The length must hold the kind's header and fit in the file.
  if (length < MinPacketLength(kind)) {
    ORVA_TRACE("file streamer: damaged record of kind %d at %llu (length %u)", kind,
               static_cast<unsigned long long>(pos_), length);
    lostPosition_ = true;
    return nullptr;
  }
  if (pos_ + length > fileSize_) RefreshSize();
  if (pos_ + length > fileSize_) {
    lostPosition_ = true;  // cut off, as after a crash
    return nullptr;
  }
  auto s = std::make_unique<MediaSample>();
  s->data = new uint8_t[length];
  s->length = length;
  std::memcpy(s->data, head, sizeof head);
  uint32_t done = sizeof head;
  while (done < length) {
    ssize_t r = ::pread(fd_, s->data + done, length - done, static_cast<off_t>(pos_ + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      lostPosition_ = true;
      return nullptr;
    }
    done += static_cast<uint32_t>(r);
  }
  if (kind == PKT_QSP) lastSeekOffset_ = pos_;
  if (kind == PKT_QVR || kind == PKT_QAR) s->time = GetLe32(s->data + 20);
  pos_ += length;
  return s;
}

void CTavHi35xxFileStreamer::Push(SamplePtr s) {
  IMediaFilter* sink = sink_;
  if (sink) sink->Receive(s, MEDIA_STREAM_PACKET);
  // Refused or no sink: freed here.
}

void CTavHi35xxFileStreamer::PushMarker(int kind, uint16_t code, uint8_t mode) {
  uint8_t b[16] = {};
  uint32_t len = kind == PKT_QRT ? 12 : 16;
  PutMagic(b, kind);
  PutLe24(b + 4, len);
  if (kind == PKT_QJF) {
    PutLe16(b + 8, code);
    b[10] = mode;
  }
  Push(MakeSample(b, len));
}

void CTavHi35xxFileStreamer::ScanFile() {
  firstMarker_ = 0;
  lastSecond_ = 0;
  if (fd_ < 0) return;
  pos_ = 0;
  SamplePtr first = ReadRecord();
  if (!first || GetPacketKind(first->data) != PKT_QFH) {
    pos_ = 0;
    return;
  }
  pos_ = 0;
  while (SamplePtr r = ReadRecord()) {
    int kind = GetPacketKind(r->data);
    if (kind == PKT_QFH || kind == PKT_QCI) {
      Push(std::move(r));
    } else if (kind == PKT_QSP) {
      currentSecond_ = GetLe32(r->data + 8);
      lastDistance_ = GetLe32(r->data + 12);
      if (firstMarker_ == 0) firstMarker_ = currentSecond_ - 1;
      lastSecond_ = currentSecond_;
    }
  }
  pos_ = 0;
  lostPosition_ = true;
}

bool CTavHi35xxFileStreamer::ReadSegment(bool keyFramesOnly, bool skip, bool backward,
                                         bool report) {
  if (fd_ < 0) return false;
  if (backward) {
    if (lostPosition_) {
      lostPosition_ = false;
      uint64_t back = lastDistance_;
      pos_ = lastSeekOffset_ >= back ? lastSeekOffset_ - back : 0;
    }
    if (pos_ == 0 && currentSecond_ <= firstMarker_ + 1) return false;
  }
  uint64_t startOffset = 0;
  uint32_t startDistance = 0;
  if (pos_ != 0) {
    SamplePtr r = ReadRecord();
    if (!r) return false;
    if (GetPacketKind(r->data) != PKT_QSP) {
      lostPosition_ = true;
      return false;
    }
    currentSecond_ = GetLe32(r->data + 8);
    lastDistance_ = GetLe32(r->data + 12);
    startOffset = lastSeekOffset_;
    startDistance = lastDistance_;
  } else {
    SamplePtr r = ReadRecord();
    pos_ = 0;
    if (!r || GetPacketKind(r->data) != PKT_QFH) return false;
  }

  while (SamplePtr r = ReadRecord()) {
    const int kind = GetPacketKind(r->data);
    if (kind == PKT_QSP) {
      currentSecond_ = GetLe32(r->data + 8);
      lastDistance_ = GetLe32(r->data + 12);
      if (backward) pos_ = startOffset >= startDistance ? startOffset - startDistance : 0;
      else pos_ = lastSeekOffset_;
      if (report) {
        FileStreamerProgressCallback fn;
        void* ctx;
        {
          std::lock_guard<std::mutex> g(callbackLock_);
          fn = progress_;
          ctx = progressContext_;
        }
        if (fn && firstMarker_ && lastSecond_ &&
            static_cast<int32_t>(firstMarker_) < static_cast<int32_t>(lastSecond_)) {
          uint32_t pct = (currentSecond_ - firstMarker_) * 100u / (lastSecond_ - firstMarker_);
          if (pct > 100) pct = 100;
          fn(GetValue(), ctx, static_cast<int>(pct));
        }
      }
      return true;
    }
    bool drop = false;
    if (skip) {
      drop = kind != PKT_QFH && kind != PKT_QCI;
    } else if (keyFramesOnly) {
      drop = (kind == PKT_QVR && !(r->data[10] & 0x80)) || kind == PKT_QAR;
    }
    if (!drop) Push(std::move(r));
  }
  return false;
}

void CTavHi35xxFileStreamer::ExecuteCommand(CommandPtr cmd) {
  if (!cmd) return;
  bool read = true;
  bool executed = true;
  const bool forward = cmd->direction == 1;
  switch (cmd->command) {
    case PBCMD_PLAY:
      read = ReadSegment(false, false, false, true);
      PushMarker(PKT_QJF, cmd::TA_CMDPKG_PLAYCTRL, 0);
      break;
    case PBCMD_STEP:
      read = forward ? ReadSegment(false, false, false, true) : ReadSegment(true, false, true, true);
      PushMarker(PKT_QJF, cmd::TA_CMDPKG_PLAYCTRL, forward ? 1 : 4);
      break;
    case PBCMD_SPEED: {
      int extra = cmd->speed / 2 - 1;
      read = ReadSegment(true, false, !forward, true);
      for (int i = 0; i < extra; ++i) read = ReadSegment(true, true, !forward, true);
      PushMarker(PKT_QJF, cmd::TA_CMDPKG_PLAYCTRL,
                 static_cast<uint8_t>(PlaybackModeCode(PBCMD_SPEED, cmd->speed, cmd->direction)));
      break;
    }
    case PBCMD_END_STREAM:
      PushMarker(PKT_QJF, cmd::TA_CMDPKG_STREAMRESET, 0);
      executed = false;
      break;
    default:
      executed = false;
      break;
  }
  if (executed && !read) {
    FileStreamerEndCallback fn;
    void* ctx;
    {
      std::lock_guard<std::mutex> g(callbackLock_);
      fn = end_;
      ctx = endContext_;
    }
    if (fn) fn(GetValue(), ctx);
  }

  std::string next;
  {
    std::lock_guard<std::mutex> g(nextLock_);
    if (nextPending_) {
      next = nextFile_;
      nextPending_ = false;
    } else {
      return;
    }
  }
  PushMarker(PKT_QRT, 0, 0);
  CloseFile();
  Open(next);
  ScanFile();
  if (!forward) {
    while (ReadSegment(true, true, false, true)) {
    }
  }
}

}  // namespace orva
