// The orvaconfig tool across runs, as the acceptance checks and run scripts
// drive it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/config/support/settings_fixture.h"
#include "tests/platform/support/wait_for.h"

using namespace orva;
using orva::testing::ScopedEnv;
using orva::testing::SettingsTest;

namespace {

using ToolRun = orva::testing::ProgramRun;

class OrvaconfigTest : public SettingsTest {
 protected:
  ScopedEnv installHere{"ORVA_INSTALL_DIR", ORVA_BIN_DIR};

  // withErrors: standard error goes into out too.
  ToolRun Tool(std::vector<std::string> args, bool withErrors = false) {
    args.insert(args.begin(), std::string(ORVA_BIN_DIR) + "/orvaconfig");
    return orva::testing::RunProgram(std::move(args), withErrors);
  }

  // The hex of a value in --reg-dump's listing.
  std::string Dumped(const std::string& key, const std::string& name) {
    std::string dump = Tool({"--reg-dump"}).out;
    std::string head = key + "\t" + name + "\t";
    size_t at = dump.find(head);
    if (at == std::string::npos) return "<absent>";
    size_t hex = dump.find('\t', at + head.size()) + 1;
    return dump.substr(hex, dump.find('\n', hex) - hex);
  }
};

TEST_F(OrvaconfigTest, PasswordsComeBackAndEachValueIsItsOwn) {
  EXPECT_EQ(Tool({"--key-status"}).out, "new\n");
  EXPECT_EQ(Tool({"--dvr-add", "Gate", "10.0.0.5", "80", "admin", "same", "16", "--hq"}).out, "DVR0\n");
  EXPECT_EQ(Tool({"--dvr-add", "Yard", "10.0.0.6", "8000", "guard", "same", "4", "--low-bandwidth"}).out,
            "DVR1\n");
  EXPECT_EQ(Tool({"--key-status"}).out, "imported\n");
  std::string list = Tool({"--dvr-list"}).out;
  EXPECT_NE(list.find("\"password\" : \"same\""), std::string::npos) << list;
  EXPECT_EQ(list.find("\"password\" : \"\""), std::string::npos) << list;
  EXPECT_NE(list.find("\"section\" : \"DVR1\""), std::string::npos);
  EXPECT_NE(list.find("\"lowBandwidth\" : 1"), std::string::npos);
  std::string a = Dumped("software\\oRVA", "DVR0"), b = Dumped("software\\oRVA", "DVR1");
  EXPECT_NE(a, "<absent>");
  EXPECT_NE(a, b);
  EXPECT_EQ(Tool({"--dvr-remove", "0"}).status, 0);
  EXPECT_EQ(Dumped("software\\oRVA", "DVR0"), "<absent>");
  EXPECT_EQ(Tool({"--dvr-remove", "1"}).status, 1);  // no DVR there any more
}

TEST_F(OrvaconfigTest, KeyMadeElsewhereOrLost) {
  Tool({"--dvr-add", "Gate", "10.0.0.5", "80", "admin", "pw", "16"});
  EXPECT_EQ(Tool({"--account-add", "op", "night", "5"}).status, 0);
  EXPECT_EQ(Tool({"--login-enable", "1"}).status, 0);
  EXPECT_EQ(Tool({"--login", "op", "night"}).out, "5\n");
  {
    ScopedEnv elsewhere("ORVA_VOLUME_TAG", "1234");
    EXPECT_EQ(Tool({"--key-status"}).out, "carried\n");
    EXPECT_NE(Tool({"--dvr-list"}).out.find("\"password\" : \"\""), std::string::npos);
    EXPECT_EQ(Tool({"--login", "op", "night"}).out, "5\n");
  }
  std::filesystem::remove(dir.File("config/oRVA/credential.key"));
  EXPECT_EQ(Tool({"--key-status"}).out, "reset\n");
  EXPECT_EQ(Tool({"--account-check"}).status, 0);
  EXPECT_EQ(Tool({"--login", "op", ""}).out, "5\n");
  ToolRun wrong = Tool({"--login", "op", "night"});
  EXPECT_EQ(wrong.status, 4);
  EXPECT_EQ(wrong.out, "");
}

TEST_F(OrvaconfigTest, LoginOptionAddsTheAddendAndDamageIsReported) {
  EXPECT_EQ(Tool({"--account-check"}).status, 0);
  EXPECT_EQ(Dumped("software\\oRVA\\Account", "Check"), "88020000");  // 648
  EXPECT_EQ(Tool({"--login-enable", "1"}).status, 0);
  EXPECT_EQ(Dumped("software\\oRVA\\Account", "Check"), "88020100");  // 648 + 0x10000
  EXPECT_EQ(Tool({"--login", "admin", ""}).out, "127\n");
  EXPECT_EQ(Tool({"--login", "Admin", ""}).status, 4);
  EXPECT_EQ(Tool({"--option", "Account\\Option00=3"}).status, 0);
  EXPECT_EQ(Tool({"--account-check"}).status, 3);
  EXPECT_EQ(Tool({"--login", "admin", ""}).status, 3);
}

TEST_F(OrvaconfigTest, SeedingOptionsAndTexts) {
  Tool({"--dvr-add", "Gate", "10.0.0.5", "80", "admin", "pw", "8"});
  Tool({"--dvr-add", "Yard", "10.0.0.6", "80", "admin", "pw", "4"});
  EXPECT_EQ(Tool({"--group-add", "All"}).status, 0);
  EXPECT_EQ(Tool({"--auto-connect", "1"}).status, 0);
  EXPECT_EQ(Tool({"--option", "Account\\PopupMode=1"}).status, 0);
  EXPECT_EQ(Tool({"--option", "Option\\UpdateHost=127.0.0.1"}).status, 0);
  EXPECT_EQ(Dumped("software\\oRVA", "AutoConnect"), "01000000");
  EXPECT_EQ(Dumped("software\\oRVA\\Account", "PopupMode"), "01000000");
  EXPECT_EQ(Dumped("software\\oRVA\\Option", "UpdateHost"), "3100320037002e0030002e0030002e0031000000");
  std::string groups = Bytes(dir.File("config/oRVA/Group.ini"));
  EXPECT_EQ(groups, IniBytes({"[Version 1]", "[GLOBAL]", "0=GROUP0", "Count=1", "[GROUP0]", "Name=All",
                              "00=255", "01=15", "DVR=0001"}));
  EXPECT_EQ(Tool({"--text", "82"}).out, "The user name or password is wrong.\n");
  EXPECT_EQ(Tool({"--text", "1", "--language", "1"}).out, "繁體中文\n");
  EXPECT_EQ(Tool({"--text", "99999"}).out, "\n");
  EXPECT_EQ(Tool({"--bogus"}).status, 2);
  EXPECT_EQ(Tool({"--dvr-add", "x", "h", "port", "u", "p", "4"}).status, 2);
}

// What is stored can be typed at the login, and a port is taken as typed or
// refused: longer names and passwords, a password whose stored form the store
// would cut, and ports outside 1 to 65535 are refused with the reason and
// nothing is stored.
TEST_F(OrvaconfigTest, LongerThanTheLoginTakesAndPortsOutOfRangeAreRefusedWithTheReason) {
  const std::string fits(127, 'n'), name150(150, 'u'), password200(200, 'p');
  std::string secret86, secret127;  // a character of three bytes when stored
  for (int i = 0; i < 127; ++i) (i < 86 ? secret86 : secret127) += "密";
  secret127 = secret86 + secret127;
  const struct {
    std::vector<std::string> args;
    std::string reason;
  } refused[] = {
      {{"--account-add", name150, "pw", "5"}, "orvaconfig: the user name has 150 characters; the login takes at most 127\n"},
      {{"--account-add", "op", password200, "5"}, "orvaconfig: the password has 200 characters; the login takes at most 127\n"},
      {{"--account-add", "op", secret127, "5"}, "orvaconfig: the password takes 381 bytes when stored; at most 259 are kept\n"},
      {{"--dvr-add", "Gate", "10.0.0.5", "0", "admin", "", "16"}, "orvaconfig: the port must be a number from 1 to 65535: 0\n"},
      {{"--dvr-add", "Gate", "10.0.0.5", "65536", "admin", "", "16"},
       "orvaconfig: the port must be a number from 1 to 65535: 65536\n"},
      {{"--dvr-add", "Gate", "10.0.0.5", "70000", "admin", "", "16"},
       "orvaconfig: the port must be a number from 1 to 65535: 70000\n"},
  };
  const std::string accounts = Dumped("software\\oRVA\\Account", "Num");
  for (const auto& r : refused) {
    const ToolRun run = Tool(r.args, true);
    EXPECT_EQ(run.status, 2) << r.reason;
    EXPECT_EQ(run.out, r.reason);
  }
  EXPECT_EQ(Dumped("software\\oRVA\\Account", "Num"), accounts);
  EXPECT_EQ(Tool({"--dvr-list"}).out, "[]\n");
  // At the limits everything is stored and comes back.
  EXPECT_EQ(Tool({"--account-add", fits, fits, "5"}).status, 0);
  EXPECT_EQ(Tool({"--login", fits, fits}).out, "5\n");
  EXPECT_EQ(Tool({"--account-add", "op", secret86, "3"}).status, 0);
  EXPECT_EQ(Tool({"--login", "op", secret86}).out, "3\n");
  EXPECT_EQ(Tool({"--dvr-add", "Gate", "10.0.0.5", "65535", "admin", "", "16"}).status, 0);
  EXPECT_NE(Tool({"--dvr-list"}).out.find("\"port\" : 65535"), std::string::npos);
}

// A record path is never cut: one that leaves no room for a recording and its
// side file in a DVR's folder (dotted address) is refused with the reason, and
// the stored one stays.
TEST_F(OrvaconfigTest, ARecordPathTooLongForItsRecordingsIsRefused) {
  auto hex = [](const std::string& ascii) {
    std::string out;
    char b[8];
    for (char c : ascii) {
      std::snprintf(b, sizeof b, "%02x00", static_cast<unsigned char>(c));
      out += b;
    }
    return out + "0000";
  };
  std::string stored = "<absent>";
  for (const size_t length : {223, 224, 259, 300}) {
    const std::string path = "/" + std::string(length - 1, 'p');
    const ToolRun r = Tool({"--option", "RecordPath=" + path}, true);
    if (length == 223) {
      EXPECT_EQ(r.status, 0) << r.out;
      stored = hex(path);
    } else {
      EXPECT_EQ(r.status, 1) << length;
      EXPECT_EQ(r.out, "orvaconfig: record path too long (" + std::to_string(length) +
                           " characters): a recording under it would have a path longer than 259 characters: " +
                           path + "\n");
    }
    EXPECT_EQ(Dumped("software\\oRVA", "RecordPath"), stored) << length;
  }
}

// A list whose count is huge answers at once, with what the file holds, and
// the file stays as it was.
TEST_F(OrvaconfigTest, DvrListOfAHugeCountAnswersAtOnce) {
  ASSERT_EQ(Tool({"--dvr-add", "Gate", "10.0.0.5", "80", "admin", "", "4"}).status, 0);
  const std::string file = SettingsFile("DVRSetting.ini");
  std::string bytes = Bytes(file);
  const std::string count = Wide("COUNT=1");
  ASSERT_NE(bytes.find(count), std::string::npos);
  bytes.replace(bytes.find(count), count.size(), Wide("COUNT=2147483647"));
  ASSERT_TRUE(WriteFileAtomic(file, bytes));
  const auto start = std::chrono::steady_clock::now();
  const ToolRun list = Tool({"--dvr-list"});
  // A count read as the number of entries would take minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2) * orva::testing::kWaitScale);
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find("\"name\" : \"Gate\""), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("\"position\" : 1"), std::string::npos) << list.out;
  EXPECT_EQ(Bytes(file), bytes);
}

// Names as the dialogs take them: a line break at the end goes (a copied
// spreadsheet cell), one inside is refused with the reason and nothing stored.
TEST_F(OrvaconfigTest, NamesWithALineBreakAtTheEndLoseItAndOneInsideIsRefused) {
  ASSERT_EQ(Tool({"--dvr-add", "Gate\r\n", "10.0.0.5", "80", "guard\n", "pw", "4"}).status, 0);
  ASSERT_EQ(Tool({"--group-add", "Yard\n"}).status, 0);
  ASSERT_EQ(Tool({"--account-add", "night\r\n", "pw", "3"}).status, 0);
  EXPECT_EQ(Tool({"--login", "night", "pw"}).out, "3\n");
  const std::string list = Tool({"--dvr-list"}).out;
  EXPECT_NE(list.find("\"name\" : \"Gate\","), std::string::npos) << list;
  EXPECT_NE(list.find("\"username\" : \"guard\"\n"), std::string::npos) << list;
  const std::string groups = Bytes(SettingsFile("Group.ini")), dvrs = Bytes(SettingsFile("DVRSetting.ini"));
  EXPECT_NE(groups.find(Wide("Name=Yard\r\n")), std::string::npos);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--dvr-add", "Ga\nte", "10.0.0.6", "80", "admin", "", "4"},
        {"--dvr-add", "Door", "10.0.0.6", "80", "ad\nmin", "", "4"},
        {"--group-add", "Front\r\ndoor"},
        {"--account-add", "day\nshift", "pw", "3"}}) {
    const ToolRun r = Tool(args, true);
    EXPECT_EQ(r.status, 2) << args[1];
    EXPECT_NE(r.out.find("holds a line break"), std::string::npos) << r.out;
  }
  EXPECT_EQ(Bytes(SettingsFile("Group.ini")), groups);
  EXPECT_EQ(Bytes(SettingsFile("DVRSetting.ini")), dvrs);
}

// A DVR list and a language file larger than any ORVA writes (9 MB), and a
// damaged list of far more lines than any ORVA writes: each is refused at
// once with its name and the reason, neither read nor written.
TEST_F(OrvaconfigTest, OversizedListAndLanguageFilesAreRefusedWithTheirReason) {
  ASSERT_EQ(Tool({"--dvr-add", "Gate", "10.0.0.5", "80", "admin", "", "4"}).status, 0);
  const std::string file = SettingsFile("DVRSetting.ini");
  std::string bytes = Bytes(file) + Wide("[Pad]\r\nK=") + Wide(std::string(4800000, 'x'));
  ASSERT_TRUE(WriteFileAtomic(file, bytes));
  const std::string reason = "more than the 8 MB such a file may hold";
  auto start = std::chrono::steady_clock::now();
  const ToolRun list = Tool({"--dvr-list"}, true);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2) * orva::testing::kWaitScale);
  // A list that was not read is not shown as an empty one.
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.out.find("[]"), std::string::npos) << list.out.substr(0, 400);
  EXPECT_NE(list.out.find("DVRSetting.ini was not read: it holds " + std::to_string(bytes.size()) + " bytes, " +
                          reason),
            std::string::npos)
      << list.out.substr(0, 400);
  const ToolRun add = Tool({"--dvr-add", "Door", "10.0.0.6", "80", "admin", "", "4"}, true);
  EXPECT_EQ(add.status, 1);
  EXPECT_NE(add.out.find("nothing was added"), std::string::npos) << add.out.substr(0, 400);
  EXPECT_EQ(Bytes(file), bytes);
  // A damaged list of 3.2 MB whose every other byte breaks a line: each of
  // its 1.6 million lines would be held apart, and read at every key written.
  std::string lines;
  for (int i = 0; i < 1600000; ++i) lines += i % 2 ? "x\n" : "\n\n";
  ASSERT_TRUE(WriteFileAtomic(file, lines));
  start = std::chrono::steady_clock::now();
  const ToolRun damaged = Tool({"--dvr-add", "Door", "10.0.0.6", "80", "admin", "", "4"}, true);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2) * orva::testing::kWaitScale);
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.out.find("more than the 200000 lines such a file may hold; nothing was added"), std::string::npos)
      << damaged.out.substr(0, 400);
  EXPECT_EQ(Bytes(file), lines);
  // A group file of 9 MB: no group is added to it, and it is said.
  const std::string groups = SettingsFile("Group.ini");
  const std::string groupBytes = "\xFF\xFE" + Wide("[Version 1]\r\n[Pad]\r\nK=") + Wide(std::string(4800000, 'g'));
  ASSERT_TRUE(WriteFileAtomic(groups, groupBytes));
  const ToolRun group = Tool({"--group-add", "Yard"}, true);
  EXPECT_EQ(group.status, 1);
  EXPECT_NE(group.out.find("Group.ini was not read: it holds " + std::to_string(groupBytes.size()) + " bytes, " +
                           reason + "; nothing was added"),
            std::string::npos)
      << group.out.substr(0, 400);
  EXPECT_EQ(Bytes(groups), groupBytes);

  // The language files of an install folder of the test's own.
  const std::string install = dir.File("big") + "/";
  std::filesystem::create_directories(install + "Language");
  std::filesystem::copy_file(std::string(ORVA_BIN_DIR) + "/Language/Lang.ini", install + "Language/Lang.ini");
  const std::string english = Bytes(std::string(ORVA_BIN_DIR) + "/Language/English.ini");
  ASSERT_TRUE(WriteFileAtomic(install + "Language/English.ini", english + Wide(std::string(4800000, 'y'))));
  ScopedEnv big("ORVA_INSTALL_DIR", install);
  start = std::chrono::steady_clock::now();
  const ToolRun text = Tool({"--text", "2"}, true);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2) * orva::testing::kWaitScale);
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.out.find("English.ini was not read: it holds"), std::string::npos) << text.out.substr(0, 400);
}

// A registry file whose schema text took four flipped bits: the keys' ids
// are no longer kept ("id INTEGER PRILARY KEI"), so every key's id is empty
// and walking the tree by ids would go round for ever. --reg-dump ends at
// once, with little output, exit status 3 and the reason; the file is set
// aside as ORVA's start sets a damaged one aside, and the next run is sound.
TEST_F(OrvaconfigTest, RegDumpOfADamagedSchemaEndsAtOnceWithTheReason) {
  ASSERT_EQ(Tool({"--dvr-add", "Gate", "10.0.0.5", "80", "admin", "pw", "4"}).status, 0);
  const std::string file = dir.File("registry/user.db");
  std::string bytes = Bytes(file);
  const std::string sound = "id INTEGER PRIMARY KEY";
  const size_t at = bytes.find(sound);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 14] ^= 0x01;  // M -> L
  bytes[at + 21] ^= 0x10;  // Y -> I
  ASSERT_EQ(bytes.substr(at, sound.size()), "id INTEGER PRILARY KEI");
  ASSERT_TRUE(WriteFileAtomic(file, bytes));

  // Standard output goes to a file of at most 10 MB: more ends the tool with a signal.
  const std::string out = dir.File("dump.txt"), err = dir.File("dump.err");
  const std::string tool = std::string(ORVA_BIN_DIR) + "/orvaconfig";
  const pid_t pid = ::fork();
  if (pid == 0) {
    rlimit limit{10u << 20, 10u << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(126);
    ::execl(tool.c_str(), tool.c_str(), "--reg-dump", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  const bool ended = orva::testing::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                                            std::chrono::seconds(30));
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "--reg-dump ran for 30 s";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_LE(std::filesystem::file_size(out), 10u << 20);
  const std::string why = Bytes(err);
  EXPECT_NE(why.find("the settings file " + file + " is damaged; it was moved to " + file + ".damaged-"),
            std::string::npos)
      << why;
  // The damaged bytes stay for recovery; the next run works on new settings.
  bool kept = false;
  for (const auto& e : std::filesystem::directory_iterator(dir.File("registry")))
    kept = kept || e.path().filename().string().rfind("user.db.damaged-", 0) == 0;
  EXPECT_TRUE(kept);
  const ToolRun again = Tool({"--reg-dump"}, true);
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("software\\oRVA\t"), std::string::npos) << again.out;
}

}  // namespace
