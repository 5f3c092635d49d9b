/*
 * Loads embedded skin pictures and builds widget-sized ones from them. A module, type and number
 * become a resource path; its bytes are decoded and composed over black, and Build copies the rows
 * into a new picture, choosing source columns by a tiling or three-slice rule. Failure is passed
 * along as empty bytes, a holder without an image or a null Bitmap, so callers can chain the steps
 * and test only the final result.
 */
#include "media/widgets/skin_image.h"

#include <algorithm>

#include <QFile>
#include <QString>

// The generated picture resources live in a static library.
static void InitSkinResources() { Q_INIT_RESOURCE(orva_skin); }

namespace orva {

namespace {

// Resources in a static library have to be registered before use. The local static does this once,
// even with several threads, and the macro's wrapper stands outside the namespace because
// Q_INIT_RESOURCE cannot be used inside one.
void EnsureResources() {
  static const bool once = (InitSkinResources(), true);
  (void)once;
}

// Over black a premultiplied pixel is its own colour.
QImage ComposeOverBlack(const QImage& image) {
  // Premultiplied colour is already scaled by alpha: red 255 at alpha 128 is stored as 128, which
  // is its value over black. Setting alpha to 255 then finishes the blend.
  QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < out.height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) row[x] |= 0xFF000000u;
  }
  // Both formats have 32 bits per pixel, so the pixels can normally be relabelled in place;
  // conversion is the fallback.
  return out.reinterpretAsFormat(QImage::Format_RGB32) ? out : out.convertToFormat(QImage::Format_RGB32);
}

// Result rows copied from a source of srcHeight rows into a result of height rows.
int RowsToCopy(int rows, int height, int srcHeight) {
  // Zero or less asks for the full height. With rows 0, height 30 and a 20-row source, 20 rows are
  // copied.
  const int n = rows <= 0 ? height : rows;
  return std::min({n, height, srcHeight});
}

template <class ColumnOf>
Bitmap Build(const Bitmap& source, const RECT& rect, int rows, ColumnOf columnOf) {
  const int w = rect.Width(), h = rect.Height();
  if (!source || source->isNull() || w <= 0 || h <= 0) return nullptr;
  // The loop reads pixels as 32-bit words, so any other format is converted first.
  const QImage src = source->format() == QImage::Format_RGB32
                         ? *source
                         : source->convertToFormat(QImage::Format_RGB32);
  auto out = std::make_shared<QImage>(w, h, QImage::Format_RGB32);
  // QImage reports a failed allocation as a null image.
  if (out->isNull()) return nullptr;
  // A new QImage has uninitialised pixels, and the loop may leave rows or columns unwritten.
  out->fill(0u);
  const int n = RowsToCopy(rows, h, src.height());
  const int sw = src.width();
  for (int r = 0; r < n; ++r) {
    const auto* s = reinterpret_cast<const uint32_t*>(src.constScanLine(r));
    auto* d = reinterpret_cast<uint32_t*>(out->scanLine(r));
    for (int j = 0; j < w; ++j) {
      const int c = columnOf(j, w, sw);
      // A column outside the source is skipped and stays black; the mask clears the fourth byte.
      if (c >= 0 && c < sw) d[j] = s[c] & 0x00FFFFFFu;
    }
  }
  return out;
}

// For a source 10 wide and a result 20 wide, half is 5: columns 0 to 4 copy 0 to 4, columns 5 to
// 14 repeat source column 5, and 15 to 19 copy 5 to 9. In a result 6 wide the source columns are
// 0, 5, 6, 7, 8, 9.
int ThreeSliceColumn(int j, int w, int sw) {
  const int half = sw / 2;
  if (j >= w - half) return sw - half + (j - (w - half));  // right half wins when narrow
  if (j < half) return j;
  return half;
}

Bitmap PngPicture(const ResourceModule* module, int id) {
  auto image = CResourceImage::Load(id, kRtPng, module);
  return image ? image->GetHBitmap() : nullptr;
}

}  // namespace

const ResourceModule* OrvaSkinModule() {
  static const ResourceModule m{":/skin/orva"};
  return &m;
}

const ResourceModule* ReelviewSkinModule() {
  static const ResourceModule m{":/skin/reelview"};
  return &m;
}

// A name takes precedence over the number. An unnamed type other than 2 has no folder, so its
// lookups find nothing.
const char* ResourceType::Folder() const {
  if (name_) return name_;
  return number_ == 2 ? "BITMAP" : nullptr;
}

QByteArray FindResourceBytes(const ResourceModule* module, int id, ResourceType type) {
  EnsureResources();
  const char* folder = type.Folder();
  if (!module || !module->root || !folder) return {};
  // Type names are plain resource names; nothing of them may leave the folder.
  const QString name = QString::fromLatin1(folder);
  if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1String("..")))
    return {};
  // Number 101 of type 2 in the first module becomes ":/skin/orva/BITMAP/101.png".
  QFile f(QStringLiteral("%1/%2/%3.png").arg(QLatin1String(module->root), name).arg(id & 0xFFFF));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

Bitmap LoadBitmapResource(const ResourceModule* module, int id) {
  const QByteArray bytes = FindResourceBytes(module, id, kRtBitmap);
  if (bytes.isEmpty()) return nullptr;
  QImage image;
  if (!image.loadFromData(bytes)) return nullptr;
  return std::make_shared<QImage>(ComposeOverBlack(image));
}

// The bitmap folder is tried first, so it wins when both types hold the same number.
Bitmap SkinPicture(const ResourceModule* module, int id) {
  if (Bitmap b = LoadBitmapResource(module, id)) return b;
  return PngPicture(module, id);
}

// Returns a holder even when loading fails; IsLoaded tells the two cases apart.
std::unique_ptr<CResourceImage> CResourceImage::Load(int id, ResourceType type,
                                                     const ResourceModule* module) {
  auto holder = std::make_unique<CResourceImage>();
  const QByteArray bytes = FindResourceBytes(module, id, type);
  if (bytes.isEmpty()) return holder;
  auto image = std::make_unique<QImage>();
  if (image->loadFromData(bytes) && !image->isNull()) holder->image_ = std::move(image);
  return holder;
}

Bitmap CResourceImage::GetHBitmap() const {
  if (!image_) return nullptr;
  return std::make_shared<QImage>(ComposeOverBlack(*image_));
}

BITMAP CResourceImage::GetBitmapInfo() const {
  BITMAP info;
  if (!image_) return info;
  info.bmWidth = image_->width();
  info.bmHeight = image_->height();
  // Describes the picture as 32-bit whatever depth the file had: a width of 50 gives 200 bytes per
  // row.
  info.bmWidthBytes = image_->width() * 4;
  info.bmPlanes = 1;
  info.bmBitsPixel = 32;
  return info;
}

Bitmap CopyBitmapToDib(const Bitmap& source) {
  if (!source || source->isNull()) return nullptr;
  auto copy = std::make_shared<QImage>(source->convertToFormat(QImage::Format_RGB32));
  if (copy->isNull()) return nullptr;
  // Converting to the format it already has only shares the pixels, so detach makes sure the copy
  // has its own.
  copy->detach();
  return copy;
}

// Build has already refused an empty source, so sw is not 0. With a source 8 wide, result column
// 19 takes source column 3.
Bitmap TileBitmapToRect(const Bitmap& source, const RECT& rect, int rows) {
  return Build(source, rect, rows, [](int j, int, int sw) { return j % sw; });
}

Bitmap TilePngResourceToRect(const ResourceModule* module, int id, const RECT& rect, int rows) {
  return TileBitmapToRect(PngPicture(module, id), rect, rows);
}

Bitmap StretchBitmap3Slice(const Bitmap& source, const RECT& rect, int rows) {
  return Build(source, rect, rows, ThreeSliceColumn);
}

// A missing resource gives a null picture, which Build turns into a null result.
Bitmap StretchPngResource3Slice(const ResourceModule* module, int id, const RECT& rect, int rows) {
  return StretchBitmap3Slice(PngPicture(module, id), rect, rows);
}

}  // namespace orva
