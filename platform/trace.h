// Diagnostic traces to standard error, off unless ORVA_TRACE is set in the environment.
#pragma once

namespace orva {

bool TraceEnabled();
void Trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace orva

#define ORVA_TRACE(...)                            \
  do {                                             \
    if (::orva::TraceEnabled()) ::orva::Trace(__VA_ARGS__); \
  } while (0)
