// Bounded little-endian reading of untrusted bytes: reads past the end give 0
// and mark the reader as overrun.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orva {

// Holds a pointer to the caller's bytes, which must outlive the reader. A failed read moves to the
// end and sets overrun_, which nothing clears, so a caller can read several fields and test
// overrun() once. Seeking back makes bytes readable again but keeps the mark.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : p_(data), size_(size) {}

  size_t size() const { return size_; }
  size_t pos() const { return pos_; }
  size_t remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }
  bool overrun() const { return overrun_; }
  // Comparing with what remains, not pos_ + n with size_, keeps a huge n from wrapping around.
  bool Has(size_t n) const { return remaining() >= n; }
  const uint8_t* cur() const { return p_ + pos_; }

  void Seek(size_t pos) {
    // Seeking to size_ itself is allowed and is no overrun.
    if (pos > size_) { overrun_ = true; pos_ = size_; } else { pos_ = pos; }
  }
  bool Skip(size_t n) {
    if (!Has(n)) { overrun_ = true; pos_ = size_; return false; }
    pos_ += n;
    return true;
  }
  uint8_t U8() { return static_cast<uint8_t>(Read(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Read(2)); }
  uint32_t U24() { return static_cast<uint32_t>(Read(3)); }
  uint32_t U32() { return static_cast<uint32_t>(Read(4)); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  bool Bytes(void* out, size_t n) {
    // All or nothing: a short read copies no part of what is left and zeroes the whole of out.
    if (!Has(n)) { std::memset(out, 0, n); overrun_ = true; pos_ = size_; return false; }
    std::memcpy(out, p_ + pos_, n);
    pos_ += n;
    return true;
  }

  // Reads at an absolute offset without moving.
  static uint32_t Le(const uint8_t* p, size_t size, size_t off, size_t n) {
    // Out of range gives 0 with no mark, so a caller cannot tell it from a stored 0. n may be at
    // most 4, the width of v.
    if (off > size || size - off < n) return 0;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[off + i]) << (8 * i);
    return v;
  }

 private:
  uint64_t Read(size_t n) {
    if (!Has(n)) { overrun_ = true; pos_ = size_; return 0; }
    uint64_t v = 0;
    // The first byte is the lowest: 34 12 gives 0x1234.
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p_[pos_ + i]) << (8 * i);
    pos_ += n;
    return v;
  }

  const uint8_t* p_;
  size_t size_;
  size_t pos_ = 0;
  bool overrun_ = false;
};

inline void PutLe16(uint8_t* p, uint16_t v) { p[0] = v & 0xFF; p[1] = v >> 8; }
inline void PutLe24(uint8_t* p, uint32_t v) { p[0] = v & 0xFF; p[1] = (v >> 8) & 0xFF; p[2] = (v >> 16) & 0xFF; }
inline void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = v & 0xFF; p[1] = (v >> 8) & 0xFF; p[2] = (v >> 16) & 0xFF; p[3] = (v >> 24) & 0xFF;
}
inline uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetLe24(const uint8_t* p) { return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16); }
inline uint32_t GetLe32(const uint8_t* p) {
  // The casts keep a high byte of 0x80 or more out of the sign bit of int.
  return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace orva
