// Skin pictures: the program's picture resources, the holder that decodes a
// PNG resource, and the builders that make widget-sized pictures.
#pragma once

#include <memory>

#include <QByteArray>
#include <QImage>

#include "media/render/gdi_types.h"
#include "media/render/mem_dc_layer.h"

namespace orva {

// A program's resources: the Qt resource folder that holds its pictures.
struct ResourceModule {
  const char* root;
};
// ORVA's pictures (bitmap resources) and the player's (PNG resources).
const ResourceModule* OrvaSkinModule();
const ResourceModule* ReelviewSkinModule();

// A resource type: the number 2 (bitmap resources) or a type name ("PNG").
class ResourceType {
 public:
  constexpr ResourceType(int number) : number_(number), name_(nullptr) {}
  constexpr ResourceType(const char* name) : number_(0), name_(name) {}
  constexpr bool IsBitmap() const { return !name_ && number_ == 2; }
  const char* Folder() const;

 private:
  int number_;
  const char* name_;
};
constexpr ResourceType kRtBitmap{2};
constexpr ResourceType kRtPng{"PNG"};

// The bytes of a resource (low 16 bits of id); empty when there is none.
QByteArray FindResourceBytes(const ResourceModule* module, int id, ResourceType type);
// A bitmap resource as a device-independent picture; null when missing.
Bitmap LoadBitmapResource(const ResourceModule* module, int id);
// The picture of a resource number, whichever type holds it, over black.
Bitmap SkinPicture(const ResourceModule* module, int id);

struct BITMAP {
  int bmWidth = 0;
  int bmHeight = 0;
  int bmWidthBytes = 0;
  int bmPlanes = 0;
  int bmBitsPixel = 0;
};

// Holds one decoded PNG resource.
class CResourceImage {
 public:
  static std::unique_ptr<CResourceImage> Load(int id, ResourceType type,
                                              const ResourceModule* module);
  static std::unique_ptr<CResourceImage> LoadPng(int id, const ResourceModule* module) {
    return Load(id, kRtPng, module);
  }

  bool IsLoaded() const { return image_ != nullptr; }
  // The picture composed over opaque black; null when nothing was decoded.
  Bitmap GetHBitmap() const;
  BITMAP GetBitmapInfo() const;
  void Release() { image_.reset(); }

 private:
  std::unique_ptr<QImage> image_;
};

// A deep copy of a 32-bit picture; null for a missing or empty one.
Bitmap CopyBitmapToDib(const Bitmap& source);

// Builders: a new picture of the rectangle's size, every byte 0 at first;
// each result pixel takes blue, green and red of one source pixel and keeps
// its fourth byte 0. `rows` is the number of rows copied (0: the rectangle's
// height), never more than the source has; rows not copied stay black.
// Null when the source is missing or the rectangle empty.
//
// Tiling: result column j from source column j mod source width.
Bitmap TileBitmapToRect(const Bitmap& source, const RECT& rect, int rows);
Bitmap TilePngResourceToRect(const ResourceModule* module, int id, const RECT& rect, int rows);
// Three slices, h = source width / 2: the left h and the right h columns
// keep their size, source column h fills the middle. In a result narrower
// than 2h the right half overwrites the end of the left half; nothing is
// written or read outside the two pictures.
Bitmap StretchBitmap3Slice(const Bitmap& source, const RECT& rect, int rows);
Bitmap StretchPngResource3Slice(const ResourceModule* module, int id, const RECT& rect, int rows);

}  // namespace orva
