/*
 * Describes the DVR's settings parameters by id and builds the packets that ask for them. A table
 * of runs is expanded into one shared schema with a size and offset per id, which exists while
 * somebody holds a reference. The query builder uses those sizes to split the ids into batches by
 * expected reply size, and each batch becomes one command packet with its byte sum as the
 * parameter. AppendSysEnvItem writes single parameters in the id, zero, length, data form.
 */
#include "core/protocol/sysenv_schema.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "core/protocol/packet.h"
#include "core/util/byte_reader.h"

namespace orva {

namespace {

// Runs of consecutive ids of equal size: first, last, size, A, B.
struct Run {
  uint16_t first, last, size;
  // a becomes elementLength and b secondDim, with 0 for none. Where set, they divide the size
  // evenly: 1456 is 16 x 91, and 840 is 5 x 7 x 24.
  uint8_t a, b;
};
// The runs join without gap or overlap from 2692 to 2903. Keep it so: an overlapping run would
// overwrite the entries of the one before it.
constexpr Run kRuns[] = {
    {2692, 2692, 4, 0, 0},     {2693, 2693, 2, 0, 0},       {2694, 2694, 1, 0, 0},
    {2695, 2701, 16, 0, 0},    {2702, 2702, 1456, 91, 0},   {2703, 2706, 16, 0, 0},
    {2707, 2707, 1152, 18, 0}, {2708, 2708, 1, 0, 0},       {2709, 2716, 16, 0, 0},
    {2717, 2717, 1, 0, 0},     {2718, 2718, 840, 7, 24},    {2719, 2719, 128, 0, 0},
    {2720, 2720, 1, 0, 0},     {2721, 2721, 16, 0, 0},      {2722, 2723, 4, 0, 0},
    {2724, 2738, 1, 0, 0},     {2739, 2739, 9, 0, 0},       {2740, 2740, 1, 0, 0},
    {2741, 2745, 16, 0, 0},    {2746, 2747, 33, 0, 0},      {2748, 2748, 1, 0, 0},
    {2749, 2749, 4, 0, 0},     {2750, 2752, 16, 0, 0},      {2753, 2754, 1, 0, 0},
    {2755, 2757, 33, 0, 0},    {2758, 2758, 1, 0, 0},       {2759, 2759, 4, 0, 0},
    {2760, 2762, 33, 0, 0},    {2763, 2763, 6, 0, 0},       {2764, 2764, 252, 42, 0},
    {2765, 2767, 1, 0, 0},     {2768, 2769, 16, 0, 0},      {2770, 2770, 1, 0, 0},
    {2771, 2771, 16, 0, 0},    {2772, 2772, 1, 0, 0},       {2773, 2773, 33, 0, 0},
    {2774, 2776, 1, 0, 0},     {2777, 2777, 16, 0, 0},      {2778, 2782, 1, 0, 0},
    {2783, 2783, 43, 0, 0},    {2784, 2795, 1, 0, 0},       {2796, 2796, 4, 0, 0},
    {2797, 2806, 1, 0, 0},     {2807, 2808, 4, 0, 0},       {2809, 2813, 32, 8, 0},
    {2814, 2815, 4, 0, 0},     {2816, 2819, 16, 0, 0},      {2820, 2820, 4, 0, 0},
    {2821, 2821, 100, 25, 0},  {2822, 2827, 1, 0, 0},       {2828, 2828, 33, 0, 0},
    {2829, 2829, 16, 0, 0},    {2830, 2830, 33, 0, 0},      {2831, 2831, 1, 0, 0},
    {2832, 2833, 33, 0, 0},    {2834, 2834, 16, 0, 0},      {2835, 2835, 32, 0, 0},
    {2836, 2836, 288, 9, 0},   {2837, 2837, 512, 16, 0},    {2838, 2838, 128, 0, 0},
    {2839, 2839, 1, 0, 0},     {2840, 2840, 33, 0, 0},      {2841, 2841, 4, 0, 0},
    {2842, 2843, 33, 0, 0},    {2844, 2847, 1, 0, 0},       {2848, 2848, 42, 0, 0},
    {2849, 2850, 1, 0, 0},     {2851, 2851, 4, 0, 0},       {2852, 2853, 1, 0, 0},
    {2854, 2855, 32, 16, 0},   {2856, 2857, 1, 0, 0},       {2858, 2860, 33, 0, 0},
    {2861, 2863, 1, 0, 0},     {2864, 2865, 4, 0, 0},       {2866, 2866, 8, 0, 0},
    {2867, 2867, 160, 20, 0},  {2868, 2877, 1, 0, 0},       {2878, 2878, 10, 0, 0},
    {2879, 2879, 910, 91, 0},  {2880, 2880, 10, 0, 0},      {2881, 2882, 1, 0, 0},
    {2883, 2884, 16, 0, 0},    {2885, 2887, 1, 0, 0},       {2888, 2890, 33, 0, 0},
    {2891, 2891, 1, 0, 0},     {2892, 2895, 16, 0, 0},      {2896, 2897, 1024, 16, 0},
    {2898, 2898, 24, 0, 0},    {2899, 2899, 32, 0, 0},      {2900, 2902, 4, 0, 0},
    {2903, 2903, 16, 0, 0},
};

// Guards the count and the pointer below, which change together.
std::mutex g_schemaLock;
int g_schemaRefs = 0;
std::unique_ptr<SysEnvSchema> g_schema;

std::unique_ptr<SysEnvSchema> BuildSchema() {
  auto s = std::make_unique<SysEnvSchema>();
  for (const Run& r : kRuns) {
    for (int id = r.first; id <= r.last; ++id) {
      // The index is not checked, so runs must stay within the schema's id range.
      int i = id - kSysEnvFirstId;
      s->size[i] = r.size;
      s->elementLength[i] = r.a;
      s->secondDim[i] = r.b;
    }
  }
  uint32_t off = 0;
  for (int i = 0; i < kSysEnvParamCount; ++i) {
    // Offsets are running sums without padding: 2693 starts 4 bytes after 2692, and 2694 starts 2
    // bytes after that.
    s->offset[i] = off;
    off += s->size[i];
  }
  return s;
}

// Replies larger than this close a batch.
constexpr uint32_t kBatchReplyLimit = 2000;

}  // namespace

// The first caller builds the schema and later ones share it. The pointer is valid until the
// caller's matching ReleaseSysEnvSchema.
const SysEnvSchema* AcquireSysEnvSchema() {
  std::lock_guard<std::mutex> g(g_schemaLock);
  if (g_schemaRefs++ == 0) g_schema = BuildSchema();
  return g_schema.get();
}

void ReleaseSysEnvSchema() {
  std::lock_guard<std::mutex> g(g_schemaLock);
  // Releases beyond the last reference are ignored, so the count stays at 0 or above. The next
  // acquire after a reset builds the schema anew.
  if (g_schemaRefs > 0 && --g_schemaRefs == 0) g_schema.reset();
}

// Adds bytes, not 16-bit words: id 2692 is sent as 0x84 0x0A and adds 132 + 10 = 142. An empty
// range gives 0.
uint32_t SysEnvByteSum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += p[i];
  return sum;
}

std::vector<SysEnvQuery> BuildSysEnvQueries() {
  SysEnvSchemaRef schema;
  std::vector<SysEnvQuery> out;
  std::vector<uint16_t> batch;
  uint32_t expected = 0;
  // Batches are formed from the highest id down, so the first query asks for the last parameters.
  for (int id = kSysEnvLastId; id >= kSysEnvFirstId; --id) {
    batch.push_back(static_cast<uint16_t>(id));
    expected += schema->Size(id) + kSysEnvItemHeadSize;
    // Tested after the id is added, so a reply can pass the limit: 2897 and 2896 alone bring 2048
    // data bytes. The first id closes the last batch however small it is, or its ids would be
    // lost.
    if (expected >= kBatchReplyLimit || id == kSysEnvFirstId) {
      SysEnvQuery q;
      // Reversed, so that the ids within a query ascend although they were collected downwards.
      q.ids.assign(batch.rbegin(), batch.rend());
      q.payload.resize(q.ids.size() * 2);
      for (size_t i = 0; i < q.ids.size(); ++i) PutLe16(q.payload.data() + 2 * i, q.ids[i]);
      q.byteSum = SysEnvByteSum(q.payload.data(), q.payload.size());
      out.push_back(std::move(q));
      batch.clear();
      expected = 0;
    }
  }
  return out;
}

std::vector<std::vector<uint8_t>> BuildSysEnvQueryPackets() {
  std::vector<std::vector<uint8_t>> out;
  for (const SysEnvQuery& q : BuildSysEnvQueries())
    out.push_back(BuildCommand(cmd::TA_CMDPKG_QUERYSYSENV, 0, 0, static_cast<int32_t>(q.byteSum),
                               q.payload.data(), static_cast<uint32_t>(q.payload.size())));
  return out;
}

void AppendSysEnvItem(std::vector<uint8_t>& out, uint16_t id, const uint8_t* data, uint16_t n) {
  // Kept as an index because resize may move the buffer. For the same reason data must not point
  // into out.
  size_t at = out.size();
  out.resize(at + kSysEnvItemHeadSize + n);
  PutLe16(out.data() + at, id);
  // The head is three 16-bit fields: the id, this zero and the data length at byte 4.
  PutLe16(out.data() + at + 2, 0);
  PutLe16(out.data() + at + 4, n);
  // Lets an item without data be written with a null pointer.
  if (n) std::memcpy(out.data() + at + kSysEnvItemHeadSize, data, n);
}

}  // namespace orva
