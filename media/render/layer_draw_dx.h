// The drawing surface of a video window: OpenGL through a render worker
// that owns the context, or, when no context can be made, QPainter
// composition whose picture the X server reads from shared memory (or,
// where it cannot, the GUI thread shows).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <QRegion>
#include <QString>

#include "media/render/dx9_render.h"
#include "media/render/layer_control.h"
#include "media/render/layer_list.h"

class QWindow;

namespace orva {

struct FrameSlot;
class ShmWindow;

class CLayerDrawDx : public ILayerControl {
 public:
  // forceGdi, or ORVA_FORCE_GDI in the environment: never probe OpenGL.
  explicit CLayerDrawDx(bool forceGdi = false);

  // An OpenGL that renders on the processor cannot keep a wall of video at
  // its pace: the surface composes with GDI there unless the owner accepts
  // it (before Create) or ORVA_SOFTWARE_GL is set in the environment.
  void AcceptSoftwareOpenGl(bool accept) { acceptSoftwareGl_ = accept; }
  // An OpenGL context for a render thread can be made here, whatever draws it
  // (GUI thread).
  static bool OpenGlCanBeMade();
  ~CLayerDrawDx() override;

  // On the GUI thread, once, before any pass. window may be null (then
  // GDI frames go only to the frame sink).
  void Create(QWindow* window, int width, int height);
  // One pass, on the owner's render worker.
  void Render(const RECT& clientRect);
  void RenderD3D(const RECT& clientRect);
  void RenderGdi(const RECT& clientRect);
  // Composes every layer into a picture of the surface size; video layers
  // first get their texture's picture back. Saves it as PNG when a path is
  // given and hands it out when `picture` is given.
  bool RenderToLayer(const QString& path = {}, QImage* picture = nullptr);
  void ResizeComposition(const RECT& rect);
  // The player's build: in a snapshot, colour-keyed level-3 layers cover
  // the picture without its bottom `rows` rows (the panel below the video).
  void SetSnapshotOverlayInset(int rows) { snapshotOverlayInset_ = rows; }
  void Present();
  void PresentNow();
  RECT GetSurfaceRect() const;
  void SetSurfaceColor(COLORREF colour);

  static void ScalePoint(int* x, int* y, const RECT& to, const RECT& from);
  static RECT ScaleRect(const RECT& in, const RECT& to, const RECT& from);

  // The next pass presents the whole picture whether or not anything changed:
  // the window lost its picture (an expose, which the surface notices on its
  // own window) or something outside the layers changed. Any thread.
  void Invalidate() { dirty_->store(true); }
  // Passes that presented a picture, and passes that found nothing new and
  // presented nothing.
  uint64_t PresentedPasses() const { return presented_; }
  uint64_t IdlePasses() const { return idle_; }

  // Receives each GDI composition on the render thread instead of the window.
  void SetFrameSink(std::function<void(const QImage&)> sink);
  // Why the surface composes with GDI; empty while OpenGL is active.
  std::string FallbackReason() const;
  CDx9Render& Renderer() { return renderer_; }
  CLayerList& Layers() { return layers_; }
  CMemDCLayer* OverlayLayer() { return overlay_.get(); }

  using ILayerControl::AddLayer;
  bool IsDirect3D() override { return d3dActive_; }
  void EnableDirect3D(bool enable) override;
  CMemDCLayer* CreateLayer(int x, int y, int width, int height, int level) override;
  CMemDCLayer* CreateMemLayer(int x, int y, int width, int height, int level) override;
  bool AddLayer(std::unique_ptr<CMemDCLayer>& layer) override;
  std::unique_ptr<CMemDCLayer> RemoveLayer(CMemDCLayer* layer, bool destroy) override;
  void SetLayerLevel(CMemDCLayer* layer, int level) override;
  void SetBackColor(COLORREF colour) override;
  void UpdateLayerSize(CMemDCLayer* layer) override;
  void FlipLayer(int textureKey) override;
  uint8_t* LockLayerTexture(int textureKey, int* width, int* height, int* pitch) override;
  void UnlockLayerTexture(int textureKey) override;

 private:
  void FallBackToGdi(const std::string& why);
  bool MakeVideoTexture(CMemDCLayer* layer, int qx, int qy, int qw, int qh);
  // Draws one layer of a GDI pass onto `comp` (and `canvas`); what it draws
  // into the canvas is added to `canvasUsed` and what it covers opaquely on
  // `comp` to `opaque`, when given.
  void ComposeLayer(CMemDCLayer* layer, QImage& comp, QImage& canvas, float sx, float sy,
                    bool snapshot, float vx, float vy, QRegion* canvasUsed = nullptr,
                    QRegion* opaque = nullptr);
  // A video layer's picture scaled into its destination rectangle on a GDI
  // pass: an enlargement straight into it from the whole picture, a
  // reduction copied from the picture its painter converted at that size
  // (converted here from the kept decoded picture when the size is new, which
  // replaces the layer's picture: `picture` is not read afterwards). True when drawn.
  bool DrawVideoLayer(CMemDCLayer* layer, const QImage& picture, QImage& comp, const QRect& to);
  // Hands the composition to the window (the hand-over's lock held) or the
  // frame sink; `changed` is where it differs from the last one handed over.
  void ShowGdiFrame(const Bitmap& frame, const QRegion& changed);
  // Gives the composition the client's place and size; on a shared-memory
  // window, in a picture the X server reads. Render lock held.
  void FitComposition(const RECT& client);
  // GDI frames go through the window's store from now on (and the next pass
  // is whole). Render lock held.
  void DropShm(const char* why);
  // What a GDI pass composes: nothing (nothing changed), only the cells of
  // the video layers that got a new picture (all else is as the last pass
  // left it), or the whole picture (the surface was invalidated, a layer
  // other than a video picture changed or blinks, the layers' places, sizes
  // or the client size differ from the last pass, or a draw over a cell
  // cannot be limited to it). Clears the layers' changed marks and, for
  // cells, fills changedCells_ and cells_. Render lock held.
  enum class GdiPass { kNone, kCells, kWhole };
  GdiPass PlanGdiPass(const RECT& clientRect);
  // Draws the changed cells and, clipped to them, what lies over them.
  void ComposeCells(QImage& comp);

  std::unique_ptr<CMemDCLayer> overlay_;
  std::unique_ptr<CMemDCLayer> translucent_;
  CLayerList layers_;
  CriticalSection renderLock_;
  CDx9Render renderer_;
  int surfaceWidth_ = 720;
  int surfaceHeight_ = 480;
  std::atomic<bool> d3dActive_{false};
  bool d3dFixed_ = false;
  const bool forceGdi_;
  bool acceptSoftwareGl_ = false;
  QWindow* window_ = nullptr;
  std::atomic<COLORREF> background_{0xC00000};
  RECT lastClient_{0, 0, 720, 480};
  RECT surfaceRect_{0, 0, 720, 480};
  bool overlayChanged_ = false;
  bool translucentInUse_ = false;  // render lock; the texture starts black
  std::atomic<int> snapshotOverlayInset_{0};
  mutable std::mutex infoMutex_;
  std::string fallbackReason_;
  std::function<void(const QImage&)> frameSink_;
  std::shared_ptr<FrameSlot> frameSlot_;
  // The window shown from shared memory, when the display allows it, and
  // whether GDI frames still go that way (render lock).
  std::unique_ptr<ShmWindow> shm_;
  bool shmActive_ = false;
  // Set by Invalidate and by the window's expose and resize events (shared
  // with the watcher on the window, which may outlive the surface).
  std::shared_ptr<std::atomic<bool>> dirty_ = std::make_shared<std::atomic<bool>>(true);
  uint64_t lastGdiState_ = 0;  // render lock
  // Render lock: the picture each video layer had when a pass last drew it,
  // the layers to draw on a pass of cells, where they are, and the cache key
  // the composition had when the last GDI pass finished (another one means
  // something else wrote it, or it is new).
  // Sorted by layer; the next pass's list and the layers that keep their
  // picture are made in lists that stay from pass to pass.
  std::vector<std::pair<const CMemDCLayer*, uint64_t>> videoDrawn_, videoDrawnNext_;
  std::vector<QRect> othersScratch_;
  struct Cell {
    CMemDCLayer* layer;
    QRect rect;
  };
  std::vector<Cell> changedCells_;
  QRegion cells_;
  qint64 composedKey_ = 0;
  std::atomic<uint64_t> presented_{0};
  std::atomic<uint64_t> idle_{0};
  QImage gdiCanvas_;  // render lock
  QRegion canvasUsed_;  // render lock: where the canvas is not black
  // The canvas scaled to the composition (premultiplied, transparent where
  // the canvas is black), kept only where the canvas is not black: made
  // again only when what the canvas got, or the composition's size, changed;
  // laid over every pass.
  struct TextPiece {
    QPoint at;
    QImage picture;
  };
  std::vector<TextPiece> textPieces_;  // render lock
  QSize textSize_;  // render lock: the composition's size they were made for
  uint64_t textState_ = 0;  // render lock: what textScaled_ was made from
  uint64_t canvasDrawn_ = 0;  // render lock: what this pass drew into the canvas
  bool canvasLayerChanged_ = false;  // render lock: a canvas layer was marked changed
};

}  // namespace orva
