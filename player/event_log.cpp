/*
 * Holds one log stream for the whole process, with a mutex around each open, check and write so
 * that lines from different threads do not mix.
 */
#include "player/event_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace orva::player {

namespace {

std::mutex g_lock;
FILE* g_file = nullptr;
bool g_fromEnvironment = false;

}  // namespace

void EventLog::OpenFromEnvironment() {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_fromEnvironment) return;
  g_fromEnvironment = true;
  const char* path = std::getenv("REELVIEW_LOG");
  // A log already opened through OpenFile stays; the environment does not replace it.
  if (!path || !*path || g_file) return;
  g_file = std::fopen(path, "w");
  if (!g_file) std::fprintf(stderr, "reelview: cannot write the log %s\n", path);
}

void EventLog::OpenFile(const std::string& path) {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_file) std::fclose(g_file);
  g_file = path.empty() ? nullptr : std::fopen(path.c_str(), "w");
}

bool EventLog::Enabled() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_file != nullptr;
}

void EventLog::Write(const char* format, ...) {
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_file) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(g_file, format, args);
  va_end(args);
  std::fputc('\n', g_file);
  // Flushed per line, so the lines written so far survive an abrupt end of the process.
  std::fflush(g_file);
}

}  // namespace orva::player
