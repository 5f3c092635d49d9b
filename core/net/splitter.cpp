#include "core/net/splitter.h"

#include <algorithm>
#include <cstring>

#include "core/protocol/packet.h"
#include "platform/sync.h"
#include "platform/trace.h"

namespace orva {

CTavDVRSplitter::CTavDVRSplitter() {
  type = MEDIA_FILTER_SOURCE;
  acceptMask = 15;
  for (int id = 0; id < 2; ++id) {
    Link& l = links_[id];
    l.client = std::make_unique<CTavDvrNetClientV2>();
    l.client->SetId(id);
    l.client->SetReceiveCallback(&CTavDVRSplitter::OnLinkReceive, this);
    l.collector.SetId(id);
    l.collector.SetPooledPacketCallback(&CTavDVRSplitter::OnPacket, this);
  }
  links_[kCommandLink].client->SetSentCallback(&CTavDVRSplitter::OnCommandSent, this);
  links_[kCommandLink].client->SetCloseCallback(&CTavDVRSplitter::OnCommandLinkClosed, this);
  links_[kCommandLink].client->SetWatchCallback(&CTavDVRSplitter::OnCommandLinkWatch, this);
  links_[kDataLink].client->SetCloseCallback(&CTavDVRSplitter::OnDataLinkClosed, this);
  UpdateWatchInterval();
}

void CTavDVRSplitter::UpdateWatchInterval() {
  const uint32_t shortest = std::min(stallMs_.load(), loginQuietMs_.load());
  links_[kCommandLink].client->SetWatchInterval(std::clamp<uint32_t>(shortest / 20, 100, 500));
}

CTavDVRSplitter::~CTavDVRSplitter() {
  StopLinks();
  std::lock_guard<std::mutex> g(sinkLock_);
  sinks_.clear();
}

void CTavDVRSplitter::StopLinks() {
  for (int id : {kCommandLink, kDataLink}) {
    auto& c = *links_[id].client;
    c.SetSentCallback(nullptr, nullptr);
    c.SetReceiveCallback(nullptr, nullptr);
    c.SetCloseCallback(nullptr, nullptr);
    c.SetWatchCallback(nullptr, nullptr);
  }
  links_[kCommandLink].client->Shutdown();
  links_[kDataLink].client->Shutdown();
  for (Link& l : links_) l.collector.SetPacketCallback(nullptr, nullptr);
}

CTavDVRSplitter::Link* CTavDVRSplitter::LinkById(int32_t id) {
  return id == kCommandLink || id == kDataLink ? &links_[id] : nullptr;
}

INetClient* CTavDVRSplitter::GetLink(int link) {
  Link* l = LinkById(link);
  return l ? l->client.get() : nullptr;
}

bool CTavDVRSplitter::AddSink(IMediaFilter* sink, bool enable) {
  if (!enable || !sink || sink->GetType() == MEDIA_FILTER_SOURCE) return false;
  std::lock_guard<std::mutex> g(sinkLock_);
  sinks_.push_back(sink);
  return true;
}

bool CTavDVRSplitter::RemoveSink(IMediaFilter* sink, bool enable) {
  if (!enable) return false;
  std::unique_lock<std::mutex> l(sinkLock_);
  auto it = std::find(sinks_.begin(), sinks_.end(), sink);
  if (it == sinks_.end()) return false;
  sinks_.erase(it);
  // Wait for a call into this sink that runs on another thread right now.
  const auto self = std::this_thread::get_id();
  sinkIdle_.wait(l, [&] {
    for (const Delivery& d : deliveries_)
      if (d.current == sink && d.thread != self) return false;
    return true;
  });
  return true;
}

void CTavDVRSplitter::SetChunkSentCallback(ChunkSentCallback fn, void* context) {
  std::lock_guard<std::mutex> g(callbackLock_);
  chunkSentFn_ = fn;
  chunkSentCtx_ = fn ? context : nullptr;
}

void CTavDVRSplitter::SetStateCallback(LinkStateCallback fn, void* context) {
  std::lock_guard<std::mutex> g(callbackLock_);
  stateFn_ = fn;
  stateCtx_ = fn ? context : nullptr;
}

bool CTavDVRSplitter::ConnectLink(const char* address, uint16_t port, int link) {
  Link* l = LinkById(link);
  if (!l) return false;
  {
    std::lock_guard<std::mutex> g(l->lock);
    l->answerPending = true;
    l->answerBytes = 0;
    l->lineBytes = 0;
    l->lastCR = false;
    l->line.clear();
    l->collector.Reset();
    l->lastByteMs = 0;
    l->unfinished = false;
    l->unframedSinceMs = 0;
  }
  if (link == kCommandLink)
    l->client->SetCloseCallback(&CTavDVRSplitter::OnCommandLinkClosed, this);
  if (link == kDataLink) dataUp_ = false;
  dataLost_ = false;
  const bool connected = l->client->Connect(address, port);
  if (link == kDataLink) dataUp_ = connected;
  return connected;
}

void CTavDVRSplitter::OnDataLinkClosed(void* splitter, int32_t) {
  auto* self = static_cast<CTavDVRSplitter*>(splitter);
  // A failed connect is told by ConnectLink's result; only a link that was up is lost here.
  if (self->dataUp_.exchange(false)) self->dataLost_ = true;
}

int CTavDVRSplitter::SendOnLink(int link, NetBuffer& data, int32_t length, bool urgent) {
  Link* l = LinkById(link);
  return l ? l->client->Send(data, length, urgent) : 1;
}

int CTavDVRSplitter::SendCopyOnLink(int link, const void* data, size_t length, bool urgent) {
  Link* l = LinkById(link);
  return l ? l->client->SendCopy(data, length, urgent) : 1;
}

void CTavDVRSplitter::CloseLinks() {
  links_[kCommandLink].client->Close();
  links_[kDataLink].client->Close();
}

int CTavDVRSplitter::OnLinkReceive(void* splitter, int32_t linkId, const uint8_t* data, int32_t count) {
  auto* self = static_cast<CTavDVRSplitter*>(splitter);
  Link* l = self->LinkById(linkId);
  if (!l || !data || count <= 0) return 0;
  self->ReceiveChunk(*l, linkId == kCommandLink, data, static_cast<size_t>(count));
  const uint64_t until = l->readHeldUntilMs.exchange(0);
  const uint64_t now = GetTickCount64();
  return until > now ? static_cast<int>(std::min<uint64_t>(until - now, kMaxReadHoldMs)) : 0;
}

void CTavDVRSplitter::HoldReading(int link, uint32_t ms) {
  if (Link* l = LinkById(link)) l->readHeldUntilMs = GetTickCount64() + std::min<uint32_t>(ms, kMaxReadHoldMs);
}

size_t CTavDVRSplitter::ReadAnswer(Link& l, bool commandLink, const uint8_t* data, size_t count) {
  size_t i = 0;
  while (i < count) {
    const uint8_t c = data[i++];
    if (++l.answerBytes > kMaxAnswerBytes) {
      ORVA_TRACE("Splitter: link %d answer longer than %zu bytes, taken as ended", commandLink ? 1 : 0,
                 kMaxAnswerBytes);
      l.answerPending = false;
      return i - 1;
    }
    if (c == '\n' && l.lastCR) {
      const bool empty = l.lineBytes == 1;
      if (commandLink && l.line.find("401 Unauthorized") != std::string::npos)
        linkState_ = kLinkStateRefused;
      l.line.clear();
      l.lineBytes = 0;
      l.lastCR = false;
      if (empty) {
        l.answerPending = false;
        return i;
      }
      continue;
    }
    l.lastCR = c == '\r';
    ++l.lineBytes;
    if (commandLink && l.line.size() < kAnswerLineBytes) l.line.push_back(static_cast<char>(c));
  }
  return i;
}

void CTavDVRSplitter::ReceiveChunk(Link& l, bool commandLink, const uint8_t* data, size_t count) {
  l.busy = true;
  std::vector<std::pair<PacketBytes, uint32_t>> ready;
  bool unfinished, unframed;
  {
    std::lock_guard<std::mutex> g(l.lock);
    const uint64_t drops = l.collector.Drops();
    size_t pos = 0;
    bool feed = true;
    if (l.answerPending) {
      pos = ReadAnswer(l, commandLink, data, count);
      // After a refusal the rest of the answer's chunk is dropped.
      if (!l.answerPending && commandLink && linkState_ == kLinkStateRefused) feed = false;
    }
    if (feed && !l.answerPending && pos < count) l.collector.Feed(data + pos, count - pos);
    ready.swap(l.ready);
    unframed = l.collector.Drops() != drops;
    l.oversize = l.collector.Oversize();
    l.damaged = l.collector.Drops();
    // A packet (or its header) begun, or an answer begun and not ended.
    unfinished = l.collector.InProgress() || (l.answerPending && l.answerBytes > 0);
  }
  const bool whole = !ready.empty();
  for (auto& p : ready) DeliverPacket(std::move(p.first), p.second, commandLink);
  // Stamped after the hand-over: its time is not the DVR's.
  const uint64_t now = RanMs();
  l.lastByteMs = now;
  l.unfinished = unfinished;
  // A whole packet among damage (random bytes may hold a header by chance)
  // does not end a damaged stretch's time.
  if (whole && !unframed) l.unframedSinceMs = 0;
  if (unframed && l.unframedSinceMs == 0) l.unframedSinceMs = now;
  l.busy = false;
}

void CTavDVRSplitter::ExpectStream(bool expected) {
  // The start is stored before the flag: the watch never pairs the flag with an old start.
  if (expected && !streamExpected_) {
    expectedSinceMs_ = RanMs();
    streamExpected_ = true;
  } else if (!expected) {
    streamExpected_ = false;
  }
  links_[kDataLink].client->SetReadGather(expected ? kDataReadGatherMs : 0, kDataReadGatherAfterMs);
}

void CTavDVRSplitter::SetLoginLimits(uint32_t quietMs, uint32_t limitMs) {
  loginQuietMs_ = quietMs;
  loginLimitMs_ = limitMs;
  UpdateWatchInterval();
}

void CTavDVRSplitter::ExpectLogin() { loginSinceMs_ = RanMs(); }

void CTavDVRSplitter::LoginDone() { loginSinceMs_ = 0; }

uint64_t CTavDVRSplitter::RanMs() const {
  const uint64_t ran = GetTickCount64() - unranMs_;
  const uint64_t watched = watchedRanMs_;
  return watched != 0 ? std::min(ran, watched + kRanStepMs) : ran;
}

bool CTavDVRSplitter::OnCommandLinkWatch(void* splitter, int32_t) {
  return static_cast<CTavDVRSplitter*>(splitter)->LinksStalled();
}

bool CTavDVRSplitter::LinksStalled() {
  // The time this program ran: a gap between watches longer than a step was
  // time it was stopped (or its thread was not run), which no limit counts.
  const uint64_t tick = GetTickCount64();
  const uint64_t stopped = lastWatchMs_ != 0 && tick - lastWatchMs_ > kRanStepMs ? tick - lastWatchMs_ - kRanStepMs : 0;
  unranMs_ += stopped;
  lastWatchMs_ = tick;
  const uint64_t now = tick - unranMs_;
  watchedRanMs_ = now;
  if (stopped > 0) {
    stopGraceMs_ = std::min(stopped, kStopGraceMaxMs);
    stopEndedMs_ = now;
  }
  const uint64_t limit = stallMs_;
  // A stamp taken on another thread after `now` is not late. A silence begun
  // before, or within its grace after, the last stop ended has the grace on
  // top of the span: what waited in the sockets is read at once, and the
  // rest comes once the peer's backed-off sending goes on.
  auto passed = [this, now](uint64_t since, uint64_t span) {
    if (since != 0 && since <= stopEndedMs_ + stopGraceMs_) span += stopGraceMs_;
    return since != 0 && since <= now && now - since >= span;
  };
  bool stalled = false;
  const bool closedByPeer = dataLost_.exchange(false);
  if (closedByPeer) {
    ORVA_TRACE("Splitter: the data link was closed by its peer");
    stalled = true;
  }
  for (int id : {kCommandLink, kDataLink}) {
    const Link& l = links_[id];
    if (l.busy) continue;
    if (l.unfinished && passed(l.lastByteMs, limit)) {
      ORVA_TRACE("Splitter: link %d: a packet begun and no byte for %llu ms", id,
                 static_cast<unsigned long long>(now - l.lastByteMs));
      stalled = true;
    } else if (passed(l.unframedSinceMs, limit)) {
      ORVA_TRACE("Splitter: link %d: bytes that cannot be cut into packets for %llu ms", id,
                 static_cast<unsigned long long>(now - l.unframedSinceMs));
      stalled = true;
    }
  }
  const Link& d = links_[kDataLink];
  if (!stalled && streamExpected_ && !d.busy) {
    const uint64_t since = std::max<uint64_t>(expectedSinceMs_, d.lastByteMs);
    if (passed(since, limit)) {
      ORVA_TRACE("Splitter: data link: no byte for %llu ms of an asked stream",
                 static_cast<unsigned long long>(now - since));
      stalled = true;
    }
  }
  const uint64_t login = loginSinceMs_;
  const Link& c = links_[kCommandLink];
  if (login != 0 && !stalled && !c.busy) {
    if (passed(std::max<uint64_t>(login, c.lastByteMs), loginQuietMs_)) {
      ORVA_TRACE("Splitter: the login brought no byte for %u ms", loginQuietMs_.load());
      stalled = true;
    } else if (passed(login, loginLimitMs_)) {
      ORVA_TRACE("Splitter: the login did not end within %u ms", loginLimitMs_.load());
      stalled = true;
    }
  }
  if (!stalled) return false;
  // Ended by its own watch before the login did: a time-out, not the DVR's close.
  if (login != 0 && !closedByPeer) {
    int ok = kLinkStateOk;
    linkState_.compare_exchange_strong(ok, kLinkStateTimedOut);
  }
  // The command link ends as after the DVR's close; the data link goes with it.
  links_[kDataLink].client->Close();
  return true;
}

int CTavDVRSplitter::OnPacket(void* splitter, int32_t collectorId, PacketBytes packet, uint32_t length) {
  auto* self = static_cast<CTavDVRSplitter*>(splitter);
  Link* l = self->LinkById(collectorId);
  if (!l) return 0;
  // Runs inside Feed under the link's lock: delivery happens once it is released.
  l->ready.emplace_back(std::move(packet), length);
  return 0;
}

void CTavDVRSplitter::DeliverPacket(PacketBytes packet, uint32_t length, bool commandLink) {
  // The sample shares the pooled buffer: its bytes are read-only from here on.
  auto s = std::make_unique<MediaSample>();
  s->data = packet.get();
  s->length = length;
  s->ownsData = 0;
  s->payload = std::move(packet);
  if (!commandLink) {
    const int kind = GetPacketKind(s->data);
    if (kind == PKT_QVR || kind == PKT_QAR) s->time = MediaStamp(s->data, length);
  }
  DeliverOwned(std::move(s), commandLink ? MEDIA_COMMAND_PACKET : MEDIA_STREAM_PACKET);
}

void CTavDVRSplitter::Deliver(const MediaSample& sample, int mediaType) {
  DeliverTo(&sample, nullptr, mediaType);
}

void CTavDVRSplitter::DeliverOwned(SamplePtr sample, int mediaType) {
  DeliverTo(sample.get(), &sample, mediaType);
}

void CTavDVRSplitter::DeliverTo(const MediaSample* shared, SamplePtr* own, int mediaType) {
  const auto self = std::this_thread::get_id();
  std::vector<IMediaFilter*> snapshot;
  {
    std::lock_guard<std::mutex> g(sinkLock_);
    if (sinks_.empty()) return;
    snapshot = sinks_;
    deliveries_.push_back({self, nullptr});
  }
  // With several sinks, each gets a record of its own on one shared payload.
  SamplePtr base;
  for (size_t i = 0; i < snapshot.size(); ++i) {
    IMediaFilter* sink = snapshot[i];
    {
      std::lock_guard<std::mutex> g(sinkLock_);
      if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) continue;  // removed meanwhile
      for (Delivery& d : deliveries_)
        if (d.thread == self) d.current = sink;
    }
    SamplePtr copy;
    if (snapshot.size() == 1) {
      copy = own ? std::move(*own) : CloneSample(*shared);
    } else {
      if (!base && !shared->payload) {
        base = own ? std::move(*own) : CloneSample(*shared);
        SharePayload(*base);
        shared = base.get();
      }
      copy = ShareSample(*shared);
    }
    sink->Receive(copy, mediaType);  // a sink that takes the record moves it out
    copy.reset();
    {
      std::lock_guard<std::mutex> g(sinkLock_);
      for (Delivery& d : deliveries_)
        if (d.thread == self) d.current = nullptr;
    }
    sinkIdle_.notify_all();
  }
  std::lock_guard<std::mutex> g(sinkLock_);
  for (auto it = deliveries_.begin(); it != deliveries_.end(); ++it)
    if (it->thread == self) {
      deliveries_.erase(it);
      break;
    }
}

void CTavDVRSplitter::OnCommandSent(void* splitter, int32_t, const uint8_t* packet, int32_t length) {
  auto* self = static_cast<CTavDVRSplitter*>(splitter);
  if (!packet || length < static_cast<int32_t>(kCommandHeaderSize)) return;
  if (GetPacketKind(packet) != PKT_QCM || GetLe16(packet + 8) != cmd::TA_CMDPKG_UPLOADFILEDATA) return;
  ChunkSentCallback fn;
  void* ctx;
  {
    std::lock_guard<std::mutex> g(self->callbackLock_);
    fn = self->chunkSentFn_;
    ctx = self->chunkSentCtx_;
  }
  if (fn) fn(ctx, GetLe32(packet + 12), packet, length);
}

void CTavDVRSplitter::OnCommandLinkClosed(void* splitter, int32_t linkId) {
  auto* self = static_cast<CTavDVRSplitter*>(splitter);
  // One report per connection: the next ConnectLink sets the callback again.
  self->links_[kCommandLink].client->SetCloseCallback(nullptr, nullptr);
  LinkStateCallback fn;
  void* ctx;
  {
    std::lock_guard<std::mutex> g(self->callbackLock_);
    fn = self->stateFn_;
    ctx = self->stateCtx_;
  }
  if (fn) fn(ctx, linkId);
}

}  // namespace orva
