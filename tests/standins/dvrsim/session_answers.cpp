/*
 * Answers the requests a logged-in client sends to the simulated recorder, from state that a test
 * sets beforehand or changes while links are open. The constructor derives the settings from the
 * simulator's configuration and registers handlers that capture this, so the object must outlive
 * their use. Handlers that need shared state copy it, or build their reply packets from it, under
 * lock_ and send after letting the lock go. A link becomes a target of the push methods when it
 * asks for its pair code, and it is held weakly, so the list keeps no connection alive.
 */
#include "tests/standins/dvrsim/session_answers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/protocol/sysenv_layout.h"
#include "core/protocol/sysenv_schema.h"
#include "core/util/byte_reader.h"

namespace orva::dvrsim {

namespace {

SimDvrSettings SettingsFor(const SimConfig& cfg) {
  SimDvrSettings s(cfg.channels, cfg.user == "admin" ? cfg.password : std::string());
  s.firmware = cfg.firmware;
  // 25 frames per second selects standard 1; any other rate, such as 30, is reported as 0.
  s.videoStandard = cfg.fps == 25 ? 1 : 0;
  // The login account of a non-admin configuration sits at index 1, all channels allowed.
  if (cfg.user != "admin") s.SetUser(1, cfg.user, cfg.password, cfg.rights);
  // PTZ: the flag per channel, then three pass-through bytes per channel.
  uint8_t ptz[4][sysenv::kChannelSlots] = {};
  // Slot 3, for example, gets bit 3 of ptzMask as its flag and 0x13, 0x23 and 0x33 in the three
  // rows after it.
  for (int c = 0; c < sysenv::kChannelSlots; ++c) {
    ptz[0][c] = (cfg.ptzMask >> c) & 1u;
    ptz[1][c] = static_cast<uint8_t>(0x10 + c);
    ptz[2][c] = static_cast<uint8_t>(0x20 + c);
    ptz[3][c] = static_cast<uint8_t>(0x30 + c);
  }
  // The rows go to four consecutive parameter numbers from kPtzFlag on, so the row order in ptz
  // has to follow the order of those numbers.
  for (int i = 0; i < 4; ++i) s.SetParam(sysenv::kPtzFlag + i, ptz[i], sizeof ptz[i]);
  return s;
}

}  // namespace

// The modulo keeps each field to its printed width: 5 March 2024 gives "DL20240305 ", 11
// characters. The trailing blank is part of the key, since files_ is searched for the exact tag.
std::string DayFileTag(int year, int month, int day) {
  char tag[16];
  std::snprintf(tag, sizeof tag, "DL%04d%02d%02d ", year % 10000, month % 100, day % 100);
  return tag;
}

// All fields are initialised before Register hands out the handlers, so a request that arrives at
// once finds finished state.
SessionSim::SessionSim(DvrSimulator& sim) : sim_(sim), settings_(SettingsFor(sim.Config())) {
  Register();
}

// fn runs with lock_ held and the mutex is not recursive, so fn must not call other methods of
// this object that lock. An edit shows from the next query on, because settings replies are built
// afresh each time.
void SessionSim::EditSettings(const std::function<void(SimDvrSettings&)>& fn) {
  std::lock_guard<std::mutex> g(lock_);
  fn(settings_);
}

void SessionSim::SetRefuseWithAuthAck(bool on) {
  std::lock_guard<std::mutex> g(lock_);
  refuseWithAuthAck_ = on;
}

void SessionSim::SetSettingsFault(SettingsFault fault) {
  std::lock_guard<std::mutex> g(lock_);
  settingsFault_ = fault;
}

// Both values change under one lock, so a query cannot pair a new mask with an old earliest time.
// Leaving out earliest clears one set before.
void SessionSim::SetRecordDays(uint32_t mask, std::optional<uint32_t> earliest) {
  std::lock_guard<std::mutex> g(lock_);
  dayMask_ = mask;
  earliest_ = earliest;
}

// Replaces what was stored for the same date. An empty vector still counts as stored: it hides a
// file of that name in the folder, and SendFile then refuses the request.
void SessionSim::SetDayFile(int year, int month, int day, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> g(lock_);
  files_[DayFileTag(year, month, day)] = std::move(bytes);
}

void SessionSim::SetEventFile(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> g(lock_);
  files_[kEventFileTag] = std::move(bytes);
}

void SessionSim::SetFileFolder(std::string dir) {
  std::lock_guard<std::mutex> g(lock_);
  fileFolder_ = std::move(dir);
}

// Drops one trailing blank, then accepts at most 64 characters from letters, digits, '-', '_' and
// '.', with no dot in front. A slash or ".." is therefore refused, so the result names an entry
// directly in dir: "DL20240305 " with dir "d" gives "d/DL20240305".
std::string FileOfTag(const std::string& dir, const std::string& tag) {
  std::string name = tag;
  if (!name.empty() && name.back() == ' ') name.pop_back();
  if (dir.empty() || name.empty() || name.size() > 64 || name.front() == '.') return {};
  // The cast is needed because isalnum is undefined for negative values, which a byte above 0x7F
  // gives where char is signed.
  for (char ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_' && ch != '.') return {};
  return dir + "/" + name;
}

void SessionSim::SetBackupSize(uint32_t kilobytes) {
  std::lock_guard<std::mutex> g(lock_);
  backupSize_ = kilobytes;
}

uint8_t SessionSim::RelayStates() const {
  std::lock_guard<std::mutex> g(lock_);
  return relays_;
}

void SessionSim::SetVideoChannelsHook(ChannelsHook hook) {
  std::lock_guard<std::mutex> g(lock_);
  videoHook_ = std::move(hook);
}

// Stops at the first packet that cannot be sent, so a reply never goes on after a gap.
void SessionSim::SendAll(SimConnection& c, const std::vector<Packet>& packets) {
  for (const Packet& p : packets)
    if (!c.Send(p.data(), p.size())) return;
}

// TA_CMDPKG_DOWNLOADFILEACK with the size, the chunks (parameter = chunk index)
// and the end packet; an unknown file is refused.
void SessionSim::SendFile(SimConnection& c, const std::vector<uint8_t>* file) {
  // An empty file is refused like an unknown one, so no acknowledgement announces a size of 0.
  if (!file || file->empty()) {
    c.SendCommand(cmd::TA_CMDPKG_DOWNLOADFILEACK, 0, 0, 0);
    return;
  }
  if (!c.SendCommand(cmd::TA_CMDPKG_DOWNLOADFILEACK, 0, 1, static_cast<int32_t>(file->size())))
    return;
  int32_t index = 0;
  // A 5000-byte file goes out as chunks 0, 1 and 2 of 2048, 2048 and 904 bytes. The end packet
  // after the loop has parameter -1, which no chunk index can equal.
  for (size_t at = 0; at < file->size(); at += kFileChunk, ++index) {
    const size_t n = std::min<size_t>(kFileChunk, file->size() - at);
    if (!c.SendCommand(cmd::TA_CMDPKG_DOWNLOADFILEDATA, 0, 1, index, file->data() + at,
                       static_cast<uint32_t>(n)))
      return;
  }
  c.SendCommand(cmd::TA_CMDPKG_DOWNLOADFILEDATA, 0, 1, -1);
}

// A link that asks for its pair code twice is listed once, so each push reaches it once. An
// expired entry locks to null and cannot match the address of c.
void SessionSim::Track(SimConnection& c) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto& w : links_)
    if (w.lock().get() == &c) return;
  links_.push_back(c.weak_from_this());
}

// Returns owning pointers, so callers can send without lock_ while the connections stay alive. The
// erase branch does not increment, because erase already returns the next entry.
std::vector<std::shared_ptr<SimConnection>> SessionSim::Tracked() {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<std::shared_ptr<SimConnection>> out;
  for (auto it = links_.begin(); it != links_.end();) {
    auto c = it->lock();
    if (!c || c->Closed()) {
      it = links_.erase(it);
      continue;
    }
    out.push_back(std::move(c));
    ++it;
  }
  return out;
}

// Tracked has released lock_ before the loop sends, so a slow link does not hold up handlers that
// need the shared state.
int SessionSim::PushAlarm(int sub, uint32_t mask) {
  int n = 0;
  for (const auto& c : Tracked())
    n += c->SendCommand(cmd::TA_CMDPKG_ALARMSTATUS, static_cast<uint8_t>(sub), 1,
                        static_cast<int32_t>(mask));
  return n;
}

void SessionSim::SetRelayStates(uint8_t states) {
  std::lock_guard<std::mutex> g(lock_);
  relays_ = states;
}

// The states are read once, so every link gets the same byte even if a relay is switched during
// the loop. RelayStates and Tracked each take lock_, so the caller must not hold it.
int SessionSim::PushRelayState() {
  const uint8_t state[2] = {0, RelayStates()};
  int n = 0;
  for (const auto& c : Tracked())
    n += c->SendCommand(cmd::TA_CMDPKG_SYSENVSECTION, 43, 1, 0, state, sizeof state);
  return n;
}

int SessionSim::PushSessionNotice(uint8_t reason, const std::vector<uint8_t>& payload) {
  int n = 0;
  for (const auto& c : Tracked())
    n += c->SendCommand(cmd::TA_CMDPKG_SESSIONNOTICE, reason, 1, 0,
                        payload.empty() ? nullptr : payload.data(),
                        static_cast<uint32_t>(payload.size()));
  return n;
}

// RegisterMediaHandlers sets handlers for several of the same codes, such as stream mode, channel
// masks and backup size, so a changed answer may have to be changed there too.
void SessionSim::Register() {
  using namespace cmd;
  DvrSimulator& sim = sim_;

  sim.SetHandler(TA_CMDPKG_QUERYDEVINFO, [this](SimConnection& c, const CommandHeader& h,
                                                const uint8_t*, uint32_t) {
    if (c.IsDataLink()) return;
    std::vector<Packet> reply;
    bool refuse;
    {
      // The decision to refuse and the reply come from one hold of the lock, so an edit in between
      // cannot mix two states.
      std::lock_guard<std::mutex> g(lock_);
      refuse = refuseWithAuthAck_;
      if (!refuse) reply = DevInfoReply(settings_, h.sub);
    }
    if (refuse) {
      // The refusal has to go out before Close, or the client would see the link end without a
      // reason.
      c.SendCommand(TA_CMDPKG_LOGINAUTHINFOACK, 0, 0, 0);
      c.Close();
      return;
    }
    SendAll(c, reply);
  });

  sim.SetHandler(TA_CMDPKG_QUERYPAIRCODE, [this](SimConnection& c, const CommandHeader&,
                                                 const uint8_t*, uint32_t) {
    if (c.IsDataLink()) return;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (refuseWithAuthAck_) return;
    }
    // The link is tracked before the code is sent, so a push made as soon as the client has its
    // code already finds it. A refused login returned above and is not tracked.
    Track(c);
    c.SendCommand(TA_CMDPKG_QUERYPAIRCODEACK, 0, 1, c.Sim().IssuePairCode(c));
  });

  sim.SetHandler(TA_CMDPKG_QUERYSYSENV, [this](SimConnection& c, const CommandHeader& h,
                                               const uint8_t* p, uint32_t n) {
    std::vector<Packet> reply;
    {
      std::lock_guard<std::mutex> g(lock_);
      reply = SysEnvQueryReply(settings_, h.param, p, n);
      // XOR with a non-zero constant changes the field at offset 12 whatever it holds: 0x100
      // becomes 0x155. Each packet of the batch is damaged.
      if (settingsFault_ == SettingsFault::kBadBatchSum)
        for (auto& packet : reply) PutLe32(packet.data() + 12, GetLe32(packet.data() + 12) ^ 0x55);
    }
    SendAll(c, reply);
  });

  sim.SetHandler(TA_CMDPKG_QUERYSYSENVBLOCK, [this](SimConnection& c, const CommandHeader&,
                                                    const uint8_t*, uint32_t) {
    std::vector<Packet> reply;
    {
      std::lock_guard<std::mutex> g(lock_);
      reply = SysEnvBlockReplies(settings_, kBlockChunk);
      // Inverts the last byte of the second packet, and only when there are at least three; a
      // shorter reply goes out unchanged.
      if (settingsFault_ == SettingsFault::kBadBlockCrc && reply.size() > 2) reply[1].back() ^= 0xFF;
    }
    SendAll(c, reply);
  });

  sim.SetHandler(TA_CMDPKG_QUERYRECORDDAYS, [this](SimConnection& c, const CommandHeader& h,
                                                   const uint8_t*, uint32_t) {
    uint8_t body[12] = {};
    uint32_t n = 4;
    {
      std::lock_guard<std::mutex> g(lock_);
      PutLe32(body, dayMask_);
      // Without an earliest time the body is the 4-byte mask. With one it is 12 bytes: mask, time
      // and four bytes left at zero.
      if (earliest_) {
        PutLe32(body + 4, *earliest_);
        n = 12;
      }
    }
    c.SendCommand(TA_CMDPKG_QUERYRECORDDAYSACK, 0, 1, h.param, body, n);
  });

  sim.SetHandler(TA_CMDPKG_DOWNLOADFILE, [this](SimConnection& c, const CommandHeader&,
                                                const uint8_t* p, uint32_t n) {
    const std::string tag(reinterpret_cast<const char*>(p), n);
    std::vector<uint8_t> file;
    std::string folder;
    bool found = false;
    {
      std::lock_guard<std::mutex> g(lock_);
      // A stored file goes before the folder. Its bytes are copied, so a test may replace the
      // entry while the chunks are still being sent.
      auto it = files_.find(tag);
      if (it != files_.end()) {
        file = it->second;
        found = true;
      } else {
        folder = fileFolder_;
      }
    }
    const std::string path = found ? std::string() : FileOfTag(folder, tag);
    if (!path.empty()) {
      if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[4096];
        for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
          file.insert(file.end(), chunk, chunk + got);
        // A read error turns the answer into a refusal, so the client does not take a cut-off file
        // for a whole one.
        found = !std::ferror(f);
        std::fclose(f);
      }
    }
    SendFile(c, found ? &file : nullptr);
  });

  // The requested range plays no part here: a request of the right length gets the value from
  // SetBackupSize whatever times it names.
  sim.SetHandler(TA_CMDPKG_QUERYBACKUPSIZE, [this](SimConnection& c, const CommandHeader&,
                                                   const uint8_t*, uint32_t n) {
    uint32_t size;
    {
      std::lock_guard<std::mutex> g(lock_);
      size = backupSize_;
    }
    // The request carries {0, start, end}.
    if (n != 12)
      c.SendCommand(TA_CMDPKG_QUERYBACKUPSIZEACK, 0, 0, 0);
    else
      c.SendCommand(TA_CMDPKG_QUERYBACKUPSIZEACK, 0, 1, static_cast<int32_t>(size));
  });

  sim.SetHandler(TA_CMDPKG_B3CMD, [this](SimConnection& c, const CommandHeader& h,
                                         const uint8_t*, uint32_t) {
    // The range check also bounds the shift below. A valid number toggles its relay: parameter 2
    // turns states 0001 into 0101, and a second request turns them back. Only the asking link is
    // told; the others learn of it through PushRelayState.
    if (h.param < 0 || h.param > 3) return;
    uint8_t state[2] = {};
    {
      std::lock_guard<std::mutex> g(lock_);
      relays_ ^= static_cast<uint8_t>(1u << h.param);
      state[1] = relays_;
    }
    c.SendCommand(TA_CMDPKG_SYSENVSECTION, 43, 1, 0, state, sizeof state);
  });

  sim.SetHandler(TA_CMDPKG_TALK, [](SimConnection& c, const CommandHeader& h, const uint8_t*,
                                    uint32_t) {
    const bool known = h.sub == 153 || h.sub == 51;
    c.SendCommand(TA_CMDPKG_TALKACK, h.sub, known ? 1 : 0, 0);
  });

  sim.SetHandler(TA_CMDPKG_SETSTREAMMODE, [](SimConnection& c, const CommandHeader& h,
                                             const uint8_t*, uint32_t) {
    const bool known = h.sub >= 1 && h.sub <= 3;
    c.SendCommand(TA_CMDPKG_SETSTREAMMODEACK, h.sub, known ? 1 : 0, 0);
  });

  sim.SetHandler(TA_CMDPKG_SETVIDEOCHANNELS, [this](SimConnection& c, const CommandHeader& h,
                                                    const uint8_t*, uint32_t) {
    c.SendCommand(TA_CMDPKG_SETVIDEOCHANNELSACK, 0, 1, h.param);
    // The hook is copied under the lock and called without it, so it may use this object's locking
    // methods or even replace itself.
    ChannelsHook hook;
    {
      std::lock_guard<std::mutex> g(lock_);
      hook = videoHook_;
    }
    if (hook) hook(c, static_cast<uint32_t>(h.param));
  });

  sim.SetHandler(TA_CMDPKG_SETAUDIOCHANNELS, [](SimConnection& c, const CommandHeader& h,
                                                const uint8_t*, uint32_t) {
    c.SendCommand(TA_CMDPKG_SETAUDIOCHANNELSACK, 0, 1, h.param);
  });

  // Logged only: PTZ, play control and bandwidth have no acknowledgement.
  const CommandHandler logOnly = [](SimConnection&, const CommandHeader&, const uint8_t*,
                                    uint32_t) {};
  for (uint16_t code : {TA_CMDPKG_PTZCTRL, TA_CMDPKG_PLAYCTRL, TA_CMDPKG_BANDWIDTH,
                        TA_CMDPKG_STREAMRESET})
    sim.SetHandler(code, logOnly);
}

}  // namespace orva::dvrsim
