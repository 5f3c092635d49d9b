#include "core/stream/dvr_streamer.h"

#include <chrono>
#include <algorithm>
#include <thread>

#include "core/protocol/packet.h"
#include "platform/trace.h"

namespace orva {

namespace {

constexpr uint32_t kResetMarkerSize = 12;

SamplePtr MakeResetMarker() {
  uint8_t b[kResetMarkerSize] = {};
  PutMagic(b, PKT_QRT);
  PutLe24(b + 4, kResetMarkerSize);
  return MakeSample(b, kResetMarkerSize);
}

int KindOf(const MediaSample& s) { return GetPacketKind(s.data); }
bool IsMedia(int kind) { return kind == PKT_QVR || kind == PKT_QAR; }
// Queued media samples are checked on entry and hold a full 24-byte header;
// a reset marker is shorter and has no stamp.
uint32_t StampOf(const MediaSample& s) { return s.length >= 24 ? GetLe32(s.data + 20) : 0; }
bool Forward(int direction) { return direction == 1; }
bool IsKeyFrame(const MediaSample& s) { return KindOf(s) == PKT_QVR && (s.data[10] & 0x80); }

std::atomic<uint64_t> g_droppedVideo{0};

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// When a picture due at `due` may be handed `ahead` ms before it.
uint32_t TakeableAt(uint32_t now, uint32_t due, uint32_t ahead) {
  const uint32_t at = due - ahead;
  return static_cast<int32_t>(at - now) <= 0 ? now : at;
}

}  // namespace

CTavDVRStreamer::CTavDVRStreamer(const StreamerOptions& options)
    : clock_(options.clock ? options.clock : &SystemStreamClock()),
      pool_(options.pool ? options.pool : &CWorkItemPool::Shared()),
      workLimit_(2 * static_cast<int>(options.processors ? options.processors : ProcessorCount())),
      systemClock_(clock_ == &SystemStreamClock()) {
  type = MEDIA_FILTER_SINK;
  acceptMask = MEDIA_STREAM_PACKET;
  for (auto& k : keyWait_) k = true;
  for (auto& a : afterDrop_) a = false;
  for (auto& n : inFlight_) n = 0;
}

CTavDVRStreamer::~CTavDVRStreamer() {
  SetFrameSink(nullptr, nullptr);
  closing_ = true;
  hold_ = false;
  wake_.Set();
  Ring();
  videoThread_.Stop();
  wake_.Set();
  Ring();
  audioThread_.Stop();
  // Pictures the pool holds for their time go at once (to no sink).
  while (inFlightTotal_ > 0) {
    pool_->Hurry(this);
    SleepMs(1);
  }
  { std::lock_guard<std::mutex> g(bellLock_); }
  FlushAll();
}

void CTavDVRStreamer::SetFrameSink(StreamerFrameSink fn, void* context) {
  frameSink_.Set(fn, context);
}

void CTavDVRStreamer::SetHeaderCallback(StreamerHeaderCallback fn, void* context) {
  std::lock_guard<std::mutex> g(sinkLock_);
  header_ = fn;
  headerContext_ = context;
}

void CTavDVRStreamer::Start() {
  closing_ = false;
  videoThread_.Start(&CTavDVRStreamer::VideoThread, this, 0);
  audioThread_.Start(&CTavDVRStreamer::AudioThread, this, 1);
}

void CTavDVRStreamer::ResetClock() {
  for (auto& q : queues_) q.lock.lock();
  startTick_ = 0;
  for (auto& q : queues_) q.lock.unlock();
}

void CTavDVRStreamer::SetChannelNames(const uint8_t* block, size_t length) {
  std::lock_guard<std::mutex> g(nameLock_);
  std::memset(names_, 0, sizeof names_);
  if (block) std::memcpy(names_, block, length < kNameBlockSize ? length : kNameBlockSize);
}

PlaybackCommand CTavDVRStreamer::CurrentState() const {
  std::lock_guard<std::mutex> g(stateLock_);
  return state_;
}

bool CTavDVRStreamer::ResetPending() const {
  std::lock_guard<std::mutex> g(stateLock_);
  return resetPending_;
}

size_t CTavDVRStreamer::QueueSize(int queue) const {
  if (queue < 0 || queue >= kQueueCount) return 0;
  std::lock_guard<std::mutex> g(queues_[queue].lock);
  return queues_[queue].items.size();
}

CTavDVRStreamer::Mode CTavDVRStreamer::CurrentMode() const { return mode_; }

// ---- receiving ----

SamplePtr CTavDVRStreamer::QueueCopy(SamplePtr& sample, bool withName, int channel) {
  SamplePtr copy;
  if (sample->KeepsData()) {
    copy = std::move(sample);  // ours once we accept it: no need to copy the bytes
  } else {
    copy = MakeSample(sample->data, sample->length, sample->time);
    copy->decodeOnly = sample->decodeOnly;
  }
  if (withName) {
    if (!copy->channelName) copy->channelName = new uint8_t[kChannelNameBlock];
    std::lock_guard<std::mutex> g(nameLock_);
    std::memcpy(copy->channelName, names_ + channel * kChannelNameBlock, kChannelNameBlock);
  }
  return copy;
}

void CTavDVRStreamer::Append(int q, SamplePtr s) {
  std::lock_guard<std::mutex> g(queues_[q].lock);
  auto& items = queues_[q].items;
  if (q < kVideoQueues && KindOf(*s) == PKT_QVR) {
    // Decided under the queue's lock, where a drop on the delivery thread sets the wait.
    if (keyWait_[q] && !IsKeyFrame(*s)) {
      if (afterDrop_[q]) CountDropped(1);
      return;
    }
    keyWait_[q] = false;
    afterDrop_[q] = false;
  }
  items.push_back(std::move(s));
  // Queues that nothing drains (no delivery thread, a stalled sink) stay
  // bounded: past the caps the oldest media go, and a video queue then drops
  // on to its next key frame so that decoding restarts cleanly.
  constexpr size_t kCheckFrom = 16;
  if (items.size() <= kCheckFrom) return;
  size_t bytes = 0;
  for (const auto& it : items) bytes += it->length;
  auto over = [&] { return items.size() > kMaxQueuePackets || bytes > kMaxQueueBytes; };
  if (!over()) return;
  bool videoDropped = false;
  auto dropOldestMedia = [&] {
    for (auto it = items.begin(); it != items.end(); ++it)
      if (IsMedia(KindOf(**it))) {
        bytes -= (*it)->length;
        videoDropped = videoDropped || KindOf(**it) == PKT_QVR;
        items.erase(it);
        return true;
      }
    return false;
  };
  size_t dropped = 0;
  while (over() && items.size() > 1 && dropOldestMedia()) ++dropped;
  if (q >= kVideoQueues) return;
  if (videoDropped) CountDropped(dropped);
  if (videoDropped) DropToKeyFrame(q);
}

void CTavDVRStreamer::CountDropped(size_t packets) {
  droppedVideo_ += packets;
  g_droppedVideo += packets;
}

uint64_t CTavDVRStreamer::DroppedVideoTotal() { return g_droppedVideo; }

void CTavDVRStreamer::DropToKeyFrame(int q) {
  auto& items = queues_[q].items;
  size_t dropped = 0;
  for (auto it = items.begin(); it != items.end();) {
    if (IsKeyFrame(**it)) {
      CountDropped(dropped);
      return;
    }
    if (IsMedia(KindOf(**it))) {
      it = items.erase(it);
      ++dropped;
    } else {
      ++it;
    }
  }
  CountDropped(dropped);
  keyWait_[q] = true;
  afterDrop_[q] = true;
}

void CTavDVRStreamer::AppendMarkers(bool setKeyWait) {
  for (int q = 0; q < kQueueCount; ++q) {
    std::lock_guard<std::mutex> g(queues_[q].lock);
    queues_[q].items.push_back(MakeResetMarker());
    if (setKeyWait && q < kVideoQueues) {
      keyWait_[q] = true;
      afterDrop_[q] = false;
    }
  }
}

bool CTavDVRStreamer::Receive(SamplePtr& sample, int mediaType) {
  if (!(mediaType & MEDIA_STREAM_PACKET) || !sample) return false;
  SamplePtr in = std::move(sample);  // taken: whatever is not queued is freed here
  if (!in->data || in->length < 8) return true;
  const uint8_t* p = in->data;
  const int kind = GetPacketKind(p);
  if (kind == PKT_NONE) return true;
  const uint32_t declared = PacketLength(p);
  if (in->length < MinPacketLength(kind) || declared < MinPacketLength(kind)) {
    ORVA_TRACE("streamer: short packet of kind %d dropped (%u bytes)", kind, in->length);
    return true;
  }

  {
    std::unique_lock<std::mutex> g(stateLock_);
    if (resetPending_) {
      if (kind == PKT_QJF && GetLe16(p + 8) == cmd::TA_CMDPKG_STREAMRESET) {
        resetPending_ = false;
        g.unlock();
        FlushAll();
        startTick_ = 0;
        AppendMarkers(true);
        Ring();
      }
      return true;
    }
  }

  // The channel to ring, read while the packet is still ours: once a queue
  // owns it, a delivery or a drop may free it.
  const int videoChannel = kind == PKT_QVR ? p[9] : kVideoQueues;
  switch (kind) {
    case PKT_QFH: {
      StreamerHeaderCallback fn;
      void* ctx;
      {
        std::lock_guard<std::mutex> g(sinkLock_);
        fn = header_;
        ctx = headerContext_;
      }
      if (fn) fn(ctx, p);
      break;
    }
    case PKT_QCI: {
      uint32_t from = 12u + PacketExt(p);
      uint32_t to = declared < in->length ? declared : in->length;
      std::lock_guard<std::mutex> g(nameLock_);
      if (to > from) {
        uint32_t n = to - from;
        if (n > kNameBlockSize) n = kNameBlockSize;  // names beyond 16 channels are not kept
        std::memcpy(names_, p + from, n);
      }
      break;
    }
    case PKT_QVR: {
      int ch = p[9];
      if (ch >= kVideoQueues) {
        ORVA_TRACE("streamer: video of channel %d dropped", ch);
        break;
      }
      if (keyWait_[ch] && !(p[10] & 0x80)) {
        if (afterDrop_[ch]) CountDropped(1);
        break;
      }
      Append(ch, QueueCopy(in, true, ch));
      break;
    }
    case PKT_QAR:
      Append(kAudioQueue, QueueCopy(in, false, 0));
      break;
    case PKT_QRT:
      AppendMarkers(false);
      break;
    case PKT_QGP:
    case PKT_QJF: {
      int best = 0;
      size_t most = 0;
      for (int q = 0; q < kQueueCount; ++q) {
        size_t n = QueueSize(q);
        if (n > most) {
          most = n;
          best = q;
        }
      }
      // Read before the queue owns the sample: a delivery thread may free it.
      const bool playAnswer = kind == PKT_QJF && GetLe16(p + 8) == cmd::TA_CMDPKG_PLAYCTRL;
      Append(best, QueueCopy(in, false, 0));
      if (playAnswer) {
        awaitData_ = false;
        if (hold_ && StepOwed()) wake_.Set();
      }
      break;
    }
    default:
      break;
  }
  if (kind == PKT_QVR) {
    if (videoChannel < kVideoQueues) RingForChannel(videoChannel, false);
  } else if (kind == PKT_QAR) {
    Ring(kAudioBell);
  } else {
    Ring();
  }
  return true;
}

// ---- commands ----

void CTavDVRStreamer::SendToSource(CommandPtr cmd) {
  IMediaFilter* src = source_;
  if (src) src->Command(cmd);
  // Freed here when there is no source or it refused.
}

void CTavDVRStreamer::SendState() {
  PlaybackCommand s = CurrentState();
  SendToSource(MakeCommand(s.command, s.speed, s.direction, s.time));
}

void CTavDVRStreamer::FlushAll() {
  for (auto& q : queues_) q.lock.lock();
  for (auto& q : queues_) q.items.clear();
  for (auto& q : queues_) q.lock.unlock();
}

void CTavDVRStreamer::ResetStream() {
  awaitData_ = true;  // a step waits for the source's answer to come whole
  {
    std::lock_guard<std::mutex> g(stateLock_);
    resetPending_ = true;
    drainedPending_ = true;
  }
  FlushAll();
  SendToSource(MakeCommand(PBCMD_END_STREAM, 1, 1, 0));
}

bool CTavDVRStreamer::Command(CommandPtr& cmd) {
  if (!cmd) return false;
  CommandPtr c = std::move(cmd);
  std::lock_guard<std::mutex> serial(commandLock_);
  const PlaybackCommand cur = CurrentState();
  const bool sameDir = Forward(c->direction) == Forward(cur.direction);

  if (c->command == PBCMD_STEP || c->command == PBCMD_PAUSE) {
    if (c->command == cur.command) {
      if (!sameDir) ResetStream();
    } else if (cur.command == PBCMD_PLAY) {
      if (c->command == PBCMD_STEP && !Forward(c->direction)) {
        ResetStream();
      } else {
        c->time = 0;
      }
    } else {
      ResetStream();
    }
    hold_ = true;
    ++stepsAsked_;
    wake_.Set();
    if (c->command == cur.command && sameDir) return true;  // one more step, nothing forwarded
  } else {
    if (c->command != cur.command || c->speed != cur.speed || !sameDir) ResetStream();
    hold_ = false;
    awaitData_ = false;
    wake_.Set();
  }

  {
    std::lock_guard<std::mutex> g(stateLock_);
    state_ = *c;
    mode_ = c->command == PBCMD_STOP                                          ? Mode::Live
            : c->command == PBCMD_PLAY && c->speed == 1 && c->direction == 1 ? Mode::Normal
                                                                              : Mode::Other;
  }
  SendState();
  SendState();
  Ring();
  return true;
}

// ---- pacing ----

void CTavDVRStreamer::FlushChannel(int q, bool marker) {
  if (q < kVideoQueues) {
    keyWait_[q] = true;
    afterDrop_[q] = false;
  }
  auto& items = queues_[q].items;
  while (!items.empty() && IsMedia(KindOf(*items.front()))) items.pop_front();
  if (marker) items.push_back(MakeResetMarker());
}

bool CTavDVRStreamer::StartPacing(int q, HeadResult& r) {
  auto& items = queues_[q].items;
  uint32_t lo = 0, hi = 0;
  bool found = false;
  int markers = 0;
  for (const auto& s : items) {
    int kind = KindOf(*s);
    if (IsMedia(kind)) {
      uint32_t t = StampOf(*s);
      if (t == 0) continue;
      if (!found || t < lo) lo = t;
      if (!found || t > hi) hi = t;
      found = true;
    } else if (kind == PKT_QJF) {
      ++markers;
    }
  }
  const uint32_t span = found ? hi - lo : 0;
  if (span > 500 && span <= 5000) {
    firstPacketTime_ = lo;
    return true;
  }
  if (markers >= 2) {
    FlushChannel(q, true);
    r.stateSends += 2;
  }
  if (span > 5000) {
    ORVA_TRACE("\nFirst frame too old, drop it!\n\n");
    if (!items.empty()) {
      const bool video = KindOf(*items.front()) == PKT_QVR;
      items.pop_front();
      if (video && q < kVideoQueues) {
        CountDropped(1);
        DropToKeyFrame(q);
      }
    }
  }
  return false;
}

void CTavDVRStreamer::TestHead(int q, uint32_t now, Mode mode, HeadResult& r) {
  Queue& queue = queues_[q];
  std::lock_guard<std::mutex> g(queue.lock);
  auto& items = queue.items;
  if (items.empty()) return;
  if (mode != Mode::Other && startTick_ == 0) {
    if (!StartPacing(q, r)) return;
    startTick_ = now ? now : 1;  // 0 means "not started"
    r.started = true;
  }
  if (items.empty()) return;

  // Clock test A (strict) and B (an early stamp moves the reference back).
  auto clockDue = [&](bool moveBack) {
    uint32_t t = StampOf(*items.front());
    uint32_t first = firstPacketTime_;
    if (t < first) {
      if (moveBack) firstPacketTime_ = t;
      return true;
    }
    return now - startTick_.load() >= t - first;
  };

  bool due = false;
  switch (KindOf(*items.front())) {
    case PKT_QVR:
      if (mode == Mode::Live) {
        if (items.size() > kLiveBacklog) {
          size_t video = 0;
          for (const auto& it : items) video += KindOf(*it) == PKT_QVR ? 1 : 0;
          FlushChannel(q, false);
          for (const auto& it : items) video -= KindOf(*it) == PKT_QVR ? 1 : 0;
          CountDropped(video);
          afterDrop_[q] = true;
          startTick_ = 0;
          return;
        }
        due = clockDue(false);
      } else if (mode == Mode::Normal) {
        due = clockDue(true);
      } else if (now >= queue.nextDue) {
        queue.nextDue = now + 500;
        due = true;
      }
      break;
    case PKT_QAR:
      if (mode == Mode::Live) {
        due = clockDue(true);
      } else if (mode == Mode::Normal) {
        due = clockDue(false);
      } else {
        items.pop_front();
      }
      break;
    case PKT_QGP:
      r.toSink = std::move(items.front());
      items.pop_front();
      return;
    case PKT_QRT:
      if (mode == Mode::Normal) queue.nextDue = 0;
      else if (mode == Mode::Other) queue.nextDue = now;
      due = true;
      break;
    case PKT_QJF:
      items.pop_front();
      r.stateSends += 1;
      return;
    default:
      return;
  }
  if (due) {
    r.due = true;
    r.taken = std::move(items.front());
    items.pop_front();
  }
}

// Work that a due test leaves for after the queue lock.
void CTavDVRStreamer::Finish(HeadResult& r) {
  if (r.started) Ring();
  if (r.toSink) DeliverControl(std::move(r.toSink));
  for (; r.stateSends > 0; --r.stateSends) SendState();
}

void CTavDVRStreamer::DeliverControl(SamplePtr s) {
  frameSink_.Call([&](StreamerFrameSink fn, void* ctx) { fn(ctx, ownerIndex_, s, MEDIA_STREAM_PACKET, 0); });
}

void CTavDVRStreamer::Deliver(SamplePtr s) {
  if (!s) return;
  int kind = KindOf(*s);
  if (!IsMedia(kind)) return;  // markers end here
  frameSink_.Call([&](StreamerFrameSink fn, void* ctx) {
    if (kind == PKT_QVR) fn(ctx, ownerIndex_, s, MEDIA_VIDEO_FRAME, s->data[9]);
    else fn(ctx, ownerIndex_, s, MEDIA_AUDIO_FRAME, 0);
  });
}

void CTavDVRStreamer::DeliverWorkItem(void* owner, int channel, SamplePtr sample) {
  auto* self = static_cast<CTavDVRStreamer*>(owner);
  if (!self) return;
  self->Deliver(std::move(sample));
  // Counted down and rung under the bell's lock: once the destructor has seen
  // the count at 0 and taken that lock, this item no longer touches the streamer.
  std::lock_guard<std::mutex> g(self->bellLock_);
  // The channel's next picture is put in flight before this one is counted
  // out, so the count never passes 0 while the streamer is still used.
  const bool chained = self->ChainNext(channel);
  self->inFlight_[channel]--;
  const int before = self->inFlightTotal_--;
  if (chained) return;  // the count stands as it was: nothing new to look at
  // The video thread waits on this delivery only when the channel has more
  // queued, the pool limit held it back, or a drain waits for no deliveries.
  // The drain's flag is set before its ring and read after the count went
  // down, so either this delivery rings or the drain's pass sees the count.
  const bool urgent = before >= self->workLimit_ || (before == 1 && self->drainedPending_);
  if (urgent) {
    ++self->rings_[kVideoBell];
    ++self->urgent_;
    self->bells_[kVideoBell].notify_all();
  } else {
    self->RingForChannel(channel, true);
  }
}

void CTavDVRStreamer::CheckClockJump(uint32_t now) {
  bool anyQueued = false;
  for (int q = 0; q < kQueueCount && !anyQueued; ++q) anyQueued = QueueSize(q) != 0;
  if (!anyQueued) return;
  auto farAhead = [&](const MediaSample& s) {
    int32_t d = static_cast<int32_t>(StampOf(s) - firstPacketTime_ + startTick_ - now);
    return d >= 2000;
  };
  bool audio;
  {
    std::lock_guard<std::mutex> g(queues_[kAudioQueue].lock);
    auto& items = queues_[kAudioQueue].items;
    audio = items.empty() || (KindOf(*items.front()) == PKT_QAR && farAhead(*items.front()));
  }
  if (!audio) return;
  for (int q = 0; q < kVideoQueues; ++q) {
    std::lock_guard<std::mutex> g(queues_[q].lock);
    auto& items = queues_[q].items;
    if (!items.empty() && !(KindOf(*items.front()) == PKT_QVR && farAhead(*items.front()))) return;
  }
  for (auto& q : queues_) q.nextDue = 0;
  startTick_ = 0;
  clock_->Sleep(100);
}

void CTavDVRStreamer::RunPass(uint32_t now) {
  const Mode mode = CurrentMode();
  bool anyDue = false;
  WorkBatch batch;
  passPictures_ = 0;
  for (int ch = 0; ch < kVideoQueues; ++ch) {
    if (inFlight_[ch] > 0 || closing_ || inFlightTotal_ >= workLimit_) continue;
    HeadResult r;
    TestHead(ch, now, mode, r);
    Finish(r);
    if (!r.due) {
      uint32_t due;
      if (HandsAhead(mode))
        if (SamplePtr s = TakeAhead(ch, now, &due)) Deliver(HandAhead(ch, std::move(s), due, now));
      continue;
    }
    anyDue = true;
    if (!IsMedia(KindOf(*r.taken))) continue;  // a marker: freed
    ++passPictures_;
    if (UsesPool()) {
      // Each channel still decodes on a pool thread, one picture in flight;
      // the pass's pictures go over together, a few to a thread.
      inFlight_[ch]++;
      inFlightTotal_++;
      if (batch.empty()) batch.reserve(kBatchPictures);
      batch.emplace_back(ch, std::move(r.taken));
      if (batch.size() >= kBatchPictures) HandOver(batch);
    } else {
      Deliver(std::move(r.taken));
    }
  }
  HandOver(batch);
  if (!anyDue && mode == Mode::Normal) CheckClockJump(now);
}

void CTavDVRStreamer::HandOver(WorkBatch& batch) {
  if (batch.empty()) return;
  if (!pool_->QueueBatch(&CTavDVRStreamer::DeliverWorkItem, this, batch)) {
    for (auto& [ch, sample] : batch) {
      inFlight_[ch]--;
      inFlightTotal_--;
      Deliver(std::move(sample));
    }
  }
  batch.clear();
}

bool CTavDVRStreamer::HandsAhead(Mode mode) const {
  return mode == Mode::Live && systemClock_ && UsesPool() && !hold_ && !closing_;
}

SamplePtr CTavDVRStreamer::TakeAhead(int ch, uint32_t now, uint32_t* due) {
  Queue& q = queues_[ch];
  std::lock_guard<std::mutex> g(q.lock);
  auto& items = q.items;
  // A marker, a backlog or a clock not yet started are the video thread's.
  if (items.empty() || KindOf(*items.front()) != PKT_QVR || items.size() > kLiveBacklog) return nullptr;
  const uint32_t start = startTick_, first = firstPacketTime_;
  const uint32_t t = StampOf(*items.front());
  if (start == 0 || static_cast<int32_t>(t - first) < 0) return nullptr;
  const uint32_t at = start + (t - first);
  if (static_cast<int32_t>(at - now) > static_cast<int32_t>(kAheadMs)) return nullptr;
  *due = static_cast<int32_t>(at - now) < 0 ? now : at;
  SamplePtr s = std::move(items.front());
  items.pop_front();
  return s;
}

SamplePtr CTavDVRStreamer::HandAhead(int ch, SamplePtr sample, uint32_t due, uint32_t now) {
  inFlight_[ch]++;
  inFlightTotal_++;
  WorkBatch batch;
  batch.emplace_back(ch, std::move(sample));
  const auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(due - now);
  if (pool_->QueueBatchAt(&CTavDVRStreamer::DeliverWorkItem, this, batch, at)) return nullptr;
  inFlight_[ch]--;
  inFlightTotal_--;
  return std::move(batch.front().second);
}

bool CTavDVRStreamer::ChainNext(int ch) {
  if (!HandsAhead(CurrentMode()) || drainedPending_) return false;
  const uint32_t now = clock_->Now();
  uint32_t due;
  SamplePtr s = TakeAhead(ch, now, &due);
  if (!s) return false;
  s = HandAhead(ch, std::move(s), due, now);
  if (!s) return true;
  // The pool is ending: the picture goes back to its queue, not to the sink
  // under the bell's lock.
  std::lock_guard<std::mutex> g(queues_[ch].lock);
  queues_[ch].items.push_front(std::move(s));
  return false;
}

bool CTavDVRStreamer::PrepareStep() {
  bool anyLeft = false;
  for (int q = 0; q < kQueueCount; ++q) {
    for (;;) {
      HeadResult r;
      {
        std::lock_guard<std::mutex> g(queues_[q].lock);
        auto& items = queues_[q].items;
        if (items.empty()) break;
        int kind = KindOf(*items.front());
        if (kind == PKT_QVR && items.front()->decodeOnly) {
          // Needed to decode the step's picture: goes out with it.
          r.taken = std::move(items.front());
        } else if (IsMedia(kind)) {
          anyLeft = true;
          break;
        } else if (kind == PKT_QJF) {
          r.stateSends = 1;
        } else if (kind == PKT_QGP) {
          r.toSink = std::move(items.front());
        }
        items.pop_front();
      }
      Finish(r);
      if (r.taken) Deliver(std::move(r.taken));
    }
  }
  if (!anyLeft) return false;

  const bool forward = Forward(CurrentState().direction);
  int bestRate = 0;
  uint32_t bestStamp = 0;
  for (int q = 0; q < kQueueCount; ++q) {
    std::lock_guard<std::mutex> g(queues_[q].lock);
    auto& items = queues_[q].items;
    if (items.empty()) continue;
    if (q == kAudioQueue) {
      items.pop_front();
      continue;
    }
    const MediaSample& head = *items.front();
    if (KindOf(head) != PKT_QVR) continue;
    int rate = head.data[8];
    if (rate > bestRate) {
      bestRate = rate;
      bestStamp = StampOf(head);
    }
  }
  if (bestRate > 0) {
    uint32_t frame = 1000u / static_cast<uint32_t>(bestRate);
    stepLimit_ = forward ? bestStamp + frame : bestStamp - frame;
  }
  return true;
}

void CTavDVRStreamer::StepPass() {
  wake_.Reset();  // before the step, so a command arriving meanwhile is not lost
  const uint32_t asked = stepsAsked_;
  // After a reset the step waits for the source's data, whole.
  if (asked == stepsTaken_ || awaitData_) return;
  // Pictures still on their way from playing go first: a tile decodes one
  // picture at a time. Nothing new goes to the pool while holding.
  while (inFlightTotal_ > 0 && !closing_) SleepMs(1);
  if (!PrepareStep()) return;
  const bool forward = Forward(CurrentState().direction);
  const uint32_t limit = stepLimit_;
  for (int ch = 0; ch < kVideoQueues; ++ch) {
    // A reset marker at the head goes on at once (it has no stamp to step by)
    // and the channel's next picture is looked at in the same step.
    for (bool marker = true; marker;) {
      SamplePtr s;
      {
        std::lock_guard<std::mutex> g(queues_[ch].lock);
        auto& items = queues_[ch].items;
        if (items.empty()) break;
        const MediaSample& head = *items.front();
        marker = !IsMedia(KindOf(head));
        const uint32_t t = StampOf(head);
        if (marker || (forward ? t < limit : t > limit)) {
          s = std::move(items.front());
          items.pop_front();
        }
      }
      if (!s) break;
      if (!marker) stepsTaken_ = asked;
      Deliver(std::move(s));
    }
  }
}

bool CTavDVRStreamer::VideoPass() {
  passPictures_ = 0;
  bool notify = false;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    if (drainedPending_) {
      if (resetPending_) return false;
      for (auto& n : inFlight_)
        if (n > 0) return false;
      drainedPending_ = false;
      notify = true;
    }
  }
  if (notify) SendToSource(MakeCommand(PBCMD_DRAINED, 1, 1, 0));
  if (hold_) {
    StepPass();
    return true;
  }
  RunPass(clock_->Now());
  return false;
}

void CTavDVRStreamer::AudioPass() {
  const uint32_t now = clock_->Now();
  const Mode mode = CurrentMode();
  for (;;) {
    HeadResult r;
    TestHead(kAudioQueue, now, mode, r);
    Finish(r);
    if (!r.due) break;
    Deliver(std::move(r.taken));
  }
}

// ---- waking ----

void CTavDVRStreamer::Ring() {
  {
    std::lock_guard<std::mutex> g(bellLock_);
    ++rings_[kVideoBell];
    ++rings_[kAudioBell];
    ++urgent_;
  }
  for (auto& b : bells_) b.notify_all();
}

void CTavDVRStreamer::Ring(Bell bell) {
  {
    std::lock_guard<std::mutex> g(bellLock_);
    ++rings_[bell];
  }
  bells_[bell].notify_all();
}

void CTavDVRStreamer::RingForChannel(int ch, bool locked) {
  std::unique_lock<std::mutex> l(bellLock_, std::defer_lock);
  if (!locked) l.lock();
  // The thread planned its wake from the queues as they were: only a head
  // due before that wake is news to it.
  uint32_t due;
  const uint32_t now = clock_->Now();
  const Mode mode = CurrentMode();
  if (!ChannelDue(ch, now, mode, true, &due)) return;
  if (HandsAhead(mode)) due = TakeableAt(now, due, kAheadMs);
  if (videoWaiting_ && static_cast<int32_t>(due - videoWakeAt_) >= 0) return;
  // While gathering the ring is only counted; while a pass runs it makes the
  // thread look again before it sleeps.
  ++rings_[kVideoBell];
  if (videoWaiting_) bells_[kVideoBell].notify_all();
}

uint64_t CTavDVRStreamer::UrgentCount() const {
  std::lock_guard<std::mutex> g(bellLock_);
  return urgent_;
}

uint64_t CTavDVRStreamer::RingCount(Bell bell) const {
  std::lock_guard<std::mutex> g(bellLock_);
  return rings_[bell];
}

uint64_t CTavDVRStreamer::Rings() const { return RingCount(kVideoBell) + RingCount(kAudioBell); }

void CTavDVRStreamer::WaitForWork(Bell bell, uint64_t seen, uint32_t tick, uint32_t limit) {
  std::unique_lock<std::mutex> l(bellLock_);
  if (bell == kVideoBell) {
    videoWaiting_ = true;
    videoWakeAt_ = tick;
  }
  clock_->WaitUntil(bells_[bell], l, tick, limit, [&] { return rings_[bell] != seen || closing_; });
  if (bell == kVideoBell) videoWaiting_ = false;
}

void CTavDVRStreamer::Gather(uint64_t urgentSeen, uint32_t tick, uint32_t limit) {
  std::unique_lock<std::mutex> l(bellLock_);
  gathering_ = true;
  clock_->WaitUntil(bells_[kVideoBell], l, tick, limit, [&] { return urgent_ != urgentSeen || closing_; });
  gathering_ = false;
}

namespace {
// The earlier of two ticks, both at or after now.
uint32_t Earlier(uint32_t now, uint32_t a, uint32_t b) {
  return static_cast<uint32_t>(a - now) < static_cast<uint32_t>(b - now) ? a : b;
}
}  // namespace

bool CTavDVRStreamer::ChannelDue(int ch, uint32_t now, Mode mode, bool beforePacingDue, uint32_t* due) {
  if (inFlight_[ch] > 0 || inFlightTotal_ >= workLimit_) return false;  // a finished delivery rings
  return HeadDue(ch, now, mode, due, beforePacingDue);
}

bool CTavDVRStreamer::HeadDue(int ch, uint32_t now, Mode mode, uint32_t* due, bool beforePacingDue) {
  Queue& q = queues_[ch];
  std::lock_guard<std::mutex> g(q.lock);
  if (q.items.empty()) return false;
  const MediaSample& head = *q.items.front();
  *due = now;
  if (KindOf(head) == PKT_QVR) {
    const uint32_t start = startTick_, first = firstPacketTime_;
    if (mode == Mode::Other) {
      *due = q.nextDue;
    } else if (start == 0) {
      return beforePacingDue;  // pacing starts with more packets
    } else if (!(mode == Mode::Live && q.items.size() > kLiveBacklog)) {
      const uint32_t t = StampOf(head);
      if (static_cast<int32_t>(t - first) > 0) *due = start + (t - first);
    }
  }
  if (static_cast<int32_t>(*due - now) < 0) *due = now;
  return true;
}

uint32_t CTavDVRStreamer::NextVideoDue(uint32_t now, uint32_t limit) {
  const Mode mode = CurrentMode();
  uint32_t best = now + limit;
  if (inFlightTotal_ >= workLimit_) return best;  // a finished delivery rings
  const bool ahead = HandsAhead(mode);
  for (int ch = 0; ch < kVideoQueues; ++ch) {
    uint32_t due;
    if (ahead && inFlight_[ch] > 0) continue;  // its finished delivery hands on or rings
    if (inFlight_[ch] > 0) {
      // Its delivery rings only for a head due before the planned wake: a
      // head due later is planned for now, so the finished delivery need not
      // wake the thread (one due already waits for that ring).
      if (HeadDue(ch, now, mode, &due) && due != now) best = Earlier(now, best, due);
      continue;
    }
    if (!ChannelDue(ch, now, mode, false, &due)) continue;
    if (ahead) due = TakeableAt(now, due, kAheadMs);
    if (due == now) return now;
    best = Earlier(now, best, due);
  }
  return best;
}

uint32_t CTavDVRStreamer::NextAudioDue(uint32_t now, uint32_t limit) {
  Queue& q = queues_[kAudioQueue];
  std::lock_guard<std::mutex> g(q.lock);
  if (q.items.empty()) return now + limit;
  const MediaSample& head = *q.items.front();
  const uint32_t start = startTick_, first = firstPacketTime_;
  if (KindOf(head) != PKT_QAR || CurrentMode() == Mode::Other) return now;
  if (start == 0) return now + limit;
  const uint32_t t = StampOf(head);
  if (static_cast<int32_t>(t - first) <= 0) return now;
  const uint32_t due = start + (t - first);
  return static_cast<int32_t>(due - now) <= 0 ? now : Earlier(now, now + limit, due);
}

// The delivery threads sleep until the earliest head is due or something
// rings; the limit bounds a wait whose reason the rings do not cover (a
// clock jump, pacing that starts on the next pass).
constexpr uint32_t kWaitLimitMs = 50;
// With nothing queued every new packet, command and delivery rings.
constexpr uint32_t kIdleWaitMs = 1000;
// Passes that hand pictures over run at most this often; well inside a render
// period, so a picture is shown no later for it.
constexpr uint32_t kGatherMs = 10;

uint32_t CTavDVRStreamer::VideoThread(void* context, StopFlag* stop) {
  auto* self = static_cast<CTavDVRStreamer*>(context);
  bool dueBefore = false;
  while (!*stop && !self->closing_) {
    const uint64_t seen = self->RingCount(kVideoBell);
    const uint64_t urgentSeen = self->UrgentCount();
    const uint32_t passAt = self->clock_->Now();
    if (self->VideoPass()) {
      while (!*stop && !self->closing_ && self->wake_.Wait(200) != kWaitObject0) {
      }
      SleepMs(10);
      continue;
    }
    const uint32_t now = self->clock_->Now();
    bool empty = true;
    for (int q = 0; q < kVideoQueues && empty; ++q) empty = self->QueueSize(q) == 0;
    // Handing ahead once pacing has started, every queued picture either
    // rings (its channel's finished delivery) or is planned for.
    const bool covered = self->HandsAhead(self->CurrentMode()) && self->startTick_ != 0;
    const uint32_t limit = empty || covered ? kIdleWaitMs : kWaitLimitMs;
    const uint32_t due = self->NextVideoDue(now, limit);
    // After a pass that handed pictures over, the next one waits out the
    // gathering span, so packets arriving meanwhile go over together. A head
    // due only after that span is waited for at once: the span's end would
    // be a wake that finds nothing.
    const uint32_t gatherEnd = passAt + kGatherMs;
    if (self->passPictures_ > 0 && static_cast<int32_t>(gatherEnd - now) > 0 &&
        static_cast<int32_t>(due - gatherEnd) <= 0)
      self->Gather(urgentSeen, gatherEnd, kGatherMs);
    else if (due != now) self->WaitForWork(kVideoBell, seen, due, limit);
    else if (dueBefore && self->RingCount(kVideoBell) == seen) SleepMs(1);  // due but held back (a drain)
    dueBefore = due == now;
  }
  return 0;
}

uint32_t CTavDVRStreamer::AudioThread(void* context, StopFlag* stop) {
  auto* self = static_cast<CTavDVRStreamer*>(context);
  bool dueBefore = false;
  while (!*stop && !self->closing_) {
    const uint64_t seen = self->RingCount(kAudioBell);
    self->AudioPass();
    const uint32_t now = self->clock_->Now();
    const uint32_t limit = self->QueueSize(kAudioQueue) == 0 ? kIdleWaitMs : kWaitLimitMs;
    const uint32_t due = self->NextAudioDue(now, limit);
    if (due != now) self->WaitForWork(kAudioBell, seen, due, limit);
    else if (dueBefore && self->RingCount(kAudioBell) == seen) SleepMs(1);
    dueBefore = due == now;
  }
  return 0;
}

}  // namespace orva
