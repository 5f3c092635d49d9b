// Small recordings as the live recorder writes them from the simulator's
// pictures and sound, and the damages that fuzzed recordings showed, made
// deterministically so that each stays a regression case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orva::player::test {

// `seconds` seconds from DVR second first of `channels` QCIF channels at
// fps pictures a second, each with its sound, as the recorder writes them.
std::vector<uint8_t> FourChannelRecording(uint32_t first, int seconds = 7, int channels = 4, int fps = 8);

// Where a record of the file starts and what it is.
struct RecordAt {
  size_t offset, length;
  int kind;
  int channel;      // video: byte 9
  uint32_t second;  // video and audio: byte 16
};
std::vector<RecordAt> RecordsOf(const std::vector<uint8_t>& file);

// Bytes from a generator seeded with seed written over [at, at + n).
void Scramble(std::vector<uint8_t>* file, size_t at, size_t n, uint32_t seed);

// The damages of fuzzed recordings that made the AVI conversion run away.
struct RecordingDamage {
  const char* name;
  std::vector<uint8_t> (*make)(const std::vector<uint8_t>& sound);
};
extern const RecordingDamage kRunawayDamages[3];

}  // namespace orva::player::test
