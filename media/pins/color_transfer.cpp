/*
 * Converts YUV 4:2:0 pictures to RGB for the connected pin in one of two ways. ReceiveYUV fills an
 * internal 24-bit buffer and hands it over, while ReceiveYUVLocked has the connected pin lock its
 * own picture and writes 32-bit pixels straight into it. Both use the tables built once in the
 * constructor.
 */
#include "media/pins/color_transfer.h"

#include "media/video/h264_decoder.h"

namespace orva {

CColorTransfer::CColorTransfer() : rgb_(kInitialBufferSize, 0) {
  BuildYuvTables(&tables_);
  IMediaOutputPin::SetType(PIN_TYPE_RGB);
}

CColorTransfer::~CColorTransfer() = default;

void CColorTransfer::ReceiveYUV(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                                int height, int stride) {
  if (!connected_ || IMediaOutputPin::GetType() != PIN_TYPE_RGB) return;
  if (!y || !u || !v || width <= 0 || height <= 0 ||
      width > H264DecoderHandle::kMaxDimension || height > H264DecoderHandle::kMaxDimension)
    return;
  const size_t need = static_cast<size_t>(width) * height * 3;
  // The buffer only grows: 2560 x 1440 needs 11059200 bytes, and smaller pictures afterwards use
  // its front part.
  if (need > rgb_.size()) rgb_.resize(need);
  ConvertYuvToRgb24(tables_, y, u, v, rgb_.data(), width, height, stride);
  connected_->ReceiveRGB(rgb_.data(), width, height);
}

// Outside ReceiveYUVLocked no target size is set, so the caller's bits must hold the whole width x
// height picture.
void CColorTransfer::ConvertToRGB32(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                    uint8_t* bits, int width, int height, int stride, int pitch) {
  if (!bits) return;
  if (targetWidth_ > 0 && targetHeight_ > 0) {
    // Never past the locked picture, whatever size the layer ended up with.
    ConvertYuvToRgb32(tables_, y, u, v, bits, width, height, stride, pitch, targetWidth_,
                      targetHeight_);
  } else {
    ConvertYuvToRgb32(tables_, y, u, v, bits, width, height, stride, pitch);
  }
}

void CColorTransfer::ReceiveYUVLocked(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                      int width, int height, int stride) {
  if (!connected_) return;
  // The format is set before locking so that the locked picture can already have the new size.
  connected_->SetFormat(width, height);
  int w = 0, h = 0, pitch = 0;
  uint8_t* bits = connected_->LockBuffer(&w, &h, &pitch);
  if (bits) {
    targetWidth_ = w;
    targetHeight_ = h;
    ConvertToRGB32(y, u, v, bits, width, height, stride, pitch);
    // Cleared so that a later direct ConvertToRGB32 isn't limited by this target's size.
    targetWidth_ = targetHeight_ = 0;
  }
  connected_->UnlockBuffer();
}

}  // namespace orva
