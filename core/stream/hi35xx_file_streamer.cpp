#include "core/stream/hi35xx_file_streamer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
  commands_.SetStopCheck(1000);  // Stop wakes the waits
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

void CTavHi35xxFileStreamer::SetSkipDamage(bool on, FileStreamerDamageCallback fn, void* context) {
  std::lock_guard<std::mutex> g(callbackLock_);
  skipDamage_ = on;
  damage_ = fn;
  damageContext_ = context;
}

bool CTavHi35xxFileStreamer::Open(const std::string& path) {
  CloseFile();
  // Only a regular file is a recording: a FIFO or a device would hold the
  // open or the reads, a directory has nothing to read. Anything else is not
  // opened at all; O_NONBLOCK and the second test cover a swap in between.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    ORVA_TRACE("file streamer: %s is not a regular file", path.c_str());
    return false;
  }
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0) {
    ORVA_TRACE("file streamer: cannot open %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ORVA_TRACE("file streamer: %s is not a regular file", path.c_str());
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  // Reads of a regular file do not block either way; back to the usual mode.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  pos_ = 0;
  keyWait_ = 0;
  readFrom_ = readTo_ = UINT64_MAX;
  judge_.Reset();
  path_ = path;
  seekPoints_.assign(1, SeekPoint{0, 0, 0});
  walkFrom_ = UINT64_MAX;
  RefreshSize();
  return true;
}

void CTavHi35xxFileStreamer::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
  pos_ = 0;
  fileSize_ = 0;
}

void CTavHi35xxFileStreamer::SetNextFile(const std::string& path) {
  std::lock_guard<std::mutex> g(nextLock_);
  nextFile_ = path;
  nextPending_ = true;
}

bool CTavHi35xxFileStreamer::BeingWritten() const {
  if (fd_ < 0) return false;
  // A recorder holds its file locked for as long as it writes it.
  if (::flock(fd_, LOCK_SH | LOCK_NB) == 0) {
    ::flock(fd_, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

void CTavHi35xxFileStreamer::RequestStep(const ShownPicture (&shown)[kStepChannels], int direction) {
  std::lock_guard<std::mutex> g(stepLock_);
  std::copy(std::begin(shown), std::end(shown), stepFrom_);
  stepForward_ = direction == 1;
  stepPending_ = true;
}

void CTavHi35xxFileStreamer::Start() { thread_.Start(&CTavHi35xxFileStreamer::CommandThread, this, 0); }

void CTavHi35xxFileStreamer::Stop() {
  *thread_.stopFlag() = true;
  commands_.Wake();
  thread_.StopWait(kInfinite);
}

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

namespace {

// Kinds a recording holds.
bool FileRecordKind(int kind) {
  switch (kind) {
    case PKT_QFH: case PKT_QCI: case PKT_QVR: case PKT_QAR: case PKT_QSP: case PKT_QGP:
      return true;
    default:
      return false;
  }
}

// A seek point is a small record; a longer one is damage that looks like one.
constexpr uint32_t kMaxSeekPointLength = 256;

}  // namespace

bool CTavHi35xxFileStreamer::WholeRecordAt(uint64_t at, const uint8_t (&head)[8]) {
  const int kind = GetPacketKind(head);
  const uint32_t length = PacketLength(head);
  if (!FileRecordKind(kind) || length < MinPacketLength(kind) || at + length > fileSize_) return false;
  const uint64_t next = at + length;
  // At the end, or too little after it to tell (a record being written).
  if (next + 4 > fileSize_) return true;
  uint8_t magic[4];
  if (::pread(fd_, magic, sizeof magic, static_cast<off_t>(next)) != static_cast<ssize_t>(sizeof magic)) return false;
  return FileRecordKind(GetPacketKind(magic));
}

void CTavHi35xxFileStreamer::TellDamage(uint32_t before, uint32_t after) {
  if (scanning_) return;
  FileStreamerDamageCallback fn;
  void* ctx;
  {
    std::lock_guard<std::mutex> g(callbackLock_);
    fn = damage_;
    ctx = damageContext_;
  }
  if (fn) fn(ctx, before, after);
}

bool CTavHi35xxFileStreamer::SecondHolds(uint64_t next, uint32_t second) {
  if (judge_.Near(second)) {
    judge_.Judge(second);
    return true;
  }
  // Away from the line, or no line yet: the records after it decide, by the
  // same rule, as if they came one by one.
  SecondJudge ahead = judge_;
  SecondJudge::Ruling r = ahead.Judge(second);
  uint64_t at = next;
  for (int n = 0; r.held == SecondJudge::Held::kNone && r.record == SecondJudge::Verdict::kHold && n < 64; ++n) {
    uint8_t h[kMediaHeaderSize];
    if (at + sizeof h > fileSize_ && !RefreshSize()) break;
    if (::pread(fd_, h, sizeof h, static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof h)) break;
    const int kind = GetPacketKind(h);
    const uint32_t length = PacketLength(h);
    if (!FileRecordKind(kind) || length < MinPacketLength(kind)) break;
    at += length;
    if (kind == PKT_QSP) r = ahead.Judge(GetLe32(h + 8));
    else if (kind == PKT_QVR || kind == PKT_QAR) r = ahead.Judge(GetLe32(h + 16));
  }
  if (r.held == SecondJudge::Held::kNone && r.record == SecondJudge::Verdict::kHold) r = ahead.Finish();
  if (r.held != SecondJudge::Held::kKeep) return false;
  // It begins the stream's line, or moves it on (a gap in the recording).
  judge_.Anchor(second);
  return true;
}

void CTavHi35xxFileStreamer::NoteLeftOut() {
  if (scanning_) return;
  const uint32_t line = judge_.Line();
  std::lock_guard<std::mutex> g(leftOutLock_);
  if (leftOut_.records++ == 0) leftOut_.first = line;
  leftOut_.last = line;
}

CTavHi35xxFileStreamer::LeftOut CTavHi35xxFileStreamer::leftOut() const {
  std::lock_guard<std::mutex> g(leftOutLock_);
  return leftOut_;
}

bool CTavHi35xxFileStreamer::SkipDamage() {
  const uint64_t from = pos_;
  RefreshSize();
  std::vector<uint8_t> buf(64 * 1024);
  for (uint64_t at = from + 1; at + 8 <= fileSize_;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), fileSize_ - at));
    const ssize_t n = ::pread(fd_, buf.data(), want, static_cast<off_t>(at));
    if (n < 8) break;
    for (size_t i = 0; i + 12 <= static_cast<size_t>(n); ++i) {
      const uint8_t* h = buf.data() + i;
      if (h[0] != 'Q' || h[1] != 'S' || h[2] != 'P' || h[3] != 0xFF) continue;
      uint8_t head[8];
      std::memcpy(head, h, sizeof head);
      const uint64_t offset = at + i;
      if (PacketLength(head) > kMaxSeekPointLength || !WholeRecordAt(offset, head)) continue;
      const uint32_t before = currentSecond_, after = GetLe32(h + 8);
      ORVA_TRACE("file streamer: damaged part skipped, bytes %llu to %llu",
                 static_cast<unsigned long long>(from), static_cast<unsigned long long>(offset));
      pos_ = offset;
      keyWait_ = 0xFFFFFFFFu;
      TellDamage(before, after);
      return true;
    }
    if (static_cast<size_t>(n) < 12) break;
    at += static_cast<uint64_t>(n) - 11;  // a magic across the chunks' edge is found in the next one
  }
  return false;
}

SamplePtr CTavHi35xxFileStreamer::ReadRecord() {
  if (fd_ < 0) return nullptr;
  for (;;) {
    // Reading goes on from the record before (or reads it again), or starts
    // at a new position: there the line of seconds is found anew.
    if (pos_ != readTo_ && pos_ != readFrom_) judge_.Reset();
    if (pos_ >= fileSize_) RefreshSize();  // a file still being recorded grows
    if (pos_ >= fileSize_) {
      lostPosition_ = true;
      return nullptr;
    }
    uint8_t head[8];
    ssize_t n = ::pread(fd_, head, sizeof head, static_cast<off_t>(pos_));
    if (n < static_cast<ssize_t>(sizeof head)) return nullptr;
    const int kind = GetPacketKind(head);
    const uint32_t length = PacketLength(head);
    // The length must hold the kind's header and fit in the file.
    bool damaged = !FileRecordKind(kind) || length < MinPacketLength(kind);
    if (damaged && FileRecordKind(kind))
      ORVA_TRACE("file streamer: damaged record of kind %d at %llu (length %u)", kind,
                 static_cast<unsigned long long>(pos_), length);
    if (!damaged && pos_ + length > fileSize_) RefreshSize();
    if (!damaged && pos_ + length > fileSize_) {
      // Cut off, as after a crash, or not written yet; or a length that
      // damage made up, when more whole records follow.
      if (!skipDamage_ || BeingWritten()) {
        lostPosition_ = true;
        return nullptr;
      }
      damaged = true;
    }
    if (!damaged && skipDamage_ && !WholeRecordAt(pos_, head)) damaged = true;
    if (damaged) {
      if (skipDamage_ && SkipDamage()) continue;
      lostPosition_ = true;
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
    if (kind == PKT_QSP) {
      lastSeekOffset_ = pos_;
      NoteSeekPoint(pos_, GetLe32(s->data + 8), GetLe32(s->data + 12));
    }
    if (kind == PKT_QVR || kind == PKT_QAR) s->time = GetLe32(s->data + 20);
    readFrom_ = pos_;
    pos_ += length;
    readTo_ = pos_;
    return s;
  }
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
  latestRead_ = 0;
  if (fd_ < 0) return;
  pos_ = 0;
  scanning_ = true;
  SamplePtr first = ReadRecord();
  if (!first || GetPacketKind(first->data) != PKT_QFH) {
    scanning_ = false;
    pos_ = 0;
    return;
  }
  pos_ = 0;
  firstFrameSecond_ = lastFrameSecond_ = 0;
  while (SamplePtr r = ReadRecord()) {
    int kind = GetPacketKind(r->data);
    if (kind == PKT_QVR || kind == PKT_QAR) {
      // Only seconds that keep to their neighbours' bound the file.
      const uint32_t t = GetLe32(r->data + 16);
      if (!SecondHolds(pos_, t) || kind == PKT_QAR) continue;
      if (!firstFrameSecond_ || t < firstFrameSecond_) firstFrameSecond_ = t;
      lastFrameSecond_ = std::max(lastFrameSecond_, t);
    } else if (kind == PKT_QFH || kind == PKT_QCI) {
      Push(std::move(r));
    } else if (kind == PKT_QSP) {
      const uint32_t t = GetLe32(r->data + 8);
      if (!SecondHolds(pos_, t)) {
        // No place to seek to either.
        if (seekPoints_.size() > 1 && seekPoints_.back().offset == lastSeekOffset_) seekPoints_.pop_back();
        continue;
      }
      currentSecond_ = t;
      lastDistance_ = GetLe32(r->data + 12);
      if (firstMarker_ == 0) firstMarker_ = currentSecond_ - 1;
      lastSecond_ = currentSecond_;
    }
  }
  scanning_ = false;
  keyWait_ = 0;
  NoteFileSpan();
  // Back at the start: the first read plays the first second, and nothing
  // lies before it.
  pos_ = 0;
  currentSecond_ = firstMarker_ + 1;
  lastDistance_ = 0;
  lastSeekOffset_ = 0;
  lostPosition_ = false;
}

void CTavHi35xxFileStreamer::NoteSeekPoint(uint64_t offset, uint32_t second, uint32_t distance) {
  if (seekPoints_.empty()) seekPoints_.push_back(SeekPoint{0, 0, 0});
  if (offset > seekPoints_.back().offset) seekPoints_.push_back(SeekPoint{offset, second, distance});
}

bool CTavHi35xxFileStreamer::LeadsBack(size_t k) const {
  return k > 0 && k < seekPoints_.size() &&
         seekPoints_[k].distance == seekPoints_[k].offset - seekPoints_[k - 1].offset;
}

size_t CTavHi35xxFileStreamer::SeekPointOf(uint32_t second) const {
  size_t k = 0;
  for (size_t i = 1; i < seekPoints_.size() && seekPoints_[i].second <= second; ++i) k = i;
  return k;
}

uint64_t CTavHi35xxFileStreamer::PreviousSeekPoint(uint64_t at, uint64_t byDistance) {
  if (at == 0) return 0;
  // Entries before `at` (the file's start is the first).
  size_t i = 0;
  while (i < seekPoints_.size() && seekPoints_[i].offset < at) ++i;
  if (!skipDamage_) {
    // Without a scanned table the distance is all there is; one that leads
    // to no earlier place (0, or past the file's start) would read the same
    // second again and again or pass over every second before.
    if (byDistance > 0 && byDistance <= at) return at - byDistance;
    return i ? seekPoints_[i - 1].offset : 0;
  }
  // A scanned file: the table knows every whole seek point, and a seek point
  // whose own distance leads to no earlier one is damage, passed over to the
  // one before it that does and told. (A distance of `at` that leads into a
  // damaged part needs no such care: reading the second before meets the
  // damage and tells it.)
  if (i == 0) return 0;
  size_t j = i - 1;
  while (j > 0 && !LeadsBack(j)) --j;
  if (j + 1 < i && i < seekPoints_.size() && seekPoints_[i].offset == at)
    TellDamage(j ? seekPoints_[j].second : firstMarker_, seekPoints_[i].second);
  return seekPoints_[j].offset;
}

uint64_t CTavHi35xxFileStreamer::SeekPointEnd(size_t k) {
  if (k + 1 < seekPoints_.size()) return seekPoints_[k + 1].offset;
  RefreshSize();
  return fileSize_;
}

bool CTavHi35xxFileStreamer::SegmentComplete(uint64_t offset) {
  RefreshSize();
  uint64_t at = offset;
  if (walkFrom_ == offset && walkAt_ > offset) at = walkAt_;
  walkFrom_ = offset;
  for (;;) {
    walkAt_ = at;
    uint8_t h[8];
    if (at + sizeof h > fileSize_ || ::pread(fd_, h, sizeof h, static_cast<off_t>(at)) < 8) return false;
    const int kind = GetPacketKind(h);
    const uint32_t len = PacketLength(h);
    if (kind == PKT_NONE || len < sizeof h) return true;  // the read finds the damage
    if (kind == PKT_QSP && at != offset) return true;
    if (at + len > fileSize_) return false;
    at += len;
  }
}

bool CTavHi35xxFileStreamer::ReadForward(bool keyFramesOnly, bool skip, bool wait) {
  if (fd_ < 0) return false;
  for (;;) {
    if (!BeingWritten() || SegmentComplete(pos_)) return ReadSegment(keyFramesOnly, skip, false, true);
    if (!wait || commands_.WaitForEndStream(40, thread_.stopFlag())) return false;
  }
}

bool CTavHi35xxFileStreamer::ReadSegment(bool keyFramesOnly, bool skip, bool backward,
                                         bool report) {
  if (fd_ < 0) return false;
  if (backward) {
    if (lostPosition_) {
      lostPosition_ = false;
      pos_ = PreviousSeekPoint(lastSeekOffset_, lastDistance_);
    }
    if (pos_ == 0 && currentSecond_ <= firstMarker_ + 1) return false;
  }
  segmentMedia_ = 0;
  uint64_t startOffset = 0;
  uint32_t startDistance = 0;
  if (pos_ != 0) {
    SamplePtr r = ReadRecord();
    if (!r) return false;
    if (GetPacketKind(r->data) != PKT_QSP) {
      lostPosition_ = true;
      return false;
    }
    // A seek point whose second disagrees with the records after it still
    // leads back by its distance, but names no second.
    const uint32_t t = GetLe32(r->data + 8);
    if (SecondHolds(pos_, t)) {
      currentSecond_ = t;
      if (!backward && t > latestRead_) latestRead_ = t;
    } else {
      NoteLeftOut();
    }
    lastDistance_ = GetLe32(r->data + 12);
    startOffset = lastSeekOffset_;
    startDistance = lastDistance_;
  } else {
    SamplePtr r = ReadRecord();
    pos_ = 0;
    if (!r || GetPacketKind(r->data) != PKT_QFH) return false;
  }

  const uint64_t leftOutBefore = leftOut().records;
  const uint32_t lineBefore = currentSecond_;
  while (SamplePtr r = ReadRecord()) {
    const int kind = GetPacketKind(r->data);
    // Records whose second disagrees with their neighbours' are left out; a
    // seek point among them ends no second.
    if ((kind == PKT_QSP || kind == PKT_QVR || kind == PKT_QAR) &&
        !SecondHolds(pos_, GetLe32(r->data + (kind == PKT_QSP ? 8 : 16)))) {
      if (kind == PKT_QSP && seekPoints_.size() > 1 && seekPoints_.back().offset == lastSeekOffset_)
        seekPoints_.pop_back();
      NoteLeftOut();
      continue;
    }
    if (kind == PKT_QSP) {
      if (leftOut().records != leftOutBefore) TellDamage(lineBefore, GetLe32(r->data + 8));
      currentSecond_ = GetLe32(r->data + 8);
      lastDistance_ = GetLe32(r->data + 12);
      if (backward) pos_ = PreviousSeekPoint(startOffset, startDistance);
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
    // After a skipped part each channel starts again with a key frame.
    if (!drop && kind == PKT_QVR && keyWait_ && r->data[9] < 32 && (keyWait_ >> r->data[9] & 1u)) {
      if (r->data[10] & 0x80) keyWait_ &= ~(1u << r->data[9]);
      else drop = true;
    }
    if (kind == PKT_QVR || kind == PKT_QAR) ++segmentMedia_;
    if (!drop) Push(std::move(r));
  }
  // Backward, a second that ends with the file (or with damage that nothing
  // whole follows) is whole as far as it goes: reading goes on with the one
  // before it.
  if (backward && lostPosition_) {
    lostPosition_ = false;
    pos_ = PreviousSeekPoint(startOffset, startDistance);
    // As if the next second's seek point had ended it; from the file's start
    // nothing lies before.
    currentSecond_ = startOffset == 0 ? firstMarker_ + 1 : currentSecond_ + 1;
    return true;
  }
  return false;
}

void CTavHi35xxFileStreamer::CallEnd() {
  FileStreamerEndCallback fn;
  void* ctx;
  {
    std::lock_guard<std::mutex> g(callbackLock_);
    fn = end_;
    ctx = endContext_;
  }
  if (fn) fn(GetValue(), ctx);
}

void CTavHi35xxFileStreamer::ExecuteCommand(CommandPtr cmd) {
  if (!cmd) return;
  bool read = true;
  bool executed = true;
  bool ended = false;  // the end callback has been called
  const bool forward = cmd->direction == 1;
  if (cmd->command != PBCMD_END_STREAM) readingForward_ = forward;
  int mode = 0;
  switch (cmd->command) {
    case PBCMD_PLAY:
      read = ReadForward(false, false, true);
      break;
    case PBCMD_STEP:
      read = forward ? ReadForward(false, false, true) : ReadSegment(true, false, true, true);
      mode = forward ? 1 : 4;
      break;
    case PBCMD_SPEED: {
      // speed / 2 seconds a command, the key frames of the first of them
      // shown: content time keeps the pace whatever the files' length, so a
      // file that ends inside the command gives way to the next one at once
      // (no reset marker: the pictures keep their pace).
      int seconds = std::max(1, cmd->speed / 2);
      bool shown = false;
      for (int guard = 0; seconds > 0 && guard < 4 * seconds + 64; ++guard) {
        segmentMedia_ = 0;
        read = forward ? ReadForward(true, shown, false) : ReadSegment(true, shown, true, true);
        // A second counts when it was read: a read that found the file's
        // edge (or only the seek point it ends with) moves no content time.
        if (segmentMedia_ > 0) {
          --seconds;
          shown = true;
        }
        if (read) continue;
        CallEnd();
        ended = true;
        if (!SwitchToPendingFile(!forward, false)) break;
        read = true;
      }
      mode = PlaybackModeCode(PBCMD_SPEED, cmd->speed, cmd->direction);
      break;
    }
    case PBCMD_END_STREAM: {
      PushMarker(PKT_QJF, cmd::TA_CMDPKG_STREAMRESET, 0);
      executed = false;
      ShownPicture from[kStepChannels];
      bool step, stepForward;
      {
        std::lock_guard<std::mutex> g(stepLock_);
        step = stepPending_;
        stepForward = stepForward_;
        stepPending_ = false;
        std::copy(std::begin(stepFrom_), std::end(stepFrom_), from);
      }
      if (step) {
        ExecuteStep(from, stepForward);
        PushMarker(PKT_QJF, cmd::TA_CMDPKG_PLAYCTRL, stepForward ? 1 : 4);
      }
      break;
    }
    default:
      executed = false;
      break;
  }
  if (executed && !read) {
    if (!ended) CallEnd();
    bool next;
    {
      std::lock_guard<std::mutex> g(nextLock_);
      next = nextPending_;
    }
    // Nothing more to read: the next command comes a little later instead
    // of at once, so an ended stream costs no work. A reset cuts it short.
    if (!next) commands_.WaitForEndStream(1000, thread_.stopFlag());
  }
  if (executed) PushMarker(PKT_QJF, cmd::TA_CMDPKG_PLAYCTRL, static_cast<uint8_t>(mode));

  SwitchToPendingFile(!forward, true);
}

bool CTavHi35xxFileStreamer::SwitchToPendingFile(bool atEnd, bool marker) {
  std::string next;
  {
    std::lock_guard<std::mutex> g(nextLock_);
    if (!nextPending_) return false;
    next = nextFile_;
    nextPending_ = false;
  }
  if (marker) PushMarker(PKT_QRT, 0, 0);
  CloseFile();
  Open(next);
  ScanFile();
  if (atEnd) {
    // Backward reading starts with the file's last second, at its last seek
    // point (the file's start when it has none).
    const SeekPoint last = seekPoints_.empty() ? SeekPoint{0, 0, 0} : seekPoints_.back();
    pos_ = last.offset;
    currentSecond_ = last.offset ? last.second : firstMarker_ + 2;
    lostPosition_ = false;
  }
  return IsOpen();
}

void CTavHi35xxFileStreamer::ReadFirstSecond() {
  pos_ = 0;
  currentSecond_ = firstMarker_ + 1;
  lastDistance_ = 0;
  lastSeekOffset_ = 0;
  lostPosition_ = false;
  ReadSegment(false, false, false, false);
}

std::vector<CTavHi35xxFileStreamer::StepFrame> CTavHi35xxFileStreamer::CollectFrames(size_t first, size_t last) {
  std::vector<StepFrame> frames;
  const uint64_t end = SeekPointEnd(last);
  for (uint64_t at = seekPoints_[first].offset; at < end;) {
    uint8_t h[24];
    const ssize_t n = ::pread(fd_, h, sizeof h, static_cast<off_t>(at));
    if (n < 8) break;
    const int kind = GetPacketKind(h);
    const uint32_t len = PacketLength(h);
    if (kind == PKT_NONE || len < 8 || at + len > fileSize_) break;
    if (kind == PKT_QSP && n >= 16) NoteSeekPoint(at, GetLe32(h + 8), GetLe32(h + 12));
    if (kind == PKT_QVR && n == static_cast<ssize_t>(sizeof h) && len >= MinPacketLength(kind) &&
        h[9] < kStepChannels)
      frames.push_back(StepFrame{at, h[9], GetLe32(h + 16), GetLe32(h + 20), (h[10] & 0x80) != 0});
    at += len;
  }
  return frames;
}

void CTavHi35xxFileStreamer::PushPlan(const StepPlan (&plan)[kStepChannels], size_t first) {
  // From the first key frame needed to the end of the second of the last
  // wanted picture.
  uint64_t wantMax = 0;
  for (const StepPlan& p : plan)
    if (p.kind == StepPlan::kPlanned) wantMax = std::max(wantMax, p.want);
  size_t stop = first;
  while (stop + 1 < seekPoints_.size() && seekPoints_[stop + 1].offset <= wantMax) ++stop;
  const uint64_t end = SeekPointEnd(stop);
  pos_ = seekPoints_[first].offset;
  while (pos_ < end) {
    const uint64_t at = pos_;
    SamplePtr r = ReadRecord();
    if (!r) break;
    const int kind = GetPacketKind(r->data);
    if ((kind == PKT_QSP || kind == PKT_QVR || kind == PKT_QAR) &&
        !SecondHolds(pos_, GetLe32(r->data + (kind == PKT_QSP ? 8 : 16)))) {
      NoteLeftOut();
      continue;
    }
    if (kind == PKT_QSP) {
      currentSecond_ = GetLe32(r->data + 8);
      lastDistance_ = GetLe32(r->data + 12);
    } else if (kind == PKT_QVR) {
      const int c = r->data[9];
      const StepPlan p = c < kStepChannels ? plan[c] : StepPlan{};
      if (p.kind == StepPlan::kDrop || (p.kind == StepPlan::kPlanned && at < p.key)) continue;
      if (p.kind == StepPlan::kPlanned && at < p.want) r->decodeOnly = true;
      Push(std::move(r));
    } else if (kind == PKT_QGP) {
      Push(std::move(r));
    }
  }
  lostPosition_ = false;
}

void CTavHi35xxFileStreamer::NoteFileSpan() {
  if (fd_ < 0 || path_.empty() || !lastFrameSecond_) return;
  for (auto it = history_.begin(); it != history_.end(); ++it)
    if (it->path == path_) {
      history_.erase(it);
      break;
    }
  history_.push_back(FileSpan{path_, firstFrameSecond_, lastFrameSecond_});
  if (history_.size() > 64) history_.erase(history_.begin());
}

bool CTavHi35xxFileStreamer::OpenFileHolding(uint32_t second) {
  if (fd_ >= 0 && second >= firstFrameSecond_ && second <= lastFrameSecond_) return true;
  for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
    if (it->path == path_ || second < it->first || second > it->last) continue;
    const std::string path = it->path;
    CloseFile();
    Open(path);
    ScanFile();
    return fd_ >= 0;
  }
  return fd_ >= 0;
}

void CTavHi35xxFileStreamer::StepIntoFile(const ShownPicture (&shown)[kStepChannels], bool forward) {
  if (fd_ < 0) return;
  if (forward || seekPoints_.size() < 2) {
    ReadFirstSecond();
    return;
  }
  // Backward: each channel's last picture, decoded from the key frame before it.
  StepPlan plan[kStepChannels];
  size_t first = seekPoints_.size() - 1;
  const size_t last = first;
  for (int round = 0; round < 60; ++round) {
    const std::vector<StepFrame> frames = CollectFrames(first, last);
    bool earlier = false;
    for (int c = 0; c < kStepChannels; ++c) {
      plan[c] = StepPlan{};
      if (!shown[c].valid) continue;
      plan[c].kind = StepPlan::kDrop;
      int want = -1, key = -1;
      for (int i = static_cast<int>(frames.size()) - 1; i >= 0 && want < 0; --i)
        if (frames[i].channel == c) want = i;
      for (int i = want; i >= 0 && key < 0; --i)
        if (frames[i].channel == c && frames[i].key) key = i;
      if (want >= 0 && key >= 0) plan[c] = StepPlan{StepPlan::kPlanned, frames[key].offset, frames[want].offset};
      else if (first > 0) earlier = true;
    }
    if (!earlier) break;
    --first;
  }
  PushPlan(plan, first);
}

void CTavHi35xxFileStreamer::ExecuteStep(const ShownPicture (&shown)[kStepChannels], bool forward) {
  if (fd_ < 0) return;
  RefreshSize();
  bool any = false;
  uint32_t lo = UINT32_MAX, hi = 0;
  for (const ShownPicture& p : shown) {
    if (!p.valid) continue;
    any = true;
    lo = std::min(lo, p.seconds);
    hi = std::max(hi, p.seconds);
  }
  if (!any) {
    // Nothing shown yet: the first second, from the start.
    ReadFirstSecond();
    return;
  }
  // Playing reads ahead: the pictures shown may lie in a file read before.
  if (!OpenFileHolding(lo)) return;
  RefreshSize();
  if (seekPoints_.empty()) seekPoints_.push_back(SeekPoint{0, 0, 0});

  // Per channel: drop its packets, pass them all, or decode from `key` and
  // show from `want` on (file offsets).
  StepPlan plan[kStepChannels];
  bool moved = false, planned = false;
  size_t first = SeekPointOf(lo), last = SeekPointOf(forward ? hi + 1 : hi);
  // Widens the span of seconds until each channel's wanted picture and the
  // key frame before it lie inside (a minute at most).
  for (int round = 0; round < 60; ++round) {
    const std::vector<StepFrame> frames = CollectFrames(first, last);
    bool earlier = false, later = false;
    moved = planned = false;
    for (int c = 0; c < kStepChannels; ++c) {
      plan[c] = StepPlan{};
      if (!shown[c].valid) continue;
      plan[c].kind = StepPlan::kDrop;  // the shown picture stays unless its step is found
      int cur = -1;
      for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].channel == c && frames[i].seconds == shown[c].seconds && frames[i].stamp == shown[c].stamp) {
          cur = static_cast<int>(i);
          break;
        }
      if (cur < 0) continue;
      int want = -1;
      if (forward) {
        for (size_t i = cur + 1; i < frames.size() && want < 0; ++i)
          if (frames[i].channel == c) want = static_cast<int>(i);
        if (want < 0) {
          if (last + 1 < seekPoints_.size()) later = true;
          else want = cur;  // the last picture of the file
        }
      } else {
        for (int i = cur - 1; i >= 0 && want < 0; --i)
          if (frames[i].channel == c) want = i;
        if (want < 0) {
          if (first > 0) earlier = true;
          else want = cur;  // the first picture of the file
        }
      }
      if (want < 0) continue;
      int key = -1;
      for (int i = want; i >= 0 && key < 0; --i)
        if (frames[i].channel == c && frames[i].key) key = i;
      if (key < 0) {
        if (first > 0) earlier = true;
        continue;
      }
      plan[c] = StepPlan{StepPlan::kPlanned, frames[key].offset, frames[want].offset};
      planned = true;
      moved = moved || want != cur;
    }
    if (earlier) --first;
    if (later) ++last;
    if (!earlier && !later) break;
  }
  // Every channel at the file's edge: the step goes into the neighbouring
  // file of the owner's list (the end callback names it), to its first or
  // last pictures.
  if (planned && !moved) {
    readingForward_ = forward;
    CallEnd();
    if (SwitchToPendingFile(false, false)) {
      StepIntoFile(shown, forward);
      return;
    }
  }
  PushPlan(plan, first);
}

}  // namespace orva
