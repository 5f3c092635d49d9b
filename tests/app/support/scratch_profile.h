// The program's folders (configuration, data, registry, temporary files) inside a
// scratch folder, and the install folder at the build's programs.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/platform/support/scratch_folder.h"

namespace orva::testing {

inline std::vector<std::unique_ptr<ScopedEnv>> UseScratchFolders(const ScratchFolder& dir) {
  for (const char* d : {"config", "data", "reg", "tmp"}) std::filesystem::create_directories(dir.File(d));
  std::vector<std::unique_ptr<ScopedEnv>> env;
  env.push_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", dir.File("config")));
  env.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", dir.File("data")));
  env.push_back(std::make_unique<ScopedEnv>("ORVA_DATA_DIR", dir.File("data/oRVA")));
  env.push_back(std::make_unique<ScopedEnv>("ORVA_REGISTRY_DIR", dir.File("reg")));
  env.push_back(std::make_unique<ScopedEnv>("ORVA_TEMP_DIR", dir.File("tmp")));
  env.push_back(std::make_unique<ScopedEnv>("ORVA_INSTALL_DIR", std::string(ORVA_BIN_DIR) + "/"));
  return env;
}

}  // namespace orva::testing
