/*
 * Turns a playback command into the sub-code and optional time of a play-control packet, by table
 * lookup on speed and direction.
 */
#include "core/device/playback_control.h"

namespace orva {

std::optional<uint8_t> PlaybackModeCode(int speed, int direction) {
  static constexpr struct {
    int speed;
    uint8_t forward, backward;
  } kTable[] = {{1, 0, 4}, {2, 12, 6}, {4, 13, 7}, {8, 14, 8}, {16, 15, 9}, {32, 16, 10}, {64, 17, 11}};
  for (const auto& row : kTable)
    if (row.speed == speed) return direction == 1 ? row.forward : row.backward;
  return std::nullopt;
}

std::optional<PlayControl> PlanPlayControl(const PlaybackCommand& cmd, const PlaybackCommand& last) {
  auto mode = PlaybackModeCode(cmd.speed, cmd.direction);
  if (!mode) return std::nullopt;
  PlayControl pc;
  pc.mode = *mode;
  // Going from time 0 to 500 at speed 2 sends the time; at speed 4 the same change sends the mode
  // alone.
  if (cmd.speed <= 2 && (cmd.command != last.command || cmd.time != last.time)) {
    pc.withTime = true;
    pc.time = cmd.time;
  }
  return pc;
}

}  // namespace orva
