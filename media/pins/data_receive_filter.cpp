/*
 * Filters a device's packets by time and passes their video payloads to a decoder pin through a
 * small bounded queue. Receive runs on the producer's thread and waits when the ring is full;
 * DeliveryLoop takes entries out on a worker thread and calls the pin. One mutex guards the shared
 * state, with one condition for free room and one for available data. Code that changes running,
 * stopping or the connection must notify the waiters affected, or they sleep on.
 */
#include "media/pins/data_receive_filter.h"

#include <cstring>

#include "core/protocol/packet.h"
#include "core/util/byte_reader.h"

namespace orva {

CTavDVRDataReceiveFilter::CTavDVRDataReceiveFilter() {
  type = MEDIA_FILTER_SINK;
  acceptMask = MEDIA_STREAM_PACKET;
  IMediaOutputPin::SetType(PIN_TYPE_H264);
  // Started last, because the loop at once uses the lock, the conditions and the ring.
  worker_.Start(&CTavDVRDataReceiveFilter::DeliveryThread, this);
}

CTavDVRDataReceiveFilter::~CTavDVRDataReceiveFilter() {
  {
    std::lock_guard<std::mutex> g(lock_);
    // Set under the lock so that a waiter can't miss it between testing its condition and going to
    // sleep. The notifications precede Stop, since a delivery thread asleep on dataCv_ must wake
    // to leave its loop.
    stopping_ = true;
  }
  roomCv_.notify_all();
  dataCv_.notify_all();
  worker_.Stop();
  FlushRing();
}

bool CTavDVRDataReceiveFilter::Connect(IMediaInputPin* input) {
  bool ok;
  {
    std::lock_guard<std::mutex> g(lock_);
    ok = ConnectTyped(input, PIN_TYPE_H264);
  }
  // Frames may already be queued, waiting for a pin.
  dataCv_.notify_all();
  return ok;
}

void CTavDVRDataReceiveFilter::SetCallback(RangeEndFunction function, void* context) {
  std::lock_guard<std::mutex> g(lock_);
  endCallback_ = function;
  endContext_ = context;
}

void CTavDVRDataReceiveFilter::FlushRing() {
  {
    std::lock_guard<std::mutex> g(lock_);
    ring_.clear();
  }
  roomCv_.notify_all();
}

void CTavDVRDataReceiveFilter::SetRange(int start, int end) {
  std::lock_guard<std::mutex> g(lock_);
  rangeStart_ = start;
  rangeEnd_ = end;
}

void CTavDVRDataReceiveFilter::SetRunning(bool running) {
  {
    std::lock_guard<std::mutex> g(lock_);
    running_ = running;
  }
  roomCv_.notify_all();
  dataCv_.notify_all();
}

bool CTavDVRDataReceiveFilter::IsRunning() const {
  std::lock_guard<std::mutex> g(lock_);
  return running_;
}

int CTavDVRDataReceiveFilter::GetLastTime() const {
  std::lock_guard<std::mutex> g(lock_);
  return lastTime_;
}

void CTavDVRDataReceiveFilter::ClearLastTime() {
  std::lock_guard<std::mutex> g(lock_);
  lastTime_ = 0;
}

int CTavDVRDataReceiveFilter::QueuedCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int>(ring_.size());
}

bool CTavDVRDataReceiveFilter::WaitForRoom(std::unique_lock<std::mutex>& l) {
  // Only wait while someone takes entries out; otherwise the wait would never end.
  roomCv_.wait(l, [this] {
    return stopping_ || !running_ || !connected_ || static_cast<int>(ring_.size()) < kRingSize;
  });
  // Tests for room, not for running: after SetRunning(false) this can still be true, so callers
  // check running_ again.
  return !stopping_ && static_cast<int>(ring_.size()) < kRingSize;
}

// False means the sample was refused and stays with the caller; true means it was taken, even if
// its frame is then dropped.
bool CTavDVRDataReceiveFilter::Receive(SamplePtr& sample, int mediaType) {
  if (!sample || !Accepts(mediaType)) return false;
  SamplePtr s = std::move(sample);  // taken: freed when this returns
  const uint8_t* p = s->data;
  const uint32_t size = s->length;
  if (!p || size < 4) return true;
  const int kind = GetPacketKind(p);

  // The code occupies bytes 8 and 9, hence at least 10 bytes.
  if (kind == PKT_QJF && size >= 10) {
    const uint16_t code = static_cast<uint16_t>(ByteReader::Le(p, size, 8, 2));
    if (code == kResetAnswerCode) {
      {
        // Until this answer arrives, a filter set to not running drops video, so leftovers of an
        // earlier request stay out. The answer empties the ring and starts running again.
        std::lock_guard<std::mutex> g(lock_);
        ring_.clear();
        running_ = true;
      }
      roomCv_.notify_all();
      dataCv_.notify_all();
      return true;
    }
    // End of the requested range: reported once the ring has room.
    std::unique_lock<std::mutex> l(lock_);
    if (!running_) return true;
    WaitForRoom(l);
    // Checked again because the wait gave up the lock. The callback is called unlocked, so it may
    // call back into this filter; up to five frames can still be queued then.
    const RangeEndFunction callback = running_ && !stopping_ ? endCallback_ : nullptr;
    void* context = endContext_;
    l.unlock();
    if (callback) callback(context);
    return true;
  }

  if (kind == PKT_QVR && size >= kMediaHeaderSize) {
    const int t = static_cast<int>(MediaSeconds(p, size));
    std::unique_lock<std::mutex> l(lock_);
    if (!running_) return true;
    // The start has two seconds of slack: with start 100, time 97 is skipped and 98 kept. A start
    // of 2 or less sets no lower limit, and an end of 0 no upper one.
    if ((rangeStart_ > 2 && t < rangeStart_ - 2) || (rangeEnd_ != 0 && t > rangeEnd_)) {
      // Skipped frames still advance the last time, so GetLastTime follows the stream outside the
      // range too.
      lastTime_ = t;
      return true;
    }
    // Allocating and copying happen unlocked so that the delivery thread isn't held up.
    l.unlock();
    auto entry = std::make_unique<FrameEntry>();
    entry->length = size - static_cast<uint32_t>(kMediaHeaderSize);
    entry->data.reset(new uint8_t[entry->length ? entry->length : 1]);
    if (entry->length) std::memcpy(entry->data.get(), p + kMediaHeaderSize, entry->length);
    entry->frameTime = static_cast<uint32_t>(t);
    l.lock();
    if (!WaitForRoom(l)) return true;  // stopped, or nobody takes frames: dropped
    if (!running_) return true;
    ring_.push_back(std::move(entry));
    l.unlock();
    dataCv_.notify_one();
  }
  return true;
}

uint32_t CTavDVRDataReceiveFilter::DeliveryThread(void* context, StopFlag* stop) {
  static_cast<CTavDVRDataReceiveFilter*>(context)->DeliveryLoop(stop);
  return 0;
}

void CTavDVRDataReceiveFilter::DeliveryLoop(StopFlag* stop) {
  std::unique_lock<std::mutex> l(lock_);
  for (;;) {
    // While not running, queued entries stay in the ring and are delivered after a restart, unless
    // flushed.
    dataCv_.wait(l, [&] {
      return stopping_ || *stop || (running_ && connected_ && !ring_.empty());
    });
    if (stopping_ || *stop) return;
    std::unique_ptr<FrameEntry> entry = std::move(ring_.front());
    ring_.pop_front();
    lastTime_ = static_cast<int>(entry->frameTime);
    // The pin is copied under the lock and called without it, so the producer can refill the ring
    // during a slow decode. Up to six entries can thus be queued besides the one in use.
    IMediaInputPin* input = connected_;
    l.unlock();
    roomCv_.notify_all();
    // Decodes, tests and paints on this thread.
    input->ReceiveStream(entry->data.get(), entry->length);
    entry.reset();
    l.lock();
  }
}

}  // namespace orva
