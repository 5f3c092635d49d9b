// playview run as a child against the simulator, in a settings profile of its own.
#pragma once

#include <string>
#include <vector>

#include "tests/platform/support/scratch_folder.h"

namespace orva::e2e {

// playview's settings in a folder of the test's own, on UTC.
struct PlayviewProfile {
  orva::testing::ScratchFolder home;
  orva::testing::ScopedEnv config{"XDG_CONFIG_HOME", home.path() + "/config"};
  orva::testing::ScopedEnv data{"XDG_DATA_HOME", home.path() + "/data"};
  orva::testing::ScopedEnv registry{"ORVA_REGISTRY_DIR", home.path() + "/registry"};
  orva::testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", home.path()};
  orva::testing::ScopedEnv tz{"TZ", "UTC"};
};

// "--offscreen --dvr 127.0.0.1:PORT:admin:" and the mode's words.
std::vector<std::string> PlayviewArgs(uint16_t port, const std::vector<std::string>& mode);

// The lines of a text (the last one only when it ends with a newline).
std::vector<std::string> Lines(const std::string& text);

}  // namespace orva::e2e
