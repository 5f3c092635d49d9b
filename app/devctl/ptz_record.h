// The 8-byte PTZ record sent to a DVR, the actions of the PTZ buttons, the
// on-video pad's arithmetic and the DVR user's rights.
#pragma once

#include <array>
#include <cstdint>

#include "platform/qt/window_messages.h"

namespace orva {

class CTavDVRHi35xx;

// 0 action, 1 speed, 2-4 the channel's bytes of 2817, 2819 and 2818,
// 5 pressed, 6 pan speed, 7 tilt speed.
struct PtzControlRecord {
  std::array<uint8_t, 8> bytes{};

  uint8_t& operator[](int i) { return bytes[i]; }
  uint8_t operator[](int i) const { return bytes[i]; }
  // The record travels by value in a message's wParam.
  WPARAM Pack() const;
  static PtzControlRecord Unpack(WPARAM w);
};
static_assert(sizeof(WPARAM) >= 8, "the PTZ record travels in wParam");

enum PtzAction : uint8_t {
  kPtzZoomIn = 0, kPtzZoomOut = 1, kPtzFocusNear = 2, kPtzFocusFar = 3, kPtzIrisOpen = 4,
  kPtzIrisClose = 5, kPtzAuto = 6, kPtzGoPreset = 8, kPtzSetPreset = 9, kPtzClearPreset = 10,
  kPtzUp = 11, kPtzDown = 12, kPtzLeft = 13, kPtzRight = 14, kPtzUpLeft = 15, kPtzUpRight = 16,
  kPtzDownLeft = 17, kPtzDownRight = 18
};

// The action of PTZ dialog button id (10 to 27); -1 for another id.
int PtzActionOfButton(int id);

// Left button down on the on-video pad of w x h at (x, y): action, pan and tilt speed.
struct PtzPadPress {
  uint8_t action;
  uint8_t pan;
  uint8_t tilt;
};
PtzPadPress PtzPadAt(int w, int h, int x, int y);
// The right button's zone around the centre: w/32 on both axes.
bool PtzPadCentre(int w, int h, int x, int y);

// DVR user rights (rights words of parameter 2838).
constexpr uint32_t kRightPtz = 0x04000000;
constexpr uint32_t kRightRelay = 0x10000000;
// User index 0 ("admin") has every right, 1 to 32 use word index - 1, any other none.
bool DvrUserHasRight(const CTavDVRHi35xx& session, uint8_t userIndex, uint32_t right);
// The channel's byte of a per-channel parameter (2816 to 2819); 0 outside 0..15.
uint8_t ChannelParamByte(const CTavDVRHi35xx& session, int id, int channel);

}  // namespace orva
