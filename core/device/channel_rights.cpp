/*
 * Cuts a channel mask to what the first table slot with the user's name permits, comparing names
 * without regard to ASCII case.
 */
#include "core/device/channel_rights.h"

#include <string>

namespace orva {

namespace {

bool SameTextNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool IsAdminUser(std::string_view user) { return SameTextNoCase(user, "admin"); }

uint32_t CutChannelMask(uint32_t mask, std::string_view user, const SysEnvChannelRights& rights) {
  if (IsAdminUser(user)) return mask;
  // An empty name would only find an unused slot of the table.
  if (user.empty()) return 0;
  for (int i = 0; i < sysenv::kUserCount; ++i) {
    if (!SameTextNoCase(rights.UserName(i), user)) continue;
    uint32_t allowed = 0;
    for (int ch = 0; ch < sysenv::kChannelSlots && ch < 16; ++ch)
      if (rights.channelAllowed[ch]) allowed |= (1u << ch) | (1u << (ch + 16));
    const uint32_t low = rights.rights[i] & 0xFFFFu;
    // Channel n has bits n and n + 16, so the denial is doubled into both halves. With channels 0
    // to 3 enabled and low = 0x0005, denied is 0x00050005 and a full mask becomes 0x000A000A.
    const uint32_t denied = low | (low << 16);
    return mask & allowed & ~denied;
  }
  return 0;
}

}  // namespace orva
