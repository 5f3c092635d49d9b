// An online map's marks as the web-map page shows them.
#pragma once

#include <string>

#include "app/emap/emap_file.h"

namespace orva {

class EMapWebServer;

// "ID:M%05d\nName:...\nDVR:...\nChannel:%d" of a mark, UTF-8, at most 512 bytes.
std::string OnlineMarkText(const MarkTexts& texts);
// A coordinate text as a number (0 when it holds none).
double OnlineCoordinate(const std::u16string& text);
// Replaces the server's marks by the map's, inside an update; an online map
// ("MapType" 0) also moves the map to its centre and zoom.
void LoadOnlineMarks(EMapWebServer& server, const MapFileContents& map);

}  // namespace orva
