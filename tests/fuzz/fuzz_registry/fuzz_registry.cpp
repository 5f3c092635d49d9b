// A registry hive file of arbitrary bytes, as the user's hive (user.db) and
// the machine's (machine.db): the damage check at start (set aside when
// damaged), then the walk of --reg-dump over ORVA's keys, key information,
// reads and a write. The input is the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "platform/registry.h"
#include "tests/fuzz/fuzz_common.h"

using namespace orva;

namespace {

using fuzz::Check;

std::string g_hives;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_hives = fuzz::ScratchFolder() + "/reg";
  std::filesystem::create_directories(g_hives);
  ::setenv("ORVA_REGISTRY_DIR", g_hives.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (fuzz::ScratchFolder() + "/config").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RegCloseHives();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(g_hives, ec)) std::filesystem::remove(e.path(), ec);
  fuzz::WriteFile(g_hives + "/user.db", data, size);
  fuzz::WriteFile(g_hives + "/machine.db", data, size);

  const auto damaged = SetAsideDamagedHives();
  for (const RegistryHiveDamage& d : damaged) Check(!d.movedTo.empty() || !d.error.empty());

  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, u"software\\oRVA", 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
      // Every key once, however its rows are laid out.
      std::set<std::u16string> paths;
      RegWalkKeys(key, u"software\\oRVA", [&](const std::u16string& path, const RegValueInfo&) {
        paths.insert(path);
      });
      uint32_t subKeys = 0, count = 0, maxName = 0, maxData = 0;
      RegQueryInfoKeyW(key, nullptr, nullptr, &subKeys, nullptr, nullptr, &count, &maxName, &maxData, nullptr,
                       nullptr);
      char16_t text[64];
      uint32_t bytes = sizeof text;
      uint32_t type = 0;
      RegQueryValueExW(key, u"RecordPath", &type, text, &bytes);
      const uint32_t v = 7;
      if (RegSetValueExW(key, u"AutoConnect", REG_DWORD, &v, sizeof v) == ERROR_SUCCESS) {
        uint32_t back = 0, n = sizeof back;
        RegQueryValueExW(key, u"AutoConnect", nullptr, &back, &n);
      }
      RegCloseKey(key);
    }
  }
  return 0;
}
