/*
 * Holds one layer's 32-bit picture and derives other forms from it: a scaled copy, the runs of
 * pixels that are not the key, and conversions of a kept YUV picture. Fills and lines go into the
 * selected picture, which is the layer's own or one handed in. The scaled copy and the runs
 * remember the QImage cache key they were made from; Qt changes that key when pixels are written,
 * so stale data is noticed on the next use. Locked methods call each other, so the lock has to be
 * recursive.
 */
#include "media/render/mem_dc_layer.h"

#include <algorithm>
#include <vector>

#include <QFile>
#include <QImageWriter>
#include <QPainter>

#include "media/render/blit.h"
#include "media/video/tile_decoder.h"
#include "media/video/yuv_convert.h"
#include "platform/trace.h"

namespace orva {

// Null for a size that is not positive or when the allocation fails, so callers have to test the
// result.
Bitmap MakeBitmap(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  auto img = std::make_shared<QImage>(width, height, QImage::Format_RGB32);
  if (img->isNull()) {
    ORVA_TRACE("layer: no picture of %d x %d", width, height);
    return nullptr;
  }
  // A new QImage holds undefined pixels; this makes them opaque black.
  img->fill(0xFF000000u);
  return img;
}

CMemDCLayer::CMemDCLayer(int x, int y, int width, int height, int level, bool externalBitmap)
    : level_(level), x_(x), y_(y), external_(externalBitmap) {
  width_ = width;
  height_ = height;
  if (external_) {
    alphaOn_ = true;
    constAlpha_ = 255;
  } else {
    own_ = MakeBitmap(width, height);
    selected_ = own_;
  }
}

CMemDCLayer::~CMemDCLayer() = default;

// A picture selected from outside is deselected too. Other holders of the old pictures keep them
// alive through their own references.
void CMemDCLayer::Resize(int x, int y, int width, int height) {
  AutoLock g(lock_);
  video_.reset();
  videoPending_ = false;
  own_ = MakeBitmap(width, height);
  selected_ = own_;
  x_ = x;
  y_ = y;
  width_ = width;
  height_ = height;
}

void CMemDCLayer::ResizeWithoutPicture(int x, int y, int width, int height) {
  AutoLock g(lock_);
  video_.reset();
  videoPending_ = false;
  // Has to come before own_ is reset: afterwards the comparison could no longer tell the layer's
  // own picture from an outside one, and the old picture would stay selected.
  if (selected_ == own_) selected_.reset();
  own_.reset();
  x_ = x;
  y_ = y;
  width_ = width;
  height_ = height;
}

// Naming the same size again keeps the copy, so a pass can call this each time at no cost. An
// empty size switches the scaled copy off.
void CMemDCLayer::SetScaledSize(QSize size) {
  if (size == scaledSize_) return;
  scaledSize_ = size;
  scaled_ = QImage();
  scaledFrom_ = 0;
}

const QImage* CMemDCLayer::ScaledPicture() {
  const QImage* img = selected_.get();
  if (!img || img->isNull() || scaledSize_.isEmpty()) return nullptr;
  if (scaled_.isNull() || scaledFrom_ != img->cacheKey()) RefreshScaled();
  return scaled_.isNull() ? nullptr : &scaled_;
}

void CMemDCLayer::RefreshScaled() {
  const QImage* img = selected_.get();
  if (!img || img->isNull() || scaledSize_.isEmpty()) return;
  // The buffer is reused while the size stays the same; only a new size allocates.
  if (scaled_.size() != scaledSize_) {
    scaled_ = QImage(scaledSize_, QImage::Format_RGB32);
    if (scaled_.isNull()) return;
  }
  blit::ScaleSmooth(scaled_, scaled_.rect(), *img, img->rect());
  scaledFrom_ = img->cacheKey();
}

// Leaves width_, height_ and the kept video picture alone, so a 704 x 480 layer may hold a 352 x
// 240 picture. If the allocation fails, the layer is left with no selected picture and the result
// is null.
QImage* CMemDCLayer::PictureOfSize(QSize size) {
  AutoLock g(lock_);
  if (!own_ || own_->size() != size) {
    own_ = MakeBitmap(size.width(), size.height());
    scaled_ = QImage();  // made from the old picture
  }
  selected_ = own_;
  return selected_.get();
}

bool CMemDCLayer::ConvertVideoPicture(QSize size) {
  AutoLock g(lock_);
  if (!video_ || size.isEmpty()) return false;
  const std::shared_ptr<const KeptPicture> kept = video_;  // PictureOfSize keeps it
  const TilePicture& p = kept->Picture();
  QImage* img = PictureOfSize(size);
  if (!img) return false;
  const int pitch = static_cast<int>(img->bytesPerLine());
  if (size == QSize(p.width, p.height))
    ConvertYuvToRgb32TopDown(StandardYuvTables(), p.y, p.u, p.v, img->bits(), p.width, p.height, p.stride, pitch);
  else
    ConvertYuvToRgb32Scaled(StandardYuvTables(), p.y, p.u, p.v, p.width, p.height, p.stride, img->bits(), pitch,
                            size.width(), size.height());
  // Cleared only after the conversion, so a failed allocation leaves the picture pending.
  videoPending_ = false;
  return true;
}

// Holds the lock for the whole conversion. The layer's own picture is not written, so
// videoPending_ stays as it was.
bool CMemDCLayer::DrawVideoInto(QImage& target, const QRect& to) const {
  AutoLock g(lock_);
  return video_ && DrawPictureInto(*video_, target, to);
}

namespace {

// Rows of a picture converted a pair at a time into a ring of two pairs.
class PairRing {
 public:
  PairRing(const TilePicture& p, std::vector<uint32_t>& ring)
      : p_(p), stride_(p.stride > 0 ? p.stride : p.width), rowPixels_(p.width + 4) {
    // Sized before data() is taken, because growing a vector can move its storage.
    ring.resize(static_cast<size_t>(4 * rowPixels_));
    ring_ = ring.data();
  }

  static const uint32_t* Row(void* self, int r) { return static_cast<PairRing*>(self)->RowOf(r); }

 private:
  // Pair n lives in slot n & 1, so two neighbouring rows can be held at once even across a pair
  // boundary: row 1 is in slot 0, row 2 in slot 1. Row 5 is the second row of pair 2, which
  // replaces pair 0 in slot 0, so a returned pointer lasts only until its slot is needed again.
  const uint32_t* RowOf(int r) {
    const int pair = r / 2, slot = pair & 1;
    uint32_t* rows = ring_ + slot * 2 * rowPixels_;
    if (made_[slot] != pair) {
      const ptrdiff_t cstride = (stride_ + 1) / 2;
      // An odd height leaves one row for the last pair: with height 5, pair 2 converts min(2, 5 -
      // 4) = 1 row. Chroma advances one row for each pair, and its stride rounds up, so 705 gives
      // 353.
      ConvertYuvToRgb32TopDown(StandardYuvTables(), p_.y + static_cast<ptrdiff_t>(2 * pair) * stride_,
                               p_.u + pair * cstride, p_.v + pair * cstride, reinterpret_cast<uint8_t*>(rows),
                               p_.width, std::min(2, p_.height - 2 * pair), stride_,
                               static_cast<int>(rowPixels_ * 4));
      made_[slot] = pair;
    }
    return rows + (r & 1) * rowPixels_;
  }

  const TilePicture& p_;
  const int stride_;
  const ptrdiff_t rowPixels_;
  uint32_t* ring_ = nullptr;
  // -1 matches no pair, so the first use of each slot converts.
  int made_[2] = {-1, -1};
};

}  // namespace

bool CMemDCLayer::DrawPictureInto(const KeptPicture& picture, QImage& target, const QRect& to) {
  // Nothing is clipped here: a rectangle that sticks out of the target is refused, since the
  // converters write through raw pointers with four bytes a pixel.
  if (to.isEmpty() || !target.rect().contains(to) || target.format() != QImage::Format_RGB32) return false;
  const TilePicture& p = picture.Picture();
  // Areas are compared, not sides, and in 64 bits so that the products can't overflow. A 704 x 480
  // picture has 337920 pixels, so a 1000 x 300 target (300000) still takes the single pass
  // although it is wider.
  if (static_cast<int64_t>(to.width()) * to.height() < static_cast<int64_t>(p.width) * p.height) {
    uint8_t* at = target.scanLine(to.y()) + static_cast<ptrdiff_t>(to.x()) * 4;
    ConvertYuvToRgb32Scaled(StandardYuvTables(), p.y, p.u, p.v, p.width, p.height, p.stride, at,
                            static_cast<int>(target.bytesPerLine()), to.width(), to.height());
    return true;
  }
  // Not fewer pixels: the rows the smoothing reads are converted exactly, two
  // at a time (a chroma row's pair), into a ring of two pairs.
  thread_local std::vector<uint32_t> ring;
  // The vector keeps its storage between calls on a thread, but each PairRing starts with no pair
  // made, so rows left from an earlier picture are not reused.
  PairRing rows(p, ring);
  blit::ScaleSmoothRows(target, to, p.width, p.height, &PairRing::Row, &rows);
  return true;
}

QImage CMemDCLayer::WholePicture() const {
  AutoLock g(lock_);
  // The selected picture will do when no video is kept, or when it is already converted at the
  // layer's size. While a conversion is pending its size proves nothing, as its pixels are not the
  // video's yet.
  if (!video_ || (!videoPending_ && selected_ && selected_->size() == QSize(width_, height_)))
    return selected_ ? *selected_ : QImage();
  const TilePicture& p = video_->Picture();
  QImage img(p.width, p.height, QImage::Format_RGB32);
  if (img.isNull()) return img;
  ConvertYuvToRgb32TopDown(StandardYuvTables(), p.y, p.u, p.v, img.bits(), p.width, p.height, p.stride,
                           static_cast<int>(img.bytesPerLine()));
  return img;
}

const std::vector<blit::KeyRun>& CMemDCLayer::KeyRuns(COLORREF key) {
  const QImage* img = selected_.get();
  if (!img || img->isNull()) {
    runs_.clear();
    runPixels_.clear();
    runsFrom_ = 0;
  } else if (runsFrom_ != img->cacheKey() || runsKey_ != key) {
    // Both the runs and their packed pixels are rebuilt together, which ends the validity of
    // pointers taken from the last call.
    blit::FindKeyRuns(*img, key, &runs_, &runPixels_);
    runsFrom_ = img->cacheKey();
    runsKey_ = key;
  }
  return runs_;
}

// The caller gets null when the layer's own picture was selected, so it can't mistake that one for
// a picture it handed in.
Bitmap CMemDCLayer::SelectGdiObject(Bitmap bitmap) {
  AutoLock g(lock_);
  video_.reset();
  videoPending_ = false;
  Bitmap previous = selected_;
  selected_ = std::move(bitmap);
  return previous == own_ ? nullptr : previous;
}

int CMemDCLayer::FillRect(const RECT& rect, COLORREF colour) {
  AutoLock g(lock_);
  video_.reset();
  videoPending_ = false;
  QImage* img = selected_.get();
  if (!img) return 0;
  // A rectangle wholly outside gives an empty intersection; the loop then does not run and the
  // result is still 1.
  const QRect r = ToQRect(rect).intersected(img->rect());
  const QRgb c = ToQRgb(colour);
  for (int j = r.top(); j <= r.bottom(); ++j) {
    auto* row = reinterpret_cast<QRgb*>(img->scanLine(j));
    std::fill(row + r.left(), row + r.left() + r.width(), c);
  }
  return 1;
}

// Starts at pos_ and leaves it at the last point, so calls join up: from (0,0), the points (10,0)
// and (10,5) draw two lines, and the next call starts at (10,5). A call that returns false does
// not move it.
bool CMemDCLayer::DrawPolyline(const POINT* points, int count, COLORREF colour, int width) {
  if (!points || count <= 0) return false;
  AutoLock g(lock_);
  QImage* img = selected_.get();
  if (!img) return false;
  QPainter p(img);
  p.setPen(QPen(QColor(ToQRgb(colour)), width < 1 ? 1 : width));
  QPoint from(pos_.x, pos_.y);
  for (int i = 0; i < count; ++i) {
    const QPoint to(points[i].x, points[i].y);
    p.drawLine(from, to);
    from = to;
  }
  pos_ = points[count - 1];
  return true;
}

bool CMemDCLayer::SaveAsPng(const QString& path) {
  AutoLock g(lock_);
  // A video picture shown smaller than decoded is saved whole.
  const QImage picture = WholePicture();
  if (picture.isNull()) return false;
  QImageWriter writer(path, "png");
  if (writer.write(picture.convertToFormat(QImage::Format_RGB32))) return true;
  ORVA_TRACE("layer: PNG save failed: %s", qPrintable(writer.errorString()));
  // A failed write can leave part of a file behind.
  QFile::remove(path);
  return false;
}

// Colour key and alpha exclude each other: this call turns alpha off even when enable is false,
// and SetAlpha does the same to the key.
void CMemDCLayer::SetColorKey(COLORREF colour, bool enable) {
  AutoLock g(lock_);
  colorKeyOn_ = enable;
  alphaOn_ = false;
  colorKey_ = colour;
}

void CMemDCLayer::SetAlpha(int alpha, bool enable) {
  AutoLock g(lock_);
  colorKeyOn_ = false;
  alphaOn_ = enable;
  // Only the low byte is kept, so 255 stays 255 but 256 becomes 0.
  constAlpha_ = alpha & 0xFF;
}

BlendFunction CMemDCLayer::GetBlend() const {
  BlendFunction b;
  b.constAlpha = static_cast<uint8_t>(constAlpha_.load());
  return b;
}

// The rectangle is four separate numbers, so it is written and read under the lock; the flag is
// atomic and is read without it.
void CMemDCLayer::SetSourceRect(const RECT& rect, bool enable) {
  AutoLock g(lock_);
  source_ = rect;
  sourceOn_ = enable;
}

RECT CMemDCLayer::GetSourceRect() const {
  AutoLock g(lock_);
  return source_;
}

void CMemDCLayer::SetDestRect(const RECT& rect, bool enable) {
  AutoLock g(lock_);
  dest_ = rect;
  destOn_ = enable;
}

RECT CMemDCLayer::GetDestRect() const {
  AutoLock g(lock_);
  return dest_;
}

void CMemDCLayer::SetBlink(bool enable, int period) {
  blinkOn_ = enable;
  blinkPeriod_ = period;
}

// Each call counts as a pass, so call it once per pass. With period 2 from the initial state the
// results run false, true, true, false, false, true. A period of 1 or less flips on each call.
// SetBlink resets neither counter nor phase, so blinking resumes where it stopped.
bool CMemDCLayer::BlinkStep() {
  if (!blinkOn_) return true;
  if (++blinkCounter_ >= blinkPeriod_) {
    blinkCounter_ = 0;
    blinkPhase_ = !blinkPhase_;
  }
  return blinkPhase_;
}

}  // namespace orva
