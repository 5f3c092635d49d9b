// Lines that make the simulator push what a DVR pushes (dvrsim --commands):
//   alarm sensor|motion MASK   an alarm status with the mask (decimal or 0x hex)
//   relays MASK                pushes the relay states (bit n = output n)
//   notice REASON              a session notice with the reason
//   drop                       closes every link
//   status                     lists the open connections
#pragma once

#include <string>

namespace orva::dvrsim {

class DvrSimulator;
class SessionSim;

// Runs one line; the answer (one or more lines, each ending in a line feed)
// starts with "ok" or "error".
std::string RunSimCommand(DvrSimulator& sim, SessionSim& session, const std::string& line);

}  // namespace orva::dvrsim
