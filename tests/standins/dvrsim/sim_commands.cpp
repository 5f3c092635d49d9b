/*
 * Turns one text line into a call on the simulator or its session and reports the count that call
 * returned. The first word picks the branch, and each branch checks its word count and arguments
 * before it changes or sends anything.
 */
#include "tests/standins/dvrsim/sim_commands.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "tests/standins/dvrsim/dvr_sim.h"
#include "tests/standins/dvrsim/session_answers.h"

namespace orva::dvrsim {
namespace {

// Writes out only on success. A sign is refused up front because strtoul would accept "-1" and
// wrap it to a huge value.
bool ParseNumber(const std::string& text, unsigned long max, unsigned long* out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 reads "0x10" as 16, "10" as 10 and "010" as octal 8.
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (*end || errno || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

std::string RunSimCommand(DvrSimulator& sim, SessionSim& session, const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  // A blank line gets an empty answer, neither "ok" nor "error".
  if (words.empty()) return "";
  const std::string& verb = words[0];
  unsigned long n = 0;
  if (verb == "alarm") {
    if (words.size() != 3 || (words[1] != "sensor" && words[1] != "motion") ||
        !ParseNumber(words[2], 0xFFFFFFFFul, &n))
      return "error usage: alarm sensor|motion MASK\n";
    const int sent = session.PushAlarm(words[1] == "sensor" ? 1 : 2, static_cast<uint32_t>(n));
    return "ok alarm " + std::to_string(sent) + "\n";
  }
  if (verb == "relays") {
    if (words.size() != 2 || !ParseNumber(words[1], 255, &n)) return "error usage: relays MASK\n";
    // The states must be stored first, since PushRelayState reads them back from the session.
    session.SetRelayStates(static_cast<uint8_t>(n));
    return "ok relays " + std::to_string(session.PushRelayState()) + "\n";
  }
  if (verb == "notice") {
    if (words.size() != 2 || !ParseNumber(words[1], 255, &n)) return "error usage: notice REASON\n";
    const int sent = session.PushSessionNotice(static_cast<uint8_t>(n));
    return "ok notice " + std::to_string(sent) + "\n";
  }
  if (verb == "drop") {
    if (words.size() != 1) return "error usage: drop\n";
    return "ok drop " + std::to_string(sim.CloseAll()) + "\n";
  }
  if (verb == "status") {
    if (words.size() != 1) return "error usage: status\n";
    const auto lines = sim.DescribeConnections();
    std::string out = "ok status " + std::to_string(lines.size()) + "\n";
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
  return "error unknown command " + verb + "\n";
}

}  // namespace orva::dvrsim
