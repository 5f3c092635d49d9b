// The time and event modes of playview.
#include "tools/playview/playview_modes.h"

namespace orva {

int RunTimeMode(PlayviewContext&, const std::vector<std::string>&) {
  return PlayviewFail(kPlayviewBadArguments, "time: not built yet");
}

int RunEventMode(PlayviewContext&, const std::vector<std::string>&) {
  return PlayviewFail(kPlayviewBadArguments, "event: not built yet");
}

}  // namespace orva
