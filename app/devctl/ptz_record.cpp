/*
 * Converts between buttons or pad positions and the record sent to a DVR, and reads a user's
 * rights and per-channel bytes from a session. The reads answer with no right or 0 when the
 * session gives no data.
 */
#include "app/devctl/ptz_record.h"

#include <cstdlib>

#include "core/device/dvr_session.h"
#include "core/protocol/sysenv_schema.h"
#include "core/util/byte_reader.h"

namespace orva {

// Byte 0 ends up lowest whatever the machine's byte order: action 11, speed 100 and pressed 1 give
// 0x000001000000640B. Unpack takes the bytes off in the same order.
WPARAM PtzControlRecord::Pack() const {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[i];
  return static_cast<WPARAM>(v);
}

PtzControlRecord PtzControlRecord::Unpack(WPARAM w) {
  PtzControlRecord r;
  uint64_t v = w;
  for (int i = 0; i < 8; ++i, v >>= 8) r.bytes[i] = static_cast<uint8_t>(v & 0xFF);
  return r;
}

int PtzActionOfButton(int id) {
  // Ordered by button id from 10, so 10 is set preset and 27 is down right; the order must match
  // the dialog's buttons.
  static constexpr int kActions[18] = {kPtzSetPreset, kPtzGoPreset, kPtzClearPreset, kPtzAuto,
                                       kPtzZoomIn,    kPtzZoomOut,  kPtzIrisOpen,    kPtzIrisClose,
                                       kPtzFocusNear, kPtzFocusFar, kPtzUpLeft,      kPtzUp,
                                       kPtzUpRight,   kPtzLeft,     kPtzRight,       kPtzDownLeft,
                                       kPtzDown,      kPtzDownRight};
  return id >= 10 && id <= 27 ? kActions[id - 10] : -1;
}

PtzPadPress PtzPadAt(int w, int h, int x, int y) {
  if (w <= 0 || h <= 0) return {kPtzZoomIn, 0, 0};
  const bool right = x > w / 2;
  // Speed grows from 0 at the centre to 16 at the edge. On a 720 x 480 pad, (540, 120) gives 180 *
  // 32 / 720 = 8 for pan and 120 * 32 / 480 = 8 for tilt, up and right. Within 22 pixels sideways
  // pan is 0; with both at 0 the press zooms in.
  const int p = right ? ((x - w / 2) * 32) / w : ((w / 2 - x) * 32) / w;
  const bool down = y > h / 2;
  const int t = down ? ((y - h / 2) * 32) / h : ((h / 2 - y) * 32) / h;
  uint8_t action = kPtzZoomIn;
  if (p && t) action = down ? (right ? kPtzDownRight : kPtzDownLeft) : (right ? kPtzUpRight : kPtzUpLeft);
  else if (p) action = right ? kPtzRight : kPtzLeft;
  else if (t) action = down ? kPtzDown : kPtzUp;
  return {action, static_cast<uint8_t>(p), static_cast<uint8_t>(t)};
}

bool PtzPadCentre(int w, int h, int x, int y) {
  return std::abs(w / 2 - x) <= w / 32 && std::abs(h / 2 - y) <= w / 32;
}

bool DvrUserHasRight(const CTavDVRHi35xx& session, uint8_t userIndex, uint32_t right) {
  if (userIndex == 0) return true;
  if (userIndex < 1 || userIndex > sysenv::kUserCount) return false;
  uint8_t words[4 * sysenv::kUserCount] = {};
  if (session.GetSysEnvParam(sysenv::kUserRights, words, sizeof words) < 0) return false;
  // User 3 has the little-endian word at bytes 8 to 11. If right holds several bits, one of them
  // is enough.
  return (GetLe32(words + 4 * (userIndex - 1)) & right) != 0;
}

uint8_t ChannelParamByte(const CTavDVRHi35xx& session, int id, int channel) {
  if (channel < 0 || channel >= sysenv::kChannelSlots) return 0;
  uint8_t bytes[sysenv::kChannelSlots] = {};
  // A failed read also gives 0, so the caller cannot tell it from a stored 0.
  if (session.GetSysEnvParam(id, bytes, sizeof bytes) < 0) return 0;
  return bytes[channel];
}

}  // namespace orva
