// A sound device stand-in: records what is played and captures synthetic PCM.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "media/audio/audio_device.h"

namespace orva::test {

struct FakeAudioLog {
  std::mutex lock;
  std::vector<uint8_t> played;      // every byte written to any output
  std::vector<uint32_t> writeSizes;
  int outputsOpened = 0;
  int inputsOpened = 0;
  int inputsClosed = 0;
};

class FakeAudioBackend : public IAudioBackend {
 public:
  int openResult = AUDIO_OK;
  // Writes take as long as the sound they carry (scaled), as a real device.
  double writePace = 0.0;
  // Capture: buffers are produced every captureMs with sample values counting up.
  int captureMs = 5;
  FakeAudioLog log;

  std::unique_ptr<IAudioOutput> CreateOutput() override;
  std::unique_ptr<IAudioInput> CreateInput() override;

  std::vector<uint8_t> Played() {
    std::lock_guard<std::mutex> g(log.lock);
    return log.played;
  }
  size_t PlayedBytes() {
    std::lock_guard<std::mutex> g(log.lock);
    return log.played.size();
  }
};

}  // namespace orva::test
