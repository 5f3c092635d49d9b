// The renderer's textures as the render thread draws them: the table of
// textures, their uploads (scaled to the size they are drawn at) and the
// present that draws every quad of a pass.
#include "media/render/dx9_render.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QWindow>

#include "platform/qt/display_loss.h"
#include "platform/trace.h"

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif

namespace orva {

CDx9Render::CDx9Render() = default;

CDx9Render::~CDx9Render() { ReleaseAll(); }

int CDx9Render::AddTexture(bool withAlpha) {
  AutoLock g(lock_);
  if (!device_) return -1;
  const int key = ++lastKey_;
  auto t = std::make_shared<CDx9Texture>();
  if (!t->Init(key, withAlpha)) return -1;
  t->SetSparePictures(spare_);
  t->SetSurfaceSize(surfaceWidth_, surfaceHeight_);
  textures_.push_back(std::move(t));
  return key;
}

void CDx9Render::RemoveTexture(int key) {
  AutoLock g(lock_);
  if (!device_) return;
  auto it = std::find_if(textures_.begin(), textures_.end(),
                         [key](const auto& t) { return t->GetKey() == key; });
  if (it == textures_.end()) return;
  {
    AutoLock tg((*it)->GetLock());
    if ((*it)->glId) orphanedTextures_.push_back((*it)->glId);
    (*it)->glId = 0;
  }
  textures_.erase(it);
}

void CDx9Render::SetSurfaceSize(int width, int height) {
  AutoLock g(lock_);
  surfaceWidth_ = width;
  surfaceHeight_ = height;
  if (device_)
    for (auto& t : textures_) t->SetSurfaceSize(width, height);
}

std::shared_ptr<CDx9Texture> CDx9Render::FindTexture(int key) {
  AutoLock g(lock_);
  for (auto& t : textures_)
    if (t->GetKey() == key) return t;
  return nullptr;
}

int CDx9Render::FirstFreeKey() {
  AutoLock g(lock_);
  if (!device_) return 0;
  for (size_t i = 0; i < textures_.size(); ++i)
    if (textures_[i]->GetKey() != static_cast<int>(i)) return static_cast<int>(i);
  return static_cast<int>(textures_.size());
}

int CDx9Render::TextureCount() {
  AutoLock g(lock_);
  return static_cast<int>(textures_.size());
}

void CDx9Render::SetTextureQuad(int key, int x, int y, int width, int height, float z) {
  if (auto t = FindTexture(key)) t->SetQuad(x, y, width, height, z);
}

void CDx9Render::SetTextureSourceRect(int key, bool use, int width, int height, int x, int y) {
  if (auto t = FindTexture(key)) t->SetSourceRect(use, width, height, x, y);
}

void CDx9Render::ResizeTexture(int key, int width, int height) {
  if (auto t = FindTexture(key)) t->Resize(width, height);
}

void CDx9Render::SetTextureEnabled(int key, bool enabled) {
  if (auto t = FindTexture(key)) t->SetEnabled(enabled);
}

bool CDx9Render::NeedsPicture(int key) {
  std::shared_ptr<CDx9Texture> t = FindTexture(key);
  if (!t || t->IsPictureKept()) return false;
  AutoLock g(t->GetLock());
  if (!t->Front().empty()) return false;  // goes up with the next present
  return !context_ || forceLoss_ || !t->glId || !t->glWidth;
}

void CDx9Render::SetTexturePictureKept(int key, bool keep) {
  if (auto t = FindTexture(key)) t->SetPictureKept(keep);
}

void CDx9Render::UploadOverlay(const QImage& image) {
  if (auto t = FindTexture(0)) t->Upload(image, true);
}

void CDx9Render::UploadTranslucent(int key, const QImage& image, int alpha) {
  if (auto t = FindTexture(key)) t->UploadWithAlpha(image, alpha);
}

void CDx9Render::UploadTexture(int key, const QImage& image) {
  if (auto t = FindTexture(key)) t->Upload(image, false);
}

void CDx9Render::UploadTextureAlpha(int key, const QImage& image, int alpha) {
  if (auto t = FindTexture(key)) t->UploadWithAlpha(image, alpha);
}

void CDx9Render::ReadBackTexture(int key, QImage& dst) {
  AutoLock g(lock_);
  if (auto t = FindTexture(key)) t->ReadBack(dst);
}

uint8_t* CDx9Render::LockTexture(int key, int* width, int* height, int* pitch) {
  std::shared_ptr<CDx9Texture> t = FindTexture(key);
  if (!t) return nullptr;
  uint8_t* bits = t->LockBack(width, height, pitch);
  if (!bits) return nullptr;
  std::lock_guard<std::mutex> g(lockedMutex_);
  locked_[key] = std::move(t);
  return bits;
}

bool CDx9Render::UnlockTexture(int key) {
  std::shared_ptr<CDx9Texture> t;
  {
    std::lock_guard<std::mutex> g(lockedMutex_);
    auto it = locked_.find(key);
    if (it == locked_.end()) return false;
    t = std::move(it->second);
    locked_.erase(it);
  }
  t->UnlockBack();
  return true;
}

void CDx9Render::FlipTexture(int key) {
  std::shared_ptr<CDx9Texture> t = FindTexture(key);
  if (!t) return;
  AutoLock g(lock_);
  t->Flip();
}

void CDx9Render::SetClearColor(int red, int green, int blue) {
  clearColour_ = 0xFF000000u | static_cast<uint32_t>((red & 0xFF) << 16) |
                 static_cast<uint32_t>((green & 0xFF) << 8) | static_cast<uint32_t>(blue & 0xFF);
}

void CDx9Render::SetViewport(int width, int height) {
  viewportW_ = width;
  viewportH_ = height;
}

// Where a texture of `to` texels samples a picture of `from` texels along
// one axis, as the driver samples it at the centres of the pixels it fills:
// the nearer texel (nearest) or two texels and the second one's weight in
// 256ths (linear), clamped to the edge.
void CDx9Render::Taps(int from, int to, bool linear, std::vector<Tap>& out) {
  out.resize(static_cast<size_t>(to));
  const double step = static_cast<double>(from) / to;
  for (int j = 0; j < to; ++j) {
    const double at = (j + 0.5) * step;
    if (!linear) {
      const int i = std::clamp(static_cast<int>(at), 0, from - 1);
      out[j] = {i, i, 0};
      continue;
    }
    const double s = at - 0.5;
    const double lo = std::floor(s);
    const int w = static_cast<int>((s - lo) * 256 + 0.5);
    const int i0 = static_cast<int>(lo);
    out[j] = {std::clamp(i0, 0, from - 1), std::clamp(i0 + 1, 0, from - 1), w};
  }
}

namespace {

#if !defined(__SSE2__)
// A pixel's four bytes in the 16-bit lanes of a 64-bit word, and back.
constexpr uint64_t kLanes = 0x00FF00FF00FF00FFull;
inline uint64_t Wide(uint32_t p) { return uint64_t(p & 0xFF00FFu) | (uint64_t(p & 0xFF00FF00u) << 24); }
inline uint32_t Narrow(uint64_t x) { return uint32_t(x & 0xFF00FFu) | uint32_t((x >> 24) & 0xFF00FF00u); }
// a + (b - a) * w / 256 in each lane, rounded.
inline uint64_t Mix(uint64_t a, uint64_t b, uint64_t w) {
  return ((a * (256 - w) + b * w + 0x0080008000800080ull) >> 8) & kLanes;
}
#endif

}  // namespace

void CDx9Render::ScalePicture(const uint8_t* bits, int w, int h, int tw, int th) {
  const bool linear = linear_;
  const int key[5] = {w, h, tw, th, linear};
  if (!std::equal(key, key + 5, tapsKey_)) {
    Taps(w, tw, linear, tapsX_);
    Taps(h, th, linear, tapsY_);
    // Each column's two weights, four lanes each.
    weightsX_.resize(static_cast<size_t>(tw) * 8);
    for (int x = 0; x < tw; ++x)
      for (int lane = 0; lane < 8; ++lane)
        weightsX_[static_cast<size_t>(x) * 8 + lane] = static_cast<int16_t>(lane < 4 ? 256 - tapsX_[x].w : tapsX_[x].w);
    std::copy(key, key + 5, tapsKey_);
  }
  staging_.resize(static_cast<size_t>(tw) * th * 4);
  auto* out = reinterpret_cast<uint32_t*>(staging_.data());
  const auto* in = reinterpret_cast<const uint32_t*>(bits);
  for (int y = 0; y < th; ++y) {
    const Tap ty = tapsY_[y];
    const uint32_t* r0 = in + static_cast<size_t>(ty.i0) * w;
    const uint32_t* r1 = in + static_cast<size_t>(ty.i1) * w;
    uint32_t* o = out + static_cast<size_t>(y) * tw;
#if defined(__SSE2__)
    // The next row's texels come from the painter's cache, not this one's: asked for ahead.
    if (y + 1 < th)
      for (int i : {tapsY_[y + 1].i0, tapsY_[y + 1].i1})
        for (int x = 0; x < w; x += 16) _mm_prefetch(reinterpret_cast<const char*>(in + static_cast<size_t>(i) * w + x), _MM_HINT_T0);
    // The same sums in 16-bit lanes: two texels of a row side by side.
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(128);
    const __m128i wy = _mm_set1_epi16(static_cast<int16_t>(ty.w));
    const __m128i vy = _mm_set1_epi16(static_cast<int16_t>(256 - ty.w));
    auto pair = [&zero](const uint32_t* row, const Tap& t) {
      return _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(row[t.i0])),
                                                  _mm_cvtsi32_si128(static_cast<int>(row[t.i1]))),
                               zero);
    };
    for (int x = 0; x < tw; ++x) {
      const Tap& tx = tapsX_[x];
      const __m128i wx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&weightsX_[static_cast<size_t>(x) * 8]));
      const __m128i p0 = _mm_mullo_epi16(pair(r0, tx), wx);
      const __m128i p1 = _mm_mullo_epi16(pair(r1, tx), wx);
      const __m128i top = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p0, _mm_unpackhi_epi64(p0, p0)), half), 8);
      const __m128i bottom = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p1, _mm_unpackhi_epi64(p1, p1)), half), 8);
      const __m128i v =
          _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(top, vy), _mm_mullo_epi16(bottom, wy)), half), 8);
      o[x] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
    }
#else
    for (int x = 0; x < tw; ++x) {
      const Tap tx = tapsX_[x];
      const uint64_t top = Mix(Wide(r0[tx.i0]), Wide(r0[tx.i1]), tx.w);
      const uint64_t bottom = Mix(Wide(r1[tx.i0]), Wide(r1[tx.i1]), tx.w);
      o[x] = Narrow(Mix(top, bottom, ty.w));
    }
#endif
  }
}

void CDx9Render::UploadIfNewer(CDx9Texture& texture) {
  QOpenGLFunctions* gl = context_->functions();
  if (!texture.glId) {
    gl->glGenTextures(1, &texture.glId);
    texture.glSerial = 0;
    texture.glWidth = texture.glHeight = 0;
    texture.glFilter = 0;
  }
  gl->glBindTexture(GL_TEXTURE_2D, texture.glId);
  // A video picture drawn smaller than it is goes up at the size it is
  // drawn: scaled here as the driver would sample it, so the window shows
  // the same pixels while the driver holds a texture of the drawn size only.
  int drawnW = 0, drawnH = 0, pictureW = 0, pictureH = 0;
  TexVertex v[4];
  const bool sourceRect = texture.GetDrawState(v, &pictureW, &pictureH);
  if (!texture.WithAlpha() && !sourceRect) {
    drawnW = static_cast<int>(std::lround((v[1].x - v[0].x) / 2 * viewportW_ * dpr_));
    drawnH = static_cast<int>(std::lround((v[0].y - v[2].y) / 2 * viewportH_ * dpr_));
  }
  auto sized = [&](int w, int h, int* tw, int* th) {
    *tw = drawnW > 0 && drawnW < w ? drawnW : w;
    *th = drawnH > 0 && drawnH < h ? drawnH : h;
  };
  int wantW = 0, wantH = 0;
  sized(pictureW, pictureH, &wantW, &wantH);
  const bool linear = linear_;
  // A texture of another size than it is drawn at, or scaled with another filter, goes up again.
  const bool resample = wantW != texture.glWidth || wantH != texture.glHeight ||
                        (texture.glScaled && texture.glFilter != (linear ? GL_LINEAR : GL_NEAREST));
  uint64_t serial = 0;
  // Straight from the front picture: the driver keeps its own copy. The
  // picture is exactly w x h pixels of 4 bytes, rows packed.
  const bool uploaded = texture.UseFrontIfNewer(
      resample ? 0 : texture.glSerial,
      [&](const uint8_t* bits, size_t bytes, int w, int h) {
        // The driver reads w x h packed pixels: never more than the picture holds.
        if (!bits || w <= 0 || h <= 0 || bytes < static_cast<size_t>(w) * h * 4) {
          ORVA_TRACE("OpenGL: picture of %zu bytes for %d x %d not uploaded", bytes, w, h);
          return;
        }
        int tw = w, th = h;
        sized(w, h, &tw, &th);
        texture.glScaled = tw != w || th != h;
        if (texture.glScaled) {
          ScalePicture(bits, w, h, tw, th);
          bits = staging_.data();
        }
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        GLenum format = GL_BGRA;
        if (!bgraUpload_) {
          if (!texture.glScaled) staging_.assign(bits, bits + static_cast<size_t>(w) * h * 4);
          for (size_t i = 0; i + 3 < staging_.size(); i += 4) std::swap(staging_[i], staging_[i + 2]);
          bits = staging_.data();
          format = GL_RGBA;
        }
        // Same size: the texture's storage stays, only its pixels change.
        if (tw == texture.glWidth && th == texture.glHeight)
          gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tw, th, format, GL_UNSIGNED_BYTE, bits);
        else
          gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, tw, th, 0, format, GL_UNSIGNED_BYTE, bits);
        texture.glWidth = tw;
        texture.glHeight = th;
        // The staging picture of a large texture is not kept for the next.
        if (staging_.capacity() > kStagingKept) std::vector<uint8_t>().swap(staging_);
      },
      &serial);
  if (uploaded) texture.glSerial = serial;
  const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
  if (texture.glFilter != filter) {
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    texture.glFilter = filter;
  }
}

CDx9Render::PresentResult CDx9Render::Present(bool force) {
  if (!device_ || !window_) return PresentResult::kNoDevice;
  if (DisplayLost()) return PresentResult::kSkipped;  // nothing to show it on
  // Held to the end: the window's surface is not destroyed under the present.
  std::lock_guard<std::mutex> surface(surface_->mutex);
  if (!surface_->usable) return PresentResult::kSkipped;
  bool lost = forceLoss_.exchange(false);
  if (context_ && !lost && (!context_->isValid() || !context_->makeCurrent(window_))) lost = true;
  if (lost) {
    ORVA_TRACE("OpenGL context lost");
    DropContext();
  }
  if (!context_) {
    if (!MakeContext()) return everHadContext_ ? PresentResult::kLost : PresentResult::kFailed;
    force = true;  // every texture comes back from its front picture
  }
  // The list is copied under the renderer lock and drawn without it, so
  // painters locking and flipping their textures never wait for a pass.
  std::vector<std::shared_ptr<CDx9Texture>> textures;
  std::vector<unsigned> orphaned;
  {
    AutoLock g(lock_);
    if (!force && std::none_of(textures_.begin(), textures_.end(),
                               [](const auto& t) { return t->IsChanged(); })) {
      context_->doneCurrent();
      return PresentResult::kSkipped;
    }
    textures = textures_;
    orphaned.swap(orphanedTextures_);
  }
  QOpenGLFunctions* gl = context_->functions();
  if (!orphaned.empty()) gl->glDeleteTextures(static_cast<GLsizei>(orphaned.size()), orphaned.data());
  gl->glViewport(0, 0, static_cast<GLsizei>(viewportW_ * dpr_), static_cast<GLsizei>(viewportH_ * dpr_));
  const uint32_t c = clearColour_;
  gl->glClearColor(((c >> 16) & 0xFF) / 255.f, ((c >> 8) & 0xFF) / 255.f, (c & 0xFF) / 255.f, 1.f);
  // No depth buffer: quads are drawn farthest first, so the nearer covers.
  gl->glDisable(GL_DEPTH_TEST);
  gl->glDisable(GL_CULL_FACE);
  gl->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  gl->glClear(GL_COLOR_BUFFER_BIT);
  if (textures.empty()) {
    ORVA_TRACE("OpenGL: empty layer list");
  } else {
    // Video textures first (opaque, the farther before the nearer and in
    // key order at one depth), then the translucent picture and the overlay
    // (blended, nearest): every quad of the pass in one vertex buffer.
    struct Quad {
      CDx9Texture* texture;
      TexVertex v[4];
    };
    std::vector<Quad> quads;
    quads.reserve(textures.size());
    for (size_t i = 2; i < textures.size(); ++i)
      if (textures[i]->IsEnabled()) {
        quads.push_back(Quad{textures[i].get(), {}});
        textures[i]->GetVertices(quads.back().v);
      }
    std::stable_sort(quads.begin(), quads.end(), [](const Quad& a, const Quad& b) { return a.v[0].z > b.v[0].z; });
    const size_t opaqueCount = quads.size();
    for (int i : {1, 0})
      if (static_cast<size_t>(i) < textures.size() && textures[i]->IsEnabled()) {
        quads.push_back(Quad{textures[i].get(), {}});
        textures[i]->GetVertices(quads.back().v);
      }
    std::vector<CDx9Texture*> order;
    order.reserve(quads.size());
    passVertices_.resize(quads.size() * 4);
    for (size_t i = 0; i < quads.size(); ++i) {
      order.push_back(quads[i].texture);
      std::copy(quads[i].v, quads[i].v + 4, &passVertices_[i * 4]);
    }
    program_->bind();
    program_->setUniformValue("tex", 0);
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    gl->glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(passVertices_.size() * sizeof(TexVertex)),
                     passVertices_.data(), GL_STREAM_DRAW);
    gl->glEnableVertexAttribArray(0);
    gl->glEnableVertexAttribArray(1);
    gl->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(TexVertex),
                              reinterpret_cast<const void*>(offsetof(TexVertex, x)));
    gl->glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(TexVertex),
                              reinterpret_cast<const void*>(offsetof(TexVertex, u)));
    int opaque = -1;
    gl->glDisable(GL_BLEND);
    for (size_t i = 0; i < order.size(); ++i) {
      CDx9Texture& t = *order[i];
      if (i == opaqueCount) gl->glEnable(GL_BLEND);
      UploadIfNewer(t);
      if (!t.glWidth) continue;  // a picture not kept and not given again draws nothing
      const int o = t.WithAlpha() ? 0 : 1;
      if (o != opaque) {
        program_->setUniformValue("opaque", static_cast<float>(o));
        opaque = o;
      }
      gl->glDrawArrays(GL_TRIANGLE_STRIP, static_cast<GLint>(i * 4), 4);
    }
    gl->glDisableVertexAttribArray(0);
    gl->glDisableVertexAttribArray(1);
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    program_->release();
  }
  // What is not drawn shows nothing: its marks would only make idle passes present.
  for (auto& t : textures)
    if (!t->IsEnabled()) t->ClearChanged();
  if (presentHook_) presentHook_();
  context_->swapBuffers(window_);
  {
    // A texture removed during the pass leaves the name this pass gave it.
    AutoLock g(lock_);
    for (auto& t : textures)
      if (t->glId && std::find(textures_.begin(), textures_.end(), t) == textures_.end()) {
        gl->glDeleteTextures(1, &t->glId);
        t->glId = 0;
      }
  }
  context_->doneCurrent();
  return PresentResult::kDrawn;
}

}  // namespace orva
