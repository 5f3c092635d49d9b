// The real orva on a private X server, started on a registry file of random
// bytes: one box at start names that file and where it went, the key file is
// not blamed, the damaged bytes stay beside it, and the next start is quiet.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/scratch_profile.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_clipboard.h"
#include "tests/app/support/x_session.h"

namespace fs = std::filesystem;

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

const std::string kTitle = "QEL V1.15";

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class DamagedRegistryOnX : public OrvaOnXTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The box: the window of the main window's title that is not the screen's size.
  std::string Box() {
    for (const std::string& id : Windows(kTitle)) {
      std::string geometry;
      if (x.XdoTool({"getwindowgeometry", id}, &geometry) == 0 &&
          geometry.find("Geometry: " + std::to_string(W) + "x") == std::string::npos)
        return id;
    }
    return {};
  }

  ShellProfile profile;
};

TEST_P(DamagedRegistryOnX, OneBoxNamesTheFileAndTheNextStartIsQuiet) {
  const fs::path folder = fs::path(profile.folder()) / "reg";
  const fs::path file = folder / GetParam();
  const fs::path keyFile = fs::path(profile.folder()) / "config" / "oRVA" / "credential.key";
  // A profile as seeding leaves it (a DVR, its key file), then random bytes.
  ASSERT_EQ(profile.AddDvr("DVR", "127.0.0.1", 9, "admin", "secret", 4), 0);
  ASSERT_TRUE(fs::exists(keyFile));
  const std::string key = FileBytes(keyFile);
  const std::string damage = DamageRegistryFile(file, 42);

  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  std::string box;
  ASSERT_TRUE(WaitFor([&] { return !(box = Box()).empty(); }, 20s)) << "no box at start";
  const std::string text = CopyBoxText(x, box);
  ASSERT_FALSE(text.empty()) << "the box's text could not be read";
  EXPECT_NE(text.find(file.string() + " is damaged"), std::string::npos) << text;
  EXPECT_EQ(text.find("credential.key"), std::string::npos) << text;
  EXPECT_EQ(text.find("key file"), std::string::npos) << text;
  EXPECT_TRUE(Windows("Error").empty()) << "a second box";

  // The damaged bytes lie beside the file, under the name the box gives.
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind(std::string(GetParam()) + ".damaged-", 0) == 0) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(FileBytes(aside[0]), damage);
  EXPECT_NE(text.find("moved to " + aside[0].string()), std::string::npos) << text;
  EXPECT_EQ(FileBytes(keyFile), key) << "the sound key file was changed";

  x.XdoTool({"windowfocus", "--sync", box});
  x.XdoTool({"key", "Return"});
  EXPECT_TRUE(WaitFor([&] { return Box().empty(); }, 10s)) << "the box did not close";
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
  orva = -1;

  // The next start has nothing to tell: no box while the main window shows.
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  ASSERT_TRUE(WaitFor([&] { return !Windows(kTitle).empty(); }, 20s)) << "no main window";
  EXPECT_FALSE(WaitFor([&] { return !Box().empty() || !Windows("Error").empty(); }, 5s)) << "a box at the next start";
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
  orva = -1;
  EXPECT_EQ(FileBytes(aside[0]), damage);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedRegistryOnX, ::testing::Values("user.db", "machine.db"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param).substr(0, std::string(i.param).find('.'));
                         });

}  // namespace
}  // namespace orva::testing
