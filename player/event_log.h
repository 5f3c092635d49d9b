// The player's event log for tests (REELVIEW_LOG=FILE): one line per event,
// written from any thread. Off unless the variable is set.
#pragma once

#include <string>

namespace orva::player {

class EventLog {
 public:
  // Opens the file named by REELVIEW_LOG (once; later calls do nothing).
  static void OpenFromEnvironment();
  // Opens a file directly (tests); an empty path closes the log.
  static void OpenFile(const std::string& path);
  static bool Enabled();
  // printf-style line; the line end is added.
  static void Write(const char* format, ...) __attribute__((format(printf, 1, 2)));
};

}  // namespace orva::player
