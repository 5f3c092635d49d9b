// The panel's disk panes: finding a DVR disk, choosing a day and a time,
// playing the disk, and backing a span of it up into .rvw files.
#pragma once

namespace orva::player {

class CTavUIFilePlayer;

// Sets the handlers of commands 44 to 46 and 49 to 56.
void InstallDiskPanes(CTavUIFilePlayer* panel);

}  // namespace orva::player
