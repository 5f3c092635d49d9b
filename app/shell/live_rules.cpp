/*
 * Answers questions of the live wall from plain values, without state or locks. ToolButtonAllowed
 * builds on ToolButtonRight; the other functions stand alone.
 */
#include "app/shell/live_rules.h"

#include <cstring>
#include <strings.h>
#include <string>

#include "core/device/channel_rights.h"

namespace orva {

uint8_t ResolveDvrUserIndex(std::string_view user, const uint8_t* table, size_t tableSize) {
  if (IsAdminUser(user)) return kDvrUserAdmin;
  // An empty name would only find an unused entry of the table.
  if (user.empty()) return kDvrUserUnknown;
  const std::string name(user);
  for (int i = 0; i < kDvrUserTableEntries; ++i) {
    const size_t at = static_cast<size_t>(i) * kDvrUserNameBytes;
    // An entry that does not fit whole is not read: a table of 20 bytes yields two names, as the
    // third would end at 27.
    if (at + kDvrUserNameBytes > tableSize) break;
    // The extra zero byte ends a name that fills all 9 bytes.
    char entry[kDvrUserNameBytes + 1] = {};
    std::memcpy(entry, table + at, kDvrUserNameBytes);
    if (strcasecmp(entry, name.c_str()) == 0) return static_cast<uint8_t>(i + 1);
  }
  return kDvrUserUnknown;
}

int ToolButtonRight(int index) {
  static constexpr int kRight[10] = {0, 1, 2, 3, 4, 5, 6, 3, 5, -1};
  return index >= 0 && index < 10 ? kRight[index] : -1;
}

bool ToolButtonAllowed(uint32_t rights, int index) {
  const int bit = ToolButtonRight(index);
  // The sign is tested first because a shift by -1 is undefined.
  return bit < 0 || ((rights >> bit) & 1u);
}

uint32_t VideoChannelsParameter(uint32_t wanted, uint32_t rights, bool hq, bool many) {
  const uint32_t mask = wanted & rights & 0xFFFFu;
  // Wanted 0x0007 with rights 0x0005 leaves 0x0005, sent as 0x00050000 for the sub-stream.
  return (!hq || many) ? mask << 16 : mask;
}

bool ManyTilesShown(int gridChannels, int tilesPerPage) { return gridChannels > 16 && tilesPerPage > 16; }

ConnectionEnd EndOfConnection(int reason, int slot) {
  switch (reason) {
    case 12: return {kReconnectStopped, 86};
    case 1: return {kReconnectStopped, 84};
    case 0: return {kReconnectStopped, 85};
    // Any other reason keeps the slot number as its entry, so the slot reconnects.
    default: return {slot, 85};
  }
}

}  // namespace orva
