#include "media/render/layer_draw_dx.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QGuiApplication>
#include <QPainter>
#include <QWindow>

#include "media/render/blit.h"
#include "media/render/render_stats.h"
#include "media/render/window_present.h"
#include "platform/qt/shm_window.h"
#include "platform/trace.h"

namespace orva {

namespace {

bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && *v != '0';
}
bool EnvForcesGdi() { return EnvSet("ORVA_FORCE_GDI"); }

bool IsVideoLevel(int level) { return level == 1 || level == 2; }

struct StateHash {
  uint64_t h = 1469598103934665603ull;
  void Add(uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  }
  void Add(const RECT& r) {
    Add(static_cast<uint64_t>(static_cast<uint32_t>(r.left)) << 32 | static_cast<uint32_t>(r.top));
    Add(static_cast<uint64_t>(static_cast<uint32_t>(r.right)) << 32 | static_cast<uint32_t>(r.bottom));
  }
};

// x * a / 255 per byte, rounded as the painter's source-over rounds.
inline uint32_t ByteMul(uint32_t x, uint32_t a) {
  uint32_t t = (x & 0xff00ffu) * a;
  t = ((t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
  x = ((x >> 8) & 0xff00ffu) * a;
  x = (x + ((x >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
  return x | t;
}

// A premultiplied picture laid over the destination at `at`: the pixels the
// painter's source-over gives, fully clear ones skipped; only inside the clip
// when one is given.
void BlendPremultiplied(QImage& dst, const QImage& src, const QPoint& at, const QRect& clip = QRect()) {
  const QRect r = QRect(at, src.size()).intersected(clip.isNull() ? dst.rect() : clip.intersected(dst.rect()));
  for (int y = r.top(); y <= r.bottom(); ++y) {
    const auto* s = reinterpret_cast<const uint32_t*>(src.constScanLine(y - at.y())) - at.x();
    auto* d = reinterpret_cast<uint32_t*>(dst.scanLine(y));
    for (int x = r.left(); x <= r.right(); ++x) {
      const uint32_t p = s[x];
      const uint32_t a = p >> 24;
      if (a == 255) d[x] = p;
      else if (a != 0) d[x] = p + ByteMul(d[x], 255 - a);
    }
  }
}

// QImage::fill hands large pictures to worker threads; a pass fills on its own.
void Fill(QImage& img, QRgb colour) {
  for (int y = 0, h = img.height(), w = img.width(); y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    std::fill(row, row + w, colour);
  }
}

void Fill(QImage& img, const QRect& part, QRgb colour) {
  const QRect r = part.intersected(img.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(img.scanLine(y)) + r.left();
    std::fill(row, row + r.width(), colour);
  }
}

}  // namespace

CLayerDrawDx::CLayerDrawDx(bool forceGdi)
    : forceGdi_(forceGdi || EnvForcesGdi()), frameSlot_(std::make_shared<FrameSlot>()) {}

CLayerDrawDx::~CLayerDrawDx() {
  AutoLock g(renderLock_);
  if (shm_) shm_->Close();
  {
    std::lock_guard<std::mutex> sg(frameSlot_->mutex);
    frameSlot_->frame.reset();
  }
  overlay_.reset();
  translucent_.reset();
  renderer_.ReleaseAll();
  layers_.Clear();
}

void CLayerDrawDx::FallBackToGdi(const std::string& why) {
  d3dActive_ = false;
  {
    std::lock_guard<std::mutex> g(infoMutex_);
    fallbackReason_ = why;
  }
  ORVA_TRACE("surface: composing with GDI: %s", why.c_str());
}

bool CLayerDrawDx::OpenGlCanBeMade() { return CDx9Render::Probe(nullptr); }

std::string CLayerDrawDx::FallbackReason() const {
  std::lock_guard<std::mutex> g(infoMutex_);
  return d3dActive_ ? std::string() : fallbackReason_;
}

void CLayerDrawDx::SetFrameSink(std::function<void(const QImage&)> sink) {
  AutoLock g(renderLock_);
  frameSink_ = std::move(sink);
}

void CLayerDrawDx::Create(QWindow* window, int width, int height) {
  AutoLock g(renderLock_);
  window_ = window;
  surfaceWidth_ = width;
  surfaceHeight_ = height;
  if (forceGdi_) {
    CDx9Render::LimitMallocArenas();
    FallBackToGdi("OpenGL switched off (ORVA_FORCE_GDI or by the owner)");
  } else if (!d3dFixed_) {
    std::string why, renderer;
    if (!window) FallBackToGdi("no window to draw on");
    else if (!CDx9Render::Probe(&why, &renderer)) FallBackToGdi(why);
    else if (CDx9Render::IsSoftwareRenderer(renderer) && !acceptSoftwareGl_ && !EnvSet("ORVA_SOFTWARE_GL"))
      FallBackToGdi("the OpenGL renderer (" + renderer + ") draws on the processor");
    else d3dActive_ = true;
  } else if (d3dActive_ && !window) {
    FallBackToGdi("no window to draw on");
  }
  surfaceRect_ = lastClient_ = RECT{0, 0, width, height};
  overlay_ = std::make_unique<CMemDCLayer>(0, 0, width, height, 0, false);
  translucent_ = std::make_unique<CMemDCLayer>(0, 0, width, height, 0, false);
  // Its picture is made when a translucent layer is first shown.
  translucent_->ResizeWithoutPicture(0, 0, width, height);
  dirty_->store(true);
  if (window) {
    WatchExposure(window, dirty_);
    ReceiveFrames(window, frameSlot_);
  }
  if (window && !window->handle()) {
    if (d3dActive_) {
      QSurfaceFormat format = window->requestedFormat();
      format.setDepthBufferSize(0);  // quads are drawn in depth order
      format.setSwapInterval(0);
      window->setFormat(format);
      window->setSurfaceType(QSurface::OpenGLSurface);
    } else {
      window->setSurfaceType(QSurface::RasterSurface);
    }
    window->create();
  }
  if (window) {
    // GDI frames go to the window straight from shared memory where the
    // display allows it, through the window's store otherwise.
    std::string why;
    shm_ = ShmWindow::Open(window, [dirty = dirty_] { dirty->store(true); }, &why);
    shmActive_ = shm_ != nullptr;
    if (!shm_) ORVA_TRACE("surface: GDI frames go through the window's store: %s", why.c_str());
  }
  if (!d3dActive_) return;
  renderer_.CreateDevice(window, window->devicePixelRatio());
  renderer_.SetSurfaceSize(width, height);
  overlay_->SetTextureKey(renderer_.AddTexture(true));
  translucent_->SetTextureKey(renderer_.AddTexture(true));
  renderer_.SetSurfaceSize(width, height);
  for (int key : {0, 1}) {
    renderer_.ResizeTexture(key, width, height);
    renderer_.SetTextureQuad(key, 0, 0, width, height, 0.2f);
    // Composed again from the layers when the GL copy is gone.
    renderer_.SetTexturePictureKept(key, false);
  }
  // Black until a translucent layer is shown: not drawn, no picture made.
  renderer_.SetTextureEnabled(translucent_->GetTextureKey(), false);
}

void CLayerDrawDx::EnableDirect3D(bool enable) {
  AutoLock g(renderLock_);
  d3dFixed_ = true;
  dirty_->store(true);
  if (!enable) {
    renderer_.ReleaseAll();
    FallBackToGdi("OpenGL switched off by the owner");
    return;
  }
  // Before Create, Create makes the device; after it, a released device and
  // the textures of the overlays and video layers are made again.
  if (overlay_ && window_ && !renderer_.HasDevice()) {
    // GDI passes gave the overlay the window's size; OpenGL draws it at the surface's.
    overlay_->Resize(0, 0, surfaceWidth_, surfaceHeight_);
    renderer_.CreateDevice(window_, window_->devicePixelRatio());
    renderer_.SetSurfaceSize(surfaceWidth_, surfaceHeight_);
    overlay_->SetTextureKey(renderer_.AddTexture(true));
    translucent_->SetTextureKey(renderer_.AddTexture(true));
    for (CMemDCLayer* l : {overlay_.get(), translucent_.get()}) {
      renderer_.ResizeTexture(l->GetTextureKey(), surfaceWidth_, surfaceHeight_);
      renderer_.SetTextureQuad(l->GetTextureKey(), 0, 0, surfaceWidth_, surfaceHeight_, 0.2f);
      renderer_.SetTexturePictureKept(l->GetTextureKey(), false);
    }
    renderer_.SetTextureEnabled(translucent_->GetTextureKey(), false);
    translucentInUse_ = false;
    overlayChanged_ = true;
    layers_.Rewind();
    for (int i = 0, n = layers_.Count(); i < n; ++i) {
      CMemDCLayer* layer = layers_.Next();
      if (!layer || !IsVideoLevel(layer->GetLevel())) continue;
      AutoLock lg(layer->GetLock());
      const RECT d = layer->GetDestRect();
      if (!MakeVideoTexture(layer, d.left, surfaceHeight_ - d.bottom, d.Width(), d.Height())) continue;
      // The picture the GDI path painted is the texture's first.
      if (layer->GetImage()) renderer_.UploadTexture(layer->GetTextureKey(), layer->WholePicture());
      layer->SetTextureStale(false);
      layer->SetChanged(true);
    }
  } else if (overlay_ && !window_) {
    FallBackToGdi("no window to draw on");
    return;
  }
  d3dActive_ = true;
}

void CLayerDrawDx::Render(const RECT& clientRect) {
  if (!d3dActive_) RenderGdi(clientRect);
  else if (clientRect.Width() > 0) RenderD3D(clientRect);
}

void CLayerDrawDx::RenderD3D(const RECT& clientRect) {
  if (clientRect.Height() < 1) return;
  AutoLock g(renderLock_);
  if (!d3dActive_ || !overlay_) return;
  bool force = dirty_->exchange(false);
  if (clientRect.Width() != lastClient_.Width() || clientRect.Height() != lastClient_.Height()) {
    lastClient_ = clientRect;
    if (!renderer_.Reprobe()) {
      FallBackToGdi("OpenGL lost after a window size change");
      dirty_->store(true);
      return;
    }
    overlayChanged_ = true;
    force = true;
  }
  renderstats::WriteIfDue();
  renderer_.SetViewport(clientRect.Width(), clientRect.Height());
  layers_.Rewind();
  QImage* overlay = overlay_->GetImage();
  const int ow = overlay_->GetWidth(), oh = overlay_->GetHeight();
  int translucentAlpha = 128;
  // Overlay layers shown in this pass, drawn after the walk: the overlay only
  // when one of them changed, the translucent picture only while one is in use.
  std::vector<CMemDCLayer*> shown;
  bool anyTranslucent = false;
  for (int i = 0, n = layers_.Count(); i < n; ++i) {
    CMemDCLayer* layer = layers_.Next();
    if (!layer) break;
    AutoLock lg(layer->GetLock());
    const int level = layer->GetLevel();
    const int w = layer->GetWidth(), h = layer->GetHeight();
    if (level >= kLayerLevelOverlay) {
      if (layer->IsChanged()) {
        layer->SetChanged(false);
        overlayChanged_ = true;
      }
      if (!layer->IsVisible() || !layer->BlinkStep()) continue;
      shown.push_back(layer);
      if (!layer->IsColorKeyed() && layer->IsAlphaBlended()) anyTranslucent = true;
      continue;
    }
    const int key = layer->GetTextureKey();
    if (layer->IsTextureStale()) {
      layer->SetTextureStale(false);
      // At the layer's size: a picture converted for a smaller cell is not the texture's.
      const QImage img = layer->WholePicture();
      if (!img.isNull()) {
        renderer_.ResizeTexture(key, img.width(), img.height());
        renderer_.UploadTexture(key, img);
      }
    }
    if (!layer->IsVisible()) {
      renderer_.SetTextureEnabled(key, false);
      continue;
    }
    renderer_.SetTextureEnabled(key, true);
    if (!layer->IsChanged()) continue;
    layer->SetChanged(false);
    if (layer->HasSourceRect()) {
      RECT r = layer->GetSourceRect();
      if (w != 0 && h != 0 && ow != 0 && oh != 0) r = ScaleRect(r, RECT{0, 0, w, h}, RECT{0, 0, ow, oh});
      renderer_.SetTextureSourceRect(key, true, r.Width(), r.Height(), r.left, h - r.bottom);
    } else {
      renderer_.SetTextureSourceRect(key, false, 0, 0, 0, 0);
    }
    const RECT d = layer->GetDestRect();
    renderer_.SetTextureQuad(key, d.left, oh - d.bottom, d.Width(), d.Height(),
                             level == kLayerLevelVideo ? 0.5f : 0.4f);
  }
  // The overlays keep no picture of their own in the renderer: composed
  // again when the GL copy went with a lost context.
  if (renderer_.NeedsPicture(overlay_->GetTextureKey())) overlayChanged_ = true;
  if (overlayChanged_ && !overlay) {
    // The overlay's picture lives only while it is composed and uploaded.
    overlay_->Resize(overlay_->GetX(), overlay_->GetY(), ow, oh);
    overlay = overlay_->GetImage();
  }
  if (anyTranslucent && !translucent_->GetImage())
    translucent_->Resize(0, 0, translucent_->GetWidth(), translucent_->GetHeight());
  QImage* translucent = translucent_->GetImage();
  const bool drawOverlay = overlayChanged_ && overlay;
  const bool drawTranslucent = translucent && (anyTranslucent || translucentInUse_);
  if (drawOverlay) overlay_->FillRect(overlay_->GetRect(), 0);
  if (drawTranslucent) translucent_->FillRect(translucent_->GetRect(), 0);
  for (CMemDCLayer* layer : shown) {
    AutoLock lg(layer->GetLock());
    const int x = layer->GetX(), y = layer->GetY();
    const int w = layer->GetWidth(), h = layer->GetHeight();
    const QImage* img = layer->GetImage();
    if (!img) continue;
    if (layer->IsColorKeyed()) {
      if (drawOverlay) blit::TransparentBlt(*overlay, x, y, w, h, *img, 0, 0, w, h, layer->GetColorKey());
    } else if (layer->IsAlphaBlended()) {
      const int tw = translucent_->GetWidth(), th = translucent_->GetHeight();
      const int dw = layer->IsStretched() ? tw : std::min(w, tw);
      const int dh = layer->IsStretched() ? th : std::min(h, th);
      if (drawTranslucent) blit::TransparentBlt(*translucent, x, y, dw, dh, *img, 0, 0, w, h, 0);
      translucentAlpha = layer->GetBlend().constAlpha;
    } else if (drawOverlay) {
      blit::BitBlt(*overlay, x, y, w, h, *img, 0, 0);
    }
  }
  if (drawOverlay) {
    AutoLock og(overlay_->GetLock());
    renderer_.UploadOverlay(*overlay);
    overlayChanged_ = false;
    overlay_->ResizeWithoutPicture(overlay_->GetX(), overlay_->GetY(), ow, oh);
  }
  if (drawTranslucent) {
    // Once emptied and uploaded, an unused translucent picture stays as it is.
    AutoLock tg(translucent_->GetLock());
    renderer_.UploadTranslucent(translucent_->GetTextureKey(), *translucent, translucentAlpha);
    translucentInUse_ = anyTranslucent;
    // Emptied and uploaded, an unused translucent picture is made again when next needed.
    if (!anyTranslucent) translucent_->ResizeWithoutPicture(0, 0, translucent_->GetWidth(), translucent_->GetHeight());
  }
  // Unused, the translucent picture is all black and draws nothing: a blended
  // quad over the whole window is left out.
  renderer_.SetTextureEnabled(translucent_->GetTextureKey(), anyTranslucent && translucent);
  const CDx9Render::PresentResult presented = renderer_.Present(force);
  if (renderer_.NeedsPicture(overlay_->GetTextureKey()) ||
      (translucentInUse_ && renderer_.NeedsPicture(translucent_->GetTextureKey()))) {
    // The context was lost in this present: the next pass gives the overlays again.
    overlayChanged_ = true;
    dirty_->store(true);
  }
  switch (presented) {
    case CDx9Render::PresentResult::kDrawn:
      ++presented_;
      renderstats::AddPass(true);
      break;
    case CDx9Render::PresentResult::kSkipped:
      ++idle_;
      renderstats::AddPass(false);
      break;
    case CDx9Render::PresentResult::kFailed:
      FallBackToGdi("no OpenGL context on the render thread");
      dirty_->store(true);
      break;
    default:
      if (force) dirty_->store(true);  // not shown: the next pass tries again
      break;
  }
}

bool CLayerDrawDx::DrawVideoLayer(CMemDCLayer* layer, const QImage& picture, QImage& comp,
                                  const QRect& to) {
  if (to.isEmpty()) return false;
  const QSize whole(layer->GetWidth(), layer->GetHeight());
  const QImage* pic = &picture;
  layer->SetShownSize(to.size());
  if (static_cast<int64_t>(to.width()) * to.height() >= static_cast<int64_t>(whole.width()) * whole.height()) {
    // Enlarged or copied: the whole picture (converted again when it was
    // converted for a smaller cell) straight into its place, read once; a
    // picture kept by its painter is converted a few rows at a time as the
    // smoothing reads them.
    layer->SetScaledSize(QSize());
    if (layer->IsVideoPending() && to.size() != whole && layer->DrawVideoInto(comp, to)) return true;
    if ((pic->size() != whole || layer->IsVideoPending()) && layer->ConvertVideoPicture(whole)) pic = layer->GetImage();
    blit::ScaleSmooth(comp, to, *pic, pic->rect());
    return true;
  }
  // Reduced: the painter keeps each decoded picture for the pass once the
  // size is named here, and the pass converts it straight into its place; a
  // picture converted before is converted again here when that size is new.
  layer->SetScaledSize(to.size());
  if (layer->IsVideoPending() && layer->DrawVideoInto(comp, to)) return true;
  if ((pic->size() != to.size() || layer->IsVideoPending()) && layer->ConvertVideoPicture(to.size()))
    pic = layer->GetImage();
  if (pic->size() == to.size()) {
    blit::BitBlt(comp, to.x(), to.y(), to.width(), to.height(), *pic, 0, 0);
    return true;
  }
  // A picture of another kind (a message, a fill): smoothed down.
  const QImage* scaled = layer->ScaledPicture();
  if (!scaled) return false;
  blit::BitBlt(comp, to.x(), to.y(), to.width(), to.height(), *scaled, 0, 0);
  return true;
}

void CLayerDrawDx::ComposeLayer(CMemDCLayer* layer, QImage& comp, QImage& canvas, float sx,
                                float sy, bool snapshot, float vx, float vy, QRegion* canvasUsed,
                                QRegion* opaque) {
  AutoLock lg(layer->GetLock());
  if (!layer->IsVisible()) return;
  const int level = layer->GetLevel();
  const int x = layer->GetX(), y = layer->GetY();
  const int w = layer->GetWidth(), h = layer->GetHeight();
  if (level > kLayerLevelOverlay && !layer->BlinkStep()) return;
  if (level < kLayerLevelOverlay && snapshot && d3dActive_ && layer->GetTextureKey() >= 0) {
    // A video layer painted into its texture keeps no picture; the snapshot
    // gives it one, which the owner saves as the tile's picture.
    if (!layer->GetImage() && w > 0 && h > 0) layer->Resize(x, y, w, h);
    if (layer->GetImage()) renderer_.ReadBackTexture(layer->GetTextureKey(), *layer->GetImage());
  }
  const QImage* img = layer->GetImage();
  if (!img || img->isNull()) return;
  if (level > kLayerLevelOverlay) {
    const QRect r(QPoint(int(x * sx), int(y * sy)), QPoint(int((x + w) * sx) - 1, int((y + h) * sy) - 1));
    if (canvasUsed && !layer->IsAlphaBlended()) {
      StateHash drawn{canvasDrawn_};
      drawn.Add(reinterpret_cast<uintptr_t>(layer));
      drawn.Add(static_cast<uint64_t>(img->cacheKey()));
      drawn.Add(static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32 | static_cast<uint32_t>(y));
      drawn.Add(static_cast<uint64_t>(static_cast<uint32_t>(w)) << 32 | static_cast<uint32_t>(h));
      drawn.Add(static_cast<uint64_t>(layer->IsColorKeyed()) << 32 | layer->GetColorKey());
      canvasDrawn_ = drawn.h;
    }
    if (layer->IsColorKeyed()) {
      const auto& runs = layer->KeyRuns(layer->GetColorKey());
      blit::TransparentBltRuns(canvas, x, y, w, h, *img, runs, layer->KeyRunPixels());
      if (canvasUsed) *canvasUsed += QRect(x, y, w, h).intersected(canvas.rect());
    } else if (layer->IsAlphaBlended()) {
      blit::DrawOptions o;
      o.alpha = layer->GetBlend().constAlpha;
      blit::DrawScaled(comp, layer->IsStretched() && !snapshot ? comp.rect() : r, *img, img->rect(), o);
    } else {
      blit::BitBlt(canvas, x, y, w, h, *img, 0, 0);
      if (canvasUsed) *canvasUsed += QRect(x, y, w, h).intersected(canvas.rect());
    }
  } else if (level == kLayerLevelOverlay) {
    if (layer->IsColorKeyed() && !snapshot && img->width() == w && img->height() == h) {
      // Unscaled: the keyed copy gives the masked draw's pixels without a mask.
      const auto& runs = layer->KeyRuns(0);
      blit::TransparentBltRuns(comp, x, y, w, h, *img, runs, layer->KeyRunPixels());
    } else if (layer->IsColorKeyed()) {
      blit::DrawOptions o;
      o.colorKeyOn = true;
      o.colorKey = 0;
      const QRect whole = comp.rect().adjusted(0, 0, 0, -snapshotOverlayInset_);
      blit::DrawScaled(comp, snapshot ? whole : QRect(x, y, w, h), *img, img->rect(), o);
    } else {
      blit::BitBlt(comp, 0, 0, comp.width(), comp.height(), *img, 0, 0);
    }
  } else if (layer->HasSourceRect()) {
    RECT s = layer->GetSourceRect();
    if (w != 0 && h != 0) s = ScaleRect(s, RECT{0, 0, w, h}, RECT{0, 0, comp.width(), comp.height()});
    blit::DrawScaled(comp, comp.rect(), *img, ToQRect(s));
    if (opaque && !img->hasAlphaChannel()) *opaque += comp.rect();
  } else {
    RECT d = layer->HasDestRect() ? layer->GetDestRect() : layer->GetRect();
    if (snapshot) {
      d = RECT{int(d.left * vx), int(d.top * vy), int(d.right * vx), int(d.bottom * vy)};
      // A picture converted at a tile's size: the snapshot scales the whole one.
      const QImage whole = layer->WholePicture();
      blit::ScaleSmooth(comp, ToQRect(d), whole, whole.rect());
    } else if (const bool alpha = img->hasAlphaChannel();  // the draw may replace the picture
               DrawVideoLayer(layer, *img, comp, ToQRect(d)) && opaque && !alpha) {
      *opaque += ToQRect(d).intersected(comp.rect());
    }
  }
}

void CLayerDrawDx::RenderGdi(const RECT& clientRect) {
  const int cw = clientRect.Width(), ch = clientRect.Height();
  if (cw <= 0 || ch <= 0 || surfaceWidth_ <= 0 || surfaceHeight_ <= 0) return;
  const float sx = static_cast<float>(cw) / surfaceWidth_;
  const float sy = static_cast<float>(ch) / surfaceHeight_;
  AutoLock g(renderLock_);
  // OpenGL switched on while this pass waited for the lock: the overlay keeps its size.
  if (!overlay_ || d3dActive_) return;
  renderstats::WriteIfDue();
  const GdiPass pass = PlanGdiPass(clientRect);
  if (pass == GdiPass::kNone) {
    ++idle_;
    renderstats::AddPass(false);
    return;
  }
  // The X server has read the last picture put from the composition.
  if (shmActive_ && !shm_->Settle()) DropShm("the X server refused a picture");
  FitComposition(clientRect);
  layers_.Rewind();
  AutoLock og(overlay_->GetLock());
  QImage* comp = overlay_->GetImage();
  if (!comp) {
    dirty_->store(true);  // nothing composed: the next pass composes all
    return;
  }
  // On a window the X server or the GUI thread reads this very picture: on
  // shared memory once the X server has read the last one (settled above),
  // otherwise composed under the lock of the hand-over; never copied.
  std::unique_lock<std::mutex> handOver(frameSlot_->mutex, std::defer_lock);
  if (!frameSink_) handOver.lock();
  if (pass == GdiPass::kCells && comp->cacheKey() == composedKey_) {
    ComposeCells(*comp);
    composedKey_ = comp->cacheKey();
    ShowGdiFrame(overlay_->GetBitmap(), cells_);
    ++presented_;
    renderstats::AddPass(true);
    return;
  }
  // The video layers come first in the list and are drawn before the
  // background, which is then filled only where they left the picture bare.
  QRegion opaque;
  bool filled = false;
  auto fillBare = [&] {
    for (const QRect& r : QRegion(comp->rect()) - opaque) Fill(*comp, r, ToQRgb(background_));
    filled = true;
  };
  // The canvas of the text layers lives from pass to pass: only what the
  // last pass drew into it is cleared, and only what this one draws is laid over.
  bool canvasNew = false;
  if (gdiCanvas_.width() != surfaceWidth_ || gdiCanvas_.height() != surfaceHeight_) {
    gdiCanvas_ = QImage(surfaceWidth_, surfaceHeight_, QImage::Format_RGB32);
    Fill(gdiCanvas_, 0xFF000000u);
    canvasUsed_ = QRegion();
    canvasNew = true;
  }
  QImage& canvas = gdiCanvas_;
  for (const QRect& r : canvasUsed_) Fill(canvas, r, 0xFF000000u);
  canvasUsed_ = QRegion();
  canvasDrawn_ = StateHash{}.h;
  for (int i = 0, n = layers_.Count(); i < n; ++i) {
    CMemDCLayer* layer = layers_.Next();
    if (!layer) break;
    if (!filled && layer->GetLevel() >= kLayerLevelOverlay) fillBare();
    ComposeLayer(layer, *comp, canvas, sx, sy, false, 1.f, 1.f, &canvasUsed_, filled ? nullptr : &opaque);
  }
  if (!filled) fillBare();
  if (canvas.size() == comp->size()) {
    for (const QRect& r : canvasUsed_)
      blit::TransparentBlt(*comp, overlay_->GetX() + r.x(), overlay_->GetY() + r.y(), r.width(),
                           r.height(), canvas, r.x(), r.y(), r.width(), r.height(), 0);
  } else {
    // The canvas scaled to the composition is made again only when the
    // canvas got other pictures or places, or the composition's size changed.
    StateHash text{canvasDrawn_};
    text.Add(static_cast<uint64_t>(static_cast<uint32_t>(comp->width())) << 32 |
             static_cast<uint32_t>(comp->height()));
    if (canvasNew || canvasLayerChanged_ || text.h != textState_ || textSize_ != comp->size()) {
      textPieces_.clear();
      textSize_ = comp->size();
      if (!canvasUsed_.isEmpty()) {
        // The key becomes a mask: key pixels get alpha 0.
        QImage masked(canvas.size(), QImage::Format_ARGB32);
        for (int y = 0; y < canvas.height(); ++y) {
          const auto* from = reinterpret_cast<const uint32_t*>(canvas.constScanLine(y));
          auto* to = reinterpret_cast<uint32_t*>(masked.scanLine(y));
          for (int x = 0; x < canvas.width(); ++x)
            to[x] = (from[x] & 0xFFFFFFu) == 0 ? 0u : (from[x] | 0xFF000000u);
        }
        // A smooth scale reaches about one source pixel past what the canvas got.
        const double fy = double(comp->height()) / canvas.height();
        const int my = int(2 * fy) + 3;
        // Whole rows, so the painter scales them as it scales the whole picture.
        QRegion bounds;
        for (const QRect& r : canvasUsed_)
          bounds += QRect(QPoint(0, int(r.top() * fy) - my), QPoint(comp->width() - 1, int((r.bottom() + 1) * fy) + my))
                        .intersected(comp->rect());
        for (const QRect& b : bounds) {
          TextPiece piece{b.topLeft(), QImage(b.size(), QImage::Format_ARGB32_Premultiplied)};
          Fill(piece.picture, 0u);
          QPainter p(&piece.picture);
          p.setRenderHint(QPainter::SmoothPixmapTransform, true);
          p.translate(-b.x(), -b.y());
          p.drawImage(QRectF(comp->rect()), masked, QRectF(canvas.rect()));
          p.end();
          textPieces_.push_back(std::move(piece));
        }
      }
      textState_ = text.h;
    }
    for (const TextPiece& piece : textPieces_) BlendPremultiplied(*comp, piece.picture, piece.at);
  }
  composedKey_ = comp->cacheKey();
  ShowGdiFrame(overlay_->GetBitmap(), QRegion(comp->rect()));
  ++presented_;
  renderstats::AddPass(true);
}

CLayerDrawDx::GdiPass CLayerDrawDx::PlanGdiPass(const RECT& clientRect) {
  bool whole = dirty_->exchange(false);
  bool cellsPossible = true;
  canvasLayerChanged_ = false;
  changedCells_.clear();
  cells_ = QRegion();
  std::vector<QRect>& others = othersScratch_;  // video layers that keep their picture
  others.clear();
  std::vector<std::pair<const CMemDCLayer*, uint64_t>>& drawn = videoDrawnNext_;
  drawn.clear();
  const auto byLayer = [](const std::pair<const CMemDCLayer*, uint64_t>& a,
                          const std::pair<const CMemDCLayer*, uint64_t>& b) { return a.first < b.first; };
  const QRect client(0, 0, clientRect.Width(), clientRect.Height());
  StateHash s;
  s.Add(clientRect);
  s.Add(static_cast<uint64_t>(surfaceWidth_) << 32 | static_cast<uint32_t>(surfaceHeight_));
  s.Add(background_.load());
  s.Add(static_cast<uint64_t>(snapshotOverlayInset_.load()));
  layers_.Rewind();
  for (int i = 0, n = layers_.Count(); i < n; ++i) {
    CMemDCLayer* layer = layers_.Next();
    if (!layer) break;
    if (!layer->IsVisible() && !layer->IsChanged()) {
      // Hidden and unmarked (most tiles of a small layout): only that it is hidden counts.
      s.Add(reinterpret_cast<uintptr_t>(layer));
      s.Add(false);
      continue;
    }
    AutoLock lg(layer->GetLock());
    const int level = layer->GetLevel();
    const bool video = level < kLayerLevelOverlay;
    const bool changed = layer->IsChanged();
    if (changed) {
      layer->SetChanged(false);
      // A video layer's new picture is a cell of its own; what else changes
      // it (place, size, visibility) is in the state below.
      if (!video) whole = true;
      if (level > kLayerLevelOverlay) canvasLayerChanged_ = true;
    }
    const bool visible = layer->IsVisible();
    s.Add(reinterpret_cast<uintptr_t>(layer));
    s.Add(visible);
    if (!visible) continue;
    if (layer->IsBlinking()) whole = true;  // its phase steps with every pass
    s.Add(static_cast<uint64_t>(level));
    s.Add(static_cast<uint64_t>(static_cast<uint32_t>(layer->GetX())) << 32 | static_cast<uint32_t>(layer->GetY()));
    s.Add(layer->GetRect());
    if (layer->HasDestRect()) s.Add(layer->GetDestRect());
    if (layer->HasSourceRect()) s.Add(layer->GetSourceRect());
    s.Add(static_cast<uint64_t>(layer->IsColorKeyed()) << 40 | layer->GetColorKey());
    s.Add(static_cast<uint64_t>(layer->IsAlphaBlended()) << 40 | layer->GetBlend().constAlpha);
    s.Add(layer->IsStretched());
    const QImage* img = layer->GetImage();
    // A write into the picture gives it a new cache key.
    StateHash picture;
    picture.Add(reinterpret_cast<uintptr_t>(img));
    picture.Add(img ? static_cast<uint64_t>(img->cacheKey()) : 0);
    if (!video) {
      s.Add(picture.h);
      // Laid over a cell, these could not be limited to it.
      if (level > kLayerLevelOverlay && layer->IsAlphaBlended()) cellsPossible = false;
      if (level == kLayerLevelOverlay && layer->IsColorKeyed() && img &&
          (img->width() != layer->GetWidth() || img->height() != layer->GetHeight()))
        cellsPossible = false;
      continue;
    }
    drawn.emplace_back(layer, picture.h);
    const QRect rect = layer->HasSourceRect()
                           ? client
                           : ToQRect(layer->HasDestRect() ? layer->GetDestRect() : layer->GetRect()).intersected(client);
    const auto last = std::lower_bound(videoDrawn_.begin(), videoDrawn_.end(), drawn.back(), byLayer);
    if (changed || last == videoDrawn_.end() || last->first != layer || last->second != picture.h) {
      if (!rect.isEmpty()) changedCells_.push_back(Cell{layer, rect});
    } else {
      others.push_back(rect);
    }
  }
  if (s.h != lastGdiState_) whole = true;
  lastGdiState_ = s.h;
  std::sort(drawn.begin(), drawn.end(), byLayer);
  videoDrawn_.swap(drawn);
  if (whole) return GdiPass::kWhole;
  if (changedCells_.empty()) return GdiPass::kNone;
  if (!cellsPossible) return GdiPass::kWhole;
  // A cell drawn alone must not cover or be covered by another video layer.
  for (size_t i = 0; i < changedCells_.size(); ++i) {
    const QRect& r = changedCells_[i].rect;
    for (size_t k = i + 1; k < changedCells_.size(); ++k)
      if (r.intersects(changedCells_[k].rect)) return GdiPass::kWhole;
    for (const QRect& o : others)
      if (r.intersects(o)) return GdiPass::kWhole;
    cells_ += r;
  }
  return GdiPass::kCells;
}

void CLayerDrawDx::ComposeCells(QImage& comp) {
  QRegion opaque;
  for (const Cell& cell : changedCells_) {
    std::shared_ptr<const KeptPicture> kept;
    QRect to;
    {
      AutoLock lg(cell.layer->GetLock());
      const QImage* img = cell.layer->GetImage();
      if (!cell.layer->IsVisible() || !img || img->isNull()) continue;
      const RECT d = cell.layer->HasDestRect() ? cell.layer->GetDestRect() : cell.layer->GetRect();
      to = ToQRect(d);
      const bool alpha = img->hasAlphaChannel();  // the draw may replace the picture
      const QSize whole(cell.layer->GetWidth(), cell.layer->GetHeight());
      if (cell.layer->IsVideoPending() && !alpha && !to.isEmpty() && to.size() != whole &&
          comp.rect().contains(to) && comp.format() == QImage::Format_RGB32)
        kept = cell.layer->VideoPicture();
      if (kept) {
        // As DrawVideoLayer names the size the layer is shown at.
        cell.layer->SetShownSize(to.size());
        const bool reduced = static_cast<int64_t>(to.width()) * to.height() <
                             static_cast<int64_t>(whole.width()) * whole.height();
        cell.layer->SetScaledSize(reduced ? to.size() : QSize());
      } else {
        if (DrawVideoLayer(cell.layer, *img, comp, to) && !alpha) opaque += cell.rect;
        continue;
      }
    }
    // Converted without the layer's lock: its painter hands over the next
    // picture meanwhile instead of waiting for this conversion.
    if (CMemDCLayer::DrawPictureInto(*kept, comp, to)) opaque += cell.rect;
  }
  for (const QRect& r : cells_ - opaque) Fill(comp, r, ToQRgb(background_));
  // The overlays over the cells; the text canvas is as the last pass made it.
  layers_.Rewind();
  for (int i = 0, n = layers_.Count(); i < n; ++i) {
    CMemDCLayer* layer = layers_.Next();
    if (!layer) break;
    if (layer->GetLevel() != kLayerLevelOverlay || !layer->IsVisible()) continue;
    AutoLock lg(layer->GetLock());
    const QImage* img = layer->GetImage();
    if (!img || img->isNull()) continue;
    const int x = layer->GetX(), y = layer->GetY(), w = layer->GetWidth(), h = layer->GetHeight();
    if (layer->IsColorKeyed()) {
      const auto& runs = layer->KeyRuns(0);
      blit::TransparentBltRuns(comp, x, y, w, h, *img, runs, cells_, layer->KeyRunPixels());
    } else {
      for (const QRect& c : cells_) blit::BitBlt(comp, c.x(), c.y(), c.width(), c.height(), *img, c.x(), c.y());
    }
  }
  if (gdiCanvas_.size() == comp.size()) {
    const int ox = overlay_->GetX(), oy = overlay_->GetY();
    for (const QRect& r : canvasUsed_.translated(ox, oy).intersected(cells_))
      blit::TransparentBlt(comp, r.x(), r.y(), r.width(), r.height(), gdiCanvas_, r.x() - ox, r.y() - oy,
                           r.width(), r.height(), 0);
  } else {
    for (const TextPiece& piece : textPieces_)
      for (const QRect& c : cells_.intersected(QRect(piece.at, piece.picture.size())))
        BlendPremultiplied(comp, piece.picture, piece.at, c);
  }
}

void CLayerDrawDx::ShowGdiFrame(const Bitmap& frame, const QRegion& changed) {
  if (frameSink_) {
    frameSink_(*frame);
    return;
  }
  if (shmActive_ && shm_->Holds(*frame)) {
    // Put on the window from where it was composed; not while it is hidden
    // (showing it again asks for a whole pass).
    if (shm_->Show(*frame, changed) != ShmWindow::Shown::kFailed) return;
    DropShm("the X server refused a picture");
  }
  // The hand-over's lock is held. The GUI thread takes the newest frame;
  // frames are never queued up.
  FrameSlot& slot = *frameSlot_;
  if (!slot.receiver) return;
  if (slot.frame != frame) slot.changed = QRegion(frame->rect());
  else slot.changed += changed;
  slot.frame = frame;
  PostFrame(slot);
}

void CLayerDrawDx::FitComposition(const RECT& client) {
  const int cw = client.Width(), ch = client.Height();
  const QImage* comp = overlay_->GetImage();
  const bool fits = comp && overlay_->GetX() == client.left && overlay_->GetY() == client.top &&
                    overlay_->GetWidth() == cw && overlay_->GetHeight() == ch;
  if (shmActive_ && !frameSink_) {
    if (fits && shm_->Holds(*comp)) return;
    if (Bitmap picture = shm_->MakePicture(cw, ch)) {
      overlay_->ResizeWithoutPicture(client.left, client.top, cw, ch);
      overlay_->SelectGdiObject(std::move(picture));
      return;
    }
    DropShm("no shared picture");
  }
  if (!fits) overlay_->Resize(client.left, client.top, cw, ch);
}

void CLayerDrawDx::DropShm(const char* why) {
  shmActive_ = false;
  dirty_->store(true);
  ORVA_TRACE("surface: GDI frames go through the window's store from now on: %s", why);
}

bool CLayerDrawDx::RenderToLayer(const QString& path, QImage* picture) {
  AutoLock g(renderLock_);
  layers_.Rewind();
  QImage pic(surfaceWidth_, surfaceHeight_, QImage::Format_RGB32);
  if (pic.isNull()) return false;
  pic.fill(ToQRgb(0xC00000));
  QImage canvas(surfaceRect_.Width(), surfaceRect_.Height(), QImage::Format_RGB32);
  canvas.fill(0xFF000000u);
  float vx = 1.f, vy = 1.f;
  if (overlay_ && overlay_->GetWidth() > 0 && overlay_->GetHeight() > 0) {
    vx = static_cast<float>(pic.width()) / overlay_->GetWidth();
    vy = static_cast<float>(pic.height()) / overlay_->GetHeight();
  }
  for (int i = 0, n = layers_.Count(); i < n; ++i) {
    CMemDCLayer* layer = layers_.Next();
    if (!layer) break;
    ComposeLayer(layer, pic, canvas, 1.f, 1.f, true, vx, vy);
  }
  if (canvas.size() == pic.size()) {
    blit::TransparentBlt(pic, 0, 0, pic.width(), pic.height(), canvas, 0, 0, canvas.width(),
                         canvas.height(), 0);
  } else {
    blit::DrawOptions o;
    o.colorKeyOn = true;
    blit::DrawScaled(pic, pic.rect(), canvas, canvas.rect(), o);
  }
  bool ok = true;
  if (!path.isEmpty()) {
    CMemDCLayer out(0, 0, pic.width(), pic.height(), 0, true);
    out.SelectGdiObject(std::make_shared<QImage>(pic));
    ok = out.SaveAsPng(path);
  }
  if (picture) *picture = pic;
  return ok;
}

void CLayerDrawDx::ResizeComposition(const RECT& rect) {
  AutoLock g(renderLock_);
  if (!overlay_) return;
  if (overlay_->GetX() != rect.left || overlay_->GetY() != rect.top ||
      overlay_->GetWidth() != rect.Width() || overlay_->GetHeight() != rect.Height())
    overlay_->Resize(rect.left, rect.top, rect.Width(), rect.Height());
}

void CLayerDrawDx::Present() { renderer_.Present(false); }

void CLayerDrawDx::PresentNow() {
  AutoLock g(renderLock_);
  renderer_.Present(true);
}

RECT CLayerDrawDx::GetSurfaceRect() const { return surfaceRect_; }

void CLayerDrawDx::SetSurfaceColor(COLORREF colour) {
  background_ = colour;
  dirty_->store(true);
  renderer_.SetClearColor(RedOf(colour), GreenOf(colour), BlueOf(colour));
}

void CLayerDrawDx::ScalePoint(int* x, int* y, const RECT& to, const RECT& from) {
  if (!x || !y || to.Width() == 0 || to.Height() == 0 || from.Width() == 0 || from.Height() == 0)
    return;
  *x = static_cast<int>(*x / (static_cast<float>(from.Width()) / to.Width()));
  *y = static_cast<int>(*y / (static_cast<float>(from.Height()) / to.Height()));
}

RECT CLayerDrawDx::ScaleRect(const RECT& in, const RECT& to, const RECT& from) {
  if (to.Height() == 0 || from.Width() == 0 || from.Height() == 0) return in;
  const float fx = static_cast<float>(to.Width()) / from.Width();
  const float fy = static_cast<float>(to.Height()) / from.Height();
  return RECT{static_cast<int>(in.left * fx), static_cast<int>(in.top * fy),
              static_cast<int>(in.right * fx), static_cast<int>(in.bottom * fy)};
}

bool CLayerDrawDx::MakeVideoTexture(CMemDCLayer* layer, int qx, int qy, int qw, int qh) {
  const int key = renderer_.AddTexture(false);
  if (key < 0) return false;
  layer->SetTextureKey(key);
  renderer_.ResizeTexture(key, layer->GetWidth(), layer->GetHeight());
  renderer_.SetTextureQuad(key, qx, qy, qw, qh, 0.4f);
  return true;
}

CMemDCLayer* CLayerDrawDx::CreateLayer(int x, int y, int width, int height, int level) {
  AutoLock g(renderLock_);
  CMemDCLayer* layer = layers_.CreateLayer(x, y, width, height, level);
  if (d3dActive_ && IsVideoLevel(level) && !MakeVideoTexture(layer, x, y, width, height))
    return nullptr;  // stays listed, hidden, without a texture
  return layer;
}

CMemDCLayer* CLayerDrawDx::CreateMemLayer(int x, int y, int width, int height, int level) {
  AutoLock g(renderLock_);
  return layers_.CreateMemLayer(x, y, width, height, level);
}

bool CLayerDrawDx::AddLayer(std::unique_ptr<CMemDCLayer>& layer) {
  if (!layer) return false;
  AutoLock g(renderLock_);
  CMemDCLayer* raw = layers_.Insert(std::move(layer));
  if (d3dActive_ && IsVideoLevel(raw->GetLevel())) {
    const RECT d = raw->GetDestRect();
    if (!MakeVideoTexture(raw, d.left, surfaceHeight_ - d.bottom, d.Width(), d.Height())) {
      layer = layers_.Remove(raw, false);  // back to the caller
      return false;
    }
  }
  return true;
}

std::unique_ptr<CMemDCLayer> CLayerDrawDx::RemoveLayer(CMemDCLayer* layer, bool destroy) {
  AutoLock g(renderLock_);
  if (!layer || !layers_.Contains(layer)) return nullptr;
  if (layer->GetTextureKey() >= 0) {
    renderer_.RemoveTexture(layer->GetTextureKey());
    layer->SetTextureKey(-1);
  }
  return layers_.Remove(layer, destroy);
}

void CLayerDrawDx::SetLayerLevel(CMemDCLayer* layer, int level) {
  AutoLock g(renderLock_);
  layers_.SetLevel(layer, level);
}

void CLayerDrawDx::SetBackColor(COLORREF colour) {
  dirty_->store(true);
  renderer_.SetClearColor(RedOf(colour), GreenOf(colour), BlueOf(colour));
}

void CLayerDrawDx::UpdateLayerSize(CMemDCLayer* layer) {
  if (!layer) return;
  AutoLock g(renderLock_);
  renderer_.ResizeTexture(layer->GetTextureKey(), layer->GetWidth(), layer->GetHeight());
}

void CLayerDrawDx::FlipLayer(int textureKey) {
  if (d3dActive_) renderer_.FlipTexture(textureKey);
}

uint8_t* CLayerDrawDx::LockLayerTexture(int textureKey, int* width, int* height, int* pitch) {
  if (!d3dActive_) return nullptr;
  return renderer_.LockTexture(textureKey, width, height, pitch);
}

void CLayerDrawDx::UnlockLayerTexture(int textureKey) {
  // Unlocks whatever was locked, also when the surface fell back meanwhile;
  // a texture that was not locked (no picture was painted) keeps its picture.
  if (renderer_.UnlockTexture(textureKey)) renderer_.FlipTexture(textureKey);
}

}  // namespace orva
