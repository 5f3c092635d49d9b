// The system's sound devices through PortAudio, with libswresample for devices
// that cannot run at the stream's own sample rate.
#include <dlfcn.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "media/audio/audio_device.h"
#include "platform/trace.h"

namespace orva {

// Returns static strings, and the default case covers unlisted values, so the result is never null
// and can go straight into a %s trace.
const char* AudioResultText(int result) {
  switch (result) {
    case AUDIO_OK: return "ok";
    case AUDIO_NO_DEVICE: return "no audio device";
    case AUDIO_BAD_FORMAT: return "audio format not supported";
    case AUDIO_OPEN_FAILED: return "audio device could not be opened";
    case AUDIO_NOT_OPEN: return "audio device not open";
    case AUDIO_IO_ERROR: return "audio device error";
    case AUDIO_NO_MEMORY: return "out of memory";
    default: return "unknown audio error";
  }
}

namespace {

// Empty handlers whose parameter lists must match the callback types that ALSA and JACK call.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
void QuietJack(const char*) {}

// Stream opening and closing is not thread-safe in PortAudio.
std::mutex& PaLock() {
  static std::mutex m;
  return m;
}

// The first caller initializes PortAudio while concurrent callers wait in call_once. The outcome
// stays in ok, so a failed initialization is not tried again for the life of the process.
bool EnsurePortAudio() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    // The ALSA and JACK probes write to stderr; route them away unless tracing.
    if (!TraceEnabled()) {
      using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
      using AlsaSet = int (*)(AlsaHandler);
      using JackSet = void (*)(void (*)(const char*));
      // Looking the setters up at run time avoids linking against ALSA or JACK; a library that is
      // not loaded gives null and is skipped. This has to come before Pa_Initialize, which does
      // the noisy probing.
      if (auto f = reinterpret_cast<AlsaSet>(dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler"))) f(QuietAlsa);
      if (auto f = reinterpret_cast<JackSet>(dlsym(RTLD_DEFAULT, "jack_set_error_function"))) f(QuietJack);
      if (auto f = reinterpret_cast<JackSet>(dlsym(RTLD_DEFAULT, "jack_set_info_function"))) f(QuietJack);
    }
    const PaError e = Pa_Initialize();
    ok = e == paNoError;
    if (!ok) ORVA_TRACE("audio: Pa_Initialize: %s", Pa_GetErrorText(e));
  });
  return ok;
}

// The 16-bit rule is needed because both the streams (paInt16) and the resampler
// (AV_SAMPLE_FMT_S16) are fixed to that sample type.
bool FormatUsable(const AudioFormat& f) {
  return f.bitsPerSample == 16 && f.channels >= 1 && f.channels <= 2 && f.samplesPerSec >= 1000 &&
         f.samplesPerSec <= 192000;
}

// Chooses the stream rate: the format's own when the device takes it, else the device's default.
bool PickRate(const PaStreamParameters* in, const PaStreamParameters* out, const AudioFormat& f,
              double deviceDefault, double* rate) {
  // A null in or out tells PortAudio that this direction is not used, so one function serves
  // playback and capture.
  if (Pa_IsFormatSupported(in, out, f.samplesPerSec) == paFormatIsSupported) {
    *rate = f.samplesPerSec;
    return true;
  }
  if (deviceDefault > 0 && Pa_IsFormatSupported(in, out, deviceDefault) == paFormatIsSupported) {
    *rate = deviceDefault;
    return true;
  }
  return false;
}

// 16-bit interleaved PCM from one rate to another.
class Resampler {
 public:
  ~Resampler() { swr_free(&swr_); }
  bool Init(int channels, int inRate, int outRate) {
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    // The output layout, format and rate come before the input ones in this call. Layout and
    // sample type are the same on both sides, so only the rate changes.
    int rc = swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_S16, outRate, &layout, AV_SAMPLE_FMT_S16, inRate,
                                 0, nullptr);
    av_channel_layout_uninit(&layout);
    if (rc < 0 || swr_init(swr_) < 0) return false;
    channels_ = channels;
    return true;
  }
  // Returns frames written to out.
  int Convert(const uint8_t* in, int inFrames, std::vector<uint8_t>& out) {
    // This is an upper bound that also counts samples the resampler still holds from earlier
    // calls. Going from 8000 to 48000 Hz, 500 input frames need room for about 3000 output frames,
    // or 6000 bytes in mono.
    const int cap = swr_get_out_samples(swr_, inFrames);
    if (cap <= 0) return 0;
    out.resize(static_cast<size_t>(cap) * 2 * channels_);
    uint8_t* o = out.data();
    const uint8_t* i = in;
    // May yield fewer frames than cap, because the filter keeps some input back for the next call.
    // An error is reported as zero frames, so that piece is skipped.
    const int n = swr_convert(swr_, &o, cap, &i, inFrames);
    return n < 0 ? 0 : n;
  }

 private:
  SwrContext* swr_ = nullptr;
  int channels_ = 1;
};

// The default device of one direction, with 16-bit stream parameters for f; null when there is none.
const PaDeviceInfo* DefaultDevice(bool input, const AudioFormat& f, PaStreamParameters* p) {
  const PaDeviceIndex dev = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
  const PaDeviceInfo* info = dev == paNoDevice ? nullptr : Pa_GetDeviceInfo(dev);
  if (!info) return nullptr;
  *p = PaStreamParameters{};
  p->device = dev;
  p->channelCount = f.channels;
  p->sampleFormat = paInt16;
  return info;
}

// Sets *r to a resampler when the rates differ; false when one is needed and cannot be made.
bool MakeResampler(int channels, double inRate, double outRate, std::unique_ptr<Resampler>* r) {
  // Equal rates leave *r as it is, and callers take a null resampler to mean that PCM passes
  // through unchanged; it must therefore be null on entry.
  if (inRate == outRate) return true;
  *r = std::make_unique<Resampler>();
  if ((*r)->Init(channels, static_cast<int>(inRate), static_cast<int>(outRate))) return true;
  r->reset();
  return false;
}

// Opens and starts a blocking stream; on failure *stream is left null.
bool StartStream(PaStream** stream, const PaStreamParameters* in, const PaStreamParameters* out, double rate,
                 unsigned long frames, const char* what) {
  // The null callback makes this a blocking stream, driven by Pa_ReadStream and Pa_WriteStream.
  // The caller holds PaLock.
  PaError e = Pa_OpenStream(stream, in, out, rate, frames, paClipOff, nullptr, nullptr);
  if (e == paNoError) e = Pa_StartStream(*stream);
  if (e == paNoError) return true;
  ORVA_TRACE("audio: %s open: %s", what, Pa_GetErrorText(e));
  // Reached with an open stream when opening worked but starting failed.
  if (*stream) Pa_CloseStream(*stream);
  *stream = nullptr;
  return false;
}

// Takes PaLock itself, and std::mutex is not recursive, so it must not be called with that lock
// held. Pa_StopStream lets pending output finish before the stream is closed.
void StopStream(PaStream** stream) {
  std::lock_guard<std::mutex> g(PaLock());
  Pa_StopStream(*stream);
  Pa_CloseStream(*stream);
  *stream = nullptr;
}

class PaOutput final : public IAudioOutput {
 public:
  ~PaOutput() override { Close(); }

  int Open(const AudioFormat& f, uint32_t bufferBytes) override {
    if (stream_) return AUDIO_OK;
    if (!FormatUsable(f)) return AUDIO_BAD_FORMAT;
    if (!EnsurePortAudio()) return AUDIO_NO_DEVICE;
    std::lock_guard<std::mutex> g(PaLock());
    PaStreamParameters p;
    const PaDeviceInfo* info = DefaultDevice(false, f, &p);
    if (!info) return AUDIO_NO_DEVICE;
    // About two buffers in the device, as with two alternating wave buffers.
    const double bufferSec = static_cast<double>(bufferBytes) / std::max<uint32_t>(1, f.AvgBytesPerSec());
    // With 1000-byte buffers at 16000 bytes per second, one buffer lasts 62.5 ms, so at least 125
    // ms is asked for; a device whose own low latency is larger gets that value.
    p.suggestedLatency = std::max(info->defaultLowOutputLatency, 2 * bufferSec);
    double rate = 0;
    if (!PickRate(nullptr, &p, f, info->defaultSampleRate, &rate)) return AUDIO_OPEN_FAILED;
    if (!MakeResampler(f.channels, f.samplesPerSec, rate, &resampler_)) return AUDIO_OPEN_FAILED;
    if (!StartStream(&stream_, nullptr, &p, rate, paFramesPerBufferUnspecified, "output")) {
      resampler_.reset();
      return AUDIO_OPEN_FAILED;
    }
    format_ = f;
    return AUDIO_OK;
  }

  int Write(const uint8_t* data, uint32_t bytes) override {
    if (!stream_) return AUDIO_NOT_OPEN;
    // PortAudio and the resampler count frames, not bytes; an incomplete frame at the end is
    // dropped.
    const int frames = static_cast<int>(bytes / format_.BlockAlign());
    const uint8_t* src = data;
    int n = frames;
    if (resampler_) {
      n = resampler_->Convert(data, frames, converted_);
      src = converted_.data();
    }
    // Zero frames is no error: the resampler may have kept the whole input for the next call.
    if (n <= 0) return AUDIO_OK;
    // Blocks until the device has taken all frames, which is what paces the calling thread.
    const PaError e = Pa_WriteStream(stream_, src, static_cast<unsigned long>(n));
    // An underflow means the device ran dry before this write; the new data was still accepted.
    return (e == paNoError || e == paOutputUnderflowed) ? AUDIO_OK : AUDIO_IO_ERROR;
  }

  void Close() override {
    if (!stream_) return;
    StopStream(&stream_);
    resampler_.reset();
  }

 private:
  PaStream* stream_ = nullptr;
  AudioFormat format_;
  std::unique_ptr<Resampler> resampler_;
  std::vector<uint8_t> converted_;
};

class PaInput final : public IAudioInput {
 public:
  ~PaInput() override { Close(); }

  int Open(const AudioFormat& f, uint32_t bufferBytes, BufferFn onBuffer) override {
    if (stream_) return AUDIO_OK;
    // A buffer of at least one frame also keeps CaptureLoop finite: with bufferBytes 0 its
    // delivery loop would never run out of data.
    if (!FormatUsable(f) || bufferBytes < f.BlockAlign()) return AUDIO_BAD_FORMAT;
    if (!EnsurePortAudio()) return AUDIO_NO_DEVICE;
    std::lock_guard<std::mutex> g(PaLock());
    PaStreamParameters p;
    const PaDeviceInfo* info = DefaultDevice(true, f, &p);
    if (!info) return AUDIO_NO_DEVICE;
    p.suggestedLatency = info->defaultLowInputLatency;
    double rate = 0;
    if (!PickRate(&p, nullptr, f, info->defaultSampleRate, &rate)) return AUDIO_OPEN_FAILED;
    // The rates are swapped compared with playback: here the device rate is the input and the
    // format's rate the output.
    if (!MakeResampler(f.channels, rate, f.samplesPerSec, &resampler_)) return AUDIO_OPEN_FAILED;
    // Read in pieces of about one buffer at the device's rate.
    readFrames_ = std::max<unsigned long>(
        64, static_cast<unsigned long>(bufferBytes / f.BlockAlign() * rate / f.samplesPerSec));
    // For example, 960 bytes of 16-bit mono are 480 frames at 8000 Hz; a device running at 48000
    // Hz is read 2880 frames at a time, the same 60 ms.
    if (!StartStream(&stream_, &p, nullptr, rate, readFrames_, "input")) {
      resampler_.reset();
      return AUDIO_OPEN_FAILED;
    }
    format_ = f;
    bufferBytes_ = bufferBytes;
    onBuffer_ = std::move(onBuffer);
    stop_ = false;
    // Started last, because CaptureLoop reads the format, sizes and callback set above without a
    // lock.
    thread_ = std::thread([this] { CaptureLoop(); });
    return AUDIO_OK;
  }

  void Close() override {
    if (!stream_) return;
    // The thread must be gone before the stream it reads from is closed. It notices the flag after
    // its current read or callback, so this may wait about one buffer. Not to be called from the
    // buffer callback, since a thread cannot join itself.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    StopStream(&stream_);
    resampler_.reset();
    onBuffer_ = nullptr;
  }

 private:
  void CaptureLoop() {
    std::vector<uint8_t> raw(readFrames_ * format_.BlockAlign());
    std::vector<uint8_t> converted;
    std::vector<uint8_t> pending;
    pending.reserve(bufferBytes_ * 2);
    while (!stop_) {
      const PaError e = Pa_ReadStream(stream_, raw.data(), readFrames_);
      // An overflow means earlier input was lost, but the frames just read are valid and are used.
      if (e != paNoError && e != paInputOverflowed) {
        ORVA_TRACE("audio: capture read: %s", Pa_GetErrorText(e));
        // Keeps a persistently failing device from turning this loop into a busy spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      const uint8_t* src = raw.data();
      size_t bytes = raw.size();
      if (resampler_) {
        const int n = resampler_->Convert(raw.data(), static_cast<int>(readFrames_), converted);
        src = converted.data();
        bytes = static_cast<size_t>(n) * format_.BlockAlign();
      }
      pending.insert(pending.end(), src, src + bytes);
      size_t off = 0;
      // Resampled reads vary in size, so bytes collect here until a whole buffer is there. With
      // 960-byte buffers, a read of 1000 bytes delivers one and leaves 40 for the next round. The
      // pointer handed out is valid only during the callback, which runs on this thread.
      while (pending.size() - off >= bufferBytes_ && !stop_) {
        onBuffer_(pending.data() + off, bufferBytes_);
        off += bufferBytes_;
      }
      // Removes the delivered bytes in one go, so the remainder is moved once per read and not
      // once per buffer.
      pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(off));
    }
  }

  PaStream* stream_ = nullptr;
  AudioFormat format_;
  uint32_t bufferBytes_ = 0;
  unsigned long readFrames_ = 0;
  BufferFn onBuffer_;
  std::unique_ptr<Resampler> resampler_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class PaBackend final : public IAudioBackend {
 public:
  std::unique_ptr<IAudioOutput> CreateOutput() override { return std::make_unique<PaOutput>(); }
  std::unique_ptr<IAudioInput> CreateInput() override { return std::make_unique<PaInput>(); }
};

}  // namespace

IAudioBackend* DefaultAudioBackend() {
  // Built on the first call and shared by all callers, who must not delete it.
  static PaBackend backend;
  return &backend;
}

}  // namespace orva
