// Rules of alarms, recordings and snapshots that need no window.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace orva {

// A DVR address that can name its record folder: not empty, not "." or "..",
// no "/" and no control character.
bool IsRecordFolderName(std::u16string_view address);

// The event line of an alarm: "<name> - Sensor <n>" or "<name> - Motion Channel <n>"
// for channel/sensor index (counted from 0), at most 511 characters.
std::u16string AlarmLine(std::u16string_view dvrName, bool sensor, int index);

// The layout that shows count alarmed cells together.
int PopupLayout(int count);

// "YYYYMMDD-HHMMSS" of the local time t.
std::string SnapshotSetName(std::time_t t);

}  // namespace orva
