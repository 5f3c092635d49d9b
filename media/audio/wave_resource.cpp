/*
 * Builds the one built-in alarm sound as a complete WAVE file in memory and reads the format and
 * samples out of RIFF WAVE bytes. The file is synthesized on the first request and kept, so
 * callers share one buffer. The reader copies nothing: the sample pointer it returns points into
 * the caller's data.
 */
#include "media/audio/wave_resource.h"

#include <cmath>
#include <cstring>

#include "core/util/byte_reader.h"

namespace orva {

namespace {

// The alarm: a two-tone buzzer, 880 Hz and 660 Hz, then a pause; one second at 8 kHz.
std::vector<uint8_t> BuildAlarmWave() {
  constexpr uint32_t kRate = 8000;
  std::vector<int16_t> pcm(kRate, 0);
  auto tone = [&](uint32_t from, uint32_t count, double hz) {
    for (uint32_t i = 0; i < count; ++i) {
      // The ramp runs at both ends: sample 40 of a tone has gain 40 / 80 = 0.5, and the last
      // sample 1 / 80.
      const double env = std::min(1.0, std::min(i, count - i) / 80.0);  // 10 ms ramps, no clicks
      const double s = std::sin(2 * M_PI * hz * i / kRate) > 0 ? 1.0 : -1.0;  // buzzer-like square
      pcm[from + i] = static_cast<int16_t>(9000 * env * s);
    }
  };
  // At 8000 samples a second the tones cover 0 to 0.25 s and 0.3 to 0.55 s; the rest keeps its
  // initial zeros. from + count must stay within kRate, as the lambda checks no bounds.
  tone(0, 2000, 880.0);
  tone(2400, 2000, 660.0);
  const uint32_t dataBytes = static_cast<uint32_t>(pcm.size() * 2);
  std::vector<uint8_t> w(44 + dataBytes);
  uint8_t* p = w.data();
  std::memcpy(p, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 + 16000 = 16036.
  PutLe32(p + 4, 36 + dataBytes);
  std::memcpy(p + 8, "WAVEfmt ", 8);
  PutLe32(p + 16, 16);
  PutLe16(p + 20, 1);
  PutLe16(p + 22, 1);
  PutLe32(p + 24, kRate);
  PutLe32(p + 28, kRate * 2);
  PutLe16(p + 32, 2);
  PutLe16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  PutLe32(p + 40, dataBytes);
  for (size_t i = 0; i < pcm.size(); ++i) PutLe16(p + 44 + 2 * i, static_cast<uint16_t>(pcm[i]));
  return w;
}

}  // namespace

const std::vector<uint8_t>* FindWaveResource(int id) {
  if (id != kAlarmWaveResource) return nullptr;
  static const std::vector<uint8_t> alarm = BuildAlarmWave();
  return &alarm;
}

// On success *pcm is valid only as long as data is. On failure *format may already have been
// written.
bool ParseWave(const uint8_t* data, size_t size, AudioFormat* format, const uint8_t** pcm, uint32_t* pcmBytes) {
  if (!data || size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) return false;
  bool haveFormat = false;
  size_t pos = 12;
  // pos never exceeds size here, so the unsigned subtraction cannot wrap.
  while (size - pos >= 8) {
    const uint8_t* chunk = data + pos;
    const uint32_t len = GetLe32(chunk + 4);
    if (len > size - pos - 8) return false;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (len < 16 || GetLe16(chunk + 8) != 1) return false;  // PCM only
      format->channels = GetLe16(chunk + 10);
      format->samplesPerSec = GetLe32(chunk + 12);
      format->bitsPerSample = GetLe16(chunk + 22);
      if (format->channels == 0 || format->samplesPerSec == 0 || format->bitsPerSample == 0) return false;
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // The fmt chunk has to come before the data chunk.
      if (!haveFormat) return false;
      *pcm = chunk + 8;
      *pcmBytes = len;
      return true;
    }
    // Chunks are padded to even length: a len of 5 advances by 8 + 5 + 1 = 14.
    pos += 8 + static_cast<size_t>(len) + (len & 1);
    if (pos > size) return false;
  }
  return false;
}

}  // namespace orva
