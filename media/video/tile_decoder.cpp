#include "media/video/tile_decoder.h"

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

}  // namespace orva
