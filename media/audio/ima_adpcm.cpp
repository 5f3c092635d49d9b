/*
 * Packs 16-bit PCM into 4-bit IMA ADPCM codes, unpacks them, and lays them out in audio packets.
 * Encoder and decoder follow the same predictor and step index and must update them with identical
 * arithmetic, or the decoded sound drifts away. BuildAudioPacket stores the state from before
 * encoding in the block header, which lets DecodeAudioChannel start at any packet.
 */
#include "media/audio/ima_adpcm.h"

#include <cstring>

#include "core/protocol/packet.h"
#include "core/util/byte_reader.h"

namespace orva {

namespace {

const int16_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Indexed by the whole nibble; both halves match because the sign bit does not affect the step.
// Codes 0 to 3 shrink the step, 4 to 7 enlarge it.
const int8_t kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

inline int ClampIndex(int i) { return i < 0 ? 0 : (i > 88 ? 88 : i); }
inline int ClampSample(int s) { return s < -32768 ? -32768 : (s > 32767 ? 32767 : s); }

}  // namespace

void ImaAdpcmEncode(const int16_t* pcm, uint8_t* out, int sampleCount, ImaAdpcmState* state) {
  if (sampleCount <= 0 || !pcm || !out || !state) return;
  int predictor = state->predictor;
  // An index outside 0 to 88 would read past the step table.
  int index = ClampIndex(state->stepIndex);
  for (int n = 0; n < sampleCount; ++n) {
    const int step = kStepTable[index];
    int diff = pcm[n] - predictor;
    int sign = 0;
    if (diff < 0) {
      sign = 8;
      diff = -diff;
    }
    // Starts at an eighth of the step as a rounding term, which the decoder adds as well. From
    // predictor 0 and index 0, sample 10 meets step 7: code 4 leaves 3, code 2 leaves 0, so the
    // code is 6, delta is 0 + 7 + 3 = 10 and the index moves to 6.
    int delta = step >> 3;
    int code = 0;
    if (diff >= step) {
      code |= 4;
      diff -= step;
      delta += step;
    }
    if (diff >= (step >> 1)) {
      code |= 2;
      diff -= step >> 1;
      delta += step >> 1;
    }
    if (diff >= (step >> 2)) {
      code |= 1;
      delta += step >> 2;
    }
    // Built from the coded delta and not from the sample, because that is all the decoder will
    // know; errors thus do not pile up.
    predictor = ClampSample(sign ? predictor - delta : predictor + delta);
    index = ClampIndex(index + kIndexTable[code | sign]);
    const uint8_t nibble = static_cast<uint8_t>(code | sign);
    // The first sample of a pair takes the low nibble and overwrites the byte, so the output needs
    // no clearing beforehand. An odd count leaves the last high nibble 0.
    if ((n & 1) == 0) out[n / 2] = nibble;
    else out[n / 2] |= static_cast<uint8_t>(nibble << 4);
  }
  state->predictor = static_cast<int16_t>(predictor);
  state->stepIndex = static_cast<int8_t>(index);
}

// Consumes a full block whatever the packet held, so the caller must provide kAudioBlockCodeBytes
// of input and room for twice as many samples.
void ImaAdpcmDecodeBlock(const uint8_t* in, int16_t* out, ImaAdpcmState* state) {
  int predictor = state->predictor;
  int index = ClampIndex(state->stepIndex);
  int step = kStepTable[index];
  for (uint32_t i = 0; i < kAudioBlockCodeBytes * 2; ++i) {
    const int code = (i & 1) ? in[i / 2] >> 4 : in[i / 2] & 0x0F;
    // The index moves on first, but step still belongs to this code and is reloaded only after the
    // delta is done.
    index = ClampIndex(index + kIndexTable[code]);
    int delta = step >> 3;
    if (code & 4) delta += step;
    if (code & 2) delta += step >> 1;
    if (code & 1) delta += step >> 2;
    predictor = ClampSample((code & 8) ? predictor - delta : predictor + delta);
    step = kStepTable[index];
    out[i] = static_cast<int16_t>(predictor);
  }
  state->predictor = static_cast<int16_t>(predictor);
  state->stepIndex = static_cast<int8_t>(index);
}

namespace {
// Blocks of the packet that come before the selected channel's.
uint32_t BlocksBefore(uint16_t selectedMask, uint16_t packetMask) {
  uint32_t count = 0;
  for (int bit = 0; bit < 16; ++bit) {
    // Stops at the lowest selected bit: selected 0x0004 in a packet with 0x0007 counts bits 0 and
    // 1, giving 2.
    if (selectedMask & (1u << bit)) break;
    if (packetMask & (1u << bit)) ++count;
  }
  return count;
}
}  // namespace

uint16_t AudioBlockOffset(uint16_t selectedMask, uint16_t packetMask, uint16_t blockSize) {
  return static_cast<uint16_t>(BlocksBefore(selectedMask, packetMask) * blockSize);
}

uint32_t AudioPacketLength(uint32_t pcmBytes) {
  // Two samples share a byte, rounded up: 6 PCM bytes are 3 samples and take 2 code bytes. An odd
  // last PCM byte is ignored.
  return (pcmBytes / 2 + 1) / 2 + kMediaHeaderSize + kAudioBlockHeaderBytes;
}

void BuildAudioPacket(const uint8_t* pcm, uint32_t pcmBytes, uint32_t time, ImaAdpcmState* state, uint8_t* out) {
  const uint32_t samples = pcmBytes / 2;
  const uint32_t codeBytes = (samples + 1) / 2;
  const uint32_t length = AudioPacketLength(pcmBytes);
  std::memset(out, 0, kMediaHeaderSize + kAudioBlockHeaderBytes);
  uint8_t* block = out + kMediaHeaderSize;
  block[0] = 0x00;
  block[1] = 0x01;
  block[2] = 0x7A;
  block[3] = 0x00;
  // Must be written before the loop below, since encoding advances the state.
  PutLe16(block + 4, static_cast<uint16_t>(state->predictor));
  block[6] = static_cast<uint8_t>(state->stepIndex);
  block[7] = 0;
  // PCM may sit at any byte offset: encode from an aligned copy, a block at a time.
  int16_t chunk[kAudioBlockSamples];
  uint8_t* codes = block + kAudioBlockHeaderBytes;
  for (uint32_t done = 0; done < samples;) {
    const uint32_t n = samples - done < kAudioBlockSamples ? samples - done : kAudioBlockSamples;
    std::memcpy(chunk, pcm + done * 2, n * 2);
    // The offset done / 2 is exact only while kAudioBlockSamples is even; the state runs on from
    // chunk to chunk.
    ImaAdpcmEncode(chunk, codes + done / 2, static_cast<int>(n), state);
    done += n;
  }
  PutMagic(out, PKT_QAR);
  PutLe24(out + 4, length);
  out[7] = 0;
  // This is the channel mask that DecodeAudioChannel reads: bit 0, a single channel.
  PutLe32(out + 8, 1);
  // A 16-bit field, so the caller has to limit the PCM size; the encoder filter does this before
  // building.
  PutLe16(out + 12, static_cast<uint16_t>(codeBytes + kAudioBlockHeaderBytes));
  PutLe16(out + 14, static_cast<uint16_t>(codeBytes + kAudioBlockHeaderBytes));
  PutLe32(out + 16, time);
  PutLe32(out + 20, time);
}

bool DecodeAudioChannel(const uint8_t* packet, size_t size, uint16_t selectedMask, int16_t* out) {
  if (!packet || size < kMediaHeaderSize) return false;
  const uint16_t packetMask = GetLe16(packet + 8);
  if ((packetMask & selectedMask) == 0) return false;
  const uint16_t blockSize = GetLe16(packet + 12);
  // 32-bit arithmetic: the mask, block size and extra count come from the DVR.
  const uint32_t start = kMediaHeaderSize + packet[7] + BlocksBefore(selectedMask, packetMask) * blockSize;
  const uint64_t end = static_cast<uint64_t>(start) + kAudioBlockHeaderBytes + kAudioBlockCodeBytes;
  // Has to precede the reads below, which take the block header and a full block of codes at
  // start.
  if (end > size) return false;
  ImaAdpcmState st;
  st.predictor = static_cast<int16_t>(GetLe16(packet + start + 4));
  // The byte can be anything from 0 to 255; 200, for instance, becomes 88.
  st.stepIndex = static_cast<int8_t>(ClampIndex(packet[start + 6]));
  ImaAdpcmDecodeBlock(packet + start + kAudioBlockHeaderBytes, out, &st);
  return true;
}

}  // namespace orva
