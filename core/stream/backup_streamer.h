// CTavDVRBackupStreamer: copies a time range of a DVR's recordings over a
// connection of its own into .rvw files of 600 seconds.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/util/callback_slot.h"
#include "core/stream/backup_link.h"
#include "core/net/select_client.h"
#include "core/stream/dvr_file_recorder.h"
#include "core/stream/second_judge.h"

namespace orva {

// How a backup ended, as its finish callback reports it.
enum BackupResult : int {
  BACKUP_DONE = 1,               // the DVR's end mark arrived
  BACKUP_CONNECT_FAILED = -1,    // the connection could not be made
  BACKUP_LOGIN_REFUSED = -2,     // the DVR answered "401 Unauthorized"
  BACKUP_CONNECTION_LOST = -3,   // the connection ended before the end mark
  BACKUP_STALLED = -4,           // not a byte for the stall time
  BACKUP_WRITE_FAILED = -5,      // a recording could not be created or written
  BACKUP_TOO_SLOW = -6,          // bytes came, but fewer than kMinBytesPerSecond over the slow window
  BACKUP_NO_DATA = -7,           // the DVR ended without a frame: no file is kept
  BACKUP_EMPTY_RANGE = -8,       // the range holds no second: nothing is made
  BACKUP_DAMAGED = -9,           // damaged data was left out (it ended with or without the end mark)
  BACKUP_REPEATED = -10,         // for the stall time all that came was more of seconds than a second holds
};

class CTavDVRBackupStreamer : public IDvrBackupLink {
 public:
  static constexpr uint32_t kAllChannels = 0xFFFF;
  // A backup goes on while bytes come, however slowly the line brings them:
  // it has stopped when not a byte came for the stall time, and it is too slow
  // when fewer than kMinBytesPerSecond came on average over the slow window
  // (kSlowWindows stall times: a minute by default), long enough for a slow
  // line's pauses. A DVR that sends only what cannot be kept (damaged data,
  // or more of a second than a second holds) for the stall time fails too.
  static constexpr uint32_t kDefaultStallMs = 15000;
  static constexpr uint32_t kSlowWindows = 4;
  static constexpr uint32_t kMinBytesPerSecond = 1024;
  // What a second may hold: per channel the pictures and bytes a camera sends
  // in a second (LiveGuard's limits), sound packets likewise. Beyond that a
  // second's packets are left out as repeated.
  // The pictures and sound waiting to be written (the second being gathered
  // and what the rule for seconds holds) never pass this: what 16 channels at
  // 8 Mbit/s send in two seconds.
  static constexpr uint64_t kMaxWaitingBytes = 32ull << 20;
  static constexpr size_t kMaxAnswerBytes = 8192;
  // The longest packet other than video and audio that a backup link carries.
  static constexpr uint32_t kMaxControlPacket = 64 * 1024;

  CTavDVRBackupStreamer();
  ~CTavDVRBackupStreamer() override;
  CTavDVRBackupStreamer(const CTavDVRBackupStreamer&) = delete;
  CTavDVRBackupStreamer& operator=(const CTavDVRBackupStreamer&) = delete;

  // The finish callback gets a BackupResult once.
  void SetFinishCallback(BackupFinishCallback fn, void* context) override;
  void SetProgressCallback(BackupProgressCallback fn, void* context) override;

  // Credentials for the login line; cut to 8 and 15 characters.
  void SetLogin(const std::string& user, const std::string& password) override;
  void SetFolder(const std::string& folder) override;
  // The video and audio channels asked for (cut to the user's rights by the
  // owner); kAllChannels until set.
  void SetChannelMask(uint32_t mask) override { channelMask_ = mask & kAllChannels; }
  // Time without a byte after which a running backup counts as stalled (the
  // slow window is kSlowWindows times it).
  void SetStallTimeout(uint32_t milliseconds) { stallMs_ = milliseconds; }
  // Bytes the link brought so far (the DVR's answer included); any thread.
  uint64_t BytesReceived() const { return bytesIn_; }
  // Packets left out because their second already held what a second can.
  uint64_t RepeatsLeftOut() const { return repeats_; }

  // Range [start, end) in DVR seconds; expected size in units of 1024 bytes
  // (0: unknown). Opens the first file; when it cannot be created, or the
  // range holds no second, Connect fails. Each file is named after its first
  // second. Video and audio are written a whole second at a time, once
  // the next second (or the DVR's end mark) arrives; packets whose header
  // does not hold together, whose time lies outside the range or jumps away
  // from its neighbours', or that name a channel the DVR does not have, are
  // damaged data and left out. The files from the one that such a part was
  // left out of on are set aside when the backup ends (BackupReport).
  void PrepareBackup(uint32_t start, uint32_t end, uint32_t expectedSize) override;
  // Connects to a dotted IPv4 address and sends the login line.
  bool Connect(const char* address, uint16_t port) override;
  // Asks the DVR to stop (TA_CMDPKG_BACKUPSTOP) and ends the backup: the
  // second still being gathered is dropped, the file closed.
  void Stop() override;
  void SendCommand(uint16_t code, uint8_t sub, int32_t param, const void* payload = nullptr,
                   uint32_t payloadLength = 0);

  // The percentage that the received amount gives, at most 100.
  int GetPercent() const;
  bool Finished() const { return result_ != 0; }
  // 0 while running, else the BackupResult.
  int Result() const { return result_; }
  // A failed write removes the unfinished file: what is left is whole.
  BackupReport Report() const override;
  // Takes bytes as the link brings them (the link's receive callback; fed
  // directly by the fuzz target).
  void TakeLinkBytes(const uint8_t* data, int32_t count) { OnReceive(this, 0, data, count); }

 private:
  static int OnReceive(void* self, int32_t linkId, const uint8_t* data, int32_t count);
  static void OnClose(void* self, int32_t linkId);
  static void OnRollOver(void* self, uint32_t newSecond);
  static void OnWriteError(void* self, int error);

  // Returns how many bytes of data belong to the DVR's HTTP answer.
  size_t ReadAnswer(const uint8_t* data, size_t count);
  // Cuts the link's bytes into packets; bytes that start no sound packet are
  // skipped up to the next packet's magic.
  void Cut(const uint8_t* data, size_t count);
  size_t NextPacketStart(size_t from) const;
  void HandlePacket(NetBuffer packet, uint32_t length);
  // A video or audio packet, judged by its second before it is kept.
  struct MediaPacket {
    NetBuffer data;
    uint32_t length;
    uint32_t second;
  };
  void KeepMedia(MediaPacket&& m);
  // True when the packet names a channel beyond the DVR's.
  bool BeyondChannels(const uint8_t* p) const;
  // Whether a picture or sound of this second fits in what a second holds and
  // in what may wait in memory; counts it when it does.
  bool FitsSecond(const uint8_t* p, uint32_t length, uint32_t second);
  // A packet was kept: the link brings what can be kept.
  void NoteKept();
  // Renames the files that hold left-out parts once the last is closed, and
  // counts what stays whole (reportLock_ not held).
  void SetAsideDamagedFiles();
  // Keeps a packet with the second being gathered (or writes it at once when it
  // belongs to a second already written).
  void Hold(NetBuffer packet, uint32_t length, bool media, uint32_t second);
  // Writes the second being gathered.
  void FlushHeld();
  void Write(NetBuffer packet, uint32_t length);
  void NoteDamage(const char* what);
  void ReportProgress(int percent);
  // Ends the backup once: closes file and connection and reports result.
  void Finish(int result);
  void WatchStall();
  // Notes why the backup failed; a file cut short by a failed write, or one
  // without a frame, is removed.
  void NoteFailure(int result);
  // Ends the threads and closes the file; again does nothing.
  void Shutdown();

  std::unique_ptr<CTavDvrNetClientV2> client_;
  CTavDVRFileRecorder recorder_;

  // Receive state; used on the I/O thread only.
  bool answerPending_ = true;
  size_t answerBytes_ = 0;
  std::string answerLine_;
  std::vector<uint8_t> pending_;  // bytes not yet cut into packets
  bool skipping_ = false;         // skipping damaged bytes
  std::array<uint8_t, 16> qfh_{};
  bool haveQfh_ = false;
  std::array<uint8_t, 12> qciHead_{};
  std::vector<uint8_t> channelBlock_;
  double received_ = 0;  // payload in units of 1024 bytes
  uint32_t lastReportedSecond_ = 0;
  int lastReportedPercent_ = -1;
  bool advanced_ = false;   // a packet inside the range has arrived
  uint32_t newestSecond_ = 0;  // the newest second of such a packet
  // The second being gathered and its packets, in the order they came.
  struct HeldPacket {
    NetBuffer data;
    uint32_t length;
  };
  std::vector<HeldPacket> held_;
  bool holding_ = false;
  bool flushedMedia_ = false;  // a second of video or audio has been written
  // The one rule for seconds: a packet whose second jumps away from its
  // neighbours' is held until later ones confirm it, else left out.
  SecondFilter<MediaPacket> seconds_;
  // The DVR's channels, as its QFH tells them (16 until it came).
  uint32_t dvrChannels_ = 16;
  uint32_t heldSecond_ = 0;
  std::atomic<bool> stopAsked_{false};

  // Held while a second is written and while the backup ends.
  std::recursive_mutex writeLock_;
  // What the files hold.
  mutable std::mutex reportLock_;
  BackupReport report_;
  bool openHasData_ = false;  // the open file holds a whole second
  std::string openPath_;      // the file this backup has open, empty between files
  bool closedAny_ = false;    // an earlier file holds one
  uint32_t closedLast_ = 0;   // the last second the earlier files hold
  // Every file this backup made, in order, with the whole seconds it holds;
  // from made_[firstDamaged_] on they hold left-out parts.
  struct MadeFile {
    std::string path;
    uint32_t named = 0;  // the second its name stands for
    uint32_t first = 0, last = 0;
    bool data = false;
  };
  // Names the first file after the first second kept, where that is not
  // the one it was made with (the range's start).
  void RenameFirstFile(uint32_t second);
  std::vector<MadeFile> made_;
  size_t firstDamaged_ = SIZE_MAX;
  bool setAside_ = false;

  mutable std::mutex configLock_;  // the settings below while the I/O thread may read them
  std::string user_ = "admin";
  std::string password_;
  std::string folder_ = ".";
  std::atomic<uint32_t> channelMask_{kAllChannels};
  std::array<uint8_t, 12> range_{};
  std::atomic<uint32_t> rangeStart_{0}, rangeEnd_{0};
  std::atomic<uint32_t> expectedSize_{0};
  std::atomic<uint32_t> stallMs_{kDefaultStallMs};

  std::atomic<bool> connecting_{false};
  std::atomic<bool> prepared_{false};
  std::atomic<int> result_{0};

  // Setting one waits for a call of the old callback running on another thread.
  CallbackSlot<BackupProgressCallback> progress_;
  CallbackSlot<BackupFinishCallback> finish_;

  // What a second holds so far, per channel's pictures (0-15) and sound (16);
  // the last 8 seconds each (I/O thread).
  struct SecondBucket {
    uint32_t second = 0;
    uint32_t records = 0;
    uint64_t bytes = 0;
    bool used = false;
  };
  std::array<std::array<SecondBucket, 8>, 17> buckets_{};
  // Bytes of pictures and sound in the rule for seconds and the second being gathered.
  uint64_t waitingBytes_ = 0;
  uint64_t heldBytes_ = 0;

  // Stall watch: when the last byte came and the last packet was kept, the
  // bytes so far, what was left out since the last kept packet, when the run
  // began, and its thread.
  std::atomic<uint64_t> lastByte_{0};
  std::atomic<uint64_t> lastKept_{0};
  std::atomic<uint64_t> bytesIn_{0};
  std::atomic<uint64_t> repeats_{0};
  std::atomic<uint64_t> repeatsAtKept_{0};
  std::atomic<uint64_t> damageAtKept_{0};
  std::atomic<uint64_t> damage_{0};
  std::atomic<uint64_t> runStart_{0};
  std::mutex watchLock_;
  std::condition_variable watchWake_;
  bool watchStop_ = false;
  std::thread watch_;
};

}  // namespace orva
