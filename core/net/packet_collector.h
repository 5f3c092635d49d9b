// Cuts a link's byte stream back into whole DVR packets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/net/net_client.h"

namespace orva {

// Receives each complete packet; the callback owns the buffer from then on.
using PacketCallback = int (*)(void* context, int32_t collectorId, NetBuffer packet, uint32_t length);

class CTavDVRPacketCollector {
 public:
  CTavDVRPacketCollector() = default;
  CTavDVRPacketCollector(const CTavDVRPacketCollector&) = delete;
  CTavDVRPacketCollector& operator=(const CTavDVRPacketCollector&) = delete;
  virtual ~CTavDVRPacketCollector() = default;

  virtual void SetPacketCallback(PacketCallback fn, void* context) {
    callback_ = fn;
    context_ = fn ? context : nullptr;
  }
  void SetId(int32_t id) { id_ = id; }
  int32_t GetId() const { return id_; }

  // Consumes count bytes. An unknown magic, or a length too short for the
  // packet's own header, drops the rest of the chunk; the next chunk starts
  // with a header. Returns the last callback's result, or 0.
  int Feed(const uint8_t* data, size_t count);
  // Forgets a packet in progress and any gathered header bytes.
  void Reset();

  bool InProgress() const { return packet_ != nullptr || headerCount_ != 0; }
  // Chunks dropped so far because their bytes could not be framed.
  uint64_t Drops() const { return drops_; }

 private:
  static constexpr size_t kHeaderBytes = 8;

  int32_t id_ = 0;
  NetBuffer packet_;
  uint32_t length_ = 0;
  uint32_t filled_ = 0;
  uint8_t header_[kHeaderBytes] = {};
  uint32_t headerCount_ = 0;
  uint64_t drops_ = 0;
  PacketCallback callback_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace orva
