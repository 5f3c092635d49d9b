// What the record manager lists and deletes: the DVR folders of the record
// path and the recordings of one folder, each row keeping its own paths.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/setting_records.h"

namespace orva {

class CTAVQELSetting;

struct RecordingRow {
  std::string side;   // the side file "<StartTime>.ini"
  std::string rvw;    // its recording
  RecordInfo info{};  // Channels clamped to 16
  std::string start;  // list texts of StartTime and EndTime
  std::string end;
};

// "%4d/%02d/%02d %02d:%02d:%02d" of the time breakdown of t.
std::string RecordListTime(int32_t t);

// The recordings of a DVR folder in rising StartTime (side file name) order:
// each side file with its recording, found whatever the zone; side files
// without one are left out.
// store: null takes the published settings store.
std::vector<RecordingRow> ListRecordings(const std::string& folder, CTAVQELSetting* store = nullptr);

// Channel or page buttons shown for a layout of tilesPerPage tiles and a
// recording of channels channels (at most 16).
int PageButtonCount(int tilesPerPage, int channels);

// Deletes a DVR folder with everything in it, following no symbolic link (a
// link is removed, never what it names). Recordings held by the recorder stay
// with their side files, and so does the folder. True when all is gone.
// Recordings the recorder holds stay with their side files; each is named in
// `kept` (its path and why) when given.
bool DeleteDvrFolder(const std::string& folder,
                     std::vector<std::pair<std::string, std::string>>* kept = nullptr);

}  // namespace orva
