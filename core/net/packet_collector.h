// Cuts a link's byte stream back into whole DVR packets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/net/net_client.h"
#include "core/net/packet_pool.h"

namespace orva {

// Receives each complete packet; the callback owns the buffer from then on.
using PacketCallback = int (*)(void* context, int32_t collectorId, NetBuffer packet, uint32_t length);
// The same with the packet in a pooled buffer (TakePacketBytes), which goes
// back to the pool when the last owner lets go of it.
using PooledPacketCallback = int (*)(void* context, int32_t collectorId, PacketBytes packet, uint32_t length);

class CTavDVRPacketCollector {
 public:
  CTavDVRPacketCollector() = default;
  CTavDVRPacketCollector(const CTavDVRPacketCollector&) = delete;
  CTavDVRPacketCollector& operator=(const CTavDVRPacketCollector&) = delete;
  virtual ~CTavDVRPacketCollector() = default;

  // One of the two callbacks is called: setting one removes the other.
  virtual void SetPacketCallback(PacketCallback fn, void* context) {
    callback_ = fn;
    pooledCallback_ = nullptr;
    context_ = fn ? context : nullptr;
  }
  void SetPooledPacketCallback(PooledPacketCallback fn, void* context) {
    pooledCallback_ = fn;
    callback_ = nullptr;
    context_ = fn ? context : nullptr;
  }
  void SetId(int32_t id) { id_ = id; }
  int32_t GetId() const { return id_; }

  // Consumes count bytes. A header that does not hold together (an unknown
  // magic, a length too short for the packet's own header, a picture or sound
  // whose length disagrees with its own header or that no picture of its size
  // can have) is damage: the bytes from there on are skipped up to the next
  // header that holds together, wherever a chunk cuts them. Returns the last
  // callback's result, or 0.
  int Feed(const uint8_t* data, size_t count);
  // Forgets a packet in progress, any gathered header bytes and a search.
  void Reset();

  bool InProgress() const { return bytes_ != nullptr || headerCount_ != 0; }
  // Damaged stretches met so far (each ends at the next header that holds).
  uint64_t Drops() const { return drops_; }
  // Of them, those that began with a picture larger than its size allows.
  uint64_t Oversize() const { return oversize_; }
  // True while bytes are skipped in search of a header.
  bool Searching() const { return searching_; }

 private:
  static constexpr size_t kHeaderBytes = 8;
  // A media header and the picture size of its extra header.
  static constexpr size_t kMediaHeaderBytes = 28;

  // The header bytes needed before the gathered ones can be judged.
  size_t HeaderNeed() const;
  // Whether the gathered header holds together (all it needs is gathered).
  bool HeaderHolds(bool* oversize) const;
  // Drops the first gathered byte and what follows it up to the next 'Q'.
  void SkipHeaderByte();

  int32_t id_ = 0;
  // The packet being gathered: in packet_, or in pooled_ for the pooled callback.
  NetBuffer packet_;
  PacketBytes pooled_;
  uint8_t* bytes_ = nullptr;
  uint32_t length_ = 0;
  uint32_t filled_ = 0;
  uint8_t header_[kMediaHeaderBytes] = {};
  uint32_t headerCount_ = 0;
  bool searching_ = false;
  uint64_t drops_ = 0;
  uint64_t oversize_ = 0;
  PacketCallback callback_ = nullptr;
  PooledPacketCallback pooledCallback_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace orva
