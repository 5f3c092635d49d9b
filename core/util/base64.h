// Base64 of RFC 4648 (standard alphabet, "=" padding) for the DVR login lines
// and the P2P key reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orva {

// Characters Base64Encode writes for count bytes (terminator not counted).
constexpr size_t Base64EncodedLength(size_t count) { return (count + 2) / 3 * 4; }
// Bytes Base64Decode may write for count characters (terminator not counted).
constexpr size_t Base64DecodedCapacity(size_t count) { return (count + 3) / 4 * 3; }

// Encodes count bytes into output, which holds Base64EncodedLength(count) + 1
// characters; the text is zero-terminated and *outputLength gets its length.
void Base64Encode(const uint8_t* data, size_t count, char* output, size_t* outputLength);
std::string Base64Encode(const void* data, size_t count);
inline std::string Base64Encode(std::string_view text) {
  return Base64Encode(text.data(), text.size());
}

// Lenient decoder: reads groups of four characters; every character outside
// the alphabet ("=" among them) stands for 0 and counts as one padding
// character of its group, and a group yields 3 bytes less its padding count
// (never fewer than 0). A short last group counts its missing characters as
// padding. output holds Base64DecodedCapacity(count) + 1 bytes; it is
// zero-terminated and *outputLength gets the number of bytes written.
void Base64Decode(const char* text, size_t count, uint8_t* output, size_t* outputLength);
std::vector<uint8_t> Base64Decode(std::string_view text);

}  // namespace orva
