// Loops a WAVE sound for a set number of seconds on a thread of its own.
// Safe to call from any thread; no call waits for the sound.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "media/audio/audio_device.h"

namespace orva {

class AlarmSound {
 public:
  explicit AlarmSound(IAudioBackend* backend = nullptr);
  ~AlarmSound();
  AlarmSound(const AlarmSound&) = delete;
  AlarmSound& operator=(const AlarmSound&) = delete;

  // Seconds the next sound lasts; counted down while it plays.
  void SetSeconds(int32_t seconds);
  int32_t Seconds() const;

  // Replaces the current sound by the resource, looped for the set seconds.
  // 1 when the sound starts; 0 when no seconds are set or there is no such
  // sound (the previous sound stops either way).
  int PlayResource(int resourceId);
  // Silences the sound. Returns 1.
  int Stop();

  bool IsPlaying() const;
  // Result of the last device open.
  int LastResult() const { return lastResult_; }

 private:
  void Run();
  void Request(const std::vector<uint8_t>* wave);

  IAudioBackend* backend_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::thread thread_;
  bool quit_ = false;
  uint64_t requested_ = 0;  // bumped by every play or stop
  const std::vector<uint8_t>* wave_ = nullptr;  // null: silence
  int32_t seconds_ = 0;
  bool playing_ = false;
  std::atomic<int> lastResult_{AUDIO_OK};
};

}  // namespace orva
