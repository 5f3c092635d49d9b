/*
 * Plays PCM samples through two fixed-size buffers that a worker thread fills from a queue and
 * writes to the device in turn. Receive adds to the queue under lock_ and signals dataReady_; the
 * worker takes samples out under the same lock but copies and writes without it. Open starts the
 * worker only after device, buffers and queue limit are set, and Close ends it before the device
 * goes away.
 */
#include "media/audio/wave_out_filter.h"

#include <algorithm>
#include <cstring>

#include "platform/trace.h"

namespace orva {

CWaveOutFilter::CWaveOutFilter(IAudioBackend* backend) : backend_(backend ? backend : DefaultAudioBackend()) {
  type = MEDIA_FILTER_SINK;
  acceptMask = MEDIA_AUDIO_FRAME;
}

CWaveOutFilter::~CWaveOutFilter() { Close(); }

bool CWaveOutFilter::Open(uint16_t channels, uint32_t samplesPerSec, uint16_t bitsPerSample) {
  if (open_) return true;
  format_.channels = channels;
  format_.samplesPerSec = samplesPerSec;
  format_.bitsPerSample = bitsPerSample;
  const uint32_t align = format_.BlockAlign();
  // A sixteenth of a second per buffer, whole frames.
  const uint32_t capacity = align ? format_.AvgBytesPerSec() / 16 / align * align : 0;
  // At 44100 Hz stereo, 176400 / 16 gives 11025 bytes, rounded down to 11024 so that no 4-byte
  // frame is split. Zero means the format is too small or empty to play.
  if (capacity == 0) {
    lastResult_ = AUDIO_BAD_FORMAT;
    return false;
  }
  auto device = backend_->CreateOutput();
  const int rc = device ? device->Open(format_, capacity) : AUDIO_NO_DEVICE;
  lastResult_ = rc;
  if (rc != AUDIO_OK) {
    ORVA_TRACE("CWaveOutFilter: open failed: %s", AudioResultText(rc));
    return false;
  }
  device_ = std::move(device);
  capacity_ = capacity;
  for (int i = 0; i < 2; ++i) {
    buffers_[i].assign(capacity, 0);
    fill_[i] = 0;
  }
  {
    AutoLock g(lock_);
    queueLimit_ = std::max(format_.AvgBytesPerSec(), capacity * 2);
  }
  open_ = true;
  if (worker_.Start(&CWaveOutFilter::PlaybackThread, this) != 0) {
    open_ = false;
    device_->Close();
    device_.reset();
    lastResult_ = AUDIO_NO_MEMORY;
    return false;
  }
  return true;
}

void CWaveOutFilter::Close() {
  if (device_) {
    open_ = false;  // refuse new samples
    // Wakes a worker waiting for data. It must have ended before the device is closed, because
    // WriteBuffer uses device_ without a lock.
    dataReady_.Set();
    worker_.StopWait(kInfinite);
    device_->Close();
    device_.reset();
  }
  current_.reset();
  readPos_ = 0;
  ClearQueue();
}

// Leaves current_ alone, as it belongs to the playback thread; the rest of that sample is still
// played.
void CWaveOutFilter::ClearQueue() {
  AutoLock g(lock_);
  queue_.clear();
  queuedBytes_ = 0;
}

size_t CWaveOutFilter::QueuedBytes() const {
  AutoLock g(lock_);
  return queuedBytes_;
}

size_t CWaveOutFilter::QueuedSamples() const {
  AutoLock g(lock_);
  return queue_.size();
}

bool CWaveOutFilter::Receive(SamplePtr& sample, int mediaType) {
  if (mediaType != MEDIA_AUDIO_FRAME || !sample || !open_) return false;
  // A sample whose data stays with its sender is copied before it is queued.
  const bool keeps = sample->KeepsData();
  SamplePtr s = keeps ? std::move(sample) : CloneSample(*sample);
  if (!keeps) sample.reset();
  {
    AutoLock g(lock_);
    queuedBytes_ += s->length;
    queue_.push_back(std::move(s));
    // Drops from the oldest end but keeps the newest sample even if it alone exceeds the limit.
    // With a limit of 16000 bytes and 960-byte samples, the 17th makes 16320, so one is dropped
    // and 15360 remain.
    while (queuedBytes_ > queueLimit_ && queue_.size() > 1) {
      queuedBytes_ -= queue_.front()->length;
      queue_.pop_front();
    }
  }
  sample.reset();
  dataReady_.Set();
  return true;
}

void CWaveOutFilter::FillBuffer(int i, StopFlag* stop) {
  std::vector<uint8_t>& buf = buffers_[i];
  while (fill_[i] < capacity_ && !stop->load()) {
    if (current_) {
      const uint32_t left = current_->length - readPos_;
      const uint32_t n = std::min(capacity_ - fill_[i], left);
      if (n) std::memcpy(buf.data() + fill_[i], current_->data + readPos_, n);
      fill_[i] += n;
      readPos_ += n;
      // With 1000-byte buffers and 960-byte samples, the first buffer takes one whole sample and
      // 40 bytes of the second; readPos_ stays at 40 for the next buffer.
      if (readPos_ < current_->length) break;  // buffer full, the rest goes into the next one
      current_.reset();
    }
    {
      AutoLock g(lock_);
      if (!queue_.empty()) {
        current_ = std::move(queue_.front());
        queue_.pop_front();
        queuedBytes_ -= current_->length;
        readPos_ = 0;
      }
    }
    // The timeout lets the loop check the stop flag again even if no sample arrives.
    if (!current_) dataReady_.Wait(2);
  }
  fill_[i] = 0;
}

void CWaveOutFilter::WriteBuffer(int i) {
  const int rc = device_->Write(buffers_[i].data(), capacity_);
  // A failed write is only recorded; playback goes on with the next buffer.
  if (rc != AUDIO_OK) lastResult_ = rc;
}

uint32_t CWaveOutFilter::PlaybackThread(void* owner, StopFlag* stop) {
  auto* self = static_cast<CWaveOutFilter*>(owner);
  // Both buffers are filled before the first write, so the device starts with two buffers of audio
  // in reserve against late samples.
  self->FillBuffer(0, stop);
  self->FillBuffer(1, stop);
  if (stop->load()) return 0;
  self->WriteBuffer(0);
  self->WriteBuffer(1);
  // The device takes a buffer once it has room for it: refill in the order 0, 1, 0, 1 ...
  while (!stop->load()) {
    for (int i = 0; i < 2 && !stop->load(); ++i) {
      self->FillBuffer(i, stop);
      if (!stop->load()) self->WriteBuffer(i);
    }
  }
  return 0;
}

}  // namespace orva
