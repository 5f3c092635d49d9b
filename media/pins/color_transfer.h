// YUV 4:2:0 in, RGB out: 24-bit into its own buffer, or 32-bit straight into
// the locked picture of the connected renderer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/pins/media_pins.h"
#include "media/video/yuv_convert.h"

namespace orva {

class CColorTransfer : public IMediaInputPin, public IMediaOutputPin {
 public:
  // 1920 x 1080 x 3: the buffer's size at construction.
  static constexpr size_t kInitialBufferSize = 6220800;

  CColorTransfer();
  ~CColorTransfer() override;

  bool Connect(IMediaInputPin* input) override { return ConnectTyped(input, PIN_TYPE_RGB); }
  // Pictures larger than the buffer grow it; impossible sizes are dropped.
  void ReceiveYUV(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                  int stride) override;
  void ConvertToRGB32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* bits,
                      int width, int height, int stride, int pitch) override;
  void ReceiveYUVLocked(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                        int height, int stride) override;

  IMediaInputPin& Input() { return *this; }
  IMediaOutputPin& Output() { return *this; }
  size_t BufferSize() const { return rgb_.size(); }

 private:
  YuvToRgbTables tables_;
  std::vector<uint8_t> rgb_;
  // Size of the locked target during ReceiveYUVLocked.
  int targetWidth_ = 0;
  int targetHeight_ = 0;
};

}  // namespace orva
