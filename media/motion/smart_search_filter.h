// The motion test of the smart search: compares each picture with a
// reference and reports the amount of change, passing the pictures on.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/pins/media_pins.h"

namespace orva {

// One luma plane, rows packed.
struct LumaPlane {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;
};

// fn(context, edge count)
using MotionResultFunction = void (*)(void* context, int count);

// The owner's calls (mask, reference, arming, thresholds) may come from
// another thread than the pictures: the filter locks its state.
class CTavSmartSearchFilter : public IMediaInputPin, public IMediaOutputPin {
 public:
  static constexpr int kDefaultThreshold = 300;
  static constexpr int kDefaultCannyLow = 25;
  static constexpr int kDefaultCannyHigh = 75;

  CTavSmartSearchFilter();
  ~CTavSmartSearchFilter() override;

  bool Connect(IMediaInputPin* input) override { return ConnectTyped(input, PIN_TYPE_YUV420); }
  void ReceiveYUV(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                  int stride) override;

  void SetCallback(MotionResultFunction function, void* context);
  // A grid of columns x rows cells over the picture; non-zero cells are
  // searched. The filter keeps its own copy; null removes the mask.
  void SetSearchMask(const uint8_t* mask, int columns, int rows);
  void SetThreshold(int count);
  void SetCannyThresholds(int low, int high);
  void TakeReference();
  // On: takes a reference when there is none; false without any picture yet.
  bool Arm(bool on);
  void Reset();

  bool IsArmed() const;
  bool HasReference() const;
  bool HasLastHit() const;
  int GetThreshold() const;

  IMediaInputPin& Input() { return *this; }
  IMediaOutputPin& Output() { return *this; }

 private:
  mutable std::mutex lock_;
  std::unique_ptr<LumaPlane> reference_;
  std::unique_ptr<LumaPlane> current_;
  std::vector<uint8_t> mask_;
  int maskColumns_ = 0;
  int maskRows_ = 0;
  int threshold_ = kDefaultThreshold;
  bool armed_ = false;
  int cannyLow_ = kDefaultCannyLow;
  int cannyHigh_ = kDefaultCannyHigh;
  std::unique_ptr<LumaPlane> lastHit_;
  MotionResultFunction callback_ = nullptr;
  void* callbackContext_ = nullptr;
};

}  // namespace orva
