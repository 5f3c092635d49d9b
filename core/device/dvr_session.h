// CTavDVRHi35xx: the client's session with one DVR over its command and data
// links: login, the information sequence and settings read, reply dispatch,
// commands with the channel-rights cut, local recording and backup.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/stream/backup_link.h"
#include "core/stream/live_guard.h"
#include "core/stream/record_disk.h"
#include "core/device/dvr_events.h"
#include "core/filters/media_filter.h"
#include "core/protocol/device_info.h"
#include "core/protocol/packet.h"
#include "core/protocol/sysenv_block_transfer.h"
#include "core/protocol/sysenv_store.h"
#include "core/util/callback_slot.h"
#include "platform/sync.h"

namespace orva {

class CTavDVRSplitter;
class CTavDVRFileRecorder;
class RecordWriter;

struct SessionOptions {
  // Makes the streamer of each backup; empty: a CTavDVRBackupStreamer.
  BackupLinkFactory backupLinkFactory;
};

class CTavDVRHi35xx : public IMediaFilter {
 public:
  static constexpr uint16_t kDefaultPort = 80;
  // Largest file the session fetches (TA_CMDPKG_DOWNLOADFILE).
  static constexpr uint32_t kMaxFetchSize = 32u << 20;
  static constexpr size_t kMaxRecordPath = 511;

  explicit CTavDVRHi35xx(SessionOptions options = {});
  ~CTavDVRHi35xx() override;

  // IMediaFilter
  bool Receive(SamplePtr& sample, int mediaType) override;
  bool SetSink(IMediaFilter* sink) override;
  // A sink that records rather than shows (a tool's recording) takes no
  // preview of a new stream's held first run: it gets only what the live
  // guard keeps.
  void SetPreview(bool on) { preview_ = on; }
  bool Command(CommandPtr& cmd) override;

  void SetRecordFileClosedCallback(DvrRecordFileClosedCallback fn, void* context);
  void SetRecordFileOpenedCallback(DvrRecordFileOpenedCallback fn, void* context);
  void SetRecordFileProgressCallback(DvrRecordFileProgressCallback fn, void* context);
  void SetRecordWriteErrorCallback(DvrRecordWriteErrorCallback fn, void* context);
  void SetAuxReplyCallback(DvrAuxReplyCallback fn, void* context);
  void SetEventCallback(DvrEventCallback fn, void* context);
  void SetSysOpCallback(DvrSysOpCallback fn, void* context);
  void SetDataCallback(DvrDataCallback fn, void* context);
  void SetProgressCallback(DvrProgressCallback fn, void* context);
  void SetUploadCallback(DvrUploadCallback fn, void* context);

  // The DVR entry's credentials, set before Connect. Cut to 8 and 15 characters.
  void SetLogin(const std::string& user, const std::string& password);
  std::string GetUserName() const;

  // Resolves host, connects both links and sends the login text.
  bool Connect(const char* host, uint16_t port);

  // Bytes per second received on the data link since the previous take.
  int32_t TakeByteRate();
  bool IsRecording() const;
  // The video and audio records this session's recordings stored so far; it
  // only grows.
  uint64_t RecordedMedia() const;
  CTavDVRSplitter* GetSplitter() { return splitter_.get(); }

  CDvrSysEnv& SysEnv() { return sysEnv_; }
  const CDvrDeviceInfo& DeviceInfo() const { return deviceInfo_; }
  int GetSysEnvParam(int id, void* dst, size_t size) const {
    return sysEnv_.GetSysEnvParam(id, dst, size);
  }
  int32_t GetMaxChannels() const { return deviceInfo_.GetMaxChannels(); }
  int32_t GetPairCode() const { return pairCode_; }
  // QFH record and QCI head written at the start of each recording.
  std::array<uint8_t, 16> FileHeaderTemplate() const;
  std::array<uint8_t, 12> ChannelInfoHead() const;

  // Builds and queues one command; channel masks are cut to the user's rights.
  void SendCommand(uint16_t code, uint8_t sub, uint8_t result, int32_t param,
                   const void* payload = nullptr, uint32_t payloadLength = 0);
  // Queues a copy of a ready-made packet on the command link.
  void SendPacket(const uint8_t* bytes, uint32_t length);
  void ReportBandwidth();
  void SetLowBandwidth();
  // kind 0 recording days of day's month; 1 the day's event list; 2 event statistics.
  void RequestData(int reportKind, uint32_t day, int kind);

  // Records into folder (which must be a writable folder; false otherwise).
  // Each file is made at its first record and named after that record's
  // second; time only bounds the name's length. A file removed with its folder
  // while written makes the folder again and goes on in a new file. Files and
  // folders are made only where the folder lies on disk (record_disk.h).
  // Files are written on the recording's own thread behind a bounded queue
  // (record_writer.h): the stream's thread never waits for the disk.
  bool StartRecord(uint32_t time, const std::string& folder, const RecordDisk& disk = {});
  // Writes what is queued and closes the file, waiting for that until
  // deadline (none given: a second), not at all when the writer is held by
  // its disk for a second already. False when the disk did not let the file close in
  // time: its writer closes it alone once the disk answers, with no further
  // notices; the file's end is then known only from the disk.
  bool StopRecord();
  bool StopRecord(std::chrono::steady_clock::time_point deadline);
  // Asks the recording to finish without waiting (StopRecord then waits):
  // several recordings stop together.
  void BeginStopRecord();
  // How long the recording's writer has waited for its disk in one call (ms;
  // 0 when it waits for packets or nothing records).
  int64_t RecordDiskWaitMs() const;
  // Packets left out of the recordings as their queue was full (only grows).
  uint64_t RecordDropped() const;
  // Every packet queued for recording is written (or nothing records).
  bool RecordSettled() const;
  // Backs [start, end) up into folder.
  bool StartBackup(uint32_t start, uint32_t end, const std::string& folder,
                   uint32_t expectedSize);
  // Ends the running backup; its report stays until the next start.
  void StopBackup();
  // What the running or last backup keeps, and why it failed (result 0 when it did not).
  BackupReport GetBackupReport() const;

  // The channel mask as SendCommand would send it.
  uint32_t CutChannels(uint32_t mask) const;

  // What the live stream brought that no camera sends, left out since the
  // connection began (DVR_EVT_STREAMDAMAGE tells the first of it).
  LiveDamageCounts StreamDamage() const;
  // The stream's clock was set, a jump followed (DVR_EVT_STREAMDAMAGE with
  // this value tells each): the last one's seconds before and after.
  static constexpr int32_t kStreamClockSet = -1;
  uint32_t ClockSetFrom() const { return guard_.LastJumpFrom(); }
  uint32_t ClockSetTo() const { return guard_.LastJumpTo(); }

 private:
  // Each setter waits for a call of the old callback running on another thread.
  struct Callbacks {
    CallbackSlot<DvrRecordFileClosedCallback> fileClosed;
    CallbackSlot<DvrRecordFileOpenedCallback> fileOpened;
    CallbackSlot<DvrRecordFileProgressCallback> fileProgress;
    CallbackSlot<DvrRecordWriteErrorCallback> writeError;
    CallbackSlot<DvrAuxReplyCallback> aux;
    CallbackSlot<DvrEventCallback> event;
    CallbackSlot<DvrSysOpCallback> sysOp;
    CallbackSlot<DvrDataCallback> data;
    CallbackSlot<DvrProgressCallback> progress;
    CallbackSlot<DvrUploadCallback> upload;
    void ClearAll() {
      fileClosed.Clear();
      fileOpened.Clear();
      fileProgress.Clear();
      writeError.Clear();
      aux.Clear();
      event.Clear();
      sysOp.Clear();
      data.Clear();
      progress.Clear();
      upload.Clear();
    }
  };
  // A recording notice owed to the owner (opened: first == last == time).
  struct RecordNotice {
    enum Kind { kClosed, kOpened, kProgress, kWriteError } kind = kClosed;
    uint32_t first = 0, last = 0;
    int error = 0;
  };

  void RaiseEvent(int kind, const void* data, int32_t length, int32_t value);
  void ReportData(int kind, NetBuffer buffer, uintptr_t number, uint32_t length);
  void ReportProgress(int state, int32_t value);

  void Dispatch(const uint8_t* packet, uint32_t size);
  void OnDevInfo(const CommandHeader& h, const uint8_t* payload, uint32_t n);
  void OnFileAck(const CommandHeader& h);
  void OnFileData(const CommandHeader& h, const uint8_t* payload, uint32_t n);
  void OnRecordDays(const CommandHeader& h, const uint8_t* payload, uint32_t n);
  void OnBlock(SysEnvBlockTransfer::Step step);
  void RunInformationSequence();
  void StartSettingsRead();
  void SendDataLinkAdmission();
  // The settings read ended (ok: the login is complete).
  void SettingsLoaded(bool ok, int32_t reason);
  // A stream packet on to the sink and the recorder.
  void ForwardStream(SamplePtr s);
  // Notes a stream request; the splitter then expects live packets or none.
  void NoteStreamRequest(uint16_t code, uint8_t sub, uint32_t param);

  static void OnLinkState(void* session, int32_t linkId);
  // The recorder's callbacks, on its writer thread; context: the RecordLink.
  static void OnRollOver(void* link, uint32_t newSecond);
  static void OnFileClosed(void* link, uint32_t first, uint32_t last);
  static void OnFileProgress(void* link, uint32_t first, uint32_t last);
  static void OnWriteError(void* link, int error);
  static void OnFileLost(void* link, uint32_t second);
  static void OnBackupProgress(void* session, int percent);
  static void OnBackupFinished(void* session, int result);
  void QueueRecordNotice(const RecordNotice& n);
  void FlushRecordNotices();
  struct RecordLink;

  CDvrSysEnv sysEnv_;
  CDvrDeviceInfo deviceInfo_;

  // The writer, its link and the two templates; never held while the disk is used.
  mutable CriticalSection recorderLock_;
  std::array<uint8_t, 16> fileHeaderTemplate_{};
  std::array<uint8_t, 12> channelInfoHead_{};
  std::unique_ptr<RecordWriter> writer_;
  std::shared_ptr<RecordLink> recordLink_;
  uint64_t mediaOfStopped_ = 0;      // stored by the recorders stopped before
  uint64_t droppedOfStopped_ = 0;

  std::mutex rateLock_;
  uint64_t rateStart_ = 0;
  uint64_t rateBytes_ = 0;
  bool rateStarted_ = false;

  mutable std::mutex stateLock_;  // close notice, host, credentials
  int closeReason_ = kConnectionLost;
  std::vector<uint8_t> closePayload_;
  std::string host_;
  uint16_t port_ = kDefaultPort;
  std::string userName_;
  std::string password_;
  std::atomic<int32_t> pairCode_{0};

  const BackupLinkFactory backupFactory_;
  mutable std::mutex backupLock_;
  std::unique_ptr<IDvrBackupLink> backup_;
  BackupReport stoppedBackup_;  // the report of the backup stopped last

  std::unique_ptr<CTavDVRSplitter> splitter_;
  // The stream's sink and the recorder; clearing either waits for a delivery
  // running on a link thread.
  using SinkFn = void (*)(void* sink, SamplePtr& sample);
  CallbackSlot<SinkFn> sink_;
  CallbackSlot<SinkFn> recordSink_;

  // The live stream's guard, fed on the data link's thread.
  LiveGuard guard_;
  std::atomic<bool> liveStream_{false};
  std::atomic<bool> guardReset_{false};  // a new live stream: the guard starts over
  std::atomic<bool> damageTold_{false};
  std::atomic<bool> preview_{true};
  std::atomic<uint64_t> jumpsTold_{0};
  // The channel count and the maximum the DVR reported (0: not yet); the
  // guard lets on the larger, 16 until either is known.
  std::atomic<int> reportedChannels_{0}, reportedMaxChannels_{0};

  // Transfers; touched on the command link's thread only.
  struct Fetch {
    bool running = false;
    uint32_t size = 0;
    std::vector<uint8_t> data;
  } fetch_;
  std::atomic<int> fetchReportKind_{0};
  SysEnvBlockTransfer block_;

  std::mutex playLock_;
  PlaybackCommand lastPlay_{PBCMD_PLAY, 1, 1, 0};

  // The stream last asked for (under streamLock_).
  std::mutex streamLock_;
  int streamMode_ = 0;
  uint32_t videoMask_ = 0;
  uint32_t audioMask_ = 0;

  Callbacks callbacks_;

  std::mutex noticeLock_;
  std::vector<RecordNotice> notices_;
  bool flushing_ = false;

  std::atomic<bool> sysEnvLoaded_{false};
};

}  // namespace orva
