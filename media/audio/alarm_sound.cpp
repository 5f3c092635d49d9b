/*
 * Loops a WAVE sound on one worker thread, started by the first request and joined by the
 * destructor. PlayResource and Stop just store a wave or null, bump requested_ and wake Run, which
 * drops its current sound when that number differs from the one it last served. lock_ guards this
 * exchange and is released around device calls, so callers need not wait for the device.
 */
#include "media/audio/alarm_sound.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "media/audio/wave_resource.h"
#include "platform/trace.h"

namespace orva {

AlarmSound::AlarmSound(IAudioBackend* backend) : backend_(backend ? backend : DefaultAudioBackend()) {}

AlarmSound::~AlarmSound() {
  {
    std::lock_guard<std::mutex> g(lock_);
    // Set under the lock so that Run cannot miss it between testing its condition and going to
    // sleep.
    quit_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void AlarmSound::SetSeconds(int32_t seconds) {
  std::lock_guard<std::mutex> g(lock_);
  seconds_ = seconds;
}

int32_t AlarmSound::Seconds() const {
  std::lock_guard<std::mutex> g(lock_);
  return seconds_;
}

bool AlarmSound::IsPlaying() const {
  std::lock_guard<std::mutex> g(lock_);
  // wave_ covers the time from the request until Run picks it up, playing_ the time after that.
  return playing_ || (wave_ != nullptr);
}

void AlarmSound::Request(const std::vector<uint8_t>* wave) {
  {
    std::lock_guard<std::mutex> g(lock_);
    wave_ = wave;
    ++requested_;
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  wake_.notify_all();
}

int AlarmSound::PlayResource(int resourceId) {
  const std::vector<uint8_t>* wave = FindWaveResource(resourceId);
  int32_t seconds;
  {
    std::lock_guard<std::mutex> g(lock_);
    seconds = seconds_;
  }
  if (seconds <= 0 || !wave) {
    // A refused play is still a request, which is what ends the previous sound.
    Request(nullptr);
    return 0;
  }
  Request(wave);
  return 1;
}

int AlarmSound::Stop() {
  Request(nullptr);
  return 1;
}

void AlarmSound::Run() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> l(lock_);
  uint64_t served = 0;
  for (;;) {
    wake_.wait(l, [&] { return quit_ || requested_ != served; });
    if (quit_) break;
    // Taking the latest number merges requests that piled up; only the last wave is played.
    served = requested_;
    const std::vector<uint8_t>* wave = wave_;
    if (!wave) continue;
    playing_ = true;
    wave_ = nullptr;
    l.unlock();

    AudioFormat fmt;
    const uint8_t* pcm = nullptr;
    uint32_t pcmBytes = 0;
    std::unique_ptr<IAudioOutput> device;
    int rc = AUDIO_BAD_FORMAT;
    uint32_t chunk = 0;
    if (ParseWave(wave->data(), wave->size(), &fmt, &pcm, &pcmBytes) && fmt.BlockAlign() > 0 &&
        pcmBytes >= fmt.BlockAlign()) {
      // About a twentieth of a second in whole frames: 16000 bytes a second with 2-byte frames
      // gives 800. A stop is noticed between two such pieces.
      chunk = std::max<uint32_t>(fmt.BlockAlign(), fmt.AvgBytesPerSec() / 20 / fmt.BlockAlign() * fmt.BlockAlign());
      // Whole frames only, so the wrap to the start keeps samples and channels aligned.
      pcmBytes -= pcmBytes % fmt.BlockAlign();
      device = backend_->CreateOutput();
      rc = device ? device->Open(fmt, chunk) : AUDIO_NO_DEVICE;
    }
    lastResult_ = rc;
    if (rc != AUDIO_OK) ORVA_TRACE("AlarmSound: no sound: %s", AudioResultText(rc));

    // Loop the sound, counting the seconds down, until time is up or a new request comes.
    std::vector<uint8_t> piece(chunk);
    uint32_t pos = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point nextTick = start;
    l.lock();
    while (!quit_ && requested_ == served) {
      const Clock::time_point now = Clock::now();
      if (now >= nextTick) {
        if (seconds_ <= 0) break;
        --seconds_;
        // Counting from the previous tick keeps delays from adding up. With 2 seconds set, ticks
        // at 0 s and 1 s use them up and the one at 2 s ends the loop.
        nextTick += std::chrono::seconds(1);
      }
      // Without a working device the countdown still runs its course, silently.
      if (rc != AUDIO_OK) {
        wake_.wait_until(l, nextTick);
        continue;
      }
      l.unlock();
      for (uint32_t n = 0; n < chunk;) {  // wrap around the end of the sound
        const uint32_t take = std::min(chunk - n, pcmBytes - pos);
        std::copy(pcm + pos, pcm + pos + take, piece.begin() + n);
        n += take;
        pos = (pos + take) % pcmBytes;
      }
      const int wr = device->Write(piece.data(), chunk);
      l.lock();
      if (wr != AUDIO_OK) {
        lastResult_ = wr;
        rc = wr;
      }
    }
    l.unlock();
    if (device) device->Close();
    l.lock();
    playing_ = false;
  }
}

}  // namespace orva
