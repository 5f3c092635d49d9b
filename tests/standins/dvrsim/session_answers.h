// The simulated DVR's side of everything a device session speaks after login:
// device information and settings (both protocol paths), record days, fetched
// files, backup size, relays, talk, alarms and the logged stream commands.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/standins/dvrsim/answers.h"
#include "tests/standins/dvrsim/dvr_sim.h"

namespace orva::dvrsim {

class SessionSim {
 public:
  static constexpr uint32_t kFileChunk = 2048;
  static constexpr size_t kBlockChunk = 1024;

  // Takes over the handlers of sim; the settings follow sim's configuration
  // (channels, firmware, user and password).
  explicit SessionSim(DvrSimulator& sim);
  SessionSim(const SessionSim&) = delete;
  SessionSim& operator=(const SessionSim&) = delete;

  // Runs fn on the settings under the module's lock (before or between logins).
  void EditSettings(const std::function<void(SimDvrSettings&)>& fn);

  // Refuse every login with TA_CMDPKG_LOGINAUTHINFOACK result 0 after the
  // session-ready message, then close (a wrong password gets 401 anyway).
  void SetRefuseWithAuthAck(bool on);

  // A DVR whose settings replies are damaged: the legacy block fails its CRC,
  // or parameter batches carry a wrong byte sum.
  enum class SettingsFault { kNone, kBadBlockCrc, kBadBatchSum };
  void SetSettingsFault(SettingsFault fault);

  // Reply to TA_CMDPKG_QUERYRECORDDAYS: the day mask, and with an earliest
  // time the 12-byte form.
  void SetRecordDays(uint32_t mask, std::optional<uint32_t> earliest = std::nullopt);
  // The day event list fetched as "DLyyyymmdd " and the "-EVENTSTA-" file.
  void SetDayFile(int year, int month, int day, std::vector<uint8_t> bytes);
  void SetEventFile(std::vector<uint8_t> bytes);
  // Tags not set above are served from DIR/<tag less its trailing blank>; a
  // tag that is no plain file name, or a missing file, is refused.
  void SetFileFolder(std::string dir);
  // Size reported for TA_CMDPKG_QUERYBACKUPSIZE, in units of 1024 bytes.
  void SetBackupSize(uint32_t kilobytes);
  uint8_t RelayStates() const;
  void SetRelayStates(uint8_t states);

  // Pushes to every open command link that has logged in and asked for its
  // pair code. Returns how many got it.
  int PushAlarm(int sub, uint32_t mask);
  int PushRelayState();
  // TA_CMDPKG_SESSIONNOTICE with a reason (a DVR closes the link next).
  int PushSessionNotice(uint8_t reason, const std::vector<uint8_t>& payload = {});

  // Called on TA_CMDPKG_SETVIDEOCHANNELS with the command link and the mask,
  // after the acknowledgement: the place where live streaming plugs in.
  using ChannelsHook = std::function<void(SimConnection& commandLink, uint32_t mask)>;
  void SetVideoChannelsHook(ChannelsHook hook);

 private:
  void Register();
  void SendAll(SimConnection& c, const std::vector<Packet>& packets);
  void SendFile(SimConnection& c, const std::vector<uint8_t>* file);
  void Track(SimConnection& c);
  std::vector<std::shared_ptr<SimConnection>> Tracked();

  DvrSimulator& sim_;
  mutable std::mutex lock_;
  SimDvrSettings settings_;
  bool refuseWithAuthAck_ = false;
  SettingsFault settingsFault_ = SettingsFault::kNone;
  uint32_t dayMask_ = 0;
  std::optional<uint32_t> earliest_;
  std::map<std::string, std::vector<uint8_t>> files_;  // by tag
  std::string fileFolder_;
  uint32_t backupSize_ = 0;
  uint8_t relays_ = 0;
  ChannelsHook videoHook_;
  std::vector<std::weak_ptr<SimConnection>> links_;  // closed ones are dropped lazily
};

// The file of DIR that serves a fetched tag; empty when the tag names none.
std::string FileOfTag(const std::string& dir, const std::string& tag);

// The tag of a day's event list: "DL" yyyymmdd and one blank.
std::string DayFileTag(int year, int month, int day);
constexpr char kEventFileTag[] = "-EVENTSTA-";

}  // namespace orva::dvrsim
