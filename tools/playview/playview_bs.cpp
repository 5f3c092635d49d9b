// The backup and search modes of playview.
#include "tools/playview/playview_modes.h"

namespace orva {

int RunBackupMode(PlayviewContext&, const std::vector<std::string>&) {
  return PlayviewFail(kPlayviewBadArguments, "backup: not built yet");
}

int RunSearchMode(PlayviewContext&, const std::vector<std::string>&) {
  return PlayviewFail(kPlayviewBadArguments, "search: not built yet");
}

}  // namespace orva
