// Buffers for whole packets that go back to a free list when the last sample
// sharing one lets go of it, so a live stream allocates no large block per packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orva {

using PacketBytes = std::shared_ptr<uint8_t[]>;

// At least length bytes (not cleared), shared by whatever keeps the packet.
// A length beyond the largest pooled size gets a block of its own.
PacketBytes TakePacketBytes(uint32_t length);

// Blocks waiting on the free lists, and their bytes (for tests and figures).
struct PacketPoolLevel {
  size_t blocks = 0;
  size_t bytes = 0;
};
PacketPoolLevel PacketPoolIdle();

}  // namespace orva
