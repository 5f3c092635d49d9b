// Checks on a picture file's own bytes, before a decoder reads it.
#pragma once

#include <cstdint>
#include <string_view>

namespace orva {

// Bytes a picture check needs: the first kPictureHeadBytes (or the whole
// file when shorter) and the last kPictureTailBytes.
constexpr size_t kPictureHeadBytes = 64;
constexpr size_t kPictureTailBytes = 8;

// A BMP or PNG whose file ends before its picture data does (the decoders
// hand out such a picture black below the cut). head: the file's first bytes,
// size: its length, tail: its last bytes.
bool PictureFileCut(std::string_view head, int64_t size, std::string_view tail);

}  // namespace orva
