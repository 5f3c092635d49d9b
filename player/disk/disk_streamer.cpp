#include "player/disk/disk_streamer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/protocol/packet.h"
#include "core/stream/hi35xx_file_streamer.h"
#include "platform/sync.h"
#include "platform/trace.h"
#include "player/disk/disk_path.h"

namespace orva::player {

namespace {
constexpr uint32_t kPlayGap = 30;
constexpr uint32_t kStepGap = 5;
// A seek passes over at most this many files whose records lie before it.
constexpr size_t kMaxFilesPerSeek = 100000;
}  // namespace

CTavDiskStreamer::CTavDiskStreamer() {
  Init();
  disks_.FindDvrDisks();
  OpenFirstFiles();
}

CTavDiskStreamer::CTavDiskStreamer(const std::vector<std::string>& roots) {
  Init();
  disks_.UseRoots(roots);
  OpenFirstFiles();
}

void CTavDiskStreamer::Init() {
  type = MEDIA_FILTER_SOURCE;
  acceptMask = 15;
  for (bool& f : videoFlags_) f = true;
}

CTavDiskStreamer::~CTavDiskStreamer() {
  Stop();
  commands_.Clear();
  video_.Close();
  audio_.Close();
}

bool CTavDiskStreamer::SetSink(IMediaFilter* sink) {
  if (sink && sink->GetType() == MEDIA_FILTER_SOURCE) return false;
  sink_ = sink;
  return true;
}

bool CTavDiskStreamer::Command(CommandPtr& cmd) { return commands_.Push(cmd); }

CommandPtr CTavDiskStreamer::PopCommand() { return commands_.Pop(); }

void CTavDiskStreamer::SetEndCallback(DiskEndCallback fn, void* context) {
  std::lock_guard<std::mutex> g(callbackLock_);
  end_ = fn;
  endContext_ = context;
}

void CTavDiskStreamer::SetLostCallback(DiskLostCallback fn, void* context) {
  std::lock_guard<std::mutex> g(callbackLock_);
  lostFn_ = fn;
  lostContext_ = context;
}

void CTavDiskStreamer::SetDamageCallback(DiskLostCallback fn, void* context) {
  std::lock_guard<std::mutex> g(callbackLock_);
  damageFn_ = fn;
  damageContext_ = context;
}

void CTavDiskStreamer::Start() { thread_.Start(&CTavDiskStreamer::CommandThread, this, 0); }

void CTavDiskStreamer::Stop() { thread_.StopWait(kInfinite); }

uint32_t CTavDiskStreamer::CommandThread(void* context, StopFlag* stop) {
  auto* self = static_cast<CTavDiskStreamer*>(context);
  self->commands_.Serve(stop, [self](CommandPtr c) { self->ExecuteCommand(std::move(c)); });
  return 0;
}

void CTavDiskStreamer::SetChannelSelection(uint32_t mask) {
  std::lock_guard<std::mutex> g(workLock_);
  audioMask_ = static_cast<uint16_t>(mask);
  for (int c = 0; c < 16; ++c) videoFlags_[c] = (mask >> c) & 1;
}

bool CTavDiskStreamer::Push(SamplePtr s) {
  IMediaFilter* sink = sink_;
  if (!sink || !s) return false;
  return sink->Receive(s, MEDIA_STREAM_PACKET);
}

void CTavDiskStreamer::PushControl(uint16_t code, uint8_t mode) {
  uint8_t p[16] = {};
  PutMagic(p, PKT_QJF);
  PutLe24(p + 4, 16);
  PutLe16(p + 8, code);
  p[10] = mode;
  Push(MakeSample(p, sizeof p));
}

std::string CTavDiskStreamer::CurrentFolderPath() const {
  const DiskFileEntry* f = folders_.Entry(folders_.current);
  return f ? folders_.folder + f->name + "/" : std::string();
}

bool CTavDiskStreamer::BuildFileList() {
  const std::string folder = CurrentFolderPath();
  if (folder.empty()) {
    files_.Clear();
    return false;
  }
  // An index file that is no regular file is listed: opening it refuses
  // and names it, as for the stream files.
  ScanFolderFiles(&files_, folder, "IMG????.IDX", true);
  return MergeLayout2Indexes(&files_, folder);
}

bool CTavDiskStreamer::OpenFileSet() {
  const DiskFileEntry* folder = folders_.Entry(folders_.current);
  const DiskFileEntry* file = files_.Entry(files_.current);
  if (!folder || !file) {
    video_.Close();
    audio_.Close();
    return false;
  }
  return OpenFileSet(folder->name, file->name);
}

bool CTavDiskStreamer::OpenFileSet(const std::string& folder, const std::string& file) {
  if (folder.size() != 10 || file.size() < 7) {
    video_.Close();
    audio_.Close();
    return false;
  }
  // Each path is built from its parts, each part found in either case.
  const std::string root = folders_.folder;
  const std::string date = folder.substr(2, 8);
  const std::string hhmm = file.substr(3, 4);
  video_.OpenIndex(ResolveDiskPath(root, {folder, "IMG" + hhmm + ".IDX"}));
  video_.OpenStream(ResolveDiskPath(root, {folder, "IMG" + hhmm + ".264"}));
  audio_.OpenIndex(ResolveDiskPath(root, {"SN" + date, "SND" + hhmm + ".AID"}));
  audio_.OpenStream(ResolveDiskPath(root, {"SN" + date, "SND" + hhmm + ".ADO"}));
  video_.ImportIndex();
  video_.CheckFileHeader();
  audio_.ImportIndex();
  audioCut_ = false;
  if (video_.CheckFileHeader() && audio_.CheckFileHeader() && !audio_.complete()) {
    // A DVR writes a second's sound record with its pictures' one: a sound
    // index that stops before the pictures' (a power cut while it wrote) lost
    // the records of the seconds after it.
    const uint32_t pictures = video_.LastRecordTime(), sound = audio_.LastRecordTime();
    audioCut_ = pictures > sound;
    audioCutAfter_ = sound;
  }
  return true;
}

bool CTavDiskStreamer::ProbeFile(const std::string& folder, const std::string& file, IndexSpan* span) {
  if (folder.size() != 10 || file.size() < 7) return false;
  CTavDiskVideoFile probe;
  if (probe.OpenIndex(ResolveDiskPath(folders_.folder, {folder, "IMG" + file.substr(3, 4) + ".IDX"})) != 0) {
    return false;
  }
  return probe.ProbeSpan(span);
}

std::string CTavDiskStreamer::PositionKey() const {
  const DiskFileEntry* folder = folders_.Entry(folders_.current);
  const DiskFileEntry* file = files_.Entry(files_.current);
  if (!folder || !file) return std::string();
  std::string key = folder->name + "/" + file->name.substr(0, file->name.size() > 4 ? file->name.size() - 4 : 0);
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

void CTavDiskStreamer::OpenFirstFiles() {
  const std::string root = disks_.SelectedRoot();
  if (root.empty()) return;
  ListDataFolders(&folders_, root);
  if (folders_.Count() == 0) return;
  folders_.current = 0;
  BuildFileList();
  if (files_.Count() > 0) files_.current = 0;
  OpenFileSet();
  // The disk begins with its first index file that can be read.
  while (!video_.CheckFileHeader()) {
    if (files_.current >= 0 && files_.current + 1 < files_.Count()) {
      ++files_.current;
    } else if (folders_.current + 1 < folders_.Count()) {
      ++folders_.current;
      BuildFileList();
      if (files_.Count() == 0) continue;
      files_.current = 0;
    } else {
      break;
    }
    OpenFileSet();
  }
  diskStart_ = lastSeek_ = playTime_ = video_.GetRecordTime();
}

void CTavDiskStreamer::LocateFileSet(uint32_t t) {
  const std::string day = DayName("DA", t);
  if (FindDataFolder(day, &folders_)) {
    BuildFileList();
    // The file whose span holds t: the last one that starts at or before it
    // (the first file of the day when none does).
    const std::string stem = StemName("IMG", t);
    int at = files_.Count() > 0 ? 0 : -1;
    for (const auto& e : files_.entries) {
      if (e.name.size() > 4 && !NameLess(stem, e.name.substr(0, e.name.size() - 4))) at = e.id;
    }
    files_.current = at;
    // The clock was set back: an earlier file may hold t as well, and play
    // starts in the copy recorded first.
    const DiskFileEntry* folder = folders_.Entry(folders_.current);
    while (folder && files_.current > 0) {
      const DiskFileEntry* before = files_.Entry(files_.current - 1);
      IndexSpan span;
      if (!ProbeFile(folder->name, before->name, &span)) break;
      const bool repeats = span.records > uint64_t{span.last} - span.first + 1 || span.last < span.first;
      if (!(span.first <= t && span.last >= t) && !repeats) break;
      --files_.current;
      OpenFileSet();
      if (video_.CheckFileHeader() && video_.SeekTime(t, 0, 0)) continue;
      ++files_.current;
      break;
    }
  } else if (folders_.Count() > 0) {
    // No folder for that day: the next later day from its start, else the
    // last day, whose records then all lie before the time.
    int later = -1;
    for (const auto& f : folders_.entries) {
      if (NameLess(day, f.name)) {
        later = f.id;
        break;
      }
    }
    folders_.current = later >= 0 ? later : folders_.Count() - 1;
    BuildFileList();
    if (files_.Count() > 0) files_.current = later >= 0 ? 0 : files_.Count() - 1;
  }
  OpenFileSet();
}

void CTavDiskStreamer::SeekTime(uint32_t time, bool backward) {
  if (time != 0 && time != lastSeek_) {
    reseek_ = true;
    headerPending_ = true;
    nothingAfter_ = false;
    lastSeek_ = time;
    lastSeekShown_ = time;
    playTime_ = time > diskStart_ ? time : diskStart_;
    LocateFileSet(playTime_);
    ORVA_TRACE("disk streamer: SeekTime %u", playTime_);
  }
  if (!reseek_) return;
  reseek_ = false;
  const uint32_t wanted = playTime_;
  // Files whose records all lie before the wanted time are passed over; past
  // the last one the disk has nothing from that time on.
  for (size_t files = 0;; ++files) {
    video_.SeekTime(wanted, 0, 1);
    audio_.SeekTime(wanted, 0, 1);
    if (video_.GetRecordTime() >= wanted) break;
    bool past = false;
    const bool moved = NextFile(true, &past);
    playTime_ = wanted;
    if (past || files > kMaxFilesPerSeek) {
      nothingAfter_ = true;
      return;
    }
    if (!moved) continue;
  }
  uint32_t t = video_.GetRecordTime();
  if (backward && t > wanted) {
    // Backward from inside a gap: from the last second before it, in this
    // file or at the end of the one before.
    if (video_.PrevRecord() || NextFile(false)) t = video_.GetRecordTime();
  }
  if (t != playTime_ && t != 0) {
    playTime_ = t;
    video_.FirstRecord();
    audio_.FirstRecord();
    video_.SeekTime(playTime_, 0, 1);
    audio_.SeekTime(playTime_, 0, 1);
  }
}

bool CTavDiskStreamer::SendHeaders() {
  uint8_t vh[12], ah[12] = {};
  if (!video_.GetHeaderInfo(vh)) return false;
  audio_.GetHeaderInfo(ah);
  uint8_t qfh[16] = {};
  PutMagic(qfh, PKT_QFH);
  PutLe24(qfh + 4, 16);
  qfh[12] = vh[4];
  qfh[13] = static_cast<uint8_t>(vh[5] | ah[5]);
  qfh[14] = ah[6];
  qfh[15] = vh[7];
  if (!Push(MakeSample(qfh, sizeof qfh))) return false;
  const uint32_t n = ah[7];
  std::vector<uint8_t> qci(12 + 32 * n, 0);
  PutMagic(qci.data(), PKT_QCI);
  PutLe24(qci.data() + 4, static_cast<uint32_t>(qci.size()));
  qci[8] = static_cast<uint8_t>(n);
  PutLe16(qci.data() + 9, 16);
  // The table is copied only when the count covers every video channel.
  video_.CopyChannelTable(qci.data() + 12, 32 * n);
  ORVA_TRACE("disk streamer: Read file header");
  return Push(MakeSample(qci.data(), static_cast<uint32_t>(qci.size())));
}

bool CTavDiskStreamer::DeliverSecond(bool keyOnly, bool skip, bool backward) {
  if (nothingAfter_) {
    if (!backward) return false;
    nothingAfter_ = false;
  }
  if (backward ? (video_.IsFirstRecord() && video_.IsEnd())
               : (video_.IsLastRecord() && video_.IsEnd())) {
    return false;
  }
  const bool withAudio =
      !backward && !keyOnly && !skip && !(audio_.IsEnd() && audio_.IsLastRecord());
  video_.SetMode(0, keyOnly ? 1 : 0);
  if (headerPending_ && SendHeaders()) headerPending_ = false;
  if (!skip) {
    // Sound that fell behind (a second the pictures passed over) catches up.
    while (withAudio && audio_.GetRecordTime() != 0 && audio_.GetRecordTime() < playTime_ && audio_.NextRecord()) {
    }
    const bool videoHere = video_.GetRecordTime() == playTime_;
    const bool audioHere = withAudio && audio_.GetRecordTime() == playTime_;
    // A second whose sound the cut index lost is damage, told as such.
    uint8_t ah[12] = {};
    if (audioCut_ && videoHere && !audioHere && !backward && !keyOnly && playTime_ > audioCutAfter_ &&
        audio_.GetHeaderInfo(ah) && (audioMask_ & ((1u << std::min<int>(ah[6], 16)) - 1))) {
      ORVA_TRACE("disk streamer: the sound index was cut before second %u", playTime_);
      audio_.NoteMissingAt(playTime_);
    }
    for (uint32_t slot = 0; slot < kSlotsPerRecord; ++slot) {
      if (videoHere) {
        for (uint32_t ch = 0; ch < 16; ++ch) {
          if (!videoFlags_[ch]) continue;
          if (SamplePtr s = video_.ReadFrame(ch, slot)) Push(std::move(s));
        }
      }
      if (audioHere) {
        if (SamplePtr s = audio_.ReadFrame(audioMask_, slot)) Push(std::move(s));
      }
    }
  }
  if (!backward) {
    if (video_.GetRecordTime() <= playTime_) video_.NextRecord();
    if (audio_.GetRecordTime() <= playTime_) audio_.NextRecord();
  } else {
    const uint32_t v = video_.GetRecordTime(), a = audio_.GetRecordTime();
    if (v >= playTime_ || v == 0) video_.PrevRecord();
    if (a >= playTime_ || a == 0) audio_.PrevRecord();
  }
  return true;
}

bool CTavDiskStreamer::NextFolder(bool forward, bool* past) {
  const int next = folders_.current < 0 ? -1 : folders_.current + (forward ? 1 : -1);
  if (folders_.current < 0 || next < 0 || next >= folders_.Count()) {
    if (past) *past = true;
    if (forward && rangeEnd_ != 0) rangeDone_ = true;
    CallEnd();
    return false;
  }
  folders_.current = next;
  BuildFileList();
  if (!forward && files_.Count() > 0) files_.current = files_.Count() - 1;
  return files_.current >= 0;
}

bool CTavDiskStreamer::NextFile(bool forward, bool* past) {
  if (past) *past = false;
  const int next = files_.current + (forward ? 1 : -1);
  if (files_.current >= 0 && next >= 0 && next < files_.Count()) {
    files_.current = next;
  } else if (!NextFolder(forward, past)) {
    return false;
  }
  OpenFileSet();
  bool ok = false;
  if (video_.CheckFileHeader()) {
    if (!forward) video_.LastRecord();
    playTime_ = video_.GetRecordTime();
    ok = true;
  }
  if (!forward && audio_.CheckFileHeader()) audio_.LastRecord();
  if (ok) headerPending_ = true;
  return ok;
}

void CTavDiskStreamer::ForwardRule(bool ok, uint32_t gap) {
  if (nothingAfter_) return;
  const uint32_t t = video_.GetRecordTime();
  if (ok) {
    if (t > playTime_) playTime_ = t - playTime_ > gap ? t : playTime_ + 1;
    // The DVR's clock was set back inside this file: play goes on with the
    // next record as recorded.
    else if (t != 0 && t < playTime_) playTime_ = t;
    return;
  }
  if (!NextFile(true) && t != 0) playTime_ = t + 1;
}

void CTavDiskStreamer::BackwardRule(bool ok) {
  const uint32_t t = video_.GetRecordTime();
  if (ok) {
    if (t != 0 && t < playTime_) playTime_ = playTime_ - t > 5 ? t : playTime_ - 1;
    else if (t > playTime_) playTime_ = t;  // back over a clock set back
    return;
  }
  if (!NextFile(false) && t != 0) playTime_ = t - 1;
}

namespace {
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

uint64_t CTavDiskStreamer::busyMilliseconds() const {
  const int64_t since = busySince_;
  return since ? static_cast<uint64_t>(std::max<int64_t>(0, NowMs() - since)) : 0;
}

void CTavDiskStreamer::ExecuteCommand(CommandPtr cmd) {
  if (!cmd) return;
  std::lock_guard<std::mutex> g(workLock_);
  busySince_ = std::max<int64_t>(1, NowMs());
  ExecuteLocked(*cmd);
  busySince_ = 0;
}

void CTavDiskStreamer::CallOnce(DiskEndCallback* slot, void** context) {
  DiskEndCallback fn;
  void* ctx;
  {
    std::lock_guard<std::mutex> g(callbackLock_);
    fn = *slot;
    ctx = *context;
    *slot = nullptr;
    *context = nullptr;
  }
  if (fn) fn(ctx);
}

void CTavDiskStreamer::CallEnd() { CallOnce(&end_, &endContext_); }

void CTavDiskStreamer::CheckDiskThere(uint64_t damagedBefore, uint64_t ioBefore) {
  if (lost_) return;
  // A read the storage failed ends play as a disk taken away does, while
  // its mount may still be listed (a stick being pulled, a dying disk).
  if (ioErrors() == ioBefore && (damaged() == damagedBefore || disks_.SelectedStillThere())) {
    if (damaged() != damagedBefore) {
      DiskLostCallback fn;
      void* ctx;
      {
        std::lock_guard<std::mutex> g(callbackLock_);
        fn = damageFn_;
        ctx = damageContext_;
      }
      if (fn) fn(ctx);
    }
    return;
  }
  ORVA_TRACE("disk streamer: %s can no longer be read", disks_.SelectedRoot().c_str());
  lost_ = true;
  CallEnd();
  CallOnce(&lostFn_, &lostContext_);
}

void CTavDiskStreamer::ExecuteLocked(const PlaybackCommand& c) {
  if (lost_) {
    // Nothing more is read from a disk that went away; a reset is answered.
    if (c.command == PBCMD_END_STREAM) PushControl(cmd::TA_CMDPKG_STREAMRESET, 0);
    return;
  }
  const uint64_t damagedBefore = damaged(), ioBefore = ioErrors();
  const bool ranged = rangeEnd_ != 0;
  if (ranged && rangeDone_ && c.command != PBCMD_END_STREAM) {
    if (c.command == PBCMD_PLAY || c.command == PBCMD_STEP || c.command == PBCMD_SPEED) {
      PushControl(cmd::TA_CMDPKG_PLAYCTRL,
                  static_cast<uint8_t>(PlaybackModeCode(c.command, c.speed, c.direction)));
    }
    return;
  }
  switch (c.command) {
    case PBCMD_PLAY:
    case PBCMD_STEP: {
      const bool step = c.command == PBCMD_STEP;
      SeekTime(c.time, step && c.direction != 1);
      if (!step || c.direction == 1) {
        const bool outside = ranged && (playTime_ < rangeStart_ || playTime_ > rangeEnd_);
        ForwardRule(DeliverSecond(false, outside, false), step ? kStepGap : kPlayGap);
        if (ranged && !rangeDone_) {
          // Past the span's last file, or no second of it left in that file.
          const std::string key = PositionKey();
          if (key > rangeLast_ || nothingAfter_ ||
              (key == rangeLast_ && !video_.HoldsFromCursor(rangeStart_, rangeEnd_))) {
            rangeDone_ = true;
            CallEnd();
          }
        }
      } else {
        BackwardRule(DeliverSecond(true, false, true));
      }
      CheckDiskThere(damagedBefore, ioBefore);
      PushControl(cmd::TA_CMDPKG_PLAYCTRL,
                  static_cast<uint8_t>(PlaybackModeCode(c.command, c.speed, c.direction)));
      break;
    }
    case PBCMD_SPEED: {
      SeekTime(c.time, c.direction != 1);
      const int skips = c.speed / 2 - 1;
      if (c.direction == 1) {
        ForwardRule(DeliverSecond(true, false, false), kPlayGap);
        for (int i = 0; i < skips; ++i) ForwardRule(DeliverSecond(true, true, false), kPlayGap);
      } else {
        const bool ok = DeliverSecond(true, false, true);
        if (ok) {
          if (video_.GetRecordTime() < playTime_) --playTime_;
        } else {
          BackwardRule(false);
        }
        for (int i = 0; i < skips; ++i) BackwardRule(DeliverSecond(true, true, true));
      }
      CheckDiskThere(damagedBefore, ioBefore);
      PushControl(cmd::TA_CMDPKG_PLAYCTRL,
                  static_cast<uint8_t>(PlaybackModeCode(c.command, c.speed, c.direction)));
      break;
    }
    case PBCMD_END_STREAM:
      PushControl(cmd::TA_CMDPKG_STREAMRESET, 0);
      // After a reset a command's time is sought even when it was the last
      // one sought: play goes on from the pictures shown, not from where
      // reading had got to.
      lastSeek_ = 0;
      break;
    default:
      break;
  }
}

bool CTavDiskStreamer::LoadDay(int year, int month, int day, std::vector<uint8_t>* out) {
  std::lock_guard<std::mutex> g(workLock_);
  bool recorded = false;
  for (const auto& m : disks_.months()) {
    if (m.year == year && m.month == month && day >= 0 && day < 32 && (m.dayMask >> day) & 1) {
      recorded = true;
    }
  }
  if (!recorded) {
    if (out) out->clear();
    dayY_ = dayM_ = dayD_ = 0;
    return false;
  }
  dayY_ = year;
  dayM_ = month;
  dayD_ = day;
  char name[32];
  std::snprintf(name, sizeof name, "DA%04d%02d%02d", year, month, day);
  FindDataFolder(name, &folders_);
  BuildFileList();
  return disks_.ReadDayFile(year, month, day, out);
}

std::vector<std::pair<std::string, std::string>> CTavDiskStreamer::PlanRange(uint32_t start,
                                                                             uint32_t end) {
  std::vector<std::pair<std::string, std::string>> plan;
  if (folders_.Count() == 0 || start > end) return plan;
  LocateFileSet(start > diskStart_ ? start : diskStart_);
  const std::string lastDay = DayName("DA", end);
  const std::string lastStem = StemName("IMG", end);
  std::vector<std::pair<std::string, std::string>> seen;
  for (int f = folders_.current; f >= 0 && f < folders_.Count(); ++f) {
    const std::string folder = folders_.Entry(f)->name;
    if (NameLess(lastDay, folder) && !EqualNoCase(lastDay, folder)) break;
    const bool endDay = EqualNoCase(lastDay, folder);
    if (f != folders_.current) {
      folders_.current = f;
      BuildFileList();
      files_.current = files_.Count() > 0 ? 0 : -1;
    }
    for (int i = files_.current; i >= 0 && i < files_.Count(); ++i) {
      const std::string file = files_.Entry(i)->name;
      const std::string stem = file.substr(0, file.size() > 4 ? file.size() - 4 : 0);
      seen.emplace_back(folder, file);
      if (!endDay || !NameLess(lastStem, stem)) {
        plan.insert(plan.end(), seen.begin(), seen.end());
        seen.clear();
        continue;
      }
      // Named after the span's end: it holds a second of the span only when
      // the clock was set back inside it.
      IndexSpan span;
      if (!ProbeFile(folder, file, &span)) continue;
      const bool repeats = span.records > uint64_t{span.last} - span.first + 1 || span.last < span.first;
      if ((span.first <= end && span.last >= start) || repeats) {
        plan.insert(plan.end(), seen.begin(), seen.end());
        seen.clear();
      }
    }
  }
  return plan;
}

void CTavDiskStreamer::SetRange(uint32_t start, uint32_t end) {
  std::lock_guard<std::mutex> g(workLock_);
  rangeStart_ = start;
  rangeEnd_ = end;
  rangeDone_ = false;
  rangeLast_.clear();
  const auto plan = PlanRange(start, end);
  if (!plan.empty()) {
    std::string key = plan.back().first + "/" +
                      plan.back().second.substr(0, plan.back().second.size() > 4 ? plan.back().second.size() - 4 : 0);
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    rangeLast_ = key;
  }
  // The next command with a time seeks anew.
  lastSeek_ = 0;
  reseek_ = false;
}

uint64_t CTavDiskStreamer::MeasureSpan(uint32_t mask, uint32_t start, uint32_t end) {
  if (start >= end) return 0;
  std::lock_guard<std::mutex> g(workLock_);
  audioMask_ = static_cast<uint16_t>(mask);
  for (int c = 0; c < 16; ++c) videoFlags_[c] = (mask >> c) & 1;
  // What a backup of the span writes: every record of it, each copy of a
  // span recorded twice, from where a seek to its start begins.
  const uint32_t from = start > diskStart_ ? start : diskStart_;
  uint64_t total = 0;
  bool first = true;
  for (const auto& [folder, file] : PlanRange(start, end)) {
    OpenFileSet(folder, file);
    if (!video_.CheckFileHeader()) continue;
    if (first) {
      video_.SeekTime(from, 0, 1);
      audio_.SeekTime(from, 0, 1);
      first = false;
    }
    for (ITADiskFile* r : {static_cast<ITADiskFile*>(&video_), static_cast<ITADiskFile*>(&audio_)}) {
      if (!r->HasRecords()) continue;
      do {
        const uint32_t t = r->GetRecordTime();
        if (t >= start && t <= end) total += r->RecordBytes(mask);
      } while (r->NextRecord());
    }
  }
  OpenFirstFiles();
  return total;
}

}  // namespace orva::player
