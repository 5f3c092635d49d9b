// The program's built-in WAVE sounds and a reader for RIFF WAVE data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/audio/audio_device.h"

namespace orva {

constexpr int kAlarmWaveResource = 353;

// The WAVE file of a resource id, or null when the program has no such sound.
const std::vector<uint8_t>* FindWaveResource(int id);

// PCM format and samples of a RIFF WAVE file. False for anything but
// uncompressed PCM whose chunks lie inside the data.
bool ParseWave(const uint8_t* data, size_t size, AudioFormat* format, const uint8_t** pcm, uint32_t* pcmBytes);

}  // namespace orva
