/*
 * Checks the fixed tables behind the settings protocol: size and offset of parameters 2692 to 2903
 * in the packed store, the query packets that request them, and the field maps of the legacy block
 * and of sections 35 to 41. Expected numbers are literals here, so a change to a production table
 * shows up as a mismatch. The layout tests hold a schema reference while they compare field widths
 * with parameter sizes, so a wrong size in the schema can fail them too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/protocol/packet.h"
#include "core/protocol/sysenv_layout.h"
#include "core/protocol/sysenv_schema.h"

using namespace orva;

namespace {

// First id of each run of the schema, its size and the offset the DVR expects.
struct SchemaRow {
  // A run covers consecutive ids of equal size, so an id sits at offset + (id - first) * size:
  // 2697 is at 7 + 2 * 16 = 39. Runs are packed without alignment; this one ends at 7 + 7 * 16 =
  // 119, where 2702 begins.
  int first, last, size, offset;
};
const SchemaRow kSchemaRows[] = {
    {2692, 2692, 4, 0},       {2693, 2693, 2, 4},       {2694, 2694, 1, 6},
    {2695, 2701, 16, 7},      {2702, 2702, 1456, 119},  {2703, 2706, 16, 1575},
    {2707, 2707, 1152, 1639}, {2708, 2708, 1, 2791},    {2709, 2716, 16, 2792},
    {2717, 2717, 1, 2920},    {2718, 2718, 840, 2921},  {2719, 2719, 128, 3761},
    {2720, 2720, 1, 3889},    {2721, 2721, 16, 3890},   {2722, 2723, 4, 3906},
    {2724, 2738, 1, 3914},    {2739, 2739, 9, 3929},    {2740, 2740, 1, 3938},
    {2741, 2745, 16, 3939},   {2746, 2747, 33, 4019},   {2748, 2748, 1, 4085},
    {2749, 2749, 4, 4086},    {2750, 2752, 16, 4090},   {2753, 2754, 1, 4138},
    {2755, 2757, 33, 4140},   {2758, 2758, 1, 4239},    {2759, 2759, 4, 4240},
    {2760, 2762, 33, 4244},   {2763, 2763, 6, 4343},    {2764, 2764, 252, 4349},
    {2765, 2767, 1, 4601},    {2768, 2769, 16, 4604},   {2770, 2770, 1, 4636},
    {2771, 2771, 16, 4637},   {2772, 2772, 1, 4653},    {2773, 2773, 33, 4654},
    {2774, 2776, 1, 4687},    {2777, 2777, 16, 4690},   {2778, 2782, 1, 4706},
    {2783, 2783, 43, 4711},   {2784, 2795, 1, 4754},    {2796, 2796, 4, 4766},
    {2797, 2806, 1, 4770},    {2807, 2808, 4, 4780},    {2809, 2809, 32, 4788},
    {2810, 2810, 32, 4820},   {2811, 2811, 32, 4852},   {2812, 2812, 32, 4884},
    {2813, 2813, 32, 4916},   {2814, 2815, 4, 4948},    {2816, 2819, 16, 4956},
    {2820, 2820, 4, 5020},    {2821, 2821, 100, 5024},  {2822, 2827, 1, 5124},
    {2828, 2828, 33, 5130},   {2829, 2829, 16, 5163},   {2830, 2830, 33, 5179},
    {2831, 2831, 1, 5212},    {2832, 2833, 33, 5213},   {2834, 2834, 16, 5279},
    {2835, 2835, 32, 5295},   {2836, 2836, 288, 5327},  {2837, 2837, 512, 5615},
    {2838, 2838, 128, 6127},  {2839, 2839, 1, 6255},    {2840, 2840, 33, 6256},
    {2841, 2841, 4, 6289},    {2842, 2843, 33, 6293},   {2844, 2847, 1, 6359},
    {2848, 2848, 42, 6363},   {2849, 2850, 1, 6405},    {2851, 2851, 4, 6407},
    {2852, 2853, 1, 6411},    {2854, 2854, 32, 6413},   {2855, 2855, 32, 6445},
    {2856, 2857, 1, 6477},    {2858, 2860, 33, 6479},   {2861, 2863, 1, 6578},
    {2864, 2865, 4, 6581},    {2866, 2866, 8, 6589},    {2867, 2867, 160, 6597},
    {2868, 2877, 1, 6757},    {2878, 2878, 10, 6767},   {2879, 2879, 910, 6777},
    {2880, 2880, 10, 7687},   {2881, 2882, 1, 7697},    {2883, 2884, 16, 7699},
    {2885, 2887, 1, 7731},    {2888, 2890, 33, 7734},   {2891, 2891, 1, 7833},
    {2892, 2895, 16, 7834},   {2896, 2896, 1024, 7898}, {2897, 2897, 1024, 8922},
    {2898, 2898, 24, 9946},   {2899, 2899, 32, 9970},   {2900, 2902, 4, 10002},
    {2903, 2903, 16, 10014},
};

}  // namespace

TEST(SysEnvSchema, SizesAndOffsetsMatchTheDvrLayout) {
  SysEnvSchemaRef s;
  // Next id that no row has covered yet. Comparing it with each row's first id catches a gap, an
  // overlap or a swapped row.
  int expectId = kSysEnvFirstId;
  for (const SchemaRow& r : kSchemaRows) {
    ASSERT_EQ(r.first, expectId) << "rows must cover every id";
    for (int id = r.first; id <= r.last; ++id) {
      EXPECT_EQ(s->Size(id), r.size) << id;
      EXPECT_EQ(s->Offset(id), static_cast<uint32_t>(r.offset + (id - r.first) * r.size)) << id;
    }
    expectId = r.last + 1;
  }
  // The check inside the loop cannot see a table that ends early, so the last id is tested here.
  EXPECT_EQ(expectId, kSysEnvLastId + 1);
  EXPECT_EQ(s->Offset(2903) + s->Size(2903), kSysEnvStoreSize);
  // Arrays of records and the one two-dimensional parameter.
  EXPECT_EQ(s->elementLength[2718 - kSysEnvFirstId], 7);
  // For 2718, 7 bytes times 24 is 168, so its 840 bytes hold five such groups. 2836 holds 288 / 9
  // = 32 records and 2879 holds 910 / 91 = 10; a plain value has element length 0.
  EXPECT_EQ(s->secondDim[2718 - kSysEnvFirstId], 24);
  EXPECT_EQ(s->elementLength[2836 - kSysEnvFirstId], 9);
  EXPECT_EQ(s->elementLength[2879 - kSysEnvFirstId], 91);
  EXPECT_EQ(s->elementLength[2692 - kSysEnvFirstId], 0);
}

// The schema is shared and counted: two acquires give one object and each needs its own release.
// After the second release neither pointer is read; the last check uses a new reference.
TEST(SysEnvSchema, ReferencesNestAndRebuild) {
  const SysEnvSchema* a = AcquireSysEnvSchema();
  const SysEnvSchema* b = AcquireSysEnvSchema();
  EXPECT_EQ(a, b);
  ReleaseSysEnvSchema();
  EXPECT_EQ(a->Offset(2903), 10014u);  // still held once
  ReleaseSysEnvSchema();
  SysEnvSchemaRef again;
  EXPECT_EQ(again->Offset(2903), 10014u);
}

TEST(SysEnvSchema, ByteSum) {
  const uint8_t ids[] = {0x84, 0x0A, 0x85, 0x0A};
  EXPECT_EQ(SysEnvByteSum(ids, sizeof ids), 285u);
  // 255 + 255 + 128 = 638; read as signed chars the same bytes would add up to -130.
  const uint8_t high[] = {0xFF, 0xFF, 0x80};
  EXPECT_EQ(SysEnvByteSum(high, sizeof high), 638u);  // bytes count as 0..255
  EXPECT_EQ(SysEnvByteSum(nullptr, 0), 0u);
}

TEST(SysEnvSchema, FiveBatchPacketsByteExact) {
  // Batches go from the highest ids down, while ids inside a batch rise. The sum covers the id
  // bytes only: for 2896 to 2903 the low bytes 80 to 87 make 668 and eight high bytes of 11 make
  // 88, together 756.
  struct Batch { int first, last; uint32_t sum; } want[] = {
      {2896, 2903, 756}, {2838, 2895, 3567}, {2764, 2837, 12927},
      {2707, 2763, 10545}, {2692, 2706, 2235}};
  auto packets = BuildSysEnvQueryPackets();
  ASSERT_EQ(packets.size(), 5u);
  for (size_t b = 0; b < 5; ++b) {
    const Batch& w = want[b];
    size_t count = w.last - w.first + 1;
    std::vector<uint8_t> exp = {'Q', 'C', 'M', 0xFF};
    // The length field counts the 16-byte header as well as two bytes for each id, so the eight
    // ids of the first batch give 32.
    uint32_t len = static_cast<uint32_t>(16 + 2 * count);
    exp.insert(exp.end(), {uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16), 0,
                           0xB7, 0xB7, 0, 0,
                           uint8_t(w.sum), uint8_t(w.sum >> 8), uint8_t(w.sum >> 16), uint8_t(w.sum >> 24)});
    for (int id = w.first; id <= w.last; ++id) {
      exp.push_back(uint8_t(id));
      exp.push_back(uint8_t(id >> 8));
    }
    EXPECT_EQ(packets[b], exp) << "batch " << b << " (" << w.first << ".." << w.last << ")";
  }
  auto queries = BuildSysEnvQueries();
  ASSERT_EQ(queries.size(), 5u);
  EXPECT_EQ(queries.back().ids.front(), 2692);
  EXPECT_EQ(queries[0].byteSum, 756u);
}

TEST(SysEnvLayout, Crc16X25) {
  const char* check = "123456789";
  EXPECT_EQ(Crc16X25(reinterpret_cast<const uint8_t*>(check), 9), 0x906E);
  EXPECT_EQ(Crc16X25(nullptr, 0), 0x0000);
}

TEST(SysEnvLayout, LegacyBlockFieldsTileTheBlock) {
  SysEnvSchemaRef s;
  // One entry for each block byte: 0 while unclaimed, the parameter id once a field covers it, -1
  // for bytes the client does not read. A 0 left at the end is a hole in the layout.
  std::vector<int> owner(kLegacyBlockSize, 0);
  for (const SysEnvFieldRun& r : LegacyBlockLayout()) {
    size_t at = r.offset;
    for (int id = r.firstId; id <= r.lastId; ++id) {
      // A field may carry just the front part of its parameter, but not more than the parameter
      // holds.
      EXPECT_LE(r.bytes, s->Size(id)) << id;
      for (size_t i = 0; i < r.bytes; ++i) {
        ASSERT_LT(at + i, kLegacyBlockSize);
        EXPECT_EQ(owner[at + i], 0) << "byte " << at + i << " claimed twice";
        owner[at + i] = id;
      }
      at += r.bytes;
    }
  }
  // Bytes the client does not read, then the CRC.
  const std::pair<int, int> unread[] = {{0, 3}, {1643, 1643}, {3766, 3767}, {3913, 3915},
                                        {4250, 4251}, {4803, 4803}, {4899, 4899},
                                        {5082, 5083}, {5261, 5279}};
  for (auto [a, b] : unread)
    for (int i = a; i <= b; ++i) owner[i] = -1;
  for (size_t i = 0; i < kLegacyBlockSize; ++i) EXPECT_NE(owner[i], 0) << "byte " << i << " unmapped";
  // Spot checks by hand.
  EXPECT_EQ(owner[4132], 2752);
  EXPECT_EQ(owner[4703], 2836);
  EXPECT_EQ(owner[5260], 2822);
}

TEST(SysEnvLayout, SectionFieldsFitBeforeTheirSum) {
  SysEnvSchemaRef s;
  const size_t sizes[] = {24, 1692, 1228, 1132, 24, 680, 644};
  for (int sub = 35; sub <= 41; ++sub) {
    size_t size = SysEnvSectionSize(sub);
    EXPECT_EQ(size, sizes[sub - 35]) << sub;
    // Unlike the block test, this one tolerates holes: it checks that no two fields share a byte,
    // not that every byte is used.
    std::vector<bool> used(size, false);
    for (const SysEnvFieldRun& r : SysEnvSectionLayout(sub)) {
      size_t at = r.offset;
      for (int id = r.firstId; id <= r.lastId; ++id) {
        EXPECT_LE(r.bytes, s->Size(id)) << sub << "/" << id;
        for (size_t i = 0; i < r.bytes; ++i, ++at) {
          // The last four bytes of a section hold its byte sum, so in a 24-byte section fields may
          // use offsets 0 to 19 only.
          ASSERT_LT(at, size - 4) << sub << "/" << id;
          EXPECT_FALSE(used[at]) << sub << " byte " << at;
          used[at] = true;
        }
      }
    }
  }
  EXPECT_EQ(SysEnvSectionSize(34), 0u);
  EXPECT_EQ(SysEnvSectionSize(42), 0u);
  EXPECT_TRUE(SysEnvSectionLayout(42).empty());
}
