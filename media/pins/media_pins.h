// The pin interfaces of the motion-search video chain.
#pragma once

#include <cstdint>

namespace orva {

// Pin types, checked when pins are connected.
enum PinType : int {
  PIN_TYPE_YUV420 = 1,  // Y, U, V planes
  PIN_TYPE_RGB = 2,     // RGB pictures
  PIN_TYPE_H264 = 3,    // H.264 access units without packet header
};

// A stride of 0 means packed rows (stride = width).
class IMediaInputPin {
 public:
  virtual ~IMediaInputPin() = default;

  virtual void SetType(int type) { type_ = type; }
  virtual int GetType() const { return type_; }
  virtual void SetFormat(int width, int height) {}
  virtual uint8_t* LockBuffer(int* width, int* height, int* pitch) { return nullptr; }
  virtual void UnlockBuffer() {}
  virtual void ReceiveYUV(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                          int height, int stride) {}
  virtual void ConvertToRGB32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* bits,
                              int width, int height, int stride, int pitch) {}
  virtual void ReceiveYUVLocked(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                                int height, int stride) {}
  virtual void ReceiveRGB(const uint8_t* buffer, int width, int height) {}
  virtual void ReceiveStream(const uint8_t* data, uint32_t length) {}

 protected:
  int type_ = 0;
};

class IMediaOutputPin {
 public:
  virtual ~IMediaOutputPin() = default;

  // Base rule: stores the input only while none is connected.
  virtual bool Connect(IMediaInputPin* input) {
    if (connected_) return false;
    connected_ = input;
    return true;
  }
  virtual void SetType(int type) { type_ = type; }
  virtual int GetType() const { return type_; }

  IMediaInputPin* GetConnected() const { return connected_; }

 protected:
  // Stores the input when its type is `wanted`.
  bool ConnectTyped(IMediaInputPin* input, int wanted) {
    if (!input || input->GetType() != wanted) return false;
    connected_ = input;
    return true;
  }

  IMediaInputPin* connected_ = nullptr;
  int type_ = 0;
};

}  // namespace orva
