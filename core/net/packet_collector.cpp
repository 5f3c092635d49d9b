#include "core/net/packet_collector.h"

#include <algorithm>
#include <cstring>

#include "core/protocol/packet.h"
#include "platform/trace.h"

namespace orva {

namespace {
// A stream's control records (time marks, markers, seek points) are small: a
// length beyond this and its extra header is damage, never a record that
// takes the stream after it.
constexpr uint32_t kMaxControlRecord = 4096;
bool IsControlRecord(int kind) {
  return kind == PKT_QGP || kind == PKT_QJF || kind == PKT_QRT || kind == PKT_QSP;
}
}  // namespace

void CTavDVRPacketCollector::Reset() {
  packet_.reset();
  pooled_.reset();
  bytes_ = nullptr;
  length_ = 0;
  filled_ = 0;
  headerCount_ = 0;
  searching_ = false;
}

size_t CTavDVRPacketCollector::HeaderNeed() const {
  if (headerCount_ < kHeaderBytes) return kHeaderBytes;
  const int kind = GetPacketKind(header_);
  if (kind != PKT_QVR && kind != PKT_QAR) return kHeaderBytes;
  const uint32_t length = GetLe24(header_ + 4);
  // A length too short is judged at once; a sound header has no picture size.
  if (length < kMediaHeaderSize + header_[7]) return kHeaderBytes;
  return kind == PKT_QAR ? kMediaHeaderSize : kMediaHeaderSize + std::min<size_t>(header_[7], 4);
}

bool CTavDVRPacketCollector::HeaderHolds(bool* oversize) const {
  *oversize = false;
  const int kind = GetPacketKind(header_);
  if (kind > PKT_QJF) return false;
  const uint32_t length = GetLe24(header_ + 4);
  if (length < MinPacketLength(kind) + header_[7] || length < kHeaderBytes) return false;
  if (IsControlRecord(kind) && length > kMaxControlRecord + header_[7]) return false;
  return headerCount_ < kMediaHeaderSize || MediaHeaderHolds(header_, headerCount_, oversize);
}

void CTavDVRPacketCollector::SkipHeaderByte() {
  size_t from = 1;
  while (from < headerCount_ && header_[from] != 'Q') ++from;
  std::memmove(header_, header_ + from, headerCount_ - from);
  headerCount_ -= static_cast<uint32_t>(from);
}

int CTavDVRPacketCollector::Feed(const uint8_t* data, size_t count) {
  int result = 0;
  size_t pos = 0;
  // Header bytes kept after a skipped header may already hold whole packets.
  while (pos < count || headerCount_ > 0) {
    if (!bytes_) {
      if (searching_ && headerCount_ == 0) {
        // Skipping damage: a header starts with 'Q'.
        const void* q = std::memchr(data + pos, 'Q', count - pos);
        if (!q) return result;
        pos = static_cast<size_t>(static_cast<const uint8_t*>(q) - data);
      }
      size_t need = HeaderNeed();
      while (headerCount_ < need && pos < count) {
        header_[headerCount_++] = data[pos++];
        if (headerCount_ == kHeaderBytes) need = HeaderNeed();
      }
      if (headerCount_ < need) return result;
      bool oversize = false;
      if (!HeaderHolds(&oversize)) {
        if (!searching_) {
          ++drops_;
          oversize_ += oversize;
          searching_ = true;
          ORVA_TRACE("Collector %d: a header that does not hold together (length %u): searching the next", id_,
                     GetLe24(header_ + 4));
        }
        SkipHeaderByte();
        continue;
      }
      searching_ = false;
      const uint32_t length = GetLe24(header_ + 4);
      if (pooledCallback_) {
        pooled_ = TakePacketBytes(length);
        bytes_ = pooled_.get();
      } else {
        packet_.reset(new uint8_t[length]);
        bytes_ = packet_.get();
      }
      // After a skipped header, the bytes kept may run past this packet.
      const uint32_t fromHeader = std::min<uint32_t>(headerCount_, length);
      std::memcpy(bytes_, header_, fromHeader);
      std::memmove(header_, header_ + fromHeader, headerCount_ - fromHeader);
      headerCount_ -= fromHeader;
      length_ = length;
      filled_ = fromHeader;
    }
    const size_t need = length_ - filled_;
    const size_t take = count - pos < need ? count - pos : need;
    std::memcpy(bytes_ + filled_, data + pos, take);
    filled_ += static_cast<uint32_t>(take);
    pos += take;
    if (filled_ < length_) return result;

    NetBuffer done = std::move(packet_);
    PacketBytes pooled = std::move(pooled_);
    bytes_ = nullptr;
    const uint32_t length = length_;
    length_ = 0;
    filled_ = 0;
    if (pooled && pooledCallback_) result = pooledCallback_(context_, id_, std::move(pooled), length);
    else if (done && callback_) result = callback_(context_, id_, std::move(done), length);
  }
  return result;
}

}  // namespace orva
