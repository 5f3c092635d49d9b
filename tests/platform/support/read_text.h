// The whole contents of a file, for tests that check what was written.
#pragma once

#include <string>

#include "platform/atomic_file.h"

namespace orva::testing {

// The file's bytes; empty when it cannot be read.
inline std::string ReadText(const std::string& path) {
  std::string s;
  ReadWholeFile(path, &s);
  return s;
}

}  // namespace orva::testing
