/*
 * Converts between bytes and Base64 text, passing each group of three bytes or four characters
 * through one 24-bit value. The pointer versions do the work and write a zero after the result.
 * The string and vector versions allocate one element more for that zero, then trim to the
 * reported length.
 */
#include "core/util/base64.h"

namespace orva {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value 0..63 of a Base64 character, or -1 for anything else.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

void Base64Encode(const uint8_t* data, size_t count, char* output, size_t* outputLength) {
  size_t o = 0;
  for (size_t i = 0; i < count; i += 3) {
    const size_t n = count - i < 3 ? count - i : 3;
    // Missing bytes stay 0 in v: the single byte 0x4D gives 0x4D0000, indices 19 and 16, hence
    // "TQ==".
    uint32_t v = static_cast<uint32_t>(data[i]) << 16;
    if (n > 1) v |= static_cast<uint32_t>(data[i + 1]) << 8;
    if (n > 2) v |= data[i + 2];
    output[o++] = kAlphabet[(v >> 18) & 0x3F];
    output[o++] = kAlphabet[(v >> 12) & 0x3F];
    output[o++] = n > 1 ? kAlphabet[(v >> 6) & 0x3F] : '=';
    output[o++] = n > 2 ? kAlphabet[v & 0x3F] : '=';
  }
  output[o] = 0;
  if (outputLength) *outputLength = o;
}

std::string Base64Encode(const void* data, size_t count) {
  std::string out(Base64EncodedLength(count) + 1, '\0');
  size_t n = 0;
  Base64Encode(static_cast<const uint8_t*>(data), count, out.data(), &n);
  out.resize(n);
  return out;
}

void Base64Decode(const char* text, size_t count, uint8_t* output, size_t* outputLength) {
  size_t o = 0;
  for (size_t i = 0; i < count; i += 4) {
    uint32_t v = 0;
    int padding = 0;
    for (size_t k = 0; k < 4; ++k) {
      int d = i + k < count ? Base64Value(static_cast<unsigned char>(text[i + k])) : -1;
      if (d < 0) {
        ++padding;
        d = 0;
      }
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    // "TQ==" has padding 2, so n is 1 and only v >> 16, 0x4D, is written. With padding 4, n is -1
    // and the loop writes nothing.
    const int n = 3 - padding;
    for (int b = 0; b < n; ++b) output[o++] = static_cast<uint8_t>(v >> (16 - 8 * b));
  }
  output[o] = 0;
  if (outputLength) *outputLength = o;
}

std::vector<uint8_t> Base64Decode(std::string_view text) {
  std::vector<uint8_t> out(Base64DecodedCapacity(text.size()) + 1);
  size_t n = 0;
  Base64Decode(text.data(), text.size(), out.data(), &n);
  out.resize(n);
  return out;
}

}  // namespace orva
