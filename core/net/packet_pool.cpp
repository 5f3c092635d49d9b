#include "core/net/packet_pool.h"

#include <mutex>
#include <vector>

namespace orva {

namespace {

// Sizes of 2 KiB to 256 KiB, each class twice the one before.
constexpr int kSmallestShift = 11;
constexpr int kClasses = 8;
// What one class keeps idle at most; a block beyond it is freed.
constexpr size_t kIdleBytesPerClass = 1u << 20;

struct Pool {
  std::mutex lock;
  std::vector<uint8_t*> idle[kClasses];
  size_t idleBytes[kClasses] = {};
};

// Never destroyed: a packet may outlive every static object.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

int ClassOf(uint32_t length) {
  int c = 0;
  while (c < kClasses && (size_t{1} << (kSmallestShift + c)) < length) ++c;
  return c;  // kClasses: not pooled
}

size_t ClassBytes(int c) { return size_t{1} << (kSmallestShift + c); }

struct GiveBack {
  int cls;
  void operator()(uint8_t* block) const {
    Pool& pool = ThePool();
    {
      std::lock_guard<std::mutex> g(pool.lock);
      if (pool.idleBytes[cls] + ClassBytes(cls) <= kIdleBytesPerClass) {
        pool.idle[cls].push_back(block);
        pool.idleBytes[cls] += ClassBytes(cls);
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
      pool.idleBytes[cls] -= ClassBytes(cls);
    }
  }
  if (!block) block = new uint8_t[ClassBytes(cls)];
  return PacketBytes(block, GiveBack{cls});
}

PacketPoolLevel PacketPoolIdle() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> g(pool.lock);
  PacketPoolLevel level;
  for (int c = 0; c < kClasses; ++c) {
    level.blocks += pool.idle[c].size();
    level.bytes += pool.idleBytes[c];
  }
  return level;
}

}  // namespace orva
