/*
 * Decodes one tile's H.264 input into plane pointers and lets a caller hold a picture past the
 * next decode. The pointers Decode gives lie in the decoder's memory, so Keep has to run before
 * the next Decode, Resize or CreateDecoder. Keep takes over the decoder's buffers where it can and
 * copies the planes otherwise. A kept picture's last holder sends it back, through the shared
 * pointer's deleter, to a mutex-guarded pool from which the next Keep draws.
 */
#include "media/video/tile_decoder.h"

#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/frame.h>
}

namespace orva {

struct TileDecoder::KeptPool {
  // A painter's picture pending for the pass, the one the pass converts and
  // one on its way back: more are freed.
  static constexpr size_t kSpare = 4;
  std::mutex mutex;
  std::vector<std::unique_ptr<KeptPicture>> spare;

  // Back from its last holder: the decoder's buffers go back to the decoder.
  static void GiveBack(const std::shared_ptr<KeptPool>& pool, KeptPicture* kept) {
    std::unique_ptr<KeptPicture> owned(kept);
    av_frame_unref(owned->frame_);
    owned->picture_ = TilePicture{};
    // Taken after owned was declared, so it is released first: a picture the full pool does not
    // take is freed outside the lock.
    std::lock_guard<std::mutex> g(pool->mutex);
    if (pool->spare.size() < kSpare) pool->spare.push_back(std::move(owned));
  }
};

TileDecoder::TileDecoder() : keptPool_(std::make_shared<KeptPool>()) { BuildYuvTables(&tables_); }

TileDecoder::~TileDecoder() {
  if (decoder_) decoder_->Destroy();
}

void TileDecoder::CreateDecoder(int mode) {
  if (decoder_) {
    decoder_->Destroy();
    decoder_.reset();
  }
  if (mode == 2) return;
  state_ = 1;
  decoder_ = std::make_unique<H264DecoderHandle>();
  decoder_->Create();
}

void TileDecoder::Resize(int width, int height) {
  if (state_ == 0) {
    CreateDecoder(1);
    return;
  }
  if (!decoder_) return;
  // Decode returns false while this is set, as the instance is being destroyed and made again.
  busy_ = true;
  decoder_->Resize(width, height);
  busy_ = false;
}

int TileDecoder::GetWidth() const { return decoder_ && state_ == 1 ? decoder_->GetWidth() : 0; }
int TileDecoder::GetHeight() const { return decoder_ ? decoder_->GetHeight() : 0; }

bool TileDecoder::Decode(const uint8_t* data, uint32_t length, TilePicture* picture) {
  if (busy_ || state_ != 1 || !decoder_ || !picture) return false;
  H264DecodedFrame f;
  if (decoder_->DecodeFrame(data, length, &f) != H264_DECODE_OK) return false;
  // Coded heights are whole 16-pixel macroblocks: 1080 lines need 68 of them, 1088 rows, and 360
  // need 23, 368 rows. The surplus rows lie at the bottom, so the plane pointers and stride stay
  // as they are.
  int h = static_cast<int>(f.height);
  if (h == 368) h = 360;
  else if (h == 1088) h = 1080;
  picture->y = f.y;
  picture->u = f.u;
  picture->v = f.v;
  picture->width = static_cast<int>(f.width);
  picture->height = h;
  picture->stride = static_cast<int>(f.lumaStride);
  return true;
}

KeptPicture::~KeptPicture() { av_frame_free(&frame_); }

std::shared_ptr<const KeptPicture> TileDecoder::Keep(const TilePicture& picture) {
  if (!picture.y || picture.width <= 0 || picture.height <= 0) return nullptr;
  std::unique_ptr<KeptPicture> taken;
  {
    std::lock_guard<std::mutex> g(keptPool_->mutex);
    if (!keptPool_->spare.empty()) {
      taken = std::move(keptPool_->spare.back());
      keptPool_->spare.pop_back();
    }
  }
  if (!taken) {
    taken = std::make_unique<KeptPicture>();
    taken->frame_ = av_frame_alloc();
    if (!taken->frame_) return nullptr;
  }
  // The deleter holds its own reference to the pool, so a picture released after the TileDecoder
  // is gone still has a pool to return to.
  std::shared_ptr<KeptPicture> kept(taken.release(), [pool = keptPool_](KeptPicture* k) { KeptPool::GiveBack(pool, k); });
  kept->picture_ = picture;
  // Moving the references leaves the planes where they are, so the pointers just stored in
  // picture_ remain right.
  if (decoder_ && decoder_->MoveLastPicture(kept->frame_, picture.y)) return kept;
  // A packed copy the next decode writes over: the planes are copied.
  const int stride = picture.stride > 0 ? picture.stride : picture.width;
  const int cstride = (stride + 1) / 2;
  const int cw = (picture.width + 1) / 2, ch = (picture.height + 1) / 2;
  const size_t luma = static_cast<size_t>(picture.width) * picture.height;
  const size_t chroma = static_cast<size_t>(cw) * ch;
  // A reused picture still has its old capacity here. 720 x 576 takes 414720 luma bytes and twice
  // 103680 chroma bytes, 622080 in all.
  kept->copy_.resize(luma + 2 * chroma);
  uint8_t* to = kept->copy_.data();
  for (int r = 0; r < picture.height; ++r)
    std::memcpy(to + static_cast<size_t>(r) * picture.width, picture.y + static_cast<ptrdiff_t>(r) * stride,
                static_cast<size_t>(picture.width));
  const uint8_t* planes[2] = {picture.u, picture.v};
  for (int p = 0; p < 2; ++p)
    for (int r = 0; r < ch; ++r)
      std::memcpy(to + luma + p * chroma + static_cast<size_t>(r) * cw, planes[p] + static_cast<ptrdiff_t>(r) * cstride,
                  static_cast<size_t>(cw));
  kept->picture_.y = to;
  kept->picture_.u = to + luma;
  kept->picture_.v = to + luma + chroma;
  // The copy is packed; chroma rows are then (width + 1) / 2 apart, which is cw.
  kept->picture_.stride = picture.width;
  return kept;
}

}  // namespace orva
