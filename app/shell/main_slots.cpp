/*
 * Runs the life of a DVR connection in the wall's slots: a slot gets an entry and cells, the
 * reconnect worker logs it in, session events start its streamer or mark it ended, and changes to
 * the list are carried over. The main lock guards the slot state, which the GUI thread, the worker
 * and the session callbacks share. A connection is taken out of its slot under that lock but
 * closed only after the lock is released, because closing waits for callbacks that may want it.
 * Setting a slot's reconnect entry is what makes the next worker pass connect it.
 */
#include "app/shell/main_slots.h"

#include <QMetaObject>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "app/shell/live_rules.h"
#include "app/shell/main_alarm.h"
#include "app/shell/main_dlg.h"
#include "app/shell/main_record.h"
#include "app/shell/main_talk.h"
#include "app/shell/main_wall.h"
#include "app/shell/shell_settings.h"
#include "app/shell/startup.h"
#include "controls/html_list_ctrl.h"
#include "core/net/net_client.h"
#include "core/net/splitter.h"
#include "core/p2p/dvr_address.h"
#include "core/p2p/p2p_key_query.h"
#include "core/p2p/p2p_tunnel_manager.h"
#include "core/protocol/packet.h"
#include "media/wall/channel_manager.h"
#include "media/wall/live_wall_sink.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/message_box.h"
#include "platform/trace.h"

namespace orva {

namespace {

// How long a reconnect entry waits for a busy main lock before it is skipped:
// at most the pause between two entries, so a login being handled meanwhile
// does not cost the entry a whole pass.
constexpr std::chrono::milliseconds kReconnectLockWait{100};

// Told across the tiles of a DVR whose address cannot be used.
constexpr int kTextAddressForm = 9753;
constexpr int kTextNoSuchName = 9754;
constexpr int kTextNoKeyQuery = 9755;

// Sleeps up to ms, ending early when the stop flag rises.
void SleepUnlessStopped(StopFlag* stop, int ms) {
  // The steady clock keeps the pause right when the system time is changed. The flag is polled
  // about every 10 ms, so a stop is noticed that quickly whatever ms is.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!*stop && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// OnConnectionEnded uses this to tell a directly reached DVR from one behind a P2P tunnel, whose
// address has no dot.
bool HasDot(const DvrEntry& e) { return shell::Field(e.Address, std::size(e.Address)).find(u'.') != std::u16string::npos; }

// The fields a session and its cells are made from; another value of any of
// them needs a new session.
bool SameConnection(const DvrEntry& a, const DvrEntry& b) {
  // Whole arrays are compared, so differing bytes behind a terminator also count as a change; that
  // costs a reconnect at worst. Name and HQ are left out because a running session can follow
  // them.
  return std::memcmp(a.Address, b.Address, sizeof a.Address) == 0 && a.Port == b.Port &&
         std::memcmp(a.Username, b.Username, sizeof a.Username) == 0 &&
         std::memcmp(a.Password, b.Password, sizeof a.Password) == 0 && a.Channel == b.Channel &&
         a.LowBandwidth == b.LowBandwidth;
}

}  // namespace

// ---- slots ------------------------------------------------------------------------------

int MainSlots::AddDvrToView(const DvrEntry& entry, uint32_t mask) {
  // Returns the slot used, or -1 when the window is closing or no slot is free. When the tiles run
  // out the slot is still returned and keeps its entry, but it is not marked for connecting.
  if (d_.closed_ || CloseRequested()) return -1;
  int result = -1;
  bool outOfTiles = false;
  {
    // This block ends before ReleaseRetired, which does nothing while the caller holds the lock,
    // and before the message box, so that the lock is not held while the user reads it.
    std::lock_guard<MainLock> g(d_.lock_);
    // 1. The same DVR already in the wall: reconnect it in place.
    for (int s = 0; s < kDvrSlots; ++s) {
      Slot& slot = d_.slots_[s];
      // The comparison covers the whole entry, name included, so the same DVR under another name
      // takes a slot of its own.
      if (!slot.entry || std::memcmp(slot.entry.get(), &entry, sizeof(DvrEntry)) != 0) continue;
      // DisconnectSlot drops the entry and sets reconnect to -1, so both are written again after
      // it. The cells keep their keys and the DVR comes back in the same tiles.
      DisconnectSlot(s);
      slot.entry = std::make_unique<DvrEntry>(entry);
      d_.grid_->ClearTiles(d_.cells_->TilesOfOwner(s));
      slot.reconnect = s;
      result = s;
      break;
    }
    if (result < 0) {
      for (int s = 0; s < kDvrSlots; ++s) {
        Slot& slot = d_.slots_[s];
        if (slot.entry) continue;
        // 2. A free slot: its cells.
        slot.channelMask = mask;
        slot.entry = std::make_unique<DvrEntry>(entry);
        const int f = d_.grid_->GetTileCount();
        int c = 0;
        for (int n = 0; n < std::min(entry.Channel, 16); ++n) {
          // Only channels that the entry has and the mask selects get a cell: mask 0x5 with 4
          // channels places channels 0 and 2.
          if (!(mask >> n & 1u)) continue;
          for (int cell = 0; cell < kWallTiles; ++cell) {
            // Key 0 marks a free cell. A used key holds the slot number plus one in its upper 16
            // bits and the channel in the lower 16, so slot 0, channel 0 is 0x00010000 and never
            // looks free.
            if (d_.cells_->GetTileKey(cell) != 0) continue;
            d_.cells_->SetTileKey(cell, CLiveWallSink::MakeKey(s, n));
            ++c;
            break;
          }
        }
        // 3. The tiles of the new channels.
        const int perPage = CChannelManager::CellsOf(d_.grid_->GetDivision());
        for (int t = f; t < f + c && t < kWallTiles; ++t) {
          if (!d_.grid_->CreateTile(t)) {
            outOfTiles = true;
            break;
          }
          d_.grid_->SetTileText(t, QString());
          // Tiles up to the end of the current page are shown: on page 1 with 4 cells per page,
          // those below 8. Later ones are created but stay hidden.
          if (t < (d_.grid_->GetPage() + 1) * perPage) {
            d_.grid_->ShowTileText(t, d_.cameraNameOnVideo_, true);
            d_.grid_->ShowTile(t, true);
          }
        }
        if (!outOfTiles) slot.reconnect = s;
        result = s;
        break;
      }
    }
  }
  ReleaseRetired();
  if (outOfTiles) ShowMessageBox(&d_, d_.Text(163).left(255), d_.Text(164));
  return result;
}

// Takes the connection out of its slot and cuts it off from talk, recording and the wall, without
// closing it. The caller holds the main lock and must call ReleaseRetired once it has let go of
// it.
void MainSlots::RetireSlotDvr(int s) {
  Slot& slot = d_.slots_[s];
  if (!slot.dvr) return;
  // With the slot's pointer empty, a late event of this connection no longer matches the slot, and
  // the handlers drop it.
  std::unique_ptr<ShellDvr> dvr = std::move(slot.dvr);
  dvr->linkUp = false;
  d_.talking_->DetachTalk(dvr.get());
  if (CTavDVRHi35xx* session = dvr->Session()) {
    if (session->IsRecording()) session->StopRecord();
    session->SetSink(nullptr);
  }
  // Delivery into the wall ends here; the streamer's threads stop with it later.
  if (dvr->Streamer()) dvr->Streamer()->SetFrameSink(nullptr, nullptr);
  // Taken inside the main lock. The reverse order must not occur: nothing may wait for the main
  // lock while holding this one.
  std::lock_guard<std::mutex> g(retiredLock_);
  // An attempt of the reconnect worker ends now, not at its time-out.
  if (dvr.get() == connecting_ && dvr->Session()) dvr->Session()->GetSplitter()->CloseLinks();
  retired_.push_back(std::move(dvr));
}

void MainSlots::ReleaseRetired() {
  // Disconnect waits for a running callback, and that callback may itself be waiting for the main
  // lock. Closing with the lock held would make the two wait for each other, so the work is left
  // to a later call.
  if (d_.lock_.HeldByMe()) return;
  for (;;) {
    // One connection is moved out per round and closed with retiredLock_ free, so other threads
    // can retire more meanwhile; the search then starts afresh.
    std::unique_ptr<ShellDvr> dvr;
    {
      std::lock_guard<std::mutex> g(retiredLock_);
      // The one the reconnect worker still connects stays until its attempt ends.
      auto it = std::find_if(retired_.begin(), retired_.end(), [this](const auto& r) { return r.get() != connecting_; });
      if (it == retired_.end()) return;
      dvr = std::move(*it);
      retired_.erase(it);
    }
    dvr->Disconnect();  // removes the callback (waiting for a running call), closes, deletes
  }
}

void MainSlots::DisconnectSlot(int s) {
  // Callers such as AddDvrToView and ApplyListChange already hold this lock, so it has to be one
  // that the same thread can take again.
  std::lock_guard<MainLock> g(d_.lock_);
  Slot& slot = d_.slots_[s];
  slot.reconnect = -1;
  RetireSlotDvr(s);
  // The tunnel goes after the connection is retired, so that the end of its link is not taken for
  // a lost connection of this slot.
  if (!slot.p2pUid.empty()) P2PTunnelManager::GetInstance()->CloseByUid(slot.p2pUid.c_str());
  slot.p2pUid.clear();
  slot.entry.reset();
}

// Works in three steps: copy what the slots hold under the lock, compare it with the list without
// the lock, then apply the differences under the lock. Slots are matched by DVR number, so an
// entry that only moved in the list keeps its session.
void MainSlots::ApplyListChange() {
  if (d_.closed_ || CloseRequested()) return;
  // 1. What the slots hold.
  struct Held {
    int slot;
    int number;
    DvrEntry entry;
  };
  std::vector<Held> held;
  {
    std::lock_guard<MainLock> g(d_.lock_);
    for (int s = 0; s < kDvrSlots; ++s)
      if (d_.slots_[s].entry) held.push_back({s, d_.slots_[s].dvrNumber, *d_.slots_[s].entry});
  }
  if (held.empty()) return;
  // 2. What the list holds now, read without the lock.
  std::map<int, int> positionOf;
  // If two rows carry the same number, emplace keeps the first. Rows with a negative number are
  // left out and can be found only by comparing whole entries.
  const int count = shell::DvrCount();
  for (int p = 0; p < count; ++p)
    if (const int number = shell::DvrNumberAt(p); number >= 0) positionOf.emplace(number, p);
  // The verdict for one slot. With neither gone nor reconnect set, only the row and the entry's
  // copy are updated; names is filled only for a reconnect.
  struct Change {
    int slot = -1;
    int position = -1;
    bool gone = false;
    bool reconnect = false;
    DvrEntry entry{};
    std::vector<QString> names;
  };
  std::vector<Change> changes;
  for (const Held& h : held) {
    Change c;
    c.slot = h.slot;
    // A known number that is missing from the list matches neither branch, so position stays -1
    // and the slot counts as removed.
    if (auto it = positionOf.find(h.number); it != positionOf.end()) {
      c.position = it->second;
    } else if (h.number < 0) {
      // A slot of unknown number keeps its DVR only while the very entry is listed.
      for (int p = 0; p < count && c.position < 0; ++p) {
        DvrEntry e{};
        shell::ReadDvr(p, &e);
        if (std::memcmp(&e, &h.entry, sizeof e) == 0) c.position = p;
      }
    }
    if (c.position >= 0) shell::ReadDvr(c.position, &c.entry);
    // An entry whose address has fewer than 4 characters is treated like a removed one.
    if (c.position < 0 || shell::Field(c.entry.Address, std::size(c.entry.Address)).size() < 4) {
      c.gone = true;
    } else if (!SameConnection(c.entry, h.entry)) {
      c.reconnect = true;
      // The camera names are read here because step 3 holds the lock. There are 16 whatever the
      // channel count, since they are looked up by channel number.
      for (int n = 0; n < 16; ++n) c.names.push_back(shell::CameraName(c.position, n).left(259));
    }
    changes.push_back(std::move(c));
  }
  // 3. Sessions of removed and changed entries end; changed ones connect anew.
  bool wallChanged = false, copyChanged = false;
  std::vector<int> removed;
  {
    std::lock_guard<MainLock> g(d_.lock_);
    for (const Change& c : changes) {
      const int s = c.slot;
      Slot& slot = d_.slots_[s];
      // The lock was free between the steps, so the slot may have been emptied since it was
      // copied.
      if (!slot.entry) continue;
      if (c.gone) {
        // One bit per tile: 0x5 means tiles 0 and 2. The set is taken before the keys are cleared,
        // because afterwards the tiles could no longer be traced to this slot.
        const uint64_t tiles = d_.cells_->TilesOfOwner(s);
        DisconnectSlot(s);
        for (int t = 0; t < kWallTiles; ++t) {
          if (!(tiles >> t & 1u)) continue;
          d_.cells_->SetTileKey(t, 0);
          d_.cameraNames_[t].clear();
          shownMessages_[t].clear();
        }
        d_.grid_->ClearTiles(tiles);
        d_.cells_->ResetLatest(s);
        // Back to the state of an unused slot, so that the next DVR placed here inherits no
        // rights, user or row.
        slot.channelMask = 0;
        slot.rights = 0;
        slot.userIndex = kDvrUserUnknown;
        slot.lastFrameTime = 0;
        slot.listRow = -1;
        slot.dvrNumber = -1;
        removed.push_back(s);
        wallChanged = true;
        continue;
      }
      slot.listRow = c.position;
      if (!c.reconnect) {
        // Name and picture quality: the copy follows; the next channel request uses it.
        copyChanged |= std::memcmp(slot.entry.get(), &c.entry, sizeof c.entry) != 0;
        *slot.entry = c.entry;
        // The row may have moved, so the connected image is set again at its new place.
        if (slot.dvr && slot.dvr->linkUp) SetRowImage(s, 1);
        continue;
      }
      // The order matters: DisconnectSlot drops the old entry, and FitCells reads the channel
      // count from the new one.
      DisconnectSlot(s);
      slot.entry = std::make_unique<DvrEntry>(c.entry);
      FitCells(s);
      const uint64_t tiles = d_.cells_->TilesOfOwner(s);
      for (int t = 0; t < kWallTiles; ++t) {
        if (!(tiles >> t & 1u)) continue;
        // The low 16 bits of the key are the channel, which is the index into the names.
        d_.cameraNames_[t] = c.names[d_.cells_->GetTileKey(t) & 0xFFFF];
        shownMessages_[t].clear();
      }
      d_.grid_->ClearTiles(tiles);
      d_.cells_->ResetLatest(s);
      slot.rights = 0;
      slot.userIndex = kDvrUserUnknown;
      slot.lastFrameTime = 0;
      // Set last, when the entry and cells are complete. The worker needs the main lock to see it,
      // so it cannot start on a half-changed slot.
      slot.reconnect = s;
      wallChanged = true;
    }
  }
  // Sessions retired in the loop above are closed here, now that the lock is free.
  ReleaseRetired();
  // The relay window follows the list (outside the lock: it repaints).
  if (IRelayWindow* relay = d_.neighbours_.relay)
    for (int s : removed) relay->OnDvrRemoved(s);
  if (wallChanged) d_.wall_->PlaceSoundButtons(d_.soundControl_);
  if (wallChanged || copyChanged) SendVideoChannels();
  if (wallChanged) RefreshEMap();
}

// Matches the slot's cells to its entry: cells of channels no longer wanted are freed, and wanted
// channels without a cell get one. The caller holds the main lock and has already set the new
// entry.
void MainSlots::FitCells(int s) {
  Slot& slot = d_.slots_[s];
  const int channels = slot.entry ? std::clamp(slot.entry->Channel, 0, 16) : 0;
  // Both the channel count and the mask chosen when the DVR was added must allow a channel.
  // Growing from 4 to 8 channels with mask 0xFF adds channels 4 to 7; with mask 0x0F it adds none.
  auto wanted = [&](int n) { return n < channels && (slot.channelMask >> n & 1u) != 0; };
  uint32_t placed = 0;
  uint64_t freed = 0;
  for (int t = 0; t < kWallTiles; ++t) {
    const uint32_t key = d_.cells_->GetTileKey(t);
    if ((key >> 16) != static_cast<uint32_t>(s + 1)) continue;
    const int n = static_cast<int>(key & 0xFFFF);
    // The first cell of a channel is kept; a second one for the same channel is freed like an
    // unwanted one.
    if (wanted(n) && !(placed >> n & 1u)) {
      placed |= 1u << n;
      continue;
    }
    d_.cells_->SetTileKey(t, 0);
    d_.cameraNames_[t].clear();
    shownMessages_[t].clear();
    freed |= uint64_t{1} << t;
  }
  d_.grid_->ClearTiles(freed);
  const int perPage = CChannelManager::CellsOf(d_.grid_->GetDivision());
  for (int n = 0; n < channels; ++n) {
    if (!wanted(n) || (placed >> n & 1u)) continue;
    int cell = 0;
    while (cell < kWallTiles && d_.cells_->GetTileKey(cell) != 0) ++cell;
    // With the wall full, the remaining channels stay without a cell; those placed so far are
    // kept.
    if (cell >= kWallTiles) return;
    // The free cell may lie beyond the tiles that exist, so all tiles up to it are created. The
    // key is written only afterwards, so a failed creation leaves no channel on a cell without a
    // tile.
    for (int t = d_.grid_->GetTileCount(); t <= cell; ++t) {
      if (!d_.grid_->CreateTile(t)) return;
      d_.grid_->SetTileText(t, QString());
      if (t < (d_.grid_->GetPage() + 1) * perPage) {
        d_.grid_->ShowTileText(t, d_.cameraNameOnVideo_, true);
        d_.grid_->ShowTile(t, true);
      }
    }
    d_.cells_->SetTileKey(cell, CLiveWallSink::MakeKey(s, n));
  }
}

// Gives the first existing tile showing the channel, or -1 when it has none.
int MainSlots::FindCell(int slot, int channel) const {
  const uint32_t key = CLiveWallSink::MakeKey(slot, channel);
  const int count = d_.grid_->GetTileCount();
  for (int t = 0; t < count && t < kWallTiles; ++t)
    if (d_.cells_->GetTileKey(t) == key) return t;
  return -1;
}

uint8_t MainSlots::ResolveDvrUser(int s) {
  std::lock_guard<MainLock> g(d_.lock_);
  Slot& slot = d_.slots_[s];
  uint8_t index = kDvrUserUnknown;
  if (slot.entry) {
    const std::string user = shell::To8Bit(shell::Field(slot.entry->Username, std::size(slot.entry->Username)), 9);
    // Zeroed at the start, so without a session the lookup runs on an empty table. Without an
    // entry the user stays kDvrUserUnknown.
    uint8_t table[kDvrUserTableEntries * kDvrUserNameBytes] = {};
    if (slot.dvr && slot.dvr->Session()) slot.dvr->Session()->GetSysEnvParam(2836, table, sizeof table);
    index = ResolveDvrUserIndex(user, table, sizeof table);
  }
  slot.userIndex = index;
  return index;
}

// The channels whose sound is asked for while everything is recorded: those of the entry, limited
// by the DVR's own count and the user's rights. An entry with 16 channels, a reported 8 and rights
// 0xFF0F give 0xFF & 0xFF0F = 0x0F.
uint32_t RecordAllAudioMask(const MainSlot& slot) {
  if (!slot.entry) return 0;
  int channels = std::clamp(slot.entry->Channel, 0, 16);
  const CTavDVRHi35xx* session = slot.dvr ? slot.dvr->Session() : nullptr;
  // A count the DVR did not report (0) leaves the entry's.
  if (const int reported = session ? session->DeviceInfo().GetChannelCount() : 0; reported > 0)
    channels = std::min(channels, reported);
  return ((1u << channels) - 1) & slot.rights & 0xFFFF;
}

// Tells each connected DVR which channels to send. While everything is recorded these are all
// channels of the entry, otherwise only those in tiles now shown. A DVR with nothing shown still
// gets its request, with an empty mask.
void MainSlots::SendVideoChannels() {
  std::lock_guard<MainLock> g(d_.lock_);
  uint32_t masks[kDvrSlots] = {};
  const int count = std::min(d_.grid_->GetTileCount(), kWallTiles);
  if (d_.recorder_->RecordingAll()) {
    for (int s = 0; s < kDvrSlots; ++s)
      if (d_.slots_[s].entry) masks[s] = (1u << std::clamp(d_.slots_[s].entry->Channel, 0, 16)) - 1;
  } else {
    for (int t = 0; t < count; ++t) {
      if (!d_.grid_->IsSlotShown(d_.grid_->GetSlotOfTile(t))) continue;
      const uint32_t key = d_.cells_->GetTileKey(t);
      if (key == 0) continue;
      // Key 0x00020003 gives slot 1 and channel 3, so bit 3 (value 8) is set in masks[1].
      const int s = static_cast<int>(key >> 16) - 1;
      if (s >= 0 && s < kDvrSlots) masks[s] |= 1u << (key & 0xFFFF);
      d_.grid_->ShowTileText(t, d_.cameraNameOnVideo_, false);
    }
  }
  const bool many = ManyTilesShown(count, CChannelManager::CellsOf(d_.grid_->GetDivision()));
  for (int s = 0; s < kDvrSlots; ++s) {
    Slot& slot = d_.slots_[s];
    // A session still logging in gets its request from its live set-up, after
    // the stream mode and the low-bandwidth request; its rights are not known yet.
    if (!slot.dvr || !slot.dvr->linkUp || !slot.dvr->Session() || !slot.entry) continue;
    const uint32_t param = VideoChannelsParameter(masks[s], slot.rights, slot.entry->HQ != 0, many);
    slot.dvr->Session()->SendCommand(cmd::TA_CMDPKG_SETVIDEOCHANNELS, 0, 0, static_cast<int32_t>(param));
    if (slot.dvr->Streamer()) slot.dvr->Streamer()->ResetClock();
  }
}

// ---- the reconnect worker ---------------------------------------------------------------

void MainSlots::ReconnectPass(StopFlag* stop) {
  // One pass over the slots, connecting those marked for it. The main lock is held while a session
  // is prepared but not while it connects, so the slot can change during an attempt and is checked
  // again after each relock.
  for (int n = 0; n < kDvrSlots && !*stop; ++n) {
    // A lock held for a moment is waited for; one held longer skips the entry
    // for this pass.
    if (!d_.lock_.try_lock_for(kReconnectLockWait)) continue;
    Slot& slot = d_.slots_[n];
    if (slot.reconnect < 0 || !slot.entry) {
      d_.lock_.unlock();
      continue;
    }
    const int s = slot.reconnect;
    // A connection that ended stays in its slot until here, where the new one replaces it.
    RetireSlotDvr(s);
    const DvrEntry& e = *slot.entry;
    const std::string user = shell::To8Bit(shell::Field(e.Username, std::size(e.Username)), 9);
    const std::string password = shell::To8Bit(shell::Field(e.Password, std::size(e.Password)), 16);
    auto dvr = std::make_unique<ShellDvr>();
    dvr->owner = &d_;
    dvr->slot = s;
    // The ShellDvr is handed over as the callback context; OnDeviceSessionEvent finds its way back
    // to the slot through it.
    dvr->MakeSession(s, user, password, &MainSlots::OnDeviceSessionEvent, dvr.get());
    ShellDvr* current = dvr.get();
    {
      // Set before the main lock is released. From then on another thread may retire this
      // connection, and the mark keeps ReleaseRetired from deleting it while ConnectSession still
      // runs on it.
      std::lock_guard<std::mutex> g(retiredLock_);
      connecting_ = current;
    }
    // However the entry ends, the attempt is over; a connection retired
    // meanwhile is let go here.
    struct AttemptEnd {
      MainSlots* self;
      // Every way out below, break and continue included, passes here with the main lock free, so
      // ReleaseRetired can do its work.
      ~AttemptEnd() {
        {
          std::lock_guard<std::mutex> g(self->retiredLock_);
          self->connecting_ = nullptr;
        }
        self->ReleaseRetired();
      }
    } attemptEnd{this};
    slot.dvr = std::move(dvr);
    // Cleared before the attempt and set again only on failure, so a running or successful login
    // is not started twice.
    slot.reconnect = -1;
    // The address, port and UID are copied because e refers to the slot's entry, which may be
    // replaced as soon as the lock is released.
    const std::u16string address16 = shell::Field(e.Address, std::size(e.Address));
    const std::string address = shell::To8Bit(address16, 260);
    const uint16_t port = e.Port;
    std::string uid = slot.p2pUid;
    d_.lock_.unlock();
    ReleaseRetired();
    if (*stop) break;
    if (d_.closing_) continue;

    bool ok = false;
    // Records where the slot connects to, unless it holds another connection by now. False means
    // that the window is closing or a stop was asked for, and the whole pass ends.
    auto noteTarget = [&](const std::string& host, uint16_t p) {
      if (!LockUnlessClosing(stop)) return false;
      if (d_.slots_[s].dvr.get() == current) {
        d_.slots_[s].connectHost = host;
        d_.slots_[s].connectPort = p;
      }
      d_.lock_.unlock();
      return true;
    };
    // An address that cannot be used is told across the DVR's tiles, as an
    // ended connection is; only a name that does not resolve is tried again.
    int told = 0;
    const DvrAddressForm form = ClassifyDvrAddress(address);
    if (form == DvrAddressForm::kUnsupported) {
      told = kTextAddressForm;
    } else if (form == DvrAddressForm::kInternet) {
      sockaddr_in resolved{};
      if (!ResolveHostIPv4(address.c_str(), port, &resolved)) {
        told = kTextNoSuchName;
      } else {
        if (!noteTarget(address, port)) break;
        ok = current->ConnectSession(address, port);
        if (!ok) ORVA_TRACE("Reconnect IP False");
      }
    } else {
      char cached[kP2PUidBufferSize] = {};
      // The buffer is zeroed and one byte is held back, so the text stays terminated even when a
      // long UID is cut.
      std::strncpy(cached, uid.c_str(), sizeof cached - 1);
      const std::string key = shell::To8Bit(address16, 255);
      uint16_t local = port;
      if (QueryP2PUid(key.c_str(), cached, local, stop) == 1) {
        if (!LockUnlessClosing(stop)) break;
        if (d_.slots_[s].dvr.get() == current) d_.slots_[s].p2pUid = cached;
        d_.lock_.unlock();
        if (!noteTarget("127.0.0.1", local)) break;
        // The session goes to this machine's end of the tunnel, not to the DVR's own address.
        ok = current->ConnectSession("127.0.0.1", local);
        if (!ok) ORVA_TRACE("Reconnect P2P False");
      } else if (GetP2PKeyQueryService().host.empty()) {
        told = kTextNoKeyQuery;
      }
    }
    if (!ok) {
      if (!LockUnlessClosing(stop)) break;
      if (d_.slots_[s].dvr.get() == current) {
        // A failed login, or a name that does not resolve, marks the slot for the next pass. An
        // unusable address or a missing key query service stops the retries, since trying again
        // would give the same result.
        d_.slots_[s].reconnect = told == 0 || told == kTextNoSuchName ? s : kReconnectStopped;
        if (told) ShowTilesMessage(s, d_.Text(told).arg(QString::fromStdU16String(address16)));
      }
      d_.lock_.unlock();
    }
    SleepUnlessStopped(stop, 100);
  }
}

// ---- session events ---------------------------------------------------------------------

void MainSlots::OnDeviceSessionEvent(int, void* context, int kind, const void* data, int32_t length,
                                      int32_t value) {
  auto* from = static_cast<ShellDvr*>(context);
  if (from && from->owner) from->owner->slotsPart_->HandleSessionEvent(from, kind, data, length, value);
}

void MainSlots::HandleSessionEvent(ShellDvr* from, int kind, const void* data, int32_t length,
                                    int32_t value) {
  // Kinds outside the range from DVR_EVT_RELAYSTATE to DVR_EVT_MOTIONALARM are ignored; stream
  // damage is handled before that test.
  if (d_.closing_) return;
  if (kind == DVR_EVT_STREAMDAMAGE) return OnStreamDamage(from, value);
  if (kind < DVR_EVT_RELAYSTATE || kind > DVR_EVT_MOTIONALARM) return;
  switch (kind) {
    case DVR_EVT_SYSENVLOADED:
      OnSysEnvLoaded(from, static_cast<int>(DvrEventNumber(data)));
      break;
    case DVR_EVT_CONNECTION:
      OnConnectionEnded(from, value);
      break;
    case DVR_EVT_RELAYSTATE:
      // The states are the second byte: shorter data is ignored.
      if (length >= 2 && data && d_.neighbours_.relay) {
        // The byte is copied out because the GUI thread runs the lambda later, when the callback's
        // data need not exist any more.
        const uint8_t states = static_cast<const uint8_t*>(data)[1];
        const int slot = from->slot;
        IRelayWindow* relay = d_.neighbours_.relay;
        RunOnGuiThread([this, relay, slot, states, from] {
          std::lock_guard<MainLock> g(d_.lock_);  // GUI thread
          // The connection may be gone by now, so from is only compared with the slot's pointer,
          // not followed.
          if (d_.slots_[slot].dvr.get() == from && relay->IsOpen()) relay->OnRelayState(slot, states);
        }, &d_);
      }
      break;
    case DVR_EVT_TALKACK:
      d_.talking_->OnTalkAck(from, value);
      break;
    case DVR_EVT_SENSORALARM:
    case DVR_EVT_MOTIONALARM:
      d_.alarms_->OnAlarmEvent(from, kind, value);
      break;
    default:
      break;
  }
}

// Returns true with the main lock held, or false without it. Session callbacks must lock this way:
// whoever closes a connection waits for its callback, and a plain lock could then wait for ever.
bool MainSlots::LockUnlessClosing(StopFlag* stop) {
  // Closing and disconnect-all raise the flag before they wait for this thread.
  while (!d_.lock_.try_lock()) {
    if (d_.closing_ || (stop && *stop)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Closing may have begun between the last failed try and this lock, so the flag is looked at
  // once more.
  if (d_.closing_) {
    d_.lock_.unlock();
    return false;
  }
  return true;
}

void MainSlots::OnSysEnvLoaded(ShellDvr* from, int dataValue) {
  if (dataValue != 1) return;
  if (!LockUnlessClosing(nullptr)) return;
  std::lock_guard<MainLock> g(d_.lock_, std::adopt_lock);
  const int s = from->slot;
  // The window began closing, or the slot holds another connection now.
  if (d_.closing_ || d_.slots_[s].dvr.get() != from) return;
  Slot& slot = d_.slots_[s];
  CTavDVRHi35xx* session = from->Session();
  // The test for a streamer makes a repeated event harmless: the live set-up runs once per
  // connection.
  if (session && !from->Streamer() && slot.entry) {
    // 1, 2. The streamer with the cells' camera names.
    uint8_t names[16 * 32] = {};
    for (int n = 0; n < 16; ++n) {
      for (int t = 0; t < kWallTiles; ++t) {
        if (d_.cells_->GetTileKey(t) != CLiveWallSink::MakeKey(s, n)) continue;
        const QString& name = d_.cameraNames_[t];
        if (!name.isEmpty()) {
          const std::u16string u = name.left(15).toStdU16String();
          for (size_t i = 0; i < u.size(); ++i) {
            names[n * 32 + i * 2] = static_cast<uint8_t>(u[i] & 0xFF);
            names[n * 32 + i * 2 + 1] = static_cast<uint8_t>(u[i] >> 8);
          }
        }
        d_.grid_->ShowTileText(t, d_.cameraNameOnVideo_, true);
      }
    }
    from->StartStreamer(s, &CLiveWallSink::FrameSink, d_.cells_.get(), names, sizeof names);
    // 3. Who the login user is on this DVR, and which channels it may see.
    ResolveDvrUser(s);
    // All 16 channels are asked for, and what is left of them is the user's rights. The audio mask
    // and the refused tiles below both depend on it.
    slot.rights = session->CutChannels(0xFFFF) & 0xFFFF;
    // 4, 5.
    slot.lastFrameTime = 0;
    d_.cells_->ResetLatest(s);
    // Until this is set SendVideoChannels passes over the slot; the call posted at the end of this
    // set-up then finds it ready.
    from->linkUp = true;
    // The audio it sent before: that of the channels recorded while every
    // channel is, the channel listened to, else none.
    int32_t audio = 0;
    if (d_.recorder_->RecordingAll()) audio = static_cast<int32_t>(RecordAllAudioMask(slot));
    else if (d_.cells_->LiveAudioOn() && d_.cells_->ListeningSlot() == s)
      audio = static_cast<int32_t>(1u << (d_.cells_->ListeningChannel() & 15));
    session->SendCommand(cmd::TA_CMDPKG_SETAUDIOCHANNELS, 0, 0, audio);
    session->SendCommand(cmd::TA_CMDPKG_SETSTREAMMODE, kStreamModeLive, 0, 0);
    if (slot.entry->LowBandwidth) session->SetLowBandwidth();
    // 6. Channels the user may not see.
    const QString refused = d_.Text(86);
    for (int t = 0; t < kWallTiles; ++t) {
      const uint32_t key = d_.cells_->GetTileKey(t);
      if ((key >> 16) != static_cast<uint32_t>(s + 1)) continue;
      // With rights 0x3, a tile showing channel 2 gets the refusal text, while channels 0 and 1
      // are left alone.
      if (slot.rights >> (key & 0xFFFF) & 1u) continue;
      d_.grid_->ShowTileMessage(refused, t);
      shownMessages_[t] = refused;
    }
    // 7, 8.
    if (d_.neighbours_.relay) {
      const DvrEntry entry = *slot.entry;
      IRelayWindow* relay = d_.neighbours_.relay;
      RunOnGuiThread([this, relay, entry, s, from] {
        std::lock_guard<MainLock> g(d_.lock_);
        if (d_.slots_[s].dvr.get() == from && relay->IsOpen()) relay->OnDvrConnected(entry, s);
      }, &d_);
    }
    SetRowImage(s, 1);
    // 9. On the GUI thread, which owns the wall's layout.
    RunOnGuiThread([this] { SendVideoChannels(); }, &d_);
  }
  RefreshEMap();
}

// Marks the slot as disconnected and decides whether it is tried again. The connection itself is
// not closed here: this runs inside its own callback, and Disconnect would wait for that callback
// to end.
void MainSlots::OnConnectionEnded(ShellDvr* from, int reason) {
  if (!LockUnlessClosing(nullptr)) return;
  std::lock_guard<MainLock> g(d_.lock_, std::adopt_lock);
  const int s = from->slot;
  if (d_.closing_ || d_.slots_[s].dvr.get() != from) return;
  Slot& slot = d_.slots_[s];
  if (CTavDVRHi35xx* session = from->Session(); session && session->IsRecording()) session->StopRecord();
  slot.lastFrameTime = 0;
  d_.cells_->ResetLatest(s);
  from->linkUp = false;
  SetRowImage(s, 0);
  const ConnectionEnd end = EndOfConnection(reason, s);
  // Only when a retry follows is the tunnel of an undotted address closed. The UID stays in the
  // slot, and the next attempt hands it to QueryP2PUid.
  if (end.entry >= 0 && slot.entry && !HasDot(*slot.entry) && !slot.p2pUid.empty())
    P2PTunnelManager::GetInstance()->CloseByUid(slot.p2pUid.c_str());
  slot.reconnect = end.entry;
  ShowTilesMessage(s, end.text);
  RefreshEMap();
}

// On the data link's thread: the box comes later, on the GUI thread.
void MainSlots::OnStreamDamage(ShellDvr* from, int32_t value) {
  DamagedDvr dvr;
  std::string key;
  {
    if (!LockUnlessClosing(nullptr)) return;
    std::lock_guard<MainLock> g(d_.lock_, std::adopt_lock);
    const int s = from->slot;
    if (s < 0 || s >= kDvrSlots || d_.slots_[s].dvr.get() != from || !d_.slots_[s].entry) return;
    const DvrEntry& e = *d_.slots_[s].entry;
    dvr.slot = s;
    dvr.from = from;
    dvr.name = QString::fromStdU16String(shell::Field(e.Name, std::size(e.Name)));
    dvr.address = QString::fromStdU16String(shell::Field(e.Address, std::size(e.Address)));
    // The DVR is known by address and port, so damage on the same one is told once, even after a
    // reconnect. A clock set from 100 to 160 adds #100>160 and is therefore told separately.
    key = dvr.address.toStdString() + ":" + std::to_string(e.Port);
  }
  dvr.clockSet = value == CTavDVRHi35xx::kStreamClockSet;
  if (CTavDVRHi35xx* session = from->Session()) {
    dvr.counts = session->StreamDamage();
    dvr.clockFrom = session->ClockSetFrom();
    dvr.clockTo = session->ClockSetTo();
    // Each clock set is told.
    if (dvr.clockSet) key += "#" + std::to_string(dvr.clockFrom) + ">" + std::to_string(dvr.clockTo);
  }
  {
    std::lock_guard<std::mutex> g(damageLock_);
    if (!damageTold_.insert(key).second) return;
    damagePending_.push_back(dvr);
    // A box is already due or open; it, or the one after it, picks up the DVR just queued.
    if (damageBoxDue_) return;
    damageBoxDue_ = true;
  }
  ScheduleDamageBox();
}

void MainSlots::ScheduleDamageBox() {
  // DVRs of one bad link or one firmware go wrong together: one box for them.
  constexpr int kGatherMs = 3000;
  CTAVQELDlg* self = &d_;
  // A single-shot timer needs a thread with an event loop, so it is started on the GUI thread and
  // not on the data link's.
  QMetaObject::invokeMethod(
      self, [self] { QTimer::singleShot(kGatherMs, self, [self] { self->slotsPart_->ShowDamageBox(); }); },
      Qt::QueuedConnection);
}

// One box at a time; DVRs told while it is open are in the next.
void MainSlots::ShowDamageBox() {
  std::vector<DamagedDvr> dvrs;
  {
    std::lock_guard<std::mutex> g(damageLock_);
    dvrs.swap(damagePending_);
  }
  {
    // What was left out by now, where the connection is still the one told.
    std::lock_guard<MainLock> g(d_.lock_);
    // The pointer is compared first and used only if the slot still holds that connection.
    // Otherwise the counts noted at the event stand.
    for (DamagedDvr& dvr : dvrs)
      if (d_.slots_[dvr.slot].dvr.get() == dvr.from && dvr.from->Session())
        dvr.counts = dvr.from->Session()->StreamDamage();
  }
  const bool damage = std::any_of(dvrs.begin(), dvrs.end(), [](const DamagedDvr& d) { return !d.clockSet; });
  if (!dvrs.empty() && !d_.closed_ && !d_.closing_)
    ShowMessageBox(&d_, DamageText(dvrs), d_.Text(damage ? 9887 : 9890), MB_ICONWARNING);
  {
    std::lock_guard<std::mutex> g(damageLock_);
    // The flag stays set while the box is open, so new events only queue up. It falls when nothing
    // is pending; otherwise another gathering round begins.
    damageBoxDue_ = !damagePending_.empty();
    if (!damageBoxDue_) return;
  }
  ScheduleDamageBox();
}

// Damaged DVRs come first, one line each, then the clock changes. Each group gets its heading only
// when it has an entry.
QString MainSlots::DamageText(const std::vector<DamagedDvr>& dvrs) const {
  static constexpr std::pair<LiveDamage, int> kKinds[] = {
      {LiveDamage::kMalformed, 9882}, {LiveDamage::kNoChannel, 9883}, {LiveDamage::kOversize, 9884},
      {LiveDamage::kTooMany, 9885},   {LiveDamage::kFarSecond, 9886}};
  QStringList lines, clocks;
  for (const DamagedDvr& dvr : dvrs) {
    if (dvr.clockSet) {
      if (clocks.isEmpty()) clocks << d_.Text(9888);
      clocks << d_.Text(9889).arg(dvr.name, dvr.address, QString::fromStdString(FormatDvrTime(dvr.clockFrom)),
                                  QString::fromStdString(FormatDvrTime(dvr.clockTo)));
      continue;
    }
    if (lines.isEmpty()) lines << d_.Text(9880);
    QStringList what;
    for (const auto& [kind, text] : kKinds)
      if (dvr.counts[kind] > 0) what << d_.Text(text).arg(dvr.counts[kind]);
    lines << d_.Text(9881).arg(dvr.name, dvr.address, what.join(QStringLiteral("; ")));
  }
  lines << clocks;
  return lines.join(QLatin1Char('\n'));
}

void MainSlots::ShowTilesMessage(int s, int text) { ShowTilesMessage(s, d_.Text(text)); }

// Writes the message on all tiles of the slot and notes it per tile, where ShownMessage reads it
// back.
void MainSlots::ShowTilesMessage(int s, const QString& message) {
  for (int t = 0; t < kWallTiles; ++t) {
    const uint32_t key = d_.cells_->GetTileKey(t);
    if ((key >> 16) != static_cast<uint32_t>(s + 1)) continue;
    d_.grid_->ShowTileMessage(message, t);
    shownMessages_[t] = message;
  }
}

void MainSlots::SetRowImage(int s, int image) {
  // The list is a window: the change goes to the GUI thread, for the slot's row then.
  RunOnGuiThread([this, s, image] {
    // The row is read when the lambda runs, since the list may have changed after the call. The
    // lock is released before the list control is touched.
    int row;
    {
      std::lock_guard<MainLock> g(d_.lock_);
      row = d_.slots_[s].listRow;
    }
    if (row >= 0 && d_.deviceList_ && d_.deviceList_->GetItem(row)) d_.deviceList_->SetItemImage(row, image);
  }, &d_);
}

void MainSlots::RefreshEMap() {
  if (!d_.neighbours_.emap) return;
  IEMapView* emap = d_.neighbours_.emap;
  RunOnGuiThread([emap] {
    if (emap->IsShown()) emap->RefreshEMapStates();
  }, &d_);
}

// ---- state for the features, tests and the program ----------------------------------------

int MainSlots::ReconnectEntry(int s) const {
  std::lock_guard<MainLock> g(d_.lock_);
  return d_.slots_[s].reconnect;
}
bool MainSlots::SlotHasEntry(int s) const {
  std::lock_guard<MainLock> g(d_.lock_);
  return d_.slots_[s].entry != nullptr;
}
bool MainSlots::SlotEntry(int s, DvrEntry* out) const {
  // The entry is copied under the lock, so the caller's copy stays whole if the slot changes
  // afterwards. Without an entry, out is left untouched.
  std::lock_guard<MainLock> g(d_.lock_);
  if (!d_.slots_[s].entry) return false;
  *out = *d_.slots_[s].entry;
  return true;
}
bool MainSlots::SlotStreaming(int s) const {
  std::lock_guard<MainLock> g(d_.lock_);
  return d_.slots_[s].dvr && d_.slots_[s].dvr->Streamer();
}
uint8_t MainSlots::SlotUserIndex(int s) const {
  std::lock_guard<MainLock> g(d_.lock_);
  return d_.slots_[s].userIndex;
}
uint32_t MainSlots::SlotRights(int s) const {
  std::lock_guard<MainLock> g(d_.lock_);
  return d_.slots_[s].rights;
}
CTavDVRHi35xx* MainSlots::SlotSession(int s) const {
  // The lock covers only the lookup. The pointer is good for as long as the slot keeps this
  // connection, which the caller has to ensure.
  std::lock_guard<MainLock> g(d_.lock_);
  return d_.slots_[s].dvr ? d_.slots_[s].dvr->Session() : nullptr;
}
bool MainSlots::SlotConnected(int s) const {
  std::lock_guard<MainLock> g(d_.lock_);
  ShellDvr* dvr = d_.slots_[s].dvr.get();
  // Stricter than having a session: it is true only after the live set-up and until the connection
  // ends.
  return dvr && dvr->linkUp && dvr->Session();
}

std::string MainSlots::SlotConnectTarget(int s, uint16_t* port) const {
  // Gives the target noted by the latest attempt, whether or not it succeeded. For a DVR behind a
  // tunnel that is the local end.
  std::lock_guard<MainLock> g(d_.lock_);
  *port = d_.slots_[s].connectPort;
  return d_.slots_[s].connectHost;
}

QString MainSlots::ShownMessage(int tile) const {
  std::lock_guard<MainLock> g(d_.lock_);
  return tile >= 0 && tile < kDvrSlots ? shownMessages_[tile] : QString();
}

}  // namespace orva
