/*
 * Decodes H.264 data and pushes each finished picture to the connected YUV pin, on the thread that
 * delivered the data. Nothing is decoded until CreateDecoder or SetSize has made a decoder.
 */
#include "media/pins/stream_decoder.h"

namespace orva {

CTav264StreamDecoder::CTav264StreamDecoder() {
  IMediaOutputPin::SetType(PIN_TYPE_YUV420);
  IMediaInputPin::SetType(PIN_TYPE_H264);
}

CTav264StreamDecoder::~CTav264StreamDecoder() = default;

void CTav264StreamDecoder::CreateDecoder(int mode) {
  decoder_.reset();
  state_ = 0;
  if (mode == 2) return;
  state_ = 1;
  decoder_ = std::make_unique<H264DecoderHandle>();
  decoder_->Create();
}

void CTav264StreamDecoder::SetSize(int width, int height) {
  // Creates a decoder even after mode 2 had removed it.
  if (!decoder_) CreateDecoder(1);
  decoder_->Resize(width, height);
}

void CTav264StreamDecoder::ReceiveStream(const uint8_t* data, uint32_t length) {
  if (!connected_ || !decoder_ || state_ != 1) return;
  H264DecodedFrame frame;
  // Data that yields no picture is dropped without telling the caller.
  if (decoder_->DecodeFrame(data, length, &frame) != H264_DECODE_OK) return;
  connected_->ReceiveYUV(frame.y, frame.u, frame.v, static_cast<int>(frame.width),
                         static_cast<int>(frame.height), static_cast<int>(frame.lumaStride));
}

}  // namespace orva
