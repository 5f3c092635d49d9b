/*
 * Writes printf-style lines to standard error under a mutex, one at a time, and reads the
 * ORVA_TRACE switch once, so later changes go unnoticed.
 */
#include "platform/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace orva {

bool TraceEnabled() {
  static const bool on = [] {
    const char* v = std::getenv("ORVA_TRACE");
    return v && *v && *v != '0';
  }();
  return on;
}

void Trace(const char* fmt, ...) {
  static std::mutex m;
  std::lock_guard<std::mutex> g(m);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
}

}  // namespace orva
