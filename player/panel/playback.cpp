// Playing recordings: the pipeline, the play list, transport and view commands.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <cstdio>

#include "core/protocol/packet.h"
#include "player/event_log.h"
#include "player/panel/file_player.h"

#include <sys/statvfs.h>

#include "player/disk/disk_streamer.h"
#include "player/panel/avi_conversion.h"
#include "player/panel/disk_panes.h"
#include "player/view/avi_export.h"

namespace orva::player {

namespace {

// A second of 16 channels at 25 pictures, twice over: the view is laid out
// long before that.
constexpr size_t kMaxHeldPictures = 16 * 25 * 2;

}  // namespace

// Between the source (a file or a DVR disk) and the streamer: a second of a
// channel that holds more pictures than a second can (one picture written
// over and over) is damage; the pictures past that are passed over, and said
// at once, before they fill the streamer's queue. On the source's thread.
class CTavUIFilePlayer::PictureGuard : public IMediaFilter {
 public:
  explicit PictureGuard(CTavUIFilePlayer* panel) : panel_(panel) {
    type = MEDIA_FILTER_TRANSFORM;
    acceptMask = MEDIA_STREAM_PACKET;
  }
  bool Receive(SamplePtr& sample, int mediaType) override {
    IMediaFilter* next = panel_->streamer_.get();
    if (!next) return false;
    if (mediaType == MEDIA_STREAM_PACKET && sample && sample->data && sample->length >= 24 &&
        GetPacketKind(sample->data) == PKT_QVR) {
      const uint8_t* p = sample->data;
      const int channel = p[9];
      const uint32_t second = GetLe32(p + 16);
      if (channel < kStepChannels) {
        Count& c = counts_[channel];
        // Pictures read again after a command (a step, a reset) count anew.
        const uint32_t epoch = panel_->countEpoch_;
        if (second != c.second || epoch != c.epoch) c = {second, 0, false, epoch};
        if (++c.pictures > MaxPicturesInSecond(p[8])) {
          if (!c.told) {
            c.told = true;
            if (EventLog::Enabled()) EventLog::Write("overfull %d %u", channel, second);
            OnDamageSkipped(panel_, second, second);
          }
          return false;
        }
      }
    }
    return next->Receive(sample, mediaType);
  }

 private:
  struct Count {
    uint32_t second = 0, pictures = 0;
    bool told = false;
    uint32_t epoch = 0;
  };
  CTavUIFilePlayer* panel_;
  std::array<Count, kStepChannels> counts_{};
};

void CTavUIFilePlayer::BuildPlaybackPipeline() {
  ReleasePlaybackPipeline();
  fileStreamer_ = std::make_unique<CTavHi35xxFileStreamer>();
  streamer_ = std::make_unique<CTavDVRStreamer>();
  guard_ = std::make_unique<PictureGuard>(this);
  streamer_->SetFrameSink(&CTavUIFilePlayer::OnMediaSample, this);
  fileStreamer_->SetEndCallback(&CTavUIFilePlayer::OnEndOfFile, this);
  fileStreamer_->SetSkipDamage(true, &CTavUIFilePlayer::OnDamageSkipped, this);
  fileStreamer_->SetSink(guard_.get());
  waveOut_ = std::make_unique<CWaveOutFilter>();
  waveOut_->Open(1, 8000, 16);  // without a sound device playback goes on silently
  audioDecoder_ = std::make_unique<CTavDVRAudioDecoder>();
  audioDecoder_->SetSink(waveOut_.get());
  audioDecoder_->Enable();
  audioDecoder_->SetChannelMask(1);
  view_ = std::make_unique<CChannelManager>();
  view_->SetTilePictureSize(960, 576);
  // A channel's name comes on a delivery thread; its caption is drawn on the GUI thread.
  view_->onCaptionName = [this, v = view_.get()](int channel, const QString& name) {
    auto show = [this, v, channel, name] {
      if (view_.get() == v) v->ShowCaptionName(channel, name);
    };
    if (host_) host_->RunOnGuiThread(show);
    else show();
  };
  headerSeen_ = false;
  headerChannels_ = -1;
  for (auto& s : shown_) s = 0;
  streamer_->SetHeaderCallback(&CTavUIFilePlayer::OnHeader, this);
}

void CTavUIFilePlayer::ReleasePlaybackPipeline() {
  HidePanes();
  // A backup stopped here is cut: said by its file's name before anything waits.
  MarkDiskBackupCut(this);
  if (waveOut_) waveOut_->Close();
  if (fileStreamer_) {
    fileStreamer_->SetEndCallback(nullptr, nullptr);
    fileStreamer_->SetSkipDamage(true, nullptr, nullptr);
    fileStreamer_->Stop();
  }
  // A disk streamer's thread delivers into the streamer or the exporter.
  if (auto* disk = static_cast<CTavDiskStreamer*>(diskStreamer)) disk->Stop();
  shownView_ = nullptr;
  // The streamer's delivery threads may be inside the file streamer's
  // Command: they end with the streamer, before the file streamer goes.
  if (streamer_) {
    streamer_->SetFrameSink(nullptr, nullptr);
    streamer_->SetHeaderCallback(nullptr, nullptr);
    streamer_.reset();
  }
  {
    std::lock_guard<std::mutex> g(heldLock_);
    held_.clear();
    holding_ = false;
  }
  fileStreamer_.reset();
  guard_.reset();
  audioDecoder_.reset();
  waveOut_.reset();
  view_.reset();
  delete diskStreamer;
  diskStreamer = nullptr;
  ReleaseDiskBackup(this);
}

QString DamageSkippedText(bool chinese, uint32_t before, uint32_t after) {
  auto format = [](uint32_t t) {
    const std::tm tm = BreakDownDvrTime(t);
    return QString::asprintf("%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                             tm.tm_hour, tm.tm_min, tm.tm_sec);
  };
  // Played backward the part lies between the two the other way round.
  const QString from = format(std::min(before, after)), to = format(std::max(before, after));
  return chinese ? QString::fromUtf8("已跳過錄影檔的損毀部分: %1 - %2").arg(from, to)
                 : QStringLiteral("Skipped a damaged part: %1 - %2").arg(from, to);
}

void CTavUIFilePlayer::OnDamageSkipped(void* context, uint32_t before, uint32_t after) {
  auto* panel = static_cast<CTavUIFilePlayer*>(context);
  auto tell = [panel, before, after] {
    const QString text = DamageSkippedText(panel->Chinese(), before, after);
    panel->DrawStatus(text);
    if (EventLog::Enabled()) EventLog::Write("status %s", text.toUtf8().constData());
  };
  if (panel->host_) panel->host_->RunOnGuiThread(tell);
  else tell();
}

QString DiskLostText(bool chinese, const std::string& root) {
  const QString where = QString::fromStdString(root);
  return chinese ? QString::fromUtf8("DVR硬碟 %1 已無法讀取!").arg(where)
                 : QStringLiteral("The DVR disk %1 can no longer be read!").arg(where);
}

// The disk went away while it played: play has ended; the status line no
// longer says it was found, and a message says why.
void CTavUIFilePlayer::OnDiskLost(void* context) {
  auto* panel = static_cast<CTavUIFilePlayer*>(context);
  auto* disk = static_cast<CTavDiskStreamer*>(panel->diskStreamer);
  const std::string root = disk ? disk->diskRoot() : std::string();
  auto tell = [panel, root] {
    const QString text = DiskLostText(panel->Chinese(), root);
    panel->DrawStatus(text);
    if (EventLog::Enabled()) EventLog::Write("status %s", text.toUtf8().constData());
    if (panel->host_) panel->host_->ShowMessage(text, QStringLiteral("Error!"));
  };
  if (panel->host_) panel->host_->RunOnGuiThread(tell);
  else tell();
}

QString DiskStalledText(bool chinese, const std::string& root) {
  const QString where = QString::fromStdString(root);
  return chinese ? QString::fromUtf8("DVR硬碟 %1 沒有回應!").arg(where)
                 : QStringLiteral("The DVR disk %1 does not answer!").arg(where);
}

namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr int64_t kStalledMs = 5000;

}  // namespace

struct CTavUIFilePlayer::StorageProbe {
  std::mutex lock;
  std::condition_variable wake;
  std::string path;  // to probe next (empty: nothing asked)
  bool quit = false;
  std::atomic<int64_t> busySince{0};
  // Asks the folder's file system (statvfs, which no cache answers) rather
  // than reading the file named.
  bool folder = false;

  void Run() {
    std::unique_lock<std::mutex> g(lock);
    for (;;) {
      wake.wait(g, [this] { return quit || !path.empty(); });
      if (quit) return;
      const std::string p = std::move(path);
      path.clear();
      busySince = std::max<int64_t>(1, SteadyMs());
      g.unlock();
      struct statvfs st;
      const int fd = folder ? (::statvfs(p.c_str(), &st), -1) : ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        uint8_t b;
        ssize_t n = ::pread(fd, &b, 1, 0);
        (void)n;
        ::close(fd);
      }
      g.lock();
      busySince = 0;
    }
  }
};

QString FolderStalledText(bool chinese, const std::string& folder) {
  const QString where = QString::fromStdString(folder);
  return chinese ? QString::fromUtf8("%1 的錄影檔沒有回應!").arg(where)
                 : QStringLiteral("The recordings in %1 do not answer!").arg(where);
}

void CTavUIFilePlayer::StopStorageProbe() {
  for (const auto& probe : {probe_, targetProbe_}) {
    if (!probe) continue;
    std::lock_guard<std::mutex> g(probe->lock);
    probe->quit = true;
    probe->wake.notify_one();
  }
}

void CTavUIFilePlayer::CheckStalledFile() {
  const bool filePlay = fileStreamer_ && streamer_ && streamer_->source() == fileStreamer_.get();
  const DiskFileList list = PlayList();
  const DiskFileEntry* cur = list.Entry(list.current);
  if (!probe_) {
    if (!filePlay || !cur) return;
    probe_ = std::make_shared<StorageProbe>();
    std::thread([probe = probe_] { probe->Run(); }).detach();
  }
  const int64_t since = probe_->busySince;
  const int64_t busy = since ? SteadyMs() - since : 0;
  const QString text = FolderStalledText(Chinese(), list.folder.empty() ? std::string("./") : list.folder);
  if (fileStallTold_) {
    if (busy >= kStalledMs) return;
    // The storage answers again: the status line says what it said before.
    fileStallTold_ = false;
    if (StatusText() == text) {
      DrawStatus(beforeStall_);
      if (EventLog::Enabled()) EventLog::Write("status %s", beforeStall_.toUtf8().constData());
    }
  } else if (busy >= kStalledMs && filePlay) {
    fileStallTold_ = true;
    beforeStall_ = StatusText();
    DrawStatus(text);
    if (EventLog::Enabled()) EventLog::Write("status %s", text.toUtf8().constData());
    return;
  }
  if (!since && filePlay && cur) {
    std::lock_guard<std::mutex> g(probe_->lock);
    probe_->path = list.folder + cur->name;
    probe_->wake.notify_one();
  }
}

QString TargetStalledText(bool chinese, bool backup, const std::string& folder) {
  const QString where = QString::fromStdString(folder);
  if (backup)
    return chinese ? QString::fromUtf8("備份資料夾 %1 沒有回應!").arg(where)
                   : QStringLiteral("The backup folder %1 does not answer!").arg(where);
  return chinese ? QString::fromUtf8("AVI 檔案的資料夾 %1 沒有回應!").arg(where)
                 : QStringLiteral("The folder %1 of the AVI files does not answer!").arg(where);
}

// The storage a job writes onto (Disk Backup's folder, the AVIs' folder) is
// probed as the recordings of file play are: one that hangs is told as
// itself, never as the DVR disk. *busy: the probe waits for an answer now.
bool CTavUIFilePlayer::CheckStalledTarget(bool* busy) {
  const bool backup = DiskBackupRunning(this);
  const bool active = (backup || AviConversionRunning(this)) && !jobFolder.empty();
  if (!targetProbe_) {
    if (!active) return false;
    targetProbe_ = std::make_shared<StorageProbe>();
    targetProbe_->folder = true;
    std::thread([probe = targetProbe_] { probe->Run(); }).detach();
  }
  const int64_t since = targetProbe_->busySince;
  const int64_t waited = since ? SteadyMs() - since : 0;
  *busy = active && since;
  if (targetStallTold_) {
    if (active && waited >= kStalledMs) return true;
    // It answers again (or the job ended): the status line says what it said before.
    targetStallTold_ = false;
    if (StatusText() == targetStallText_) {
      DrawStatus(beforeTargetStall_);
      if (EventLog::Enabled()) EventLog::Write("status %s", beforeTargetStall_.toUtf8().constData());
    }
  } else if (active && waited >= kStalledMs) {
    targetStallTold_ = true;
    targetStallText_ = TargetStalledText(Chinese(), backup, jobFolder);
    beforeTargetStall_ = StatusText();
    DrawStatus(targetStallText_);
    if (EventLog::Enabled()) EventLog::Write("status %s", targetStallText_.toUtf8().constData());
    return true;
  }
  if (!since && active) {
    std::lock_guard<std::mutex> g(targetProbe_->lock);
    targetProbe_->path = jobFolder;
    targetProbe_->wake.notify_one();
  }
  return false;
}

void CTavUIFilePlayer::CheckStalledDisk() {
  CheckStalledFile();
  bool targetBusy = false;
  const bool targetStalled = CheckStalledTarget(&targetBusy);
  auto* disk = dynamic_cast<CTavDiskStreamer*>(diskStreamer);
  if (!disk) return;
  // The disk streamer waits while the backup's folder takes a write: a
  // folder that does not answer is not the DVR disk.
  if (targetStalled || (targetBusy && !stallTold_)) return;
  const std::string root = disk->diskRoot();
  const QString text = DiskStalledText(Chinese(), root);
  if (stallTold_) {
    // The disk answers again: the status line says what it said before.
    if (disk->busyMilliseconds() >= kStalledMs) return;
    stallTold_ = false;
    if (StatusText() != text) return;  // something newer was said meanwhile
    DrawStatus(beforeStall_);
    if (EventLog::Enabled()) EventLog::Write("status %s", beforeStall_.toUtf8().constData());
    return;
  }
  if (disk->busyMilliseconds() < kStalledMs) return;
  stallTold_ = true;
  // The status line only: a box would hold the window that the user may
  // want to close.
  beforeStall_ = StatusText();
  DrawStatus(text);
  if (EventLog::Enabled()) EventLog::Write("status %s", text.toUtf8().constData());
}

QString DiskDamageText(bool chinese, const std::string& refused, bool nothingReadable, uint32_t from) {
  QString text;
  if (nothingReadable) {
    const std::tm tm = BreakDownDvrTime(from);
    const QString at = QString::asprintf("%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                                         tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    text = chinese ? QString::fromUtf8("DVR硬碟已損毀: %1 之後沒有可讀取的資料!").arg(at)
                   : QStringLiteral("The DVR disk is damaged: nothing readable from %1 on!").arg(at);
  } else {
    text = chinese ? QString::fromUtf8("已跳過DVR硬碟的損毀部分!") : QStringLiteral("Skipped a damaged part of the DVR disk!");
  }
  if (!refused.empty()) {
    const QString path = QString::fromStdString(refused);
    text += chinese ? QString::fromUtf8(" %1 不是一般檔案。").arg(path) : QStringLiteral(" %1 is no regular file.").arg(path);
  }
  return text;
}

void CTavUIFilePlayer::OnDiskDamage(void* context) {
  auto* panel = static_cast<CTavUIFilePlayer*>(context);
  auto* disk = static_cast<CTavDiskStreamer*>(panel->diskStreamer);
  if (!disk) return;
  // On the command thread: what it passed over, read where it was found.
  const std::string refused = disk->refused();
  const bool nothing = disk->nothingAfterSeek();
  const uint32_t from = disk->lastSeekTime();
  auto tell = [panel, refused, nothing, from] {
    const QString text = DiskDamageText(panel->Chinese(), refused, nothing, from);
    if (text == panel->diskDamageTold_) return;
    panel->diskDamageTold_ = text;
    panel->DrawStatus(text);
    if (EventLog::Enabled()) EventLog::Write("status %s", text.toUtf8().constData());
    // Play has ended: a message says why.
    if (nothing && panel->host_) panel->host_->ShowMessage(text, QStringLiteral("Error!"));
  };
  if (panel->host_) panel->host_->RunOnGuiThread(tell);
  else tell();
}

void CTavUIFilePlayer::CantOpen() {
  ReleasePlaybackPipeline();
  if (host_) host_->ShowMessage(QStringLiteral("Can't open file!"), QStringLiteral("Error!"));
}

void CTavUIFilePlayer::OpenRecordingFile() {
  if (!host_) return;
  ReleasePlaybackPipeline();
  std::string path;
  if (!host_->ChooseOpenFile(QStringLiteral("RVW Files(*.rvw);;All Files(*.*)"), &path)) return;
  StartPlaying(path);
}

void CTavUIFilePlayer::OpenCommandLineFile(const std::string& path) { StartPlaying(path); }

void CTavUIFilePlayer::PlayDisk(int year, int month, int day, uint32_t t) {
  BuildPlaybackPipeline();
  auto* disk = new CTavDiskStreamer();
  diskStreamer = disk;
  disk->SetSink(guard_.get());
  disk->SetLostCallback(&CTavUIFilePlayer::OnDiskLost, this);
  disk->SetDamageCallback(&CTavUIFilePlayer::OnDiskDamage, this);
  diskDamageTold_.clear();
  stallTold_ = false;
  std::vector<uint8_t> records;
  disk->LoadDay(year, month, day, &records);
  disk->Start();
  streamer_->SetSource(disk);
  streamer_->Start();
  CommandPtr c = MakeCommand(PBCMD_PLAY, 1, 1, t);
  if (EventLog::Enabled()) EventLog::Write("cmd %d %d %d", PBCMD_PLAY, 1, 1);
  streamer_->Command(c);
  playState_ = kCmdPlay;
}

void CTavUIFilePlayer::StartPlaying(const std::string& path) {
  // The names live in 260-unit buffers: a longer path is refused, never cut.
  if (Utf16Length(path) >= kNameUnits) {
    ReleasePlaybackPipeline();
    if (host_)
      host_->ShowMessage(chinese_ ? QString::fromUtf8("無法開啟檔案！路徑太長。")
                                  : QStringLiteral("Can't open file! The path is too long."),
                         QStringLiteral("Error!"));
    return;
  }
  BuildPlaybackPipeline();
  folderLostTold_ = false;
  {
    std::lock_guard<std::mutex> g(playListLock_);
    ListSiblingRecordings(&playList_, path);
  }
  DrawStatus(QString::fromStdString(path));
  if (EventLog::Enabled()) EventLog::Write("open %s", path.c_str());
  if (!fileStreamer_->Open(path)) {
    CantOpen();
    return;
  }
  fileStreamer_->ScanFile();
  // A file without a recording header is no recording; one whose header
  // declares no channel has none to show (as the AVI conversion converts none).
  if (!headerSeen_) {
    CantOpen();
    return;
  }
  if (headerChannels_ == 0) {
    ReleasePlaybackPipeline();
    if (host_)
      host_->ShowMessage(chinese_ ? QString::fromUtf8("無法開啟檔案！錄影檔沒有頻道。")
                                  : QStringLiteral("Can't open file! The recording declares no channel."),
                         QStringLiteral("Error!"));
    return;
  }
  fileStreamer_->Start();
  streamer_->SetSource(fileStreamer_.get());
  streamer_->Start();
  SendCommand(PBCMD_PLAY, 1, 1);
  playState_ = kCmdPlay;
}

void CTavUIFilePlayer::OnHeader(void* context, const uint8_t* record) {
  static_cast<CTavUIFilePlayer*>(context)->OnRecordingHeader(record);
}

void CTavUIFilePlayer::OnRecordingHeader(const uint8_t* record) {
  if (!record || headerSeen_.exchange(true)) return;
  const uint8_t channels = record[14], maxChannels = record[15];
  headerChannels_ = maxChannels;
  if (!host_) ApplyRecordingHeader(channels, maxChannels);
  else host_->RunOnGuiThread([this, channels, maxChannels] { ApplyRecordingHeader(channels, maxChannels); });
}

void CTavUIFilePlayer::ApplyRecordingHeader(uint8_t channels, uint8_t maxChannels) {
  CChannelManager* v = view_.get();
  if (!v || !surface_) return;
  fileChannels_ = channels;
  v->SetSurfaceSize(videoAreaWidth_, videoAreaHeight_);
  // Byte 15 may say up to 255: the view holds at most 16 channels. A file
  // that declares none is refused before; a later one of the play list keeps
  // the first one's view.
  if (maxChannels == 0) return;
  const int count = std::min<int>(maxChannels, 16);
  v->CreatePlayback(surface_, count, &focus_);
  int layout, button;
  if (maxChannels == 16) {
    layout = 16;
    pageChannels_ = 16;
    button = kCmdLayout16;
  } else if (maxChannels == 8) {
    layout = 9;
    pageChannels_ = 8;
    button = kCmdLayout9;
  } else {
    layout = 4;
    pageChannels_ = 4;
    button = kCmdLayout4;
  }
  v->SetSplit(layout);
  SetGroupSelection(&viewGroup_, viewButtons_[button - kCmdChannel1].get());
  view = button;
  if (EventLog::Enabled()) EventLog::Write("header %d %d %d", channels, maxChannels, layout);
  UpdateAudioButtons(0, layout);
  SetGroupSelection(&audioGroup_, audioButtons_[0].get());
  for (int i = 0; i < count; ++i) {
    v->SetCaptionShown(i, true);
    if (v->VideoTile(i) && v->VideoTile(i)->IsVisible() && v->CaptionTile(i)) {
      v->CaptionTile(i)->SetVisible(true);
      v->PlaceText(i);
    }
  }
  shownView_ = v;
}

bool CTavUIFilePlayer::OnMediaSample(void* context, int ownerIndex, SamplePtr& sample, int mediaType,
                                     int channel) {
  auto* panel = static_cast<CTavUIFilePlayer*>(context);
  panel->deliveries_++;
  if (mediaType == MEDIA_AUDIO_FRAME) {
    if (EventLog::Enabled() && sample && sample->data && sample->length >= 24) {
      const uint8_t* p = sample->data;
      EventLog::Write("audio %u %u %u", MediaSeconds(p, sample->length), MediaStamp(p, sample->length),
                      static_cast<unsigned>(p[8] | (p[9] << 8)));
    }
    CTavDVRAudioDecoder* decoder = panel->audioDecoder_.get();
    if (!decoder || !decoder->Receive(sample, MEDIA_AUDIO_FRAME)) sample.reset();
    return true;
  }
  if (mediaType == MEDIA_VIDEO_FRAME) {
    if (sample && sample->data && !sample->decodeOnly && channel >= 0 && channel < kStepChannels) {
      const uint64_t seconds = MediaSeconds(sample->data, sample->length) & 0x7FFFFFFFu;
      panel->shown_[channel] = (uint64_t{1} << 63) | (seconds << 32) | MediaStamp(sample->data, sample->length);
    }
    CChannelManager* v = panel->shownView_;
    if (!v || panel->holding_) {
      // The video delivery thread alone shows pictures, so the held ones go
      // first and in the order they came.
      std::lock_guard<std::mutex> g(panel->heldLock_);
      v = panel->shownView_;
      if (!v) {
        if (sample && panel->headerSeen_ && panel->held_.size() < kMaxHeldPictures) {
          MakeDataOwn(*sample);
          panel->held_.emplace_back(channel, std::move(sample));
          panel->holding_ = true;
        }
        sample.reset();
        return true;
      }
      for (auto& [ch, held] : panel->held_) OnTileVideoPacket(v, held, ch);
      panel->held_.clear();
      panel->holding_ = false;
    }
    OnTileVideoPacket(v, sample, channel);
    return true;
  }
  return false;
}

namespace {

// Whether the storage under a recording of the play list failed: it can no
// longer be opened and read at its start and end because of an I/O error,
// or the recording that played is gone (a stick pulled). A file that is
// merely odd (not a regular one) is no such failure.
bool StorageLost(const std::string& path, bool played) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  int err = 0;
  if (fd < 0) {
    err = errno;
  } else {
    struct stat st;
    uint8_t b[16];
    if (::fstat(fd, &st) != 0) err = errno;
    else if (S_ISREG(st.st_mode) && st.st_size > 0 &&
             (::pread(fd, b, 1, 0) != 1 || ::pread(fd, b, 1, st.st_size - 1) != 1))
      err = errno ? errno : EIO;
    ::close(fd);
  }
  if (err == ENOENT) return played;
  return err == EIO || err == ENXIO || err == ENODEV || err == ESTALE || err == ENOTCONN || err == ENOMEDIUM;
}

}  // namespace

QString FolderLostText(bool chinese, const std::string& folder) {
  const QString where = QString::fromStdString(folder);
  return chinese ? QString::fromUtf8("%1 的錄影檔已無法讀取!").arg(where)
                 : QStringLiteral("The recordings in %1 can no longer be read!").arg(where);
}

void CTavUIFilePlayer::OnEndOfFile(int value, void* context) {
  auto* panel = static_cast<CTavUIFilePlayer*>(context);
  // The way the file streamer read: steps keep it reading forward for the
  // pictures that follow, whichever way the user stepped.
  const bool forward = panel->fileStreamer_ ? panel->fileStreamer_->ReadingForward() : panel->direction_ == 1;
  // A recording still being written has more to come: it is not left.
  if (forward && panel->fileStreamer_ && panel->fileStreamer_->BeingWritten()) return;
  std::string path;
  {
    std::lock_guard<std::mutex> g(panel->playListLock_);
    DiskFileList& list = panel->playList_;
    if (!list.found || list.current < 0) return;
    // A step may have gone back to a file read before: the neighbour is the
    // one of the file the streamer has open.
    if (panel->fileStreamer_) {
      const std::string& open = panel->fileStreamer_->CurrentPath();
      for (const DiskFileEntry& e : list.entries)
        if (list.folder + e.name == open) list.current = e.id;
    }
    int next = forward ? list.current + 1 : list.current - 1;
    if (forward && !list.Entry(next)) {
      // The end of the last recording known: the folder may hold newer ones.
      const DiskFileEntry* cur = list.Entry(list.current);
      DiskFileList fresh;
      if (cur && ListSiblingRecordings(&fresh, list.folder + cur->name)) {
        list = std::move(fresh);
        next = list.current + 1;
      }
    }
    // The storage failed under the recording that played or the next one:
    // play stops there and says so, rather than running through names that
    // can no longer be read.
    const DiskFileEntry* cur = list.Entry(list.current);
    const DiskFileEntry* e = list.Entry(next);
    if ((cur && StorageLost(list.folder + cur->name, true)) || (e && StorageLost(list.folder + e->name, false))) {
      if (!panel->folderLostTold_.exchange(true)) {
        const std::string folder = list.folder;
        auto tell = [panel, folder] {
          const QString text = FolderLostText(panel->Chinese(), folder);
          if (panel->host_) panel->host_->ShowMessage(text, QStringLiteral("Error!"));
        };
        if (panel->host_) panel->host_->RunOnGuiThread(tell);
      }
      return;
    }
    if (!e) return;
    list.current = next;
    path = list.folder + e->name;
  }
  // On the file streamer's thread: the GUI thread draws the status line.
  auto say = [panel, path] { panel->DrawStatus(QString::fromStdString(path)); };
  if (panel->host_) panel->host_->RunOnGuiThread(say);
  else say();
  if (EventLog::Enabled()) EventLog::Write("next %s", path.c_str());
  if (panel->fileStreamer_) panel->fileStreamer_->SetNextFile(path);
}

namespace {

// The DVR time a recording's name "YYYYMMDD-HHMMSS.rvw" gives (0: none).
uint32_t NameTime(const std::string& name) {
  int y, mo, d, h, mi, s;
  char tail[8] = {};
  if (name.size() != 19 || std::sscanf(name.c_str(), "%4d%2d%2d-%2d%2d%2d%4s", &y, &mo, &d, &h, &mi, &s, tail) != 7)
    return 0;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return 0;
  const int64_t t = MakeDvrTime(y, mo, d, h, mi, s);
  return t > 0 ? static_cast<uint32_t>(t) : 0;
}

}  // namespace

void CTavUIFilePlayer::FollowShownRecording() {
  if (!fileStreamer_ || !streamer_ || streamer_->source() != fileStreamer_.get()) return;
  ShownPicture shown[kStepChannels];
  ShownPictures(shown);
  uint32_t latest = 0;
  for (const ShownPicture& p : shown)
    if (p.valid && p.seconds > latest) latest = p.seconds;
  if (!latest) return;
  const DiskFileList list = PlayList();
  const QString now = StatusText();
  // Only a status line that names one of the recordings is changed.
  bool naming = false;
  for (const DiskFileEntry& e : list.entries) {
    const QString name = QString::fromStdString(e.name);
    if (now == name || now.endsWith(QLatin1Char('/') + name)) naming = true;
  }
  if (!naming) return;
  // The recording whose name is the latest second not after the picture
  // shown; names out of time order (a clock set back) say nothing here.
  std::string best;
  uint32_t bestTime = 0, previous = 0;
  for (const DiskFileEntry& e : list.entries) {
    const uint32_t t = NameTime(e.name);
    if (!t || t < previous) return;
    previous = t;
    if (t <= latest && t >= bestTime) {
      bestTime = t;
      best = list.folder + e.name;
    }
  }
  if (best.empty() || now == QString::fromStdString(best) ||
      now.endsWith(QLatin1Char('/') + QString::fromStdString(best.substr(list.folder.size()))))
    return;
  DrawStatus(QString::fromStdString(best));
  if (EventLog::Enabled()) EventLog::Write("status %s", best.c_str());
}

DiskFileList CTavUIFilePlayer::PlayList() const {
  std::lock_guard<std::mutex> g(playListLock_);
  return playList_;
}

void CTavUIFilePlayer::SendCommand(int command, int speed, int direction, uint32_t time) {
  ++countEpoch_;  // pictures shown again after a command are counted anew
  CommandPtr c = MakeCommand(command, speed, direction, time);
  if (!streamer_) return;  // built and dropped
  if (EventLog::Enabled()) EventLog::Write("cmd %d %d %d", command, speed, direction);
  streamer_->Command(c);
}

void CTavUIFilePlayer::Transport(int id) {
  if (id == kCmdPlay && playState_ == kCmdPlay) return;
  if (waveOut_) waveOut_->ClearQueue();
  switch (id) {
    case kCmdFastBackward:
    case kCmdFastForward: {
      const int dir = id == kCmdFastForward ? 1 : 0;
      int speed = direction_ != dir ? 1 : speed_.load();
      speed *= 2;
      if (speed > 64) speed = 2;
      speed_ = speed;
      direction_ = dir;
      SendCommand(PBCMD_SPEED, speed, dir);
      break;
    }
    case kCmdStepBackward:
    case kCmdStepForward: {
      const int dir = id == kCmdStepForward ? 1 : 0;
      speed_ = 1;
      direction_ = dir;
      if (fileStreamer_ && streamer_ && streamer_->source() == fileStreamer_.get()) StepFile(dir);
      else SendCommand(PBCMD_STEP, 1, dir);
      break;
    }
    case kCmdPause:
      speed_ = 1;
      direction_ = 1;
      SendCommand(PBCMD_PAUSE, 1, 1);
      break;
    case kCmdPlay:
      speed_ = 1;
      direction_ = 1;
      PlayFromShown();
      break;
    default:
      return;
  }
  playState_ = id;
}

void CTavUIFilePlayer::ShownPictures(ShownPicture (&shown)[kStepChannels]) const {
  for (int c = 0; c < kStepChannels; ++c) {
    const uint64_t v = shown_[c];
    shown[c].valid = (v >> 63) != 0;
    shown[c].seconds = static_cast<uint32_t>(v >> 32) & 0x7FFFFFFFu;
    shown[c].stamp = static_cast<uint32_t>(v);
  }
}

void CTavUIFilePlayer::PlayFromShown() {
  ShownPicture shown[kStepChannels];
  ShownPictures(shown);
  uint32_t earliest = 0;
  for (const ShownPicture& p : shown)
    if (p.valid && p.seconds && (!earliest || p.seconds < earliest)) earliest = p.seconds;
  if (!streamer_ || !earliest) {
    SendCommand(PBCMD_PLAY, 1, 1);
    return;
  }
  // The stream reset drops what was queued and read ahead; the source then
  // reads on from the pictures shown: a file from the picture after each
  // channel's, a disk from the earliest second shown.
  const PlaybackCommand cur = streamer_->CurrentState();
  const bool resets = !(cur.command == PBCMD_PLAY && cur.speed == 1 && cur.direction == 1);
  if (fileStreamer_ && streamer_->source() == fileStreamer_.get()) {
    fileStreamer_->RequestStep(shown, 1);
    if (!resets) streamer_->ResetStream();
    SendCommand(PBCMD_PLAY, 1, 1);
    return;
  }
  if (!resets) streamer_->ResetStream();
  SendCommand(PBCMD_PLAY, 1, 1, diskStreamer && streamer_->source() == diskStreamer ? earliest : 0);
}

void CTavUIFilePlayer::StepFile(int direction) {
  ++countEpoch_;
  if (EventLog::Enabled()) EventLog::Write("cmd %d %d %d", PBCMD_STEP, 1, direction);
  const PlaybackCommand cur = streamer_->CurrentState();
  // Forward from playing or from a forward step, the queued pictures are the
  // next ones. The streamer holds at them and delivers one per channel.
  const bool queuedNext = cur.command == PBCMD_PLAY || (cur.command == PBCMD_STEP && cur.direction == 1);
  if (direction == 1 && queuedNext) {
    CommandPtr c = MakeCommand(PBCMD_STEP, 1, 1, 0);
    streamer_->Command(c);
    return;
  }
  // Otherwise the file streamer reads the step from the pictures shown,
  // after a stream reset: exactly one, made by the streamer when it changes
  // to a forward step, else here. The streamer then holds in forward steps.
  ShownPicture shown[kStepChannels];
  ShownPictures(shown);
  fileStreamer_->RequestStep(shown, direction);
  if (queuedNext) streamer_->ResetStream();
  CommandPtr c = MakeCommand(PBCMD_STEP, 1, 1, 0);
  streamer_->Command(c);
}

void CTavUIFilePlayer::RestartPlayback() {
  if (streamer_) streamer_->ResetStream();
  speed_ = 1;
  direction_ = 1;
  if (waveOut_) waveOut_->ClearQueue();
  SendCommand(PBCMD_PLAY, 1, 1);
}

void CTavUIFilePlayer::ViewCommand(int id) {
  CChannelManager* v = view_.get();
  if (id < kCmdLayout4) {
    const int n = id - kCmdChannel1 + 1;
    if (playState_ == kCmdPlay) RestartPlayback();
    if (v) v->ShowSingleTile(n - 1);
    view = id;
    UpdateAudioButtons(n - 1, 1);
    return;
  }
  const int layout = id == kCmdLayout4 ? 4 : id == kCmdLayout9 ? 9 : 16;
  if (playState_ == kCmdPlay) RestartPlayback();
  if (v) {
    if (view == id) {
      const int pages = (pageChannels_ + layout - 1) / layout;
      const int page = v->Page() >= pages - 1 ? 0 : v->Page() + 1;
      v->ShowPage(page, true);
    } else {
      v->SetSplit(layout);
    }
  }
  view = id;
  if (v) UpdateAudioButtons(v->Page(), layout);
}

void CTavUIFilePlayer::UpdateAudioButtons(int first, int layout) {
  if (streamer_) streamer_->ResetClock();
  for (auto& b : audioButtons_)
    if (b) b->Show(false);
  auto place = [&](int channel, int x, int y) {
    if (channel < 0 || channel >= 16 || channel >= fileChannels_ || !audioButtons_[channel]) return;
    audioButtons_[channel]->MoveTo(x, y);
    audioButtons_[channel]->Show(true);
  };
  if (layout == 1) {
    place(first, 0, 0);
    return;
  }
  CChannelManager* v = view_.get();
  if (!v) return;
  const int step = layout == 9 && v->OverlappingPages() ? 7 : layout;
  // The view's slots may follow a resized video area; the buttons stay in
  // the 720 x 480 design area.
  const float sx = v->SurfaceWidth() > 0 ? 720.f / v->SurfaceWidth() : 1.f;
  const float sy = v->SurfaceHeight() > 0 ? 480.f / v->SurfaceHeight() : 1.f;
  for (int s = 0; s < layout; ++s) {
    const int t = first * step + s;
    if (t >= v->ChannelCount()) break;
    int x = 0, y = 0;
    v->GetSlotOrigin(layout, s, &x, &y);
    place(t, static_cast<int>(x * sx), static_cast<int>(y * sy));
  }
}

void CTavUIFilePlayer::OnVideoDoubleClick(int x, int y) {
  CChannelManager* v = view_.get();
  if (!v || x < 0 || x > 720 || y < 0 || y > 480) return;
  // Design coordinates to the view's (possibly resized) video area.
  v->ToggleSingleTileAt(static_cast<int>(x * (v->SurfaceWidth() / 720.f)),
                        static_cast<int>(y * (v->SurfaceHeight() / 480.f)));
  if (v->Layout() == 1) UpdateAudioButtons(v->SelectedTile(), 1);
  else UpdateAudioButtons(v->Page(), v->Layout());
}

void CTavUIFilePlayer::AdaptVideoArea(int width, int height) {
  if (width <= 0 || height <= 0) return;
  videoAreaWidth_ = width;
  videoAreaHeight_ = height;
  if (CChannelManager* v = view_.get()) v->ResizeVideoArea(width, height);
}

}  // namespace orva::player
