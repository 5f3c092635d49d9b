// Rules of alarms, recordings and snapshots that need no window.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace orva {

// A DVR address that can name its record folder: not empty, not "." or "..",
// no "/" and no control character.
bool IsRecordFolderName(std::u16string_view address);

// The record folder of a DVR at address and port, given the ports of the DVRs
// registered at that address in list order (its own among them) and the port
// whose recordings the folder of the address holds (0: none). A DVR alone at
// its address records into that folder. Of DVRs that share an address, the
// one whose recordings it holds keeps it (when it holds none, the first
// listed), and each other records into "<address>_<port>": an underscore
// is in no host name or dotted address, so that name is no DVR's address.
std::u16string RecordFolderName(std::u16string_view address, int port, const std::vector<int>& portsAtAddress,
                                int ownerPort);

// The event line of an alarm: "<name> - Sensor <n>" or "<name> - Motion Channel <n>"
// for channel/sensor index (counted from 0), at most 511 characters.
std::u16string AlarmLine(std::u16string_view dvrName, bool sensor, int index);

// The layout that shows count alarmed cells together.
int PopupLayout(int count);

// "YYYYMMDD-HHMMSS" of the local time t.
std::string SnapshotSetName(std::time_t t);

}  // namespace orva
