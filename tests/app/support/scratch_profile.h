// The program's folders (configuration, data, registry, temporary files) inside a
// scratch folder, and the install folder at the build's programs.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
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

// Overwrites a registry database with 8 KiB of bytes from a generator seeded
// with seed, its journals gone; the bytes written.
inline std::string DamageRegistryFile(const std::filesystem::path& file, unsigned seed) {
  std::string damage(8192, '\0');
  std::mt19937 random(seed);
  for (char& c : damage) c = static_cast<char>(random());
  for (const char* journal : {"-wal", "-shm"}) std::filesystem::remove(std::filesystem::path(file.string() + journal));
  std::ofstream(file, std::ios::binary | std::ios::trunc) << damage;
  return damage;
}

}  // namespace orva::testing
