#include "media/video/tile_decoder.h"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

namespace orva {

TileDecoder::TileDecoder() { BuildYuvTables(&tables_); }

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

std::shared_ptr<const KeptPicture> TileDecoder::Keep(const TilePicture& picture) const {
  if (!picture.y || picture.width <= 0 || picture.height <= 0) return nullptr;
  auto kept = std::make_shared<KeptPicture>();
  kept->picture_ = picture;
  kept->frame_ = decoder_ ? decoder_->RefLastPicture() : nullptr;
  if (kept->frame_) return kept;
  // A packed copy the next decode writes over: the planes are copied.
  const int stride = picture.stride > 0 ? picture.stride : picture.width;
  const int cstride = (stride + 1) / 2;
  const int cw = (picture.width + 1) / 2, ch = (picture.height + 1) / 2;
  const size_t luma = static_cast<size_t>(picture.width) * picture.height;
  const size_t chroma = static_cast<size_t>(cw) * ch;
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
  kept->picture_.stride = picture.width;
  return kept;
}

}  // namespace orva
