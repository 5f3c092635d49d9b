#include "core/stream/backup_streamer.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/protocol/login_text.h"
#include "core/protocol/packet.h"
#include "core/stream/live_guard.h"
#include "core/stream/recording_format.h"
#include "platform/sync.h"
#include "platform/trace.h"

namespace orva {

namespace {

const char kRepeatedText[] = "more of a second than a second holds";

}  // namespace

CTavDVRBackupStreamer::CTavDVRBackupStreamer() : client_(std::make_unique<CTavDvrNetClientV2>()) {
  client_->SetId(0);
  client_->SetReceiveCallback(&CTavDVRBackupStreamer::OnReceive, this);
  client_->SetCloseCallback(&CTavDVRBackupStreamer::OnClose, this);
  recorder_.SetRollLength(kBackupRollLength);
  recorder_.SetRollOverCallback(&CTavDVRBackupStreamer::OnRollOver, this);
  recorder_.SetWriteErrorCallback(&CTavDVRBackupStreamer::OnWriteError, this);
}

CTavDVRBackupStreamer::~CTavDVRBackupStreamer() {
  Shutdown();
  client_.reset();
}

void CTavDVRBackupStreamer::Shutdown() {
  finish_.Clear();
  progress_.Clear();
  {
    std::lock_guard<std::mutex> g(watchLock_);
    watchStop_ = true;
  }
  watchWake_.notify_all();
  if (watch_.joinable()) watch_.join();
  // Give a queued stop a moment to leave, then the I/O thread must be gone
  // before the state it uses is freed.
  for (int i = 0; i < 20 && result_ == 0 && client_->IsConnected() && client_->QueuedCount(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  client_->Shutdown();
  // The second still being gathered is not whole: it is not written.
  held_.clear();
  heldBytes_ = 0;
  holding_ = false;
  recorder_.SetRollOverCallback(nullptr, nullptr);
  recorder_.SetWriteErrorCallback(nullptr, nullptr);
  // A backup stopped before its end leaves its file with a whole header block.
  if (result_ != BACKUP_DONE) recorder_.CompleteHeaderBlock();
  recorder_.Close();
  SetAsideDamagedFiles();
}

void CTavDVRBackupStreamer::SetFinishCallback(BackupFinishCallback fn, void* context) {
  finish_.Set(fn, context);
}

void CTavDVRBackupStreamer::SetProgressCallback(BackupProgressCallback fn,
                                                void* context) {
  progress_.Set(fn, context);
}

void CTavDVRBackupStreamer::SetLogin(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> g(configLock_);
  user_ = user.substr(0, kMaxUserName);
  password_ = password.substr(0, kMaxPassword);
}

void CTavDVRBackupStreamer::SetFolder(const std::string& folder) {
  std::lock_guard<std::mutex> g(configLock_);
  folder_ = folder;
}

void CTavDVRBackupStreamer::PrepareBackup(uint32_t start, uint32_t end, uint32_t expectedSize) {
  expectedSize_ = expectedSize;
  received_ = 0;
  lastReportedSecond_ = 0;
  lastReportedPercent_ = -1;
  std::string folder;
  {
    std::lock_guard<std::mutex> g(configLock_);
    PutLe32(range_.data(), 0);
    PutLe32(range_.data() + 4, start);
    PutLe32(range_.data() + 8, end);
    folder = folder_;
  }
  rangeStart_ = start;
  rangeEnd_ = end;
  advanced_ = false;
  newestSecond_ = 0;
  held_.clear();
  holding_ = false;
  flushedMedia_ = false;
  seconds_.Reset();
  buckets_ = {};
  waitingBytes_ = heldBytes_ = 0;
  bytesIn_ = repeats_ = repeatsAtKept_ = damage_ = damageAtKept_ = 0;
  dvrChannels_ = 16;
  haveQfh_ = false;
  channelBlock_.clear();
  stopAsked_ = false;
  {
    std::lock_guard<std::mutex> g(reportLock_);
    report_ = BackupReport{};
    openHasData_ = closedAny_ = false;
    closedLast_ = 0;
    made_.clear();
    firstDamaged_ = SIZE_MAX;
    setAside_ = false;
  }
  recorder_.Close();
  if (end <= start) {
    ORVA_TRACE("backup: the range %u to %u holds no second", start, end);
    prepared_ = false;
    NoteFailure(BACKUP_EMPTY_RANGE);
    return;
  }
  // The first file starts with the stream's own header records.
  std::string path;
  uint32_t named = start;
  prepared_ = recorder_.CreateInFolder(folder, start, nullptr, nullptr, nullptr, 0, &path, &named);
  {
    std::lock_guard<std::mutex> g(reportLock_);
    openPath_ = prepared_ ? path : std::string();
  }
  if (!prepared_) {
    ORVA_TRACE("backup: cannot create a recording in %s", folder.c_str());
    NoteFailure(BACKUP_WRITE_FAILED);
    return;
  }
  std::lock_guard<std::mutex> g(reportLock_);
  made_.push_back(MadeFile{path, named});
}

void CTavDVRBackupStreamer::RenameFirstFile(uint32_t second) {
  std::lock_guard<std::recursive_mutex> w(writeLock_);
  std::string old;
  {
    std::lock_guard<std::mutex> g(reportLock_);
    if (made_.size() != 1 || made_[0].data || made_[0].named == second) return;
    old = made_[0].path;
  }
  if (result_ != 0 || !recorder_.IsOpen()) return;
  std::string folder;
  {
    std::lock_guard<std::mutex> g(configLock_);
    folder = folder_;
  }
  // It holds the stream's header records at most: made again, with their copies.
  recorder_.Close();
  ::unlink(old.c_str());
  {
    std::lock_guard<std::mutex> g(reportLock_);
    openPath_.clear();
  }
  std::string path;
  uint32_t named = second;
  const bool ok = haveQfh_ ? recorder_.CreateInFolder(folder, second, qfh_.data(), qciHead_.data(), channelBlock_.data(),
                                                      static_cast<uint32_t>(channelBlock_.size()), &path, &named)
                           : recorder_.CreateInFolder(folder, second, nullptr, nullptr, nullptr, 0, &path, &named);
  if (!ok) {
    Finish(BACKUP_WRITE_FAILED);
    return;
  }
  std::lock_guard<std::mutex> g(reportLock_);
  openPath_ = path;
  made_[0] = MadeFile{path, named};
}

BackupReport CTavDVRBackupStreamer::Report() const {
  BackupReport r;
  {
    std::lock_guard<std::mutex> g(reportLock_);
    r = report_;
  }
  if (r.path.empty()) r.path = recorder_.path();
  {
    std::lock_guard<std::mutex> g(configLock_);
    r.folder = folder_;
    if (r.path.empty()) r.path = folder_;
  }
  if (r.files == 0) r.first = r.last = 0;
  return r;
}

void CTavDVRBackupStreamer::NoteFailure(int result) {
  std::string path = recorder_.path();
  std::string open;
  bool whole;
  {
    std::lock_guard<std::mutex> g(reportLock_);
    open = openPath_;
    whole = openHasData_;
  }
  if (!open.empty()) {
    path = open;
  } else if (result == BACKUP_WRITE_FAILED) {
    // The next file could not be made: the folder is named, not the file before.
    std::lock_guard<std::mutex> g(configLock_);
    path = folder_;
  }
  bool removed = false, cutBack = false, uncut = false;
  if (result == BACKUP_WRITE_FAILED && whole && recorder_.lastCutFailed()) {
    // The disk took not even the cut: the file may end torn, and what it
    // holds is not counted as saved.
    uncut = true;
    ORVA_TRACE("backup: %s could not be cut back to its last whole second", path.c_str());
  } else if (result == BACKUP_WRITE_FAILED && whole) {
    // The recorder cut the file back to its last whole second: it is kept.
    cutBack = true;
    ORVA_TRACE("backup: %s cut back to its last whole second", path.c_str());
  } else if (!open.empty() && !whole) {
    // The recorder has closed the file; without a whole second it is not kept
    // (no file of headers only under a recording's name), whatever ended it.
    // A file that could not be made leaves the earlier ones alone.
    if (::unlink(open.c_str()) == 0) {
      removed = true;
      ORVA_TRACE("backup: removed the unfinished %s", open.c_str());
    }
  }
  std::lock_guard<std::mutex> g(reportLock_);
  report_.result = result;
  report_.path = path;
  report_.removed = removed;
  report_.cutBack = cutBack;
  report_.uncut = uncut;
  if (result == BACKUP_WRITE_FAILED) report_.error = recorder_.lastError();
  if ((removed || uncut) && openHasData_) {
    // What is left: the earlier files.
    openHasData_ = false;
    --report_.files;
    report_.last = closedLast_;
    if (!closedAny_) report_.files = 0;
  }
}

bool CTavDVRBackupStreamer::Connect(const char* address, uint16_t port) {
  if (!prepared_) {
    const int why = Report().result;
    result_ = why ? why : BACKUP_WRITE_FAILED;
    return false;
  }
  lastByte_ = lastKept_ = runStart_ = GetTickCount64();
  connecting_ = true;
  const bool ok = client_->Connect(address, port);
  connecting_ = false;
  if (!ok) {
    ORVA_TRACE("backup: cannot connect to %s:%u", address ? address : "", port);
    recorder_.CompleteHeaderBlock();
    recorder_.Close();
    result_ = BACKUP_CONNECT_FAILED;
    NoteFailure(BACKUP_CONNECT_FAILED);
    return false;
  }
  std::string login;
  {
    std::lock_guard<std::mutex> g(configLock_);
    login = BuildLoginText(user_, password_);
  }
  if (client_->SendCopy(login.data(), login.size(), false) != 0) {
    Finish(BACKUP_CONNECTION_LOST);
    return false;
  }
  if (!watch_.joinable()) watch_ = std::thread([this] { WatchStall(); });
  return true;
}

void CTavDVRBackupStreamer::Stop() {
  stopAsked_ = true;
  SendCommand(cmd::TA_CMDPKG_BACKUPSTOP, 0, 0);
  Shutdown();
}

void CTavDVRBackupStreamer::SendCommand(uint16_t code, uint8_t sub, int32_t param,
                                        const void* payload, uint32_t payloadLength) {
  auto packet = BuildCommand(code, sub, 0, param, payload, payloadLength);
  client_->SendCopy(packet.data(), packet.size(), false);
}

int CTavDVRBackupStreamer::GetPercent() const {
  const uint32_t expected = expectedSize_;
  if (expected == 0 || received_ >= expected) return 100;
  const uint32_t hundredth = expected / 100;
  if (hundredth == 0) return 0;
  // The whole hundredth undercounts the size, so the quotient can pass 100.
  const float p = static_cast<float>(received_) / static_cast<float>(hundredth);
  return p >= 100.0f ? 100 : static_cast<int>(p);
}

int CTavDVRBackupStreamer::OnReceive(void* self, int32_t, const uint8_t* data, int32_t count) {
  auto* s = static_cast<CTavDVRBackupStreamer*>(self);
  if (count <= 0 || s->result_ != 0) return 0;
  s->bytesIn_ += static_cast<uint64_t>(count);
  s->lastByte_ = GetTickCount64();
  size_t used = 0;
  if (s->answerPending_) {
    used = s->ReadAnswer(data, static_cast<size_t>(count));
    if (s->result_ != 0) return 0;
  }
  if (used < static_cast<size_t>(count)) s->Cut(data + used, count - used);
  return 0;
}

// The answer may come in pieces; it ends with an empty line.
size_t CTavDVRBackupStreamer::ReadAnswer(const uint8_t* data, size_t count) {
  size_t i = 0;
  while (i < count) {
    const char c = static_cast<char>(data[i++]);
    ++answerBytes_;
    answerLine_.push_back(c);
    if (c == '\n' && answerLine_.size() >= 2 && answerLine_[answerLine_.size() - 2] == '\r') {
      if (answerLine_.find("401 Unauthorized") != std::string::npos) {
        ORVA_TRACE("backup: login refused");
        Finish(BACKUP_LOGIN_REFUSED);
        return count;
      }
      const bool empty = answerLine_.size() == 2;
      answerLine_.clear();
      if (empty) {
        answerPending_ = false;
        return i;
      }
    } else if (answerLine_.size() > 256) {
      // Only the start of a long line matters.
      answerLine_.erase(128, answerLine_.size() - 130);
    }
    if (answerBytes_ >= kMaxAnswerBytes) {
      ORVA_TRACE("backup: answer longer than %zu bytes", kMaxAnswerBytes);
      answerPending_ = false;
      return i;
    }
  }
  return count;
}

void CTavDVRBackupStreamer::OnClose(void* self, int32_t) {
  auto* s = static_cast<CTavDVRBackupStreamer*>(self);
  if (s->connecting_) return;  // Connect reports that itself
  s->Finish(BACKUP_CONNECTION_LOST);
}

namespace {

// The length of the packet whose header starts p (count bytes at hand): 0
// when the header does not hold together, -1 when more bytes must come first.
int64_t SoundLength(const uint8_t* p, size_t count) {
  const int kind = GetPacketKind(p);
  if (kind == PKT_NONE) return 0;
  const uint32_t length = PacketLength(p);
  const uint32_t ext = PacketExt(p);
  if (length < MinPacketLength(kind) + ext) return 0;
  if (kind == PKT_QVR || kind == PKT_QAR) {
    if (count < kMediaHeaderSize) return -1;
    // The size fields name what follows the headers.
    const uint32_t payload = kind == PKT_QVR ? GetLe24(p + 12) : GetLe16(p + 14);
    return kMediaHeaderSize + ext + payload == length ? length : 0;
  }
  return length <= CTavDVRBackupStreamer::kMaxControlPacket ? length : 0;
}

}  // namespace

void CTavDVRBackupStreamer::Cut(const uint8_t* data, size_t count) {
  pending_.insert(pending_.end(), data, data + count);
  size_t at = 0;
  while (result_ == 0 && pending_.size() - at >= 8) {
    const uint8_t* p = pending_.data() + at;
    const size_t left = pending_.size() - at;
    const int64_t length = SoundLength(p, left);
    if (length < 0) break;
    if (length == 0) {
      if (!skipping_) NoteDamage("bytes that start no packet");
      skipping_ = true;
      at = NextPacketStart(at + 1);
      continue;
    }
    if (left < static_cast<uint64_t>(length)) break;
    skipping_ = false;
    NetBuffer packet(new uint8_t[length]);
    std::memcpy(packet.get(), p, static_cast<size_t>(length));
    at += static_cast<size_t>(length);
    HandlePacket(std::move(packet), static_cast<uint32_t>(length));
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(std::min(at, pending_.size())));
}

size_t CTavDVRBackupStreamer::NextPacketStart(size_t from) const {
  const size_t n = pending_.size();
  size_t i = from;
  while (i + 4 <= n) {
    const void* mark = std::memchr(pending_.data() + i + 3, 0xFF, n - i - 3);
    if (!mark) break;
    const size_t j = static_cast<size_t>(static_cast<const uint8_t*>(mark) - pending_.data()) - 3;
    if (GetPacketKind(pending_.data() + j) != PKT_NONE) return j;
    i = j + 1;
  }
  // The last bytes may begin a magic.
  return n >= from + 3 ? n - 3 : from;
}

void CTavDVRBackupStreamer::NoteKept() {
  lastKept_ = GetTickCount64();
  repeatsAtKept_ = repeats_.load();
  damageAtKept_ = damage_.load();
}

void CTavDVRBackupStreamer::NoteDamage(const char* what) {
  // A DVR repeating a second sends thousands a second: told once.
  ++damage_;
  if (what != kRepeatedText || repeats_ == 1) ORVA_TRACE("backup: damaged data left out: %s", what);
  const bool open = recorder_.IsOpen();
  std::lock_guard<std::mutex> g(reportLock_);
  ++report_.damaged;
  // The open file lacks the part; with none open, the next one made does.
  if (firstDamaged_ == SIZE_MAX) firstDamaged_ = open && !made_.empty() ? made_.size() - 1 : made_.size();
}

bool CTavDVRBackupStreamer::FitsSecond(const uint8_t* p, uint32_t length, uint32_t second) {
  if (waitingBytes_ + heldBytes_ + length > kMaxWaitingBytes) return false;
  size_t stream = 16;
  uint32_t records = LiveGuard::kSoundPerSecond;
  uint64_t bytes = 0, byteLimit = UINT64_MAX;
  if (GetPacketKind(p) == PKT_QVR) {
    VideoHeader h;
    if (!ParseVideo(p, length, &h)) return false;
    stream = h.channel & 15u;
    records = LiveGuard::kPicturesPerSecond;
    bytes = h.frameLen;
    byteLimit = LiveGuard::SecondLimit(h.width, h.height);
  }
  SecondBucket& b = buckets_[stream][second % buckets_[stream].size()];
  // (A far second, before the rule for seconds judged it, takes a bucket from
  // its own; what may wait in memory bounds them both.)
  if (!b.used || second != b.second) b = SecondBucket{second, 0, 0, true};
  if (b.records + 1 > records || b.bytes + bytes > byteLimit) return false;
  ++b.records;
  b.bytes += bytes;
  return true;
}

void CTavDVRBackupStreamer::HandlePacket(NetBuffer packet, uint32_t length) {
  if (result_ != 0 || !packet || length < 8) return;
  const uint8_t* p = packet.get();
  switch (GetPacketKind(p)) {
    case PKT_QCM: {
      CommandHeader h;
      const uint8_t* payload;
      uint32_t n;
      if (!ParseCommand(p, length, &h, &payload, &n)) return;
      NoteKept();
      const int32_t mask = static_cast<int32_t>(channelMask_.load());
      switch (h.code) {
        case cmd::TA_CMDPKG_SESSIONREADY:
          SendCommand(cmd::TA_CMDPKG_QUERYDEVINFO, 13, 0);
          SendCommand(cmd::TA_CMDPKG_SETSTREAMMODE, kStreamModeBackup, 0);
          break;
        case cmd::TA_CMDPKG_SETSTREAMMODEACK:
          SendCommand(cmd::TA_CMDPKG_SETVIDEOCHANNELS, 0, mask);
          break;
        case cmd::TA_CMDPKG_SETVIDEOCHANNELSACK:
          SendCommand(cmd::TA_CMDPKG_SETAUDIOCHANNELS, 0, mask);
          break;
        case cmd::TA_CMDPKG_SETAUDIOCHANNELSACK: {
          std::array<uint8_t, 12> range;
          {
            std::lock_guard<std::mutex> g(configLock_);
            range = range_;
          }
          SendCommand(cmd::TA_CMDPKG_BACKUPSTART, 0, 0, range.data(), range.size());
          break;
        }
        default:
          break;
      }
      return;
    }
    case PKT_QFH:
      if (length >= qfh_.size()) {
        std::memcpy(qfh_.data(), p, qfh_.size());
        haveQfh_ = true;
        // A count that no DVR has leaves the protocol's 16.
        const uint32_t channels = std::max<uint32_t>(p[14], p[15]);
        dvrChannels_ = channels >= 1 && channels <= 16 ? channels : 16;
      }
      NoteKept();
      Hold(std::move(packet), length, false, 0);
      return;
    case PKT_QCI: {
      std::memcpy(qciHead_.data(), p, kQciHeadSize);
      const uint32_t from = kQciHeadSize + PacketExt(p);
      channelBlock_.assign(p + std::min(from, length), p + length);
      if (channelBlock_.size() > kMaxChannelBlock) channelBlock_.resize(kMaxChannelBlock);
      NoteKept();
      Hold(std::move(packet), length, false, 0);
      return;
    }
    case PKT_QVR:
    case PKT_QAR: {
      const uint32_t second = GetLe32(p + 16);
      // The second after the range, which a DVR that counts its end in sends,
      // is not kept; any other time outside the range is a damaged one: it
      // never names a file.
      if (second == rangeEnd_) return;
      if (second < rangeStart_ || second > rangeEnd_) {
        NoteDamage("a frame outside the range");
        return;
      }
      if (BeyondChannels(p)) {
        NoteDamage("a frame of a channel the DVR does not have");
        return;
      }
      if (!FitsSecond(p, length, second)) {
        // A DVR repeating a second (or sending faster than anything is
        // written) would fill the memory: no more than a second holds is kept.
        ++repeats_;
        NoteDamage(kRepeatedText);
        return;
      }
      waitingBytes_ += length;
      seconds_.Push(
          second, MediaPacket{std::move(packet), length, second}, [this](MediaPacket&& m) { KeepMedia(std::move(m)); },
          [this](MediaPacket&& m) {
            waitingBytes_ -= m.length;
            NoteDamage("a frame whose second jumps away from its neighbours'");
          });
      return;
    }
    case PKT_QGP:
      NoteKept();
      Hold(std::move(packet), length, false, 0);
      return;
    case PKT_QJF:
      // The end mark: what is still held is decided, the last second is whole.
      seconds_.Finish([this](MediaPacket&& m) { KeepMedia(std::move(m)); },
                      [this](MediaPacket&& m) {
                        waitingBytes_ -= m.length;
                        NoteDamage("a frame whose second jumps away from its neighbours'");
                      });
      FlushHeld();
      Finish(BACKUP_DONE);
      return;
    default:
      return;
  }
}

bool CTavDVRBackupStreamer::BeyondChannels(const uint8_t* p) const {
  if (GetPacketKind(p) == PKT_QVR) return p[9] >= dvrChannels_;
  const uint32_t mask = GetLe16(p + 8);
  return dvrChannels_ < 16 && (mask >> dvrChannels_) != 0;
}

void CTavDVRBackupStreamer::KeepMedia(MediaPacket&& m) {
  waitingBytes_ -= m.length;
  NoteKept();
  if (!advanced_) RenameFirstFile(m.second);
  const uint8_t* p = m.data.get();
  const uint32_t payload = GetPacketKind(p) == PKT_QVR ? GetLe24(p + 12) : GetLe16(p + 14);
  received_ += payload / 1024.0;
  if (!advanced_ || m.second > newestSecond_) {
    advanced_ = true;
    newestSecond_ = m.second;
  }
  // Progress follows the bytes: a slow line moves the bar within a second.
  const int percent = GetPercent();
  if (m.second != lastReportedSecond_ || percent != lastReportedPercent_) {
    ReportProgress(percent > 0 ? percent - 1 : 0);
    lastReportedSecond_ = m.second;
    lastReportedPercent_ = percent;
  }
  Hold(std::move(m.data), m.length, true, m.second);
}

void CTavDVRBackupStreamer::Hold(NetBuffer packet, uint32_t length, bool media, uint32_t second) {
  if (media) {
    if (holding_ && second < heldSecond_ && flushedMedia_) {
      // Late for a second already written: it follows that second.
      std::lock_guard<std::recursive_mutex> w(writeLock_);
      if (result_ == 0) Write(std::move(packet), length);
      return;
    }
    // (Late for the first second, before which nothing was written: it goes
    // with it, so that the file's first record is the one it is named after.)
    if (!holding_ || second > heldSecond_) {
      FlushHeld();
      holding_ = true;
      heldSecond_ = second;
    }
  } else if (!holding_) {
    std::lock_guard<std::recursive_mutex> w(writeLock_);
    if (result_ == 0) Write(std::move(packet), length);
    return;
  }
  heldBytes_ += length;
  held_.push_back({std::move(packet), length});
}

void CTavDVRBackupStreamer::FlushHeld() {
  if (!holding_) return;
  std::lock_guard<std::recursive_mutex> w(writeLock_);
  holding_ = false;
  for (HeldPacket& h : held_) {
    if (result_ != 0) break;  // a failed write ended the backup
    Write(std::move(h.data), h.length);
  }
  flushedMedia_ = true;
  held_.clear();
  heldBytes_ = 0;
  if (result_ != 0 || !recorder_.IsOpen()) return;
  // A disk that fills later keeps the file up to here.
  recorder_.MarkWhole();
  std::lock_guard<std::mutex> g(reportLock_);
  if (!openHasData_) {
    openHasData_ = true;
    ++report_.files;
  }
  if (report_.first == 0) report_.first = heldSecond_;
  report_.last = heldSecond_;
  if (!made_.empty()) {
    MadeFile& f = made_.back();
    if (!f.data) f.first = heldSecond_;
    f.data = true;
    f.last = heldSecond_;
  }
}

void CTavDVRBackupStreamer::Write(NetBuffer packet, uint32_t length) {
  auto sample = std::make_unique<MediaSample>();
  sample->data = packet.release();
  sample->length = length;
  sample->ownsData = 1;
  recorder_.Receive(sample, MEDIA_STREAM_PACKET);
}

void CTavDVRBackupStreamer::ReportProgress(int percent) {
  progress_.Call([&](BackupProgressCallback fn, void* ctx) { fn(ctx, percent); });
}

void CTavDVRBackupStreamer::Finish(int result) {
  std::lock_guard<std::recursive_mutex> w(writeLock_);
  BackupReport kept;
  {
    std::lock_guard<std::mutex> g(reportLock_);
    kept = report_;
  }
  // An end mark before any frame of an unstopped backup leaves nothing to keep.
  if (result == BACKUP_DONE && kept.files == 0 && !stopAsked_) result = BACKUP_NO_DATA;
  // Damaged data left out, or a stall after it (the end mark itself lost), is
  // told as damage.
  if (kept.damaged && (result == BACKUP_DONE || result == BACKUP_STALLED)) result = BACKUP_DAMAGED;
  int expected = 0;
  if (!result_.compare_exchange_strong(expected, result)) return;
  // A file cut short still opens with a whole header block.
  if (result != BACKUP_DONE) recorder_.CompleteHeaderBlock();
  recorder_.Close();
  if (result < 0) {
    NoteFailure(result);
  } else {
    std::lock_guard<std::mutex> g(reportLock_);
    report_.result = result;
  }
  SetAsideDamagedFiles();
  client_->Close();
  {
    std::lock_guard<std::mutex> g(watchLock_);
    watchStop_ = true;
  }
  watchWake_.notify_all();
  if (result == BACKUP_DONE) ReportProgress(100);
  finish_.Call([&](BackupFinishCallback fn, void* ctx) { fn(ctx, result); });
}

namespace {

// Renames without ever replacing a file (also where the file system has no
// such rename of its own).
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

void CTavDVRBackupStreamer::SetAsideDamagedFiles() {
  std::vector<MadeFile> made;
  size_t from;
  {
    std::lock_guard<std::mutex> g(reportLock_);
    if (setAside_) return;
    setAside_ = true;
    made = made_;
    from = firstDamaged_;
  }
  if (from >= made.size()) return;
  // A file with parts left out must not look whole: it goes aside, and so
  // does every later one, so that the whole files are the range's start and
  // a backup into the folder goes on after them.
  int files = 0, aside = 0;
  uint32_t first = 0, last = 0, asideFirst = 0, asideLast = 0;
  std::string asideName;
  std::vector<std::pair<std::string, std::string>> renamed;
  for (size_t i = 0; i < made.size(); ++i) {
    const MadeFile& f = made[i];
    struct stat st;
    if (::lstat(f.path.c_str(), &st) != 0) continue;  // removed, cut short by a failed write
    // A file without a whole second holds nothing to mistake for whole.
    if (!f.data) continue;
    if (i < from) {
      ++files;
      if (!first) first = f.first;
      last = f.last;
      continue;
    }
    const std::string stem = f.path.size() > 4 ? f.path.substr(0, f.path.size() - 4) : f.path;
    std::string to = stem + kAsideSuffix;
    for (int n = 2; !RenameNoReplace(f.path, to) && n < 100; ++n) {
      if (errno != EEXIST) {
        ORVA_TRACE("backup: cannot set %s aside: %s", f.path.c_str(), std::strerror(errno));
        to.clear();
        break;
      }
      to = stem + ".damaged-" + std::to_string(n) + ".rvw";
    }
    if (to.empty()) continue;
    ORVA_TRACE("backup: %s holds damaged parts left out: set aside as %s", f.path.c_str(), to.c_str());
    if (asideName.empty()) asideName = to;
    renamed.emplace_back(f.path, to);
    ++aside;
    if (!asideFirst) asideFirst = f.first;
    asideLast = f.last;
  }
  std::lock_guard<std::mutex> g(reportLock_);
  report_.files = files;
  report_.first = first;
  report_.last = last;
  report_.asideFiles = aside;
  report_.asideFirst = asideFirst;
  report_.asideLast = asideLast;
  report_.aside = asideName;
  // The file the report names is found under its new name.
  for (const auto& [from, to] : renamed)
    if (report_.path == from) report_.path = to;
}

void CTavDVRBackupStreamer::OnRollOver(void* self, uint32_t newSecond) {
  auto* s = static_cast<CTavDVRBackupStreamer*>(self);
  if (s->result_ != 0) return;
  std::string folder;
  {
    std::lock_guard<std::mutex> g(s->configLock_);
    folder = s->folder_;
  }
  s->recorder_.Close();
  {
    std::lock_guard<std::mutex> g(s->reportLock_);
    if (s->openHasData_) {
      s->closedAny_ = true;
      s->closedLast_ = s->report_.last;
    }
    s->openHasData_ = false;
    s->openPath_.clear();
  }
  // Later files open with the copied header block once the names are known.
  const bool header = s->haveQfh_ && !s->channelBlock_.empty();
  bool ok;
  std::string path;
  if (header) {
    ok = s->recorder_.CreateInFolder(folder, newSecond, s->qfh_.data(), s->qciHead_.data(),
                                     s->channelBlock_.data(),
                                     static_cast<uint32_t>(s->channelBlock_.size()), &path);
  } else {
    ok = s->recorder_.CreateInFolder(folder, newSecond, nullptr, nullptr, nullptr, 0, &path);
  }
  if (!ok) {
    s->Finish(BACKUP_WRITE_FAILED);
    return;
  }
  std::lock_guard<std::mutex> g(s->reportLock_);
  s->openPath_ = path;
  s->made_.push_back(MadeFile{path, newSecond});
}

void CTavDVRBackupStreamer::OnWriteError(void* self, int error) {
  ORVA_TRACE("backup: write failed: %s", std::strerror(error));
  static_cast<CTavDVRBackupStreamer*>(self)->Finish(BACKUP_WRITE_FAILED);
}

void CTavDVRBackupStreamer::WatchStall() {
  // The bytes the link had brought at moments of the slow window, oldest first.
  std::deque<std::pair<uint64_t, uint64_t>> samples;
  std::unique_lock<std::mutex> l(watchLock_);
  while (!watchStop_) {
    watchWake_.wait_for(l, std::chrono::milliseconds(100));
    if (watchStop_) break;
    // The receiving thread's stamps are read before the clock: one taken after
    // it would lie ahead of now, and the unsigned age would wrap to a stall.
    const uint64_t lastByte = lastByte_;
    const uint64_t kept = lastKept_;
    const uint64_t now = std::max({GetTickCount64(), lastByte, kept});
    const uint64_t stall = stallMs_;
    const uint64_t window = stall * kSlowWindows;
    const uint64_t bytes = bytesIn_;
    if (samples.empty() || now - samples.back().first >= 250) samples.emplace_back(now, bytes);
    while (samples.size() > 1 && now - samples[1].first >= window) samples.pop_front();
    int failure = 0;
    if (now - lastByte >= stall) {
      ORVA_TRACE("backup: not a byte for %llu ms", static_cast<unsigned long long>(stall));
      failure = BACKUP_STALLED;
    } else if (now - runStart_ >= window && now - samples.front().first >= window &&
               (bytes - samples.front().second) * 1000 < uint64_t{kMinBytesPerSecond} * (now - samples.front().first)) {
      ORVA_TRACE("backup: %llu bytes in the last %llu ms: too slow",
                 static_cast<unsigned long long>(bytes - samples.front().second),
                 static_cast<unsigned long long>(now - samples.front().first));
      failure = BACKUP_TOO_SLOW;
    } else if (now - kept >= stall && repeats_ != repeatsAtKept_) {
      // Bytes come, but only copies of what a second already holds.
      ORVA_TRACE("backup: for %llu ms only more of seconds already whole",
                 static_cast<unsigned long long>(now - kept));
      failure = BACKUP_REPEATED;
    } else if (now - kept >= stall && damage_ != damageAtKept_) {
      ORVA_TRACE("backup: for %llu ms only damaged data", static_cast<unsigned long long>(now - kept));
      failure = BACKUP_DAMAGED;
    }
    if (failure) {
      l.unlock();
      Finish(failure);
      l.lock();
    }
  }
}

}  // namespace orva
