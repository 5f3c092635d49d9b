// The OpenGL renderer of the layered surface: double-buffered textures
// whose pictures live in CPU memory (bottom row first, BGRA) and a context,
// owned by the render thread, that uploads the changed ones and draws them
// as quads.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QImage>
#include <QPointer>

#include "platform/sync.h"

class QOpenGLContext;
class QOpenGLShaderProgram;
class QWindow;

namespace orva {

// Spare pictures of a renderer's textures. A painter's back picture comes
// from here and the picture it replaces goes back, so textures hold one
// picture each between paints instead of two.
// Keeps every library loaded so far (Mesa's driver, the GL vendor library)
// mapped until exit: unloaded at exit, the memory their globals hold shows as
// leaks the checker can no longer name, and the race checker stops at the
// unloading of a library it was told to ignore. Sanitizer builds call it once
// OpenGL is up.
void KeepGlDriverLoaded();

class CSparePictures {
 public:
  // A picture of `bytes` (contents undefined), made black when none is spare.
  bool Take(size_t bytes, std::vector<uint8_t>& out);
  void Give(std::vector<uint8_t>&& picture);
  size_t Count();

 private:
  // Back pictures are held only while painters convert into them.
  static constexpr size_t kMaxSpare = 4;
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> spare_;
};

struct TexVertex {
  float x, y, z;
  float u, v;
};

class CDx9Texture {
 public:
  CDx9Texture() = default;
  virtual ~CDx9Texture() = default;
  CDx9Texture(const CDx9Texture&) = delete;
  CDx9Texture& operator=(const CDx9Texture&) = delete;

  // 1024 x 1024 (made on first use) and the full-surface quad at depth 0.5.
  bool Init(int key, bool withAlpha);
  // Quad in surface pixels, y counted from the bottom of the surface.
  void SetQuad(int x, int y, int width, int height, float z);
  void SetSourceRect(bool use, int width, int height, int x, int y);
  // Pictures of the new size, black and made on first use, when the size differs.
  void Resize(int width, int height);
  // Copies a top-down picture into the front picture. blackTransparent:
  // alpha 255 where any colour byte is set, 0 where all are zero.
  void Upload(const QImage& image, bool blackTransparent);
  void UploadWithAlpha(const QImage& image, int alpha);
  // Front picture into a top-down picture of its own size.
  void ReadBack(QImage& dst);
  // Keeps the painter's lock until UnlockBack; null without a back picture.
  uint8_t* LockBack(int* width, int* height, int* pitch);
  void UnlockBack();
  // Front and back change places; with spare pictures the old front goes to
  // them instead of staying as the back picture.
  void Flip();
  void SetSparePictures(std::shared_ptr<CSparePictures> spare) { spare_ = std::move(spare); }
  // Without a kept picture the front picture goes once it is uploaded: the
  // owner uploads a new one when the GL copy is gone (NeedsPicture).
  void SetPictureKept(bool keep);
  bool IsPictureKept() const { return keepPicture_; }

  int GetKey() const { return key_; }
  bool WithAlpha() const { return withAlpha_; }
  // A change shows at the next present.
  void SetEnabled(bool enabled) {
    if (enabled_.exchange(enabled) != enabled) changed_ = true;
  }
  bool IsEnabled() const { return enabled_; }
  bool IsChanged() const { return changed_; }
  void ClearChanged() { changed_ = false; }
  void SetSurfaceSize(int width, int height);
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  bool IsSourceRectInUse() const { return sourceInUse_; }
  void GetVertices(TexVertex out[4]);
  // The quad and the picture's size; true when a source rectangle is in use.
  bool GetDrawState(TexVertex out[4], int* width, int* height);

  CriticalSection& GetLock() { return lock_; }
  // The front picture as it is now (empty before it is needed).
  const std::vector<uint8_t>& Front() const { return front_; }
  uint64_t Serial() const { return serial_; }

  // Render thread: calls use(bits, bytes, width, height) with the front picture when
  // its serial is not `have` (false otherwise), under the texture's lock but
  // not the painter's, so a pass never waits for a conversion and a painter
  // at most for one upload.
  bool UseFrontIfNewer(uint64_t have,
                       const std::function<void(const uint8_t*, size_t, int, int)>& use,
                       uint64_t* serial);

  // GL texture of the render thread's context, and the size it was given.
  unsigned glId = 0;
  uint64_t glSerial = 0;
  int glWidth = 0, glHeight = 0;
  int glFilter = 0;  // the filter the texture was given, 0 before any
  bool glScaled = false;  // the GL copy is the picture scaled to the size it is drawn at

 private:
  void QuadFromVertices(TexVertex out[4]) const;
  // Black picture of the texture's size unless it has one; lock_ held.
  bool EnsurePicture(std::vector<uint8_t>& picture);

  std::vector<uint8_t> front_;
  std::vector<uint8_t> back_;
  std::shared_ptr<CSparePictures> spare_;
  int width_ = 1024;
  int height_ = 1024;
  int pitch_ = 4096;
  int key_ = 0;
  bool withAlpha_ = false;
  bool keepPicture_ = true;
  std::atomic<bool> enabled_{true};
  std::atomic<bool> changed_{false};
  bool sourceInUse_ = false;
  CriticalSection lock_;         // pictures, size, serial
  CriticalSection painterLock_;  // the back picture, from LockBack to UnlockBack
  int surfaceWidth_ = 720;
  int surfaceHeight_ = 480;
  TexVertex vertices_[4]{};
  uint64_t serial_ = 1;
};

class CDx9Render {
 public:
  enum class PresentResult { kNoDevice, kSkipped, kDrawn, kLost, kFailed };

  CDx9Render();
  virtual ~CDx9Render();
  CDx9Render(const CDx9Render&) = delete;
  CDx9Render& operator=(const CDx9Render&) = delete;

  // Trial set-up on the GUI thread: a context, a current offscreen surface,
  // textures of 1920 x 1080 and of any size. `why` says what failed. First
  // limits the process's malloc arenas to kMallocArenas (glibc).
  // `renderer`, when given, receives the renderer's name (GL_RENDERER).
  static bool Probe(std::string* why, std::string* renderer = nullptr);
  // A renderer that draws on the processor (Mesa's llvmpipe, softpipe, swrast).
  static bool IsSoftwareRenderer(const std::string& name);
  static constexpr int kMallocArenas = 4;
  // Allocations of this size and more are mapped on their own (see LimitMallocArenas).
  static constexpr int kMmapThreshold = 256 * 1024;
  // The arena limit and the fixed mapping threshold (glibc), for a surface that composes with GDI:
  // painters, the render thread and the session threads allocate
  // picture-sized blocks too. Before those threads start.
  static void LimitMallocArenas();
  // Marks the renderer ready for `window`; the context itself is made by
  // the first present, on the render thread.
  void CreateDevice(QWindow* window, double devicePixelRatio);
  bool HasDevice() const { return device_; }
  // The render thread can still draw on the window (re-probe after a resize).
  bool Reprobe();
  // Every texture is uploaded again at the next present.
  void Reset();
  void ReleaseAll();
  // Loses the context as a lost device would; the next present makes a new one.
  void ForceContextLoss() { forceLoss_ = true; }
  // Drops the context when the calling thread made it: a render thread does
  // so before it ends, since Qt deletes a context's group on the thread that
  // made it, and a group left to an ended thread is never deleted. The next
  // present, on whichever thread, makes a new one.
  void ReleaseContext();

  int AddTexture(bool withAlpha);
  void RemoveTexture(int key);
  void SetSurfaceSize(int width, int height);
  void SetTextureQuad(int key, int x, int y, int width, int height, float z);
  void SetTextureSourceRect(int key, bool use, int width, int height, int x, int y);
  void ResizeTexture(int key, int width, int height);
  void SetTextureEnabled(int key, bool enabled);
  std::shared_ptr<CDx9Texture> FindTexture(int key);
  int FirstFreeKey();
  int TextureCount();

  // Textures whose picture is not kept (the overlays): true when the next
  // present has no copy of it to draw and none to upload, so the owner
  // uploads its picture again (render thread).
  bool NeedsPicture(int key);
  void SetTexturePictureKept(int key, bool keep);
  void UploadOverlay(const QImage& image);
  void UploadTranslucent(int key, const QImage& image, int alpha);
  void UploadTexture(int key, const QImage& image);
  void UploadTextureAlpha(int key, const QImage& image, int alpha);
  void ReadBackTexture(int key, QImage& dst);
  uint8_t* LockTexture(int key, int* width, int* height, int* pitch);
  // False when the key was not locked.
  bool UnlockTexture(int key);
  void FlipTexture(int key);

  void SetLinearFilter(bool linear) { linear_ = linear; }
  void SetClearColor(int red, int green, int blue);
  uint32_t GetClearColor() const { return clearColour_; }
  // Viewport in window pixels for the next presents.
  void SetViewport(int width, int height);
  PresentResult Present(bool force);
  // The window's native surface as presents may draw on it; the GUI thread
  // marks it gone, under the mutex, before the surface is destroyed.
  struct SurfaceGuard {
    std::mutex mutex;
    bool usable = true;
  };
  // Called inside a present after drawing, before the swap, with the
  // context current; reads the drawn picture (tests, diagnostics).
  void SetPresentHook(std::function<void()> hook) { presentHook_ = std::move(hook); }
  int ContextGeneration() const { return contextGeneration_; }

 private:
  bool MakeContext();
  void DropContext();
  // Uploads the texture's front picture when it is newer than the GL copy.
  void UploadIfNewer(CDx9Texture& texture);
  // The bottom-up picture w x h into staging_ at tw x th, sampled as the
  // driver samples with the current filter.
  void ScalePicture(const uint8_t* bits, int w, int h, int tw, int th);
  // Staging pictures up to this size stay for the next upload.
  static constexpr size_t kStagingKept = 1024 * 1024;

  bool device_ = false;
  std::atomic<uint32_t> clearColour_{0xFF0000C0};
  int lastKey_ = -1;
  int surfaceWidth_ = 720;
  int surfaceHeight_ = 480;
  QWindow* window_ = nullptr;
  // Taken before lock_ where both are held.
  std::shared_ptr<SurfaceGuard> surface_ = std::make_shared<SurfaceGuard>();
  QPointer<QObject> surfaceWatch_;  // GUI thread: a child of window_, gone with it
  double dpr_ = 1.0;
  CriticalSection lock_;
  std::vector<std::shared_ptr<CDx9Texture>> textures_;
  std::mutex lockedMutex_;
  std::map<int, std::shared_ptr<CDx9Texture>> locked_;

  std::unique_ptr<QOpenGLContext> context_;
  std::unique_ptr<QOpenGLShaderProgram> program_;
  unsigned vertexBuffer_ = 0;  // every quad of a pass, made with the context
  std::vector<TexVertex> passVertices_;
  std::vector<unsigned> orphanedTextures_;
  std::shared_ptr<CSparePictures> spare_ = std::make_shared<CSparePictures>();
  std::vector<uint8_t> staging_;  // render thread: a picture scaled, or swapped to RGBA
  // Where a scaled texel samples the picture along one axis (ScalePicture).
  struct Tap {
    int i0, i1, w;
  };
  static void Taps(int from, int to, bool linear, std::vector<Tap>& out);
  std::vector<Tap> tapsX_, tapsY_;
  std::vector<int16_t> weightsX_;  // each column's weights, as ScalePicture multiplies them
  int tapsKey_[5] = {};  // the sizes and filter tapsX_ and tapsY_ were made for
  bool everHadContext_ = false;
  bool bgraUpload_ = true;
  std::atomic<bool> forceLoss_{false};
  std::atomic<bool> linear_{true};
  std::atomic<int> viewportW_{720};
  std::atomic<int> viewportH_{480};
  int contextGeneration_ = 0;
  std::function<void()> presentHook_;
};

}  // namespace orva
