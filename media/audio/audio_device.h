// Sound devices behind a small interface: PCM capture and playback streams.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace orva {

struct AudioFormat {
  uint16_t channels = 1;
  uint32_t samplesPerSec = 8000;
  uint16_t bitsPerSample = 16;
  uint16_t BlockAlign() const { return static_cast<uint16_t>(channels * bitsPerSample / 8); }
  uint32_t AvgBytesPerSec() const { return channels * bitsPerSample * samplesPerSec / 8; }
};

enum AudioResult : int {
  AUDIO_OK = 0,
  AUDIO_NO_DEVICE = 1,     // no input or output device on this machine
  AUDIO_BAD_FORMAT = 2,    // a format the stream cannot carry
  AUDIO_OPEN_FAILED = 3,   // the device refused to open
  AUDIO_NOT_OPEN = 4,
  AUDIO_IO_ERROR = 5,
  AUDIO_NO_MEMORY = 6,
};
const char* AudioResultText(int result);

// Playback: whole buffers are written and block until the device took them.
class IAudioOutput {
 public:
  virtual ~IAudioOutput() = default;
  virtual int Open(const AudioFormat& format, uint32_t bufferBytes) = 0;
  virtual int Write(const uint8_t* data, uint32_t bytes) = 0;
  virtual void Close() = 0;
};

// Capture: onBuffer gets every full buffer of bufferBytes on the device's
// capture thread. When Close returns no callback runs and none will.
class IAudioInput {
 public:
  using BufferFn = std::function<void(const uint8_t* data, uint32_t bytes)>;
  virtual ~IAudioInput() = default;
  virtual int Open(const AudioFormat& format, uint32_t bufferBytes, BufferFn onBuffer) = 0;
  virtual void Close() = 0;
};

class IAudioBackend {
 public:
  virtual ~IAudioBackend() = default;
  virtual std::unique_ptr<IAudioOutput> CreateOutput() = 0;
  virtual std::unique_ptr<IAudioInput> CreateInput() = 0;
};

// The system's sound devices (PortAudio); lives for the whole process.
IAudioBackend* DefaultAudioBackend();

}  // namespace orva
