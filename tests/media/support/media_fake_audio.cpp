/*
 * Plays and captures sound without hardware: written bytes are appended to the backend's log, and
 * captured buffers come from a thread that makes up a 16-bit ramp. Both device classes keep a raw
 * pointer to the FakeAudioBackend that made them, so it must outlive them. They share its log,
 * which they change only under log.lock.
 */
#include "media_fake_audio.h"

namespace orva::test {

namespace {

class FakeOutput : public IAudioOutput {
 public:
  explicit FakeOutput(FakeAudioBackend* b) : b_(b) {}
  int Open(const AudioFormat& f, uint32_t) override {
    if (b_->openResult != AUDIO_OK) return b_->openResult;
    format_ = f;
    open_ = true;
    std::lock_guard<std::mutex> g(b_->log.lock);
    ++b_->log.outputsOpened;
    return AUDIO_OK;
  }
  int Write(const uint8_t* data, uint32_t bytes) override {
    if (!open_) return AUDIO_NOT_OPEN;
    {
      std::lock_guard<std::mutex> g(b_->log.lock);
      b_->log.played.insert(b_->log.played.end(), data, data + bytes);
      b_->log.writeSizes.push_back(bytes);
    }
    // Sleeps after the lock is released, so the log stays readable meanwhile. 8000 bytes at 16000
    // bytes a second with writePace 0.1 take 50.5 ms; pace 0 still takes 0.5 ms.
    const double secs = static_cast<double>(bytes) / format_.AvgBytesPerSec();
    std::this_thread::sleep_for(std::chrono::duration<double>(secs * b_->writePace + 0.0005));
    return AUDIO_OK;
  }
  void Close() override { open_ = false; }

 private:
  FakeAudioBackend* b_;
  AudioFormat format_;
  bool open_ = false;
};

class FakeInput : public IAudioInput {
 public:
  explicit FakeInput(FakeAudioBackend* b) : b_(b) {}
  ~FakeInput() override { Close(); }
  int Open(const AudioFormat& f, uint32_t bufferBytes, BufferFn fn) override {
    if (b_->openResult != AUDIO_OK) return b_->openResult;
    if (thread_.joinable()) return AUDIO_OK;
    {
      std::lock_guard<std::mutex> g(b_->log.lock);
      ++b_->log.inputsOpened;
    }
    stop_ = false;
    thread_ = std::thread([this, bufferBytes, fn] {
      std::vector<uint8_t> buf(bufferBytes);
      int16_t value = 0;
      while (!stop_) {
        // The ramp runs on across buffers: samples 0, 37, 74 give the little-endian bytes 00 00 25
        // 00 4A 00.
        for (uint32_t i = 0; i + 1 < bufferBytes; i += 2, value += 37) {
          buf[i] = static_cast<uint8_t>(value);
          buf[i + 1] = static_cast<uint8_t>(value >> 8);
        }
        fn(buf.data(), bufferBytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(b_->captureMs));
      }
    });
    return AUDIO_OK;
  }
  // Joining waits out the running callback and its sleep, so fn is not called once this returns.
  // Close must therefore come from a thread other than fn's.
  void Close() override {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    std::lock_guard<std::mutex> g(b_->log.lock);
    ++b_->log.inputsClosed;
  }

 private:
  FakeAudioBackend* b_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<IAudioOutput> FakeAudioBackend::CreateOutput() { return std::make_unique<FakeOutput>(this); }
std::unique_ptr<IAudioInput> FakeAudioBackend::CreateInput() { return std::make_unique<FakeInput>(this); }

}  // namespace orva::test
