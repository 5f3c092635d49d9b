#include "core/net/packet_pool.h"

#include <mutex>
#include <vector>

namespace orva {

namespace {

// Sizes of 1 KiB to 256 KiB, four to each doubling (a block is at most a
// quarter larger than its packet).
constexpr int kSmallestShift = 10;
constexpr int kOctaves = 8;
constexpr int kClasses = 4 * kOctaves;
// What the free lists keep at most; a block given back beyond it is freed.
constexpr size_t kIdleBytes = 4u << 20;

struct Pool {
  std::mutex lock;
  std::vector<uint8_t*> idle[kClasses];
  size_t idleBytes = 0;
};

// Never destroyed: a packet may outlive every static object.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

size_t ClassBytes(int c) { return (size_t{4} + static_cast<size_t>(c % 4)) << (kSmallestShift - 2 + c / 4); }

int ClassOf(uint32_t length) {
  int c = 0;
  while (c < kClasses && ClassBytes(c) < length) ++c;
  return c;  // kClasses: not pooled
}

struct GiveBack {
  int cls;
  void operator()(uint8_t* block) const {
    Pool& pool = ThePool();
    {
      std::lock_guard<std::mutex> g(pool.lock);
      if (pool.idleBytes + ClassBytes(cls) <= kIdleBytes) {
        pool.idle[cls].push_back(block);
        pool.idleBytes += ClassBytes(cls);
        return;
      }
    }
    delete[] block;
  }
};

}  // namespace

PacketBytes TakePacketBytes(uint32_t length) {
  const int cls = ClassOf(length);
  if (cls == kClasses) return PacketBytes(new uint8_t[length ? length : 1]);
  uint8_t* block = nullptr;
  {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> g(pool.lock);
    if (!pool.idle[cls].empty()) {
      block = pool.idle[cls].back();
      pool.idle[cls].pop_back();
      pool.idleBytes -= ClassBytes(cls);
    }
  }
  if (!block) block = new uint8_t[ClassBytes(cls)];
  return PacketBytes(block, GiveBack{cls});
}

PacketPoolLevel PacketPoolIdle() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> g(pool.lock);
  PacketPoolLevel level;
  for (const auto& list : pool.idle) level.blocks += list.size();
  level.bytes = pool.idleBytes;
  return level;
}

}  // namespace orva
