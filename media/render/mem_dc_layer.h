// One off-screen picture of a layered drawing surface.
#pragma once

#include <atomic>
#include <memory>

#include <QImage>
#include <QString>

#include "media/render/blit.h"
#include "media/render/gdi_types.h"
#include "platform/sync.h"

namespace orva {

class KeptPicture;

// Stands in for an HBITMAP: a 32-bit picture (QImage::Format_RGB32, bytes
// blue, green, red, 255 in memory). Shared, so a picture selected into a
// layer stays alive while the render thread reads it.
using Bitmap = std::shared_ptr<QImage>;

Bitmap MakeBitmap(int width, int height);

struct BlendFunction {
  uint8_t op = 0;       // AC_SRC_OVER
  uint8_t flags = 0;
  uint8_t constAlpha = 128;
  uint8_t alphaFormat = 1;  // AC_SRC_ALPHA
};

class CMemDCLayer {
 public:
  // externalBitmap: the layer makes no picture of its own; pictures are
  // selected into it from outside (alpha blending on, constant alpha 255).
  CMemDCLayer(int x, int y, int width, int height, int level, bool externalBitmap = false);
  virtual ~CMemDCLayer();
  CMemDCLayer(const CMemDCLayer&) = delete;
  CMemDCLayer& operator=(const CMemDCLayer&) = delete;

  // New black picture of width x height (also when the size is unchanged).
  void Resize(int x, int y, int width, int height);
  // The new size without a picture of the layer's own, for a layer whose
  // pictures live in a texture; a picture selected from outside stays.
  void ResizeWithoutPicture(int x, int y, int width, int height);

  // Selects a picture and returns the one selected before (empty when that
  // was none). The layer's own picture stays the layer's.
  Bitmap SelectGdiObject(Bitmap bitmap);
  // The picture currently selected; painters use it under Lock().
  QImage* GetImage() { return selected_.get(); }
  const QImage* GetImage() const { return selected_.get(); }
  Bitmap GetBitmap() const { return selected_; }

  int FillRect(const RECT& rect, COLORREF colour);
  // Lines from the current position through the points (PolylineTo).
  bool DrawPolyline(const POINT* points, int count, COLORREF colour, int width);
  // PNG data whatever the file's extension; false when nothing was written.
  bool SaveAsPng(const QString& path);

  int GetX() const { return x_; }
  int GetY() const { return y_; }
  void SetPosition(int x, int y) { x_ = x; y_ = y; }
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  RECT GetRect() const { return RECT{0, 0, width_, height_}; }
  int GetLevel() const { return level_; }
  void SetLevel(int level) { level_ = level; }
  void SetVisible(bool visible) { visible_ = visible; }
  bool IsVisible() const { return visible_; }
  void SetChanged(bool changed) { changed_ = changed; }
  bool IsChanged() const { return changed_; }

  void SetColorKey(COLORREF colour, bool enable);
  bool IsColorKeyed() const { return colorKeyOn_; }
  COLORREF GetColorKey() const { return colorKey_; }
  void SetAlpha(int alpha, bool enable);
  bool IsAlphaBlended() const { return alphaOn_; }
  BlendFunction GetBlend() const;

  void SetSourceRect(const RECT& rect, bool enable);
  bool HasSourceRect() const { return sourceOn_; }
  RECT GetSourceRect() const;
  void SetDestRect(const RECT& rect, bool enable);
  bool HasDestRect() const { return destOn_; }
  RECT GetDestRect() const;
  void SetStretched(bool stretched) { stretched_ = stretched; }
  bool IsStretched() const { return stretched_; }

  void SetBlink(bool enable, int period);
  bool IsBlinking() const { return blinkOn_; }
  // One render pass of blinking: true while the layer is to be shown.
  bool BlinkStep();

  bool HasExternalBitmap() const { return external_; }
  int GetTextureKey() const { return textureKey_; }
  void SetTextureKey(int key) { textureKey_ = key; }
  // The picture was painted after the texture was last filled (a GDI painter
  // that chose its path before the surface went to OpenGL): the next OpenGL
  // pass takes it, and its size, into the texture. Set and taken under Lock().
  void SetTextureStale(bool stale) { textureStale_ = stale; }
  bool IsTextureStale() const { return textureStale_; }

  void Lock() { lock_.Enter(); }
  void Unlock() { lock_.Leave(); }
  CriticalSection& GetLock() { return lock_; }

  // The picture smoothly scaled to the size the GDI pass last drew it at.
  // The render pass names the size; a painter refreshes the copy right after
  // writing a picture, while the picture is still in its cache, so the pass
  // only copies it. All three under Lock().
  void SetScaledSize(QSize size);
  // The copy when it is of that size and made from the current picture, else
  // made now; null when there is no picture or no size.
  const QImage* ScaledPicture();
  // Painters, after writing the picture: the copy made anew when a size is set.
  void RefreshScaled();
  // The size the GDI pass last showed the layer at when that was smaller
  // than the layer; empty otherwise. Under Lock().
  QSize ScaledSize() const { return scaledSize_; }
  // The size the GDI pass last showed the layer at, whatever it was; empty
  // before a pass showed it. Under Lock().
  void SetShownSize(QSize size) { shownSize_ = size; }
  QSize ShownSize() const { return shownSize_; }

  // A video layer's picture and the decoded picture it was converted from,
  // kept so that the layer's picture can be made again at another size (a
  // pass that shows the layer at another size, a snapshot). The layer's size
  // stays the decoded picture's; its picture may be smaller, converted at the
  // size the layer is shown at. All under Lock(); anything else drawn into the
  // layer (a fill, a resize, a picture selected) lets the decoded one go.
  void SetVideoPicture(std::shared_ptr<const KeptPicture> picture) {
    video_ = std::move(picture);
    videoPending_ = false;
  }
  // A decoded picture kept without converting it: the pass converts it
  // straight into the place it shows the layer at (DrawVideoInto), and the
  // layer's own picture is not its picture until something converts it.
  void SetPendingVideoPicture(std::shared_ptr<const KeptPicture> picture) {
    video_ = std::move(picture);
    videoPending_ = video_ != nullptr;
  }
  bool IsVideoPending() const { return videoPending_; }
  // The decoded picture the layer keeps (null without one).
  std::shared_ptr<const KeptPicture> VideoPicture() const { return video_; }
  // The decoded picture scaled and converted into `to` of `target` (inside
  // it): in one pass where `to` has fewer pixels, else exactly what converting
  // it whole and ScaleSmooth give. False, and nothing drawn, without a decoded
  // picture or room.
  bool DrawVideoInto(QImage& target, const QRect& to) const;
  // The same for a decoded picture held outside any layer: a pass that took
  // the picture under the layer's lock converts it without that lock.
  static bool DrawPictureInto(const KeptPicture& picture, QImage& target, const QRect& to);
  // The layer's own picture at that size (the same one when it has that size
  // already, else a new one), selected; the layer keeps its size.
  QImage* PictureOfSize(QSize size);
  // The picture made again from the decoded one at that size: converted
  // exactly at the decoded picture's own size, scaled and converted in one
  // pass below it. False (nothing changed) without a decoded picture.
  bool ConvertVideoPicture(QSize size);
  // The picture at the layer's own size: the layer's picture, or, where that
  // was converted smaller, the decoded one converted whole and exactly. A null
  // picture without either.
  QImage WholePicture() const;

  // The runs of the picture's pixels that are not the key, made again when the
  // picture or the key changed, and their pixels packed (FindKeyRuns), which
  // stay as they are until the next KeyRuns. Under Lock().
  const std::vector<blit::KeyRun>& KeyRuns(COLORREF key);
  const uint32_t* KeyRunPixels() const { return runPixels_.data(); }

 private:
  std::shared_ptr<const KeptPicture> video_;  // lock_
  bool videoPending_ = false;                 // lock_: video_ is not converted into the picture
  QSize scaledSize_;    // lock_
  QSize shownSize_;     // lock_
  QImage scaled_;       // lock_
  qint64 scaledFrom_ = 0;  // lock_: the cache key of the picture it was made from
  std::vector<blit::KeyRun> runs_;  // lock_
  std::vector<uint32_t> runPixels_; // lock_
  qint64 runsFrom_ = 0;             // lock_
  COLORREF runsKey_ = 0;            // lock_
  std::atomic<int> textureKey_{-1};
  std::atomic<bool> changed_{true};
  Bitmap own_;
  Bitmap selected_;
  std::atomic<int> level_;
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  std::atomic<int> x_;
  std::atomic<int> y_;
  std::atomic<bool> visible_{false};
  std::atomic<bool> colorKeyOn_{false};
  std::atomic<bool> alphaOn_{false};
  const bool external_;
  std::atomic<bool> sourceOn_{false};
  std::atomic<bool> blinkOn_{false};
  std::atomic<bool> blinkPhase_{false};
  std::atomic<bool> stretched_{false};
  std::atomic<int> blinkPeriod_{2};
  std::atomic<int> blinkCounter_{0};
  RECT source_{0, 0, 720, 480};
  std::atomic<bool> destOn_{false};
  std::atomic<bool> textureStale_{false};
  RECT dest_{0, 0, 720, 480};
  std::atomic<COLORREF> colorKey_{0};
  std::atomic<int> constAlpha_{128};
  POINT pos_{};
  mutable CriticalSection lock_;
};

// Lines with the engine's current pen along the four edges of its layer,
// under the layer's lock: left, top, bottom, right.
template <class Engine>
void DrawLayerEdges(Engine& engine) {
  AutoLock g(engine.GetLock());
  const int w = engine.GetWidth(), h = engine.GetHeight();
  engine.DrawLine(0, 0, 0, h);
  engine.DrawLine(0, 0, w, 0);
  engine.DrawLine(w, h, 0, h);
  engine.DrawLine(w, h, w, 0);
}

}  // namespace orva
