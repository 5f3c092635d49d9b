// The main window's DVR slots and their connections: putting DVRs into slots
// and taking them out, the reconnect worker's pass, what the sessions report,
// and the request of video channels that every change of the wall ends with.
#pragma once

#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/shell/neighbours.h"
#include "config/tavqel_setting.h"
#include "core/device/wall_dvr.h"
#include "platform/sync.h"

namespace orva {

class CTAVQELDlg;

// One DVR slot's connection; the callbacks carry it so that the window can
// tell whether the sender still is the slot's connection.
struct ShellDvr : WallDvr {
  CTAVQELDlg* owner = nullptr;
  int slot = -1;
  // Logged in and not lost since (under the main lock).
  bool linkUp = false;
  bool addressRefusalTraced = false;
  // What the side files of its recordings say, set before a recording starts.
  std::mutex recordLock;
  RecordInfo recordInfo{};
  std::string recordFolder;  // where its recordings are written
  bool folderRefusalTraced = false;
  // errno of the failed write that closed its recording, kRecordDiskAway when
  // its disk went (0: none since it last opened a file); the restart step
  // starts it again.
  std::atomic<int> recordClosed{0};
  // Housekeeping only: the pictures and sound its session had recorded at
  // the last look, and since when (ms, 0 unknown) nothing was recorded of it
  // while it is connected; whether that was told.
  uint64_t recordMediaSeen = 0;
  // On the clock of the time ORVA ran, of the session recordQuietOf.
  int64_t recordQuietSinceMs = 0;
  const void* recordQuietOf = nullptr;
  uint64_t recordDamageSeen = 0;  // what its stream had left out when the quiet began
  bool recordQuietTold = false;
};

// One slot (under the main lock).
struct MainSlot {
  std::unique_ptr<ShellDvr> dvr;   // session and streamer
  std::unique_ptr<DvrEntry> entry;  // private copy
  std::string p2pUid;               // what the key query returned
  uint32_t channelMask = 0;
  int reconnect = -1;
  int listRow = -1;
  int dvrNumber = -1;  // the entry's number in the DVR list ("DVR%d"), -1 unknown
  uint8_t userIndex = 255;
  uint32_t rights = 0;
  uint32_t lastFrameTime = 0;
  std::string connectHost;  // where the last attempt went (after the tunnel)
  uint16_t connectPort = 0;
};

// The sound a slot's DVR is asked for while every channel is recorded: that
// of the channels recorded with video, no more: those of its entry that the
// DVR has at this login (its count may have changed since the entry was
// made) and the login user may see.
uint32_t RecordAllAudioMask(const MainSlot& slot);

class MainSlots {
 public:
  explicit MainSlots(CTAVQELDlg& dlg) : d_(dlg) {}

  int AddDvrToView(const DvrEntry& entry, uint32_t mask);
  void DisconnectSlot(int slot);
  int FindCell(int slot, int channel) const;
  uint8_t ResolveDvrUser(int slot);
  void SendVideoChannels();
  // After the DVR list changed (GUI thread): a slot whose DVR was removed, or
  // whose address, port, user, password, channels or low bandwidth changed,
  // loses its session; a changed one connects again with its new entry in
  // place, a removed one frees its cells. Other changes go into the copy.
  void ApplyListChange();

  // Takes the slot's connection out for ReleaseRetired; the lock is held.
  void RetireSlotDvr(int slot);
  // Closes and deletes retired connections; nothing while this thread holds the lock.
  void ReleaseRetired();
  // Takes the main lock unless closing began (or stop rose) meanwhile.
  bool LockUnlessClosing(StopFlag* stop);
  // Tells the e-map view that states changed.
  void RefreshEMap();

  // The reconnect worker: one pass over the slots waiting for a connection.
  void ReconnectPass(StopFlag* stop);

  static void OnDeviceSessionEvent(int deviceId, void* context, int kind, const void* data,
                                   int32_t length, int32_t value);

  // Each takes the lock.
  int ReconnectEntry(int slot) const;
  bool SlotHasEntry(int slot) const;
  // A copy of the slot's DVR entry; false for an empty slot.
  bool SlotEntry(int slot, DvrEntry* out) const;
  bool SlotStreaming(int slot) const;
  uint8_t SlotUserIndex(int slot) const;
  uint32_t SlotRights(int slot) const;
  CTavDVRHi35xx* SlotSession(int slot) const;
  // Logged in and not lost since.
  bool SlotConnected(int slot) const;
  // Where the slot's last connection attempt went.
  std::string SlotConnectTarget(int slot, uint16_t* port) const;
  // The text last shown across a tile (a connection's end, a refused channel).
  QString ShownMessage(int tile) const;

 private:
  using Slot = MainSlot;

  void HandleSessionEvent(ShellDvr* from, int kind, const void* data, int32_t length, int32_t value);
  void OnSysEnvLoaded(ShellDvr* from, int dataValue);
  void OnConnectionEnded(ShellDvr* from, int reason);
  void ShowTilesMessage(int slot, int text);
  void ShowTilesMessage(int slot, const QString& message);
  // The slot's cells for its entry's channels under its mask: cells of
  // channels it no longer has are freed, missing ones placed (lock held).
  void FitCells(int slot);
  void SetRowImage(int slot, int image);
  // A DVR's live stream brought data that no camera sends: each DVR is told
  // once, in a box naming every DVR told within a few seconds of the first.
  struct DamagedDvr {
    int slot = -1;
    ShellDvr* from = nullptr;
    QString name, address;
    LiveDamageCounts counts;
    // A clock set told, not damage: from and to the DVR's seconds.
    bool clockSet = false;
    uint32_t clockFrom = 0, clockTo = 0;
  };
  void OnStreamDamage(ShellDvr* from, int32_t value);
  void ScheduleDamageBox();
  void ShowDamageBox();
  QString DamageText(const std::vector<DamagedDvr>& dvrs) const;

  CTAVQELDlg& d_;
  std::array<QString, kDvrSlots> shownMessages_;  // under the lock
  std::mutex retiredLock_;
  std::vector<std::unique_ptr<ShellDvr>> retired_;
  // The connection the reconnect worker is connecting (under retiredLock_):
  // retired meanwhile, it is let go by that worker once its attempt ends.
  ShellDvr* connecting_ = nullptr;
  std::mutex damageLock_;
  std::set<std::string> damageTold_;  // address:port of the DVRs told
  std::vector<DamagedDvr> damagePending_;
  bool damageBoxDue_ = false;
};

}  // namespace orva
