/*
 * Works out the names, event lines and layouts that alarms and recordings use from plain values.
 * The functions keep no state and do not depend on each other.
 */
#include "app/shell/alarm_rules.h"

#include <algorithm>
#include <cstdio>

#include "app/shell/startup.h"
#include "platform/text_codec.h"

namespace orva {

bool IsRecordFolderName(std::u16string_view address) {
  if (address.empty() || address == u"." || address == u"..") return false;
  for (char16_t c : address)
    if (c == u'/' || c < 0x20 || c == 0x7F) return false;
  return true;
}

std::u16string RecordFolderName(std::u16string_view address, int port, const std::vector<int>& portsAtAddress,
                                int ownerPort) {
  const bool shared = std::any_of(portsAtAddress.begin(), portsAtAddress.end(), [&](int p) { return p != port; });
  // With ports 80 and 81 listed and no owner, 80 keeps the plain name and 81 gets "_81"; with
  // owner 81 it is the other way round.
  const int keeper = ownerPort > 0 ? ownerPort : portsAtAddress.empty() ? port : portsAtAddress.front();
  std::u16string name(address);
  if (shared && keeper != port) name += u"_" + FromUtf8(std::to_string(port));
  return name;
}

std::u16string AlarmLine(std::u16string_view dvrName, bool sensor, int index) {
  std::u16string line(dvrName);
  line += FromUtf8((sensor ? " - Sensor " : " - Motion Channel ") + std::to_string(index + 1));
  if (line.size() > 511) {
    // Cut at a character boundary.
    const bool split = line[510] >= 0xD800 && line[510] <= 0xDBFF;
    // A high surrogate as the 511th unit would lose its partner, so the cut then falls one unit
    // earlier.
    line.resize(split ? 510 : 511);
  }
  return line;
}

int PopupLayout(int count) { return count <= 1 ? 1 : LayoutForChannels(count); }

std::string SnapshotSetName(std::time_t t) {
  std::tm tm{};
  // localtime_r fills the caller's own struct, so threads do not share a static result.
  localtime_r(&t, &tm);
  char name[32];
  std::snprintf(name, sizeof name, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return name;
}

}  // namespace orva
