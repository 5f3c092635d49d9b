// The configsheet program, run as the acceptance check runs it.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "tests/config_dialogs/support/dialog_fixture.h"

namespace orva::testing {
namespace {

int RunSheet(const std::string& args) {
  // The environment variable overrides the folder fixed at build time.
  const char* bin = std::getenv("ORVA_BIN_DIR");
  const std::string cmd = std::string(bin ? bin : ORVA_BIN_DIR) + "/configsheet " + args + " 2>/dev/null";
  const int status = std::system(cmd.c_str());
  // Exit codes run from 0 to 255, so -1 marks a run that did not exit normally.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ConfigSheet : public DialogTest {};

TEST_F(ConfigSheet, OneSheetPerLanguageAndNothingStored) {
  AddStoredDvr(NewDvr("Lobby", "127.0.0.1", 9000, "admin", "pw", 16));
  const std::string before = ReadBytes(env->SettingsFile("DVRSetting.ini"));
  for (const char* language : {"0", "1"}) {
    const std::string out = env->File(std::string("sheet") + language + ".png");
    ASSERT_EQ(RunSheet(out + " --language " + language), 0) << language;
    QImage sheet(QString::fromStdString(out));
    EXPECT_GT(sheet.width(), 1500) << language;
    EXPECT_GT(sheet.height(), 800) << language;
  }
  // Opens the store anew, so the checks below see what is on disk and not what the old store had
  // in memory.
  env->Reopen();
  EXPECT_EQ(ReadBytes(env->SettingsFile("DVRSetting.ini")), before);
  EXPECT_EQ(env->store().GetValue(SETTING_GROUP_COUNT, 0, 0, nullptr), 0);
  EXPECT_EQ(env->store().language(), 0);
  // An unknown language and a missing output file both have to end with code 2.
  EXPECT_EQ(RunSheet(env->File("x.png") + " --language 7"), 2);
  EXPECT_EQ(RunSheet(""), 2);
}

}  // namespace
}  // namespace orva::testing
