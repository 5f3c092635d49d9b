// File names of the programs in the install folder.
#pragma once

namespace orva {

// ORVA itself: run at log-on, started by group launchers.
constexpr char kOrvaProgramFile[] = "orva";
// The recording player, started from ORVA's toolbar.
constexpr char kReelviewProgramFile[] = "reelview";

}  // namespace orva
