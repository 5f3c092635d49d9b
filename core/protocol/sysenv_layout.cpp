/*
 * Holds the tables that tell at which byte each parameter lies in the settings block and in the
 * sections, with lookups by section id and the block's checksum. The tables are constants, so the
 * spans handed out stay valid for the whole run. The CRC table is computed at compile time and
 * needs no set-up call. CheckLegacyBlock tests pointer and size before it lets the CRC read the
 * block.
 */
#include "core/protocol/sysenv_layout.h"

#include <array>

#include "core/util/byte_reader.h"

namespace orva {

namespace {

// Each row is offset, first id, last id, bytes per id. {11, 2695, 2701, 16} puts seven ids at 11,
// 27 and so on up to 107, ending at 123, where the next row starts. Rows follow the offsets, not
// the ids: 2835..2838 lie between 2773 and 2774. Some rows leave gaps, such as byte 1643, so an
// offset cannot be worked out from the row before.
constexpr SysEnvFieldRun kBlock[] = {
    {4, 2692, 2692, 4},       {8, 2693, 2693, 2},       {10, 2694, 2694, 1},
    {11, 2695, 2701, 16},     {123, 2702, 2702, 1456},  {1579, 2703, 2706, 16},
    {1644, 2707, 2707, 1152}, {2796, 2708, 2708, 1},    {2797, 2709, 2716, 16},
    {2925, 2717, 2717, 1},    {2926, 2718, 2718, 840},  {3768, 2719, 2719, 128},
    {3896, 2720, 2720, 1},    {3897, 2721, 2721, 16},   {3916, 2722, 2723, 4},
    {3924, 2724, 2738, 1},    {3939, 2739, 2739, 9},    {3948, 2740, 2740, 1},
    {3949, 2741, 2745, 16},   {4029, 2746, 2747, 33},   {4095, 2748, 2748, 1},
    {4096, 2749, 2749, 4},    {4100, 2750, 2752, 16},   {4148, 2753, 2754, 1},
    {4150, 2755, 2757, 33},   {4249, 2758, 2758, 1},    {4252, 2759, 2759, 4},
    {4256, 2760, 2762, 33},   {4355, 2763, 2763, 6},    {4361, 2764, 2764, 252},
    {4613, 2765, 2767, 1},    {4616, 2768, 2769, 16},   {4648, 2770, 2770, 1},
    {4649, 2771, 2771, 16},   {4665, 2772, 2772, 1},    {4666, 2773, 2773, 33},
    {4699, 2835, 2835, 4},    {4703, 2836, 2836, 36},   {4739, 2837, 2837, 64},
    {4804, 2838, 2838, 16},   {4820, 2774, 2776, 1},    {4823, 2777, 2777, 16},
    {4839, 2778, 2782, 1},    {4844, 2783, 2783, 43},   {4887, 2784, 2795, 1},
    {4900, 2796, 2796, 4},    {4904, 2797, 2806, 1},    {4914, 2807, 2808, 4},
    {4922, 2809, 2813, 32},   {5084, 2814, 2815, 4},    {5092, 2816, 2819, 16},
    {5156, 2820, 2820, 4},    {5160, 2821, 2821, 100},  {5260, 2822, 2822, 1},
};

// In the section tables offsets count from the start of the section's own record, not from the
// block.
constexpr SysEnvFieldRun kSection35[] = {{0, 2725, 2735, 1}};
// Sections order the ids in their own way: 2701 comes before 2695 here, while the block has them
// in ascending order.
constexpr SysEnvFieldRun kSection36[] = {
    {0, 2701, 2701, 16},     {16, 2695, 2700, 16},    {112, 2703, 2703, 16},
    {128, 2702, 2702, 1456}, {1584, 2768, 2769, 16},  {1616, 2816, 2819, 16},
};
constexpr SysEnvFieldRun kSection37[] = {
    {0, 2707, 2707, 1152}, {1152, 2704, 2706, 16}, {1200, 2708, 2708, 1},
    {1204, 2722, 2723, 4}, {1212, 2724, 2724, 1},
};
constexpr SysEnvFieldRun kSection38[] = {
    {0, 2719, 2719, 128},  {128, 2721, 2721, 16},  {144, 2718, 2718, 840},
    {984, 2709, 2716, 16}, {1112, 2820, 2820, 4},  {1116, 2736, 2736, 1},
    {1117, 2717, 2717, 1}, {1118, 2720, 2720, 1},
};
// Id 2736 is also in section 38, at offset 1116, so one parameter can arrive in two sections.
constexpr SysEnvFieldRun kSection39[] = {{0, 2736, 2738, 1}, {3, 2739, 2739, 9}};
constexpr SysEnvFieldRun kSection40[] = {
    {0, 2740, 2740, 1},   {1, 2741, 2745, 16},  {81, 2746, 2747, 33},  {147, 2748, 2748, 1},
    {148, 2749, 2749, 4}, {152, 2750, 2752, 16}, {200, 2753, 2754, 1}, {202, 2755, 2757, 33},
    {301, 2758, 2758, 1}, {304, 2759, 2759, 4},  {308, 2760, 2762, 33}, {407, 2765, 2767, 1},
    {410, 2763, 2763, 6}, {416, 2764, 2764, 252},
};
// Id 2838 takes 16 bytes at 228, yet the next row starts at 356; the bytes between belong to no
// row.
constexpr SysEnvFieldRun kSection41[] = {
    {0, 2773, 2773, 33},   {33, 2775, 2776, 1},   {35, 2778, 2780, 1},  {38, 2785, 2792, 1},
    {46, 2781, 2781, 1},   {47, 2784, 2784, 1},   {48, 2796, 2796, 4},  {52, 2795, 2795, 1},
    {53, 2797, 2806, 1},   {63, 2782, 2782, 1},   {64, 2783, 2783, 43}, {107, 2835, 2835, 4},
    {111, 2836, 2836, 36}, {147, 2837, 2837, 64}, {211, 2777, 2777, 16}, {228, 2838, 2838, 16},
    {356, 2807, 2808, 4},  {364, 2821, 2821, 100}, {464, 2809, 2813, 32}, {624, 2774, 2774, 1},
    {625, 2793, 2793, 1},  {626, 2822, 2822, 1},
};

struct Section {
  size_t size;
  std::span<const SysEnvFieldRun> fields;
};
// Indexed by id minus kFirstSectionId, so the order must stay 35..41. The size is more than the
// end of the last field: section 35 has 11 field bytes in a record of 24.
constexpr Section kSections[] = {
    {24, kSection35}, {1692, kSection36}, {1228, kSection37}, {1132, kSection38},
    {24, kSection39}, {680, kSection40},  {644, kSection41},
};

constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i);
    // Handles one bit per round, lowest first; 0x8408 is 0x1021 with its bits reversed. Entry 128
    // shifts down to 1 in seven rounds, and the eighth makes it 0x8408.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0x8408) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr auto kCrcTable = MakeCrcTable();

}  // namespace

std::span<const SysEnvFieldRun> LegacyBlockLayout() { return kBlock; }

size_t SysEnvSectionSize(int sub) {
  // Guards the index below: 37 becomes entry 2 with size 1228, while 34 or 42 gives 0.
  if (sub < kFirstSectionId || sub > kLastSectionId) return 0;
  return kSections[sub - kFirstSectionId].size;
}

std::span<const SysEnvFieldRun> SysEnvSectionLayout(int sub) {
  if (sub < kFirstSectionId || sub > kLastSectionId) return {};
  return kSections[sub - kFirstSectionId].fields;
}

uint16_t Crc16X25(const uint8_t* p, size_t n) {
  uint16_t crc = 0xFFFF;
  // The low byte of the CRC and the next data byte pick the entry. With n = 0 the loop is skipped
  // and the result is 0.
  for (size_t i = 0; i < n; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ p[i]) & 0xFF]);
  return static_cast<uint16_t>(crc ^ 0xFFFF);
}

// Reads 5277 bytes without a check, so the caller must have a block at least that long. Byte 5277,
// just before the stored CRC, is not covered.
uint16_t LegacyBlockCrc(const uint8_t* block) { return Crc16X25(block, kLegacyCrcSpan); }

bool CheckLegacyBlock(const uint8_t* block, size_t n) {
  if (!block || n != kLegacyBlockSize) return false;
  return LegacyBlockCrc(block) == GetLe16(block + kLegacyCrcOffset);
}

}  // namespace orva
