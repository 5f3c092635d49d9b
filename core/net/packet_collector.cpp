#include "core/net/packet_collector.h"

#include <cstring>

#include "core/protocol/packet.h"
#include "platform/trace.h"

namespace orva {

void CTavDVRPacketCollector::Reset() {
  packet_.reset();
  length_ = 0;
  filled_ = 0;
  headerCount_ = 0;
}

int CTavDVRPacketCollector::Feed(const uint8_t* data, size_t count) {
  int result = 0;
  size_t pos = 0;
  while (pos < count) {
    if (!packet_) {
      const size_t missing = kHeaderBytes - headerCount_;
      if (count - pos < missing) {
        std::memcpy(header_ + headerCount_, data + pos, count - pos);
        headerCount_ += static_cast<uint32_t>(count - pos);
        return result;
      }
      std::memcpy(header_ + headerCount_, data + pos, missing);
      pos += missing;
      headerCount_ = 0;

      const int kind = GetPacketKind(header_);
      if (kind > PKT_QJF) {
        ORVA_TRACE("Collector %d: unknown magic, chunk dropped", id_);
        Reset();
        ++drops_;
        return result;
      }
      const uint32_t length = GetLe24(header_ + 4);
      // Shorter than its fixed header plus extra header: never read or allocated.
      if (length < MinPacketLength(kind) + header_[7] || length < kHeaderBytes) {
        ORVA_TRACE("Collector %d: packet length %u too short, chunk dropped", id_, length);
        Reset();
        ++drops_;
        return result;
      }
      packet_.reset(new uint8_t[length]);
      std::memcpy(packet_.get(), header_, kHeaderBytes);
      length_ = length;
      filled_ = kHeaderBytes;
    }
    const size_t need = length_ - filled_;
    const size_t take = count - pos < need ? count - pos : need;
    std::memcpy(packet_.get() + filled_, data + pos, take);
    filled_ += static_cast<uint32_t>(take);
    pos += take;
    if (filled_ < length_) return result;

    NetBuffer done = std::move(packet_);
    const uint32_t length = length_;
    length_ = 0;
    filled_ = 0;
    if (callback_) result = callback_(context_, id_, std::move(done), length);
  }
  return result;
}

}  // namespace orva
