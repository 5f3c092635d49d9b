// Saving a picture in the format that the file's extension names.
#pragma once

class QImage;

namespace orva {

// ".bmp" gives a Windows bitmap file, ".png" a PNG file, and so on. The file is
// replaced whole or not at all. False for an empty picture, an unknown extension
// or a failed write.
bool SaveBitmapToFile(const QImage& bitmap, const char16_t* path);

}  // namespace orva
