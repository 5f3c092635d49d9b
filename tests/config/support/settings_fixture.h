// A settings store in a scratch folder: config, data, registry and install
// folders all moved there by environment.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/tavqel_setting.h"
#include "platform/atomic_file.h"
#include "platform/text_codec.h"
#include "platform/xdg_paths.h"
#include "tests/platform/support/scratch_folder.h"

namespace orva::testing {

// A program run to its end, its standard output (and error, when asked) kept.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::chrono::steady_clock::duration took{};
};
ProgramRun RunProgram(std::vector<std::string> argv, bool withErrors);

class SettingsTest : public ::testing::Test {
 protected:
  ScratchFolder dir;
  ScopedEnv config{"XDG_CONFIG_HOME", dir.File("config")};
  ScopedEnv data{"XDG_DATA_HOME", dir.File("data")};
  ScopedEnv appData{"ORVA_DATA_DIR", dir.File("data/oRVA")};
  ScopedEnv registry{"ORVA_REGISTRY_DIR", dir.File("registry")};
  ScopedEnv install{"ORVA_INSTALL_DIR", dir.File("install")};
  ScopedEnv tag{"ORVA_VOLUME_TAG", "5a17c0de"};

  void SetUp() override { MakeFolders(dir.File("install")); }

  std::string SettingsFile(const std::string& name) const { return dir.File("config/oRVA/" + name); }

  std::string Bytes(const std::string& path) const {
    std::string b;
    ReadWholeFile(path, &b);
    return b;
  }

  // UTF-16LE bytes of an ASCII text.
  static std::string Wide(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
      out += c;
      out += '\0';
    }
    return out;
  }

  // A file as the ini engine writes it: BOM, then lines ending in CR LF.
  static std::string IniBytes(std::initializer_list<const char*> lines) {
    std::string out = "\xFF\xFE";
    for (const char* l : lines) out += Wide(std::string(l) + "\r\n");
    return out;
  }

  static DvrEntry Dvr(const char16_t* name, const char16_t* address, uint16_t port,
                      const char16_t* user, const char16_t* password, int channels) {
    DvrEntry e;
    std::memset(&e, 0, sizeof(e));
    std::u16string_view n(name), a(address), u(user), p(password);
    n.copy(e.Name, 127);
    a.copy(e.Address, 254);
    u.copy(e.Username, 8);
    p.copy(e.Password, std::min<size_t>(p.size(), 16));
    e.Port = port;
    e.Channel = channels;
    return e;
  }

  // A store opened as start-up opens it.
  std::unique_ptr<CTAVQELSetting> OpenStore();
};

}  // namespace orva::testing
