// IMA ADPCM (mono, 4 bits per sample) and the QAR audio packets that carry it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orva {

struct ImaAdpcmState {
  int16_t predictor = 0;
  int8_t stepIndex = 0;  // 0..88
};

constexpr uint32_t kAudioBlockSamples = 480;
constexpr uint32_t kAudioBlockCodeBytes = 240;
constexpr uint32_t kAudioBlockHeaderBytes = 8;
constexpr uint32_t kAudioPcmBlockBytes = kAudioBlockSamples * 2;  // 960

// Encodes sampleCount samples into (sampleCount + 1) / 2 bytes, the earlier
// sample of each byte in the low nibble; the state carries on.
void ImaAdpcmEncode(const int16_t* pcm, uint8_t* out, int sampleCount, ImaAdpcmState* state);
// Decodes exactly 240 code bytes into 480 samples.
void ImaAdpcmDecodeBlock(const uint8_t* in, int16_t* out, ImaAdpcmState* state);

// Distance of the selected channel's block from the first block: blockSize
// times the set bits of packetMask below the lowest set bit of selectedMask.
uint16_t AudioBlockOffset(uint16_t selectedMask, uint16_t packetMask, uint16_t blockSize);

// Bytes of the packet built from pcmBytes of PCM.
uint32_t AudioPacketLength(uint32_t pcmBytes);
// Builds a one-channel packet (channel mask 1) from pcmBytes of 16-bit PCM into
// out (AudioPacketLength bytes), stamping time at offsets 16 and 20. The encoder
// state is written into the block header and carries on.
void BuildAudioPacket(const uint8_t* pcm, uint32_t pcmBytes, uint32_t time, ImaAdpcmState* state, uint8_t* out);

// Decodes the block of the selected channel of a QAR packet of size bytes into
// 480 samples. False, with nothing written, when the packet does not carry the
// channel or the block does not lie wholly inside the packet.
bool DecodeAudioChannel(const uint8_t* packet, size_t size, uint16_t selectedMask, int16_t* out);

}  // namespace orva
