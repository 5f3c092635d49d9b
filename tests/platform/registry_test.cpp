/*
 * Drives Windows-style registry calls against a store kept in SQLite files, with a scratch folder
 * for each test. The fixture points two environment variables into that folder before a test body
 * runs, and its helpers make keys and move values through the same calls. Earlier tests check
 * lookup, value types, text conversion, access, counting and enumeration; later ones write from
 * several threads and processes and kill a writer midway. The last two close the connection to the
 * user hive, alter its database with raw SQL and check how the store copes.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "platform/atomic_file.h"
#include "platform/registry.h"
#include "platform/text_codec.h"
#include "tests/platform/support/scratch_folder.h"

using namespace orva;
using orva::testing::ScopedEnv;
using orva::testing::ScratchFolder;

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  // Must stay the first member: the two below call dir.File while being built. Destruction runs in
  // reverse, so the variables are restored before the folder is removed.
  ScratchFolder dir;
  ScopedEnv regDir{"ORVA_REGISTRY_DIR", dir.File("registry")};
  ScopedEnv config{"XDG_CONFIG_HOME", dir.File("config")};

  // Opens the key if it exists and makes it otherwise, so tests also use it to reopen keys. A
  // failure is recorded but does not stop the test. The caller closes the handle.
  HKEY Create(HKEY root, const char16_t* path) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path, KEY_ALL_ACCESS, &k, nullptr), ERROR_SUCCESS);
    return k;
  }
  static std::u16string ReadString(HKEY k, const char16_t* name) {
    char16_t buf[300] = {};
    uint32_t size = sizeof(buf);
    // A missing value and one longer than the 600-byte buffer both end here.
    if (RegQueryValueExW(k, name, nullptr, buf, &size) != ERROR_SUCCESS) return u"<none>";
    // The size is in bytes: "C:\rec" comes back as 14, which is 7 units with the terminator, and
    // U16Len then cuts it to 6.
    return std::u16string(buf, size / 2).substr(0, U16Len(buf));
  }
  // Hands back the status instead of checking it, so that tests can also expect a refusal.
  static LSTATUS SetDword(HKEY k, const char16_t* name, uint32_t v) {
    return RegSetValueExW(k, name, REG_DWORD, &v, 4);
  }
  static uint32_t GetDword(HKEY k, const char16_t* name) {
    // The marker stands for a failed read; no test here stores that number, so a comparison with
    // an expected value cannot pass by accident.
    uint32_t v = 0xDEADBEEF, size = 4;
    return RegQueryValueExW(k, name, nullptr, &v, &size) == ERROR_SUCCESS ? v : 0xDEADBEEF;
  }
};

TEST_F(RegistryTest, KeysOpenOnlyWhenPresentAndIgnoreLetterCase) {
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\oRVA", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  // "Software" exists from the start, like on an installed system.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software", 0, KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);

  uint32_t disposition = 0;
  HKEY created = nullptr;
  // One call makes two levels, since neither oRVA nor Option exists yet.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\oRVA\\Option", KEY_ALL_ACCESS, &created,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(SetDword(created, u"AutoUpgrade", 1), ERROR_SUCCESS);
  RegCloseKey(created);

  // The same path in other letter case has to reach the same key, which the value written above
  // then proves.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\orva\\OPTION", KEY_ALL_ACCESS, &created,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(GetDword(created, u"autoupgrade"), 1u);
  RegCloseKey(created);
  // The hives are apart.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\oRVA", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, TypedValuesRoundTripWithWindowsSizeRules) {
  HKEY k = Create(HKEY_CURRENT_USER, u"Software\\oRVA");
  const char16_t text[] = u"C:\\rec";
  ASSERT_EQ(RegSetValueExW(k, u"RecordPath", REG_SZ, text, sizeof(text)), ERROR_SUCCESS);
  const uint8_t blob[] = {1, 0, 0xFF, 7};
  ASSERT_EQ(RegSetValueExW(k, u"Key", REG_BINARY, blob, sizeof(blob)), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(k, u"Version", 70), ERROR_SUCCESS);

  uint32_t type = 0, size = 0;
  // A null buffer asks for type and size only. The size counts the terminator: 7 units, 14 bytes.
  ASSERT_EQ(RegQueryValueExW(k, u"recordpath", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, sizeof(text));
  // Room for 6 bytes where 14 are needed: the call fails but still reports the full size, so a
  // caller can allocate and retry.
  char16_t small[3];
  size = sizeof(small);
  EXPECT_EQ(RegQueryValueExW(k, u"RecordPath", nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof(text));
  EXPECT_EQ(ReadString(k, u"RecordPath"), u"C:\\rec");

  uint8_t got[8] = {};
  // The size goes in as the capacity, 8, and comes out as the stored length, 4.
  size = sizeof(got);
  ASSERT_EQ(RegQueryValueExW(k, u"Key", &type, got, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(std::memcmp(got, blob, 4), 0);
  EXPECT_EQ(GetDword(k, u"VERSION"), 70u);

  // Overwrite changes type and data; delete removes, a second delete finds nothing.
  ASSERT_EQ(SetDword(k, u"Key", 5), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(k, u"Key"), 5u);
  EXPECT_EQ(RegDeleteValueW(k, u"key"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(k, u"Key"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(k, u"Key", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(k);
}

TEST_F(RegistryTest, EightBitStringsKeepTheirBytesAndConvertAcrossForms) {
  HKEY k = Create(HKEY_CURRENT_USER, u"Software\\oRVA");
  // An escaped cipher text may hold any byte, valid UTF-8 or not.
  const char raw[] = "a\xFF\x80z";
  // sizeof includes the terminator, so 5 bytes go in. FF 80 is not valid UTF-8, so converting the
  // text on the way in would lose them.
  ASSERT_EQ(RegSetValueExA(k, "DVR0", REG_SZ, raw, sizeof(raw)), ERROR_SUCCESS);
  char back[16] = {};
  uint32_t size = sizeof(back);
  ASSERT_EQ(RegQueryValueExA(k, "dvr0", nullptr, back, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, sizeof(raw));
  EXPECT_EQ(std::memcmp(back, raw, sizeof(raw)), 0);

  const char utf8[] = "caf\xC3\xA9";
  ASSERT_EQ(RegSetValueExA(k, "Name", REG_SZ, utf8, sizeof(utf8)), ERROR_SUCCESS);
  // The UTF-8 pair C3 A9 becomes the single unit U+00E9 when a value set in the 8-bit form is read
  // in the wide one.
  EXPECT_EQ(ReadString(k, u"Name"), u"caf\u00e9");
  const char16_t wide[] = u"\u00e9t\u00e9";
  ASSERT_EQ(RegSetValueExW(k, u"Wide", REG_SZ, wide, sizeof(wide)), ERROR_SUCCESS);
  // The earlier query left 5 in size, too little for the 6 bytes expected here: two for each
  // accented letter, one for t and one for the terminator.
  size = sizeof(back);
  ASSERT_EQ(RegQueryValueExA(k, "Wide", nullptr, back, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(back, size), std::string("\xC3\xA9t\xC3\xA9", 6));
  RegCloseKey(k);
}

TEST_F(RegistryTest, HandlesCarryTheirAccess) {
  HKEY k = Create(HKEY_CURRENT_USER, u"Software\\oRVA");
  RegCloseKey(k);
  HKEY ro = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\oRVA", 0, KEY_READ, &ro), ERROR_SUCCESS);
  // The key itself is writable; the refusal comes from the KEY_READ this handle was opened with.
  EXPECT_EQ(SetDword(ro, u"x", 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCloseKey(ro), ERROR_SUCCESS);
  // The variable still holds the old handle, which must be recognised as closed by a second close
  // and by a write alike.
  EXPECT_EQ(RegCloseKey(ro), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetDword(ro, u"x", 1), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

TEST_F(RegistryTest, QueryInfoCountsSubKeysAndValues) {
  HKEY k = Create(HKEY_CURRENT_USER, u"Software\\oRVA");
  // The keys stay in the store after their handles are closed, so both are counted below.
  RegCloseKey(Create(k, u"Account"));
  RegCloseKey(Create(k, u"Option"));
  const char16_t text[] = u"abcdefgh";
  ASSERT_EQ(RegSetValueExW(k, u"EMapDefault", REG_SZ, text, sizeof(text)), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(k, u"V", 1), ERROR_SUCCESS);
  uint32_t subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
  uint64_t written = 0;
  ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values, &maxName,
                             &maxData, nullptr, &written),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 2u);
  // Name lengths are in characters without a terminator: "Account" has 7 and "EMapDefault" 11. The
  // data maximum is in bytes with it: 9 units, 18 bytes, against 4 for the number.
  EXPECT_EQ(maxSub, 7u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(maxName, 11u);
  EXPECT_EQ(maxData, sizeof(text));
  EXPECT_GT(written, 116444736000000000ull);
  RegCloseKey(k);
}

TEST_F(RegistryTest, RunAtLogonValueLeavesTheAutostartFolderAlone) {
  HKEY run = nullptr;
  // Opened and not created, so the key has to be there in a fresh store.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                          KEY_ALL_ACCESS | KEY_WOW64_32KEY, &run),
            ERROR_SUCCESS);
  const char cmd[] = "\"/opt/o RVA/ORVA\" Group2";
  ASSERT_EQ(RegSetValueExA(run, "oRVA", REG_SZ, cmd, sizeof(cmd)), ERROR_SUCCESS);
  EXPECT_EQ(ReadString(run, u"oRVA"), u"\"/opt/o RVA/ORVA\" Group2");
  // XDG_CONFIG_HOME points into the scratch folder, so a folder made under the configuration path
  // would show here. The check comes while the value is still set.
  EXPECT_FALSE(std::filesystem::exists(dir.File("config/autostart")));
  ASSERT_EQ(RegDeleteValueA(run, "oRVA"), ERROR_SUCCESS);
  RegCloseKey(run);
}

TEST_F(RegistryTest, EnumeratesValuesAndSubKeysInNameOrder) {
  HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Enum");
  // Beta is made before alpha, and Z is set before a. Neither creation order nor plain character
  // order, where capitals come first, gives the order expected below; only one that ignores letter
  // case does.
  HKEY sub = Create(k, u"Beta");
  RegCloseKey(sub);
  sub = Create(k, u"alpha");
  RegCloseKey(sub);
  ASSERT_EQ(SetDword(k, u"Z", 7), ERROR_SUCCESS);
  const char narrow[] = "y\x01z";
  ASSERT_EQ(RegSetValueExA(k, "a", REG_SZ, narrow, sizeof(narrow)), ERROR_SUCCESS);
  RegValueInfo v;
  ASSERT_EQ(RegEnumValue(k, 0, &v), ERROR_SUCCESS);
  EXPECT_EQ(v.name, u"a");
  EXPECT_TRUE(v.narrow);
  // Enumeration hands over the stored bytes of an 8-bit string unconverted, terminator included,
  // with narrow telling the form.
  EXPECT_EQ(v.data, std::string(narrow, sizeof(narrow)));
  ASSERT_EQ(RegEnumValue(k, 1, &v), ERROR_SUCCESS);
  EXPECT_EQ(v.name, u"Z");
  EXPECT_EQ(v.type, REG_DWORD);
  // The explicit length is needed because the literal holds zero bytes; 7 is stored low byte
  // first.
  EXPECT_EQ(v.data, std::string("\x07\0\0\0", 4));
  // Indexes start at 0, so with two values the index 2 is the first past the end.
  EXPECT_EQ(RegEnumValue(k, 2, &v), ERROR_NO_MORE_ITEMS);
  std::u16string name;
  ASSERT_EQ(RegEnumKey(k, 0, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, u"alpha");
  ASSERT_EQ(RegEnumKey(k, 1, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, u"Beta");
  EXPECT_EQ(RegEnumKey(k, 2, &name), ERROR_NO_MORE_ITEMS);
  RegCloseKey(k);
}

TEST_F(RegistryTest, AppPathIsTheInstallFolder) {
  // Set before the key is opened, because the Path value is expected to follow this variable, with
  // a slash added.
  ScopedEnv install("ORVA_INSTALL_DIR", "/opt/orva");
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\oRVA", 0, KEY_READ,
                          &k),
            ERROR_SUCCESS);
  EXPECT_EQ(ReadString(k, u"Path"), u"/opt/orva/");
  RegCloseKey(k);
  // The handle is granted full access, yet writing Path is refused: this protection does not
  // depend on the handle's access.
  HKEY w = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\oRVA");
  const char16_t other[] = u"/elsewhere/";
  EXPECT_EQ(RegSetValueExW(w, u"Path", REG_SZ, other, sizeof(other)), ERROR_ACCESS_DENIED);
  RegCloseKey(w);
}

TEST_F(RegistryTest, ThreadsWriteTogetherWithoutLoss) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([this, t] {
      HKEY k = Create(HKEY_CURRENT_USER, u"Software\\oRVA\\Account");
      for (int i = 0; i < 30; ++i) {
        // Thread and index make 180 distinct names, and the values differ too: T3_7 holds 3007. A
        // lost or misplaced write therefore shows in the check after the join.
        std::u16string name = FromUtf8("T" + std::to_string(t) + "_" + std::to_string(i));
        EXPECT_EQ(SetDword(k, name.c_str(), static_cast<uint32_t>(t * 1000 + i)), ERROR_SUCCESS);
      }
      RegCloseKey(k);
    });
  }
  for (auto& th : threads) th.join();
  HKEY k = Create(HKEY_CURRENT_USER, u"Software\\oRVA\\Account");
  for (int t = 0; t < 6; ++t) {
    for (int i = 0; i < 30; ++i) {
      std::u16string name = FromUtf8("T" + std::to_string(t) + "_" + std::to_string(i));
      EXPECT_EQ(GetDword(k, name.c_str()), static_cast<uint32_t>(t * 1000 + i));
    }
  }
  RegCloseKey(k);
}

// Children are forked before this process opens the store of the test folder.
TEST_F(RegistryTest, TwoProcessesWriteTogetherWithoutLoss) {
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    pid_t c = fork();
    ASSERT_GE(c, 0);
    if (c == 0) {
      // Each child opens the store for itself, since an SQLite connection must not be carried
      // across a fork.
      HKEY k = nullptr;
      bool ok = RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\oRVA", KEY_ALL_ACCESS, &k, nullptr) ==
                ERROR_SUCCESS;
      for (int i = 0; ok && i < 40; ++i) {
        std::u16string name = FromUtf8("P" + std::to_string(p) + "_" + std::to_string(i));
        ok = SetDword(k, name.c_str(), static_cast<uint32_t>(i)) == ERROR_SUCCESS;
      }
      // _exit skips destructors and the test framework's own ending. A normal return would remove
      // the scratch folder that the parent and the other child still use.
      _exit(ok ? 0 : 1);
    }
    children.push_back(c);
  }
  for (pid_t c : children) {
    int status = 0;
    ASSERT_EQ(waitpid(c, &status, 0), c);
    // The exit code has a meaning only when the child ended by itself, so that is tested first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  HKEY k = Create(HKEY_CURRENT_USER, u"Software\\oRVA");
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < 40; ++i) {
      std::u16string name = FromUtf8("P" + std::to_string(p) + "_" + std::to_string(i));
      EXPECT_EQ(GetDword(k, name.c_str()), static_cast<uint32_t>(i));
    }
  }
  RegCloseKey(k);
}

TEST_F(RegistryTest, CommittedValuesSurviveAProcessKilledBetweenWrites) {
  // The child sends the index of each stored value through this pipe, which tells the parent what
  // must survive the kill.
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipefd[0]);
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\oRVA", KEY_ALL_ACCESS, &k, nullptr)) _exit(1);
    // Has no end of its own: the child runs until it is killed or a call fails.
    for (uint32_t i = 0;; ++i) {
      std::u16string name = FromUtf8("V" + std::to_string(i));
      std::u16string text = FromUtf8("value " + std::to_string(i));
      if (RegSetValueExW(k, name.c_str(), REG_SZ, text.c_str(),
                         static_cast<uint32_t>((text.size() + 1) * 2)) != ERROR_SUCCESS) {
        _exit(1);
      }
      // Reports each value once it is committed.
      if (write(pipefd[1], &i, sizeof(i)) != sizeof(i)) _exit(1);
    }
  }
  // With this end left open, read would wait forever after an early death of the child instead of
  // reporting end of file.
  close(pipefd[1]);
  uint32_t last = 0, got = 0;
  int reports = 0;
  while (reports < 60 && read(pipefd[0], &got, sizeof(got)) == sizeof(got)) {
    last = got;
    ++reports;
  }
  // The child may have stored more than it reported by now, so only values up to last, 59 after 60
  // reports, are checked later.
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Death by signal shows that the child was still writing and had not given up with exit code 1.
  ASSERT_TRUE(WIFSIGNALED(status));
  close(pipefd[0]);
  // Checked only after the child is killed and reaped, so a failure here leaves no process behind.
  ASSERT_EQ(reports, 60);

  HKEY k = Create(HKEY_CURRENT_USER, u"Software\\oRVA");
  for (uint32_t i = 0; i <= last; ++i) {
    std::u16string name = FromUtf8("V" + std::to_string(i));
    EXPECT_EQ(ReadString(k, name.c_str()), FromUtf8("value " + std::to_string(i)));
  }
  // The store takes writes again.
  EXPECT_EQ(SetDword(k, u"after", 1), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(k, u"after"), 1u);
  RegCloseKey(k);
}

}  // namespace

namespace {

// The user hive's file, with this process's connection to it closed.
std::string ClosedUserHive(const ScratchFolder& dir) {
  // The next registry call has to open the file again and so meets whatever Sql changed in
  // between.
  RegCloseHives();
  return dir.File("registry") + "/user.db";
}

// Runs one or more statements over a connection of its own. A failed open returns from this helper
// only; the calling test goes on.
void Sql(const std::string& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  // error is null after success, which sqlite3_free accepts.
  sqlite3_free(error);
  sqlite3_close(db);
}

// A hive whose tables are not the ones the store makes is damaged, as one
// that is no database is: it is set aside with the reason, and a new one
// takes its place.
TEST_F(RegistryTest, AHiveWithAnotherSchemaIsSetAside) {
  RegCloseKey(Create(HKEY_CURRENT_USER, u"software\\oRVA\\Option"));
  const std::string file = ClosedUserHive(dir);
  // Changes only the stored text of the table definition and leaves the rows alone. replace does
  // nothing if the phrase is absent, so this relies on the exact wording the store uses when it
  // creates the table.
  Sql(file, "PRAGMA writable_schema=ON;"
            "UPDATE sqlite_master SET sql = replace(sql, 'id INTEGER PRIMARY KEY', 'id INTEGER PRILARY KEI')"
            " WHERE name = 'keys';");
  const auto damaged = SetAsideDamagedHives();
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_EQ(damaged[0].file, file);
  EXPECT_FALSE(damaged[0].movedTo.empty());
  EXPECT_TRUE(std::filesystem::exists(damaged[0].movedTo));
  HKEY k = nullptr;
  // The replacement hive starts without the key made above; its data went with the file set aside.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\oRVA\\Option", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  RegCloseKey(Create(HKEY_CURRENT_USER, u"software\\oRVA"));
  // The new hive, now in use, must not be taken for damaged in its turn.
  EXPECT_TRUE(SetAsideDamagedHives().empty());
}

// Rows that would make a walk down the tree go round or repeat (a key that
// is its own child, the root under a key, an empty name, two names for one
// key): the walk visits every key once and passes the rest over, counted.
TEST_F(RegistryTest, TheWalkVisitsEveryKeyOnceWhateverTheRowsSay) {
  HKEY orva = Create(HKEY_CURRENT_USER, u"software\\oRVA");
  RegCloseKey(Create(HKEY_CURRENT_USER, u"software\\oRVA\\Account"));
  HKEY option = Create(HKEY_CURRENT_USER, u"software\\oRVA\\Option");
  ASSERT_EQ(SetDword(option, u"AutoUpgrade", 1), ERROR_SUCCESS);
  RegCloseKey(option);
  RegCloseKey(orva);
  // The statements below make Account its own parent, hang the root (id 1) under oRVA, add a
  // nameless key under Option, and add a second Option row with a different fold beside the first.
  const std::string file = ClosedUserHive(dir);
  // Folded names as stored: UTF-16LE "account", "orva", "option".
  Sql(file,
      "UPDATE keys SET parent = id WHERE fold = X'6100630063006F0075006E007400';"
      "UPDATE keys SET parent = (SELECT id FROM keys WHERE fold = X'6F00720076006100') WHERE id = 1;"
      "INSERT INTO keys(parent, name, fold, written)"
      "  SELECT id, X'', X'00', 0 FROM keys WHERE fold = X'6F007000740069006F006E00';"
      "INSERT INTO keys(parent, name, fold, written)"
      "  SELECT parent, X'4F007000740069006F006E00', X'01', 0 FROM keys WHERE fold = X'6F007000740069006F006E00';");
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\oRVA", 0, KEY_READ, &k), ERROR_SUCCESS);
  std::vector<std::u16string> seen;
  std::u16string first;
  // The callback runs for values, not keys, so of the whole tree only Option's AutoUpgrade is
  // listed; a repeated visit would list it twice.
  const uint32_t damaged = RegWalkKeys(
      k, u"software\\oRVA", [&](const std::u16string& path, const RegValueInfo& v) { seen.push_back(path + u"|" + v.name); },
      &first);
  RegCloseKey(k);
  EXPECT_EQ(seen, std::vector<std::u16string>{u"software\\oRVA\\Option|AutoUpgrade"});
  // Account, now outside the walk, and the root hung under oRVA add nothing to this count.
  EXPECT_EQ(damaged, 2u);  // the empty name, the second name
  EXPECT_FALSE(first.empty());
}

}  // namespace
