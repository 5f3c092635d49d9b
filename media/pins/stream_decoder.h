// H.264 access units in, YUV 4:2:0 pictures out.
#pragma once

#include <memory>

#include "media/pins/media_pins.h"
#include "media/video/h264_decoder.h"

namespace orva {

class CTav264StreamDecoder : public IMediaOutputPin, public IMediaInputPin {
 public:
  CTav264StreamDecoder();
  ~CTav264StreamDecoder() override;

  // Mode 2: no decoder; any other mode: a decoder at 720 x 576.
  void CreateDecoder(int mode);
  void SetSize(int width, int height);

  bool Connect(IMediaInputPin* input) override { return ConnectTyped(input, PIN_TYPE_YUV420); }
  void ReceiveStream(const uint8_t* data, uint32_t length) override;

  IMediaInputPin& Input() { return *this; }
  IMediaOutputPin& Output() { return *this; }
  bool HasDecoder() const { return decoder_ != nullptr; }

 private:
  std::unique_ptr<H264DecoderHandle> decoder_;
  int state_ = 0;
};

}  // namespace orva
