// The textures' pictures in CPU memory: spare pictures, the painter's back
// picture and the front picture the render thread uploads.
#include "media/render/dx9_render.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/trace.h"

namespace orva {

// Looks for a spare of exactly the wanted size and otherwise allocates a black one. A reused
// picture still holds the pixels of its last use, so the taker must paint it whole.
bool CSparePictures::Take(size_t bytes, std::vector<uint8_t>& out) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    for (auto it = spare_.begin(); it != spare_.end(); ++it)
      if (it->size() == bytes) {
        out = std::move(*it);
        spare_.erase(it);
        return true;
      }
    // None of this size: the oldest of another size is of no more use.
    if (!spare_.empty()) spare_.erase(spare_.begin());
  }
  // Runs after the mutex is released, so zeroing several megabytes holds up no other thread that
  // takes or gives a picture.
  try {
    out.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    ORVA_TRACE("Create Backbuffer texture failed!");
    return false;
  }
  return true;
}

void CSparePictures::Give(std::vector<uint8_t>&& picture) {
  if (picture.empty()) return;
  // Declared before the guard and so destroyed after it: the memory of the picture pushed out is
  // freed once the mutex is released.
  std::vector<uint8_t> dropped;
  std::lock_guard<std::mutex> g(mutex_);
  if (spare_.size() >= kMaxSpare) {
    dropped = std::move(spare_.front());
    spare_.erase(spare_.begin());
  }
  spare_.push_back(std::move(picture));
}

size_t CSparePictures::Count() {
  std::lock_guard<std::mutex> g(mutex_);
  return spare_.size();
}

bool CDx9Texture::Init(int key, bool withAlpha) {
  AutoLock g(lock_);
  key_ = key;
  withAlpha_ = withAlpha;
  // Corners go top left, top right, bottom left, bottom right. v is 1 at the top because row 0 of
  // a picture is its bottom row.
  vertices_[0] = {-1.f, 1.f, 0.5f, 0.f, 1.f};
  vertices_[1] = {1.f, 1.f, 0.5f, 1.f, 1.f};
  vertices_[2] = {-1.f, -1.f, 0.5f, 0.f, 0.f};
  vertices_[3] = {1.f, -1.f, 0.5f, 1.f, 0.f};
  width_ = height_ = 1024;
  pitch_ = width_ * 4;
  // Pictures are made on first use: most textures get their own size first.
  front_.clear();
  back_.clear();
  ++serial_;
  return true;
}

bool CDx9Texture::EnsurePicture(std::vector<uint8_t>& picture) {
  const size_t bytes = static_cast<size_t>(pitch_) * height_;
  // The size test also tells whether the picture was made at all. At 1024 x 1024 it wants 4096 *
  // 1024 = 4194304 bytes; an empty vector or one of another size becomes a black picture.
  if (picture.size() == bytes) return true;
  try {
    picture.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    ORVA_TRACE("Create texture failed!");
    return false;
  }
  return true;
}

void CDx9Texture::SetSurfaceSize(int width, int height) {
  AutoLock g(lock_);
  // Quads already set keep their clip coordinates; a new surface size counts from the next
  // SetQuad.
  surfaceWidth_ = width;
  surfaceHeight_ = height;
}

void CDx9Texture::SetQuad(int x, int y, int width, int height, float z) {
  AutoLock g(lock_);
  if (surfaceWidth_ <= 0 || surfaceHeight_ <= 0) return;
  const float W = static_cast<float>(surfaceWidth_), H = static_cast<float>(surfaceHeight_);
  // Pixels become clip coordinates from -1 to 1. On a 720 x 480 surface, x 180 and width 360 give
  // left -0.5 and right 0.5; y 0 and height 120 give bottom -1 and top -0.5.
  const float left = x / W * 2 - 1, right = (x + width) / W * 2 - 1;
  const float bottom = y / H * 2 - 1, top = (y + height) / H * 2 - 1;
  const float xs[4] = {left, right, left, right};
  const float ys[4] = {top, top, bottom, bottom};
  for (int i = 0; i < 4; ++i) {
    vertices_[i].x = xs[i];
    vertices_[i].y = ys[i];
    vertices_[i].z = z;
  }
  // The serial stays as it is: a moved quad needs a new draw but no new upload.
  changed_ = true;
}

void CDx9Texture::SetSourceRect(bool use, int width, int height, int x, int y) {
  AutoLock g(lock_);
  // Switching off what is already off must not cause a redraw. Switching off after use falls
  // through and restores the full 0 to 1 range.
  if (!use && !sourceInUse_) return;
  float u0 = 0, u1 = 1, vb = 0, vt = 1;
  if (use) {
    // Fractions are taken of the picture's present size, so a later Resize leaves them as they
    // were. In a 1024 wide picture, x 256 and width 512 give u from 0.25 to 0.75.
    const float TW = static_cast<float>(width_), TH = static_cast<float>(height_);
    u0 = x / TW;
    u1 = (x + width) / TW;
    vb = y / TH;
    vt = (y + height) / TH;
  }
  vertices_[0].u = u0; vertices_[0].v = vt;
  vertices_[1].u = u1; vertices_[1].v = vt;
  vertices_[2].u = u0; vertices_[2].v = vb;
  vertices_[3].u = u1; vertices_[3].v = vb;
  sourceInUse_ = use;
  changed_ = true;
}

void CDx9Texture::Resize(int width, int height) {
  // Waits for a painter on another thread to reach UnlockBack, since the pointer it got from
  // LockBack would dangle once the pictures are freed. The painter's lock comes before lock_, as
  // in LockBack and Flip; the reverse order could deadlock.
  AutoLock pg(painterLock_);
  AutoLock g(lock_);
  if (width <= 0 || height <= 0 || (width == width_ && height == height_)) return;
  // Both pictures are made black on first use: a texture that is never
  // drawn, or painted right away, needs no black picture of its own.
  std::vector<uint8_t>().swap(front_);
  // Swapping with a temporary returns the memory, where clear() would keep the capacity.
  std::vector<uint8_t>().swap(back_);
  width_ = width;
  height_ = height;
  pitch_ = width * 4;
  ++serial_;
}

void CDx9Texture::GetVertices(TexVertex out[4]) {
  AutoLock g(lock_);
  std::copy(vertices_, vertices_ + 4, out);
}

bool CDx9Texture::GetDrawState(TexVertex out[4], int* width, int* height) {
  AutoLock g(lock_);
  // Quad and size are read under one lock, so they belong to the same moment.
  std::copy(vertices_, vertices_ + 4, out);
  *width = width_;
  *height = height_;
  return sourceInUse_;
}

namespace {

// Rows of a top-down picture into a bottom-up texture.
template <class Pixel>
void CopyIntoTexture(const QImage& image, std::vector<uint8_t>& tex, int texW, int texH,
                     Pixel pixel) {
  const QImage src = image.format() == QImage::Format_RGB32 ? image
                                                             : image.convertToFormat(QImage::Format_RGB32);
  // Only the overlap is copied. Texture rows and columns beyond the image keep what they held.
  const int rows = std::min(src.height(), texH);
  const int cols = std::min(src.width(), texW);
  for (int r = 0; r < rows; ++r) {
    const auto* s = reinterpret_cast<const uint32_t*>(src.constScanLine(src.height() - 1 - r));
    auto* d = reinterpret_cast<uint32_t*>(tex.data() + static_cast<size_t>(r) * texW * 4);
    for (int i = 0; i < cols; ++i) d[i] = pixel(s[i]);
  }
}

}  // namespace

void CDx9Texture::Upload(const QImage& image, bool blackTransparent) {
  AutoLock g(lock_);
  if (image.isNull() || !EnsurePicture(front_)) return;
  if (blackTransparent)
    CopyIntoTexture(image, front_, width_, height_, [](uint32_t p) {
      // Tests the colour bytes alone: 0xFF000000 becomes 0, while 0xFF000001 stays opaque.
      return (p & 0xFFFFFF) ? (p | 0xFF000000u) : 0u;
    });
  else
    CopyIntoTexture(image, front_, width_, height_, [](uint32_t p) { return p; });
  changed_ = true;
  ++serial_;
}

void CDx9Texture::UploadWithAlpha(const QImage& image, int alpha) {
  AutoLock g(lock_);
  if (image.isNull() || !EnsurePicture(front_)) return;
  // Only the low eight bits count, so 256 acts as 0. The colour bytes are not multiplied by the
  // alpha.
  const uint32_t a = static_cast<uint32_t>(alpha & 0xFF) << 24;
  CopyIntoTexture(image, front_, width_, height_, [a](uint32_t p) {
    return (p & 0xFFFFFF) ? ((p & 0xFFFFFF) | a) : 0u;
  });
  changed_ = true;
  ++serial_;
}

bool CDx9Texture::UseFrontIfNewer(uint64_t have,
                                  const std::function<void(const uint8_t*, size_t, int, int)>& use,
                                  uint64_t* serial) {
  AutoLock g(lock_);
  // Cleared even when nothing is uploaded, because a moved quad or a switched texture sets the
  // flag without a new serial.
  changed_ = false;
  if (serial_ == have) return false;
  // A picture not kept that has gone up already: the GL copy is all there is.
  if (!keepPicture_ && front_.size() != static_cast<size_t>(pitch_) * height_) return false;
  if (!EnsurePicture(front_)) return false;
  use(front_.data(), front_.size(), width_, height_);
  *serial = serial_;
  // Frees the memory itself; the wrong size left behind is what tells the next call that this
  // picture has gone up.
  if (!keepPicture_) std::vector<uint8_t>().swap(front_);
  return true;
}

void CDx9Texture::SetPictureKept(bool keep) {
  AutoLock g(lock_);
  keepPicture_ = keep;
}

void CDx9Texture::ReadBack(QImage& dst) {
  AutoLock g(lock_);
  // dst needs a format of 32 bits per pixel, since each pixel is written as four bytes.
  if (dst.isNull() || !EnsurePicture(front_)) return;
  const int rows = std::min(dst.height(), height_);
  const int cols = std::min(dst.width(), width_);
  for (int r = 0; r < rows; ++r) {
    const auto* s = reinterpret_cast<const uint32_t*>(front_.data() + static_cast<size_t>(r) * pitch_);
    auto* d = reinterpret_cast<uint32_t*>(dst.scanLine(dst.height() - 1 - r));
    for (int i = 0; i < cols; ++i) d[i] = s[i] | 0xFF000000u;
  }
}

uint8_t* CDx9Texture::LockBack(int* width, int* height, int* pitch) {
  // Only the painter's lock is kept: the render thread uploads the front
  // picture meanwhile and waits for no conversion.
  painterLock_.Enter();
  AutoLock g(lock_);
  const size_t bytes = static_cast<size_t>(pitch_) * height_;
  // A spare picture is painted over whole, as a fresh back texture would be.
  const bool ok = back_.size() == bytes || (spare_ ? spare_->Take(bytes, back_) : EnsurePicture(back_));
  // The lock is given back here, so a null result must not be followed by UnlockBack.
  if (!ok) {
    painterLock_.Leave();
    return nullptr;
  }
  if (width) *width = width_;
  if (height) *height = height_;
  if (pitch) *pitch = pitch_;
  return back_.data();
}

void CDx9Texture::UnlockBack() {
  // No new serial yet: the painted picture reaches the render thread's upload only after Flip
  // makes it the front.
  changed_ = true;
  painterLock_.Leave();
}

void CDx9Texture::Flip() {
  AutoLock pg(painterLock_);
  AutoLock g(lock_);
  // If no back picture was painted, a black one is made and becomes the front.
  if (!EnsurePicture(back_)) return;
  // Exchanges the two buffers without copying pixels, so lock_ is held only briefly.
  front_.swap(back_);
  if (spare_) {
    spare_->Give(std::move(back_));
    // An empty back picture fails LockBack's size test, which makes the next paint take a spare.
    back_.clear();
  }
  changed_ = true;
  ++serial_;
}

}  // namespace orva
