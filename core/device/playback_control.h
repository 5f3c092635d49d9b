// How the session turns a PlaybackCommand into TA_CMDPKG_PLAYCTRL.
#pragma once

#include <cstdint>
#include <optional>

#include "core/filters/media_filter.h"

namespace orva {

// Sub-code of TA_CMDPKG_PLAYCTRL for a speed (1..64) and direction (1 forward,
// anything else backward); nullopt for a speed outside the table.
std::optional<uint8_t> PlaybackModeCode(int speed, int direction);

// One TA_CMDPKG_PLAYCTRL to send for cmd after last.
struct PlayControl {
  uint8_t mode = 0;
  bool withTime = false;  // 12-byte payload {0, time, 0}
  uint32_t time = 0;
};

// For PBCMD_PLAY, PBCMD_STEP, PBCMD_PAUSE, PBCMD_SPEED and other play commands:
// the packet to send, or nullopt when the speed has no mode code. Speeds 1 and
// 2 carry the time when the command or the time differs from the last one.
std::optional<PlayControl> PlanPlayControl(const PlaybackCommand& cmd, const PlaybackCommand& last);

}  // namespace orva
