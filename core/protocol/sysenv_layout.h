// Where the parameters lie in the legacy 5280-byte settings block and in the
// pushed settings sections 35..41, and the block's CRC-16/X-25.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orva {

constexpr size_t kLegacyBlockSize = 5280;
constexpr size_t kLegacyCrcOffset = 5278;
constexpr size_t kLegacyCrcSpan = 5277;  // bytes 0..5276 are covered
constexpr int kLegacyMaxProtocolLevel = 48;  // levels above answer the item query
constexpr int kFirstSectionId = 35;
constexpr int kLastSectionId = 41;

// `count` consecutive ids starting at `firstId`, `bytes` each, laid one after
// the other from `offset` of the record. `bytes` is below the parameter's size
// only for the user-account parameters (the first four accounts).
struct SysEnvFieldRun {
  uint16_t offset;
  uint16_t firstId;
  uint16_t lastId;
  uint16_t bytes;
};

std::span<const SysEnvFieldRun> LegacyBlockLayout();

// Size of a section including its trailing 32-bit byte sum; 0 for ids outside 35..41.
size_t SysEnvSectionSize(int sub);
// Fields of a section; empty for ids outside 35..41.
std::span<const SysEnvFieldRun> SysEnvSectionLayout(int sub);

// CRC-16/X-25 (reflected 0x1021, init 0xFFFF, final xor 0xFFFF); table driven.
uint16_t Crc16X25(const uint8_t* p, size_t n);
// The CRC of a legacy block: over bytes 0..5276.
uint16_t LegacyBlockCrc(const uint8_t* block);
// A block is whole (exactly 5280 bytes) and its stored CRC matches.
bool CheckLegacyBlock(const uint8_t* block, size_t n);

}  // namespace orva
