// Re-keying of stored passwords: the start-up migration of older settings and
// the replacement of a key that no longer loads.
#include <gtest/gtest.h>

#include <cstring>

#include "config/accounts.h"
#include "config/credential_migration.h"
#include "config/tavqel_setting.h"
#include "core/util/ini_file.h"
#include "core/util/registry_key.h"
#include "platform/atomic_file.h"
#include "tests/config/support/settings_fixture.h"

using namespace orva;
using orva::testing::ScopedEnv;
using orva::testing::SettingsTest;

namespace {

// Tests what happens to stored DVR and account passwords when the session key is renewed, carried
// over from another system or lost. The fixture writes settings in the old form directly into the
// registry and the DVR file; the tests then open a store, migrate or load its key, and look at the
// returned status, the passwords and the account check. The derived fixture starts from current
// settings and damages the stored key, the base key file or the volume tag. Settings have to be
// written before the store under test loads its key.
class MigrationTest : public SettingsTest {
 protected:
  // Encrypts the old values and stays available afterwards, so that tests can rebuild a stored
  // value or compare the session keys.
  CredentialCipher oldKey;

  // Settings as an older version left them: a DVR list whose sections are not
  // numbered by position, passwords under a plain RC4 session key.
  void WriteOldSettings(uint32_t tag, const char* version = nullptr) {
    // Also creates the base key file if it is missing, and the store under test later unwraps the
    // session key with it.
    ASSERT_TRUE(oldKey.Init());
    ASSERT_TRUE(oldKey.GenerateSessionKey());
    CTAVQELSetting raw;  // no key loaded
    raw.WriteDefaultAccounts();
    std::u16string dvr = raw.DvrFilePath();
    WriteIniInt(dvr.c_str(), u"DVR", u"COUNT", 2);
    WriteIniString(dvr.c_str(), u"MAP", u"0", u"DVR0");
    // Position 1 leads to section DVR5, so code that built the section name from the position
    // would look for DVR1 and miss the password.
    WriteIniString(dvr.c_str(), u"MAP", u"1", u"DVR5");
    CRegistryKey& root = raw.RootKey();
    // The stored text is the escaped session key followed by the volume tag, and Len holds the
    // length of both together.
    std::string info = AppendVolumeTag(oldKey.ExportSessionKey(), tag);
    root.SetStringA("Info", info.c_str());
    root.SetDword(u"Len", static_cast<uint32_t>(info.size()));
    root.SetStringA("DVR0", OldValue("gate-pw").c_str());
    root.SetStringA("DVR5", OldValue("yard-pw").c_str());
    CRegistryKey account;
    ASSERT_TRUE(account.Open(HKEY_CURRENT_USER, u"software", u"oRVA", u"Account"));
    AccountRecord op = Record(u"op", u"night", 5);
    account.SetString(u"Name01", u"op");
    account.SetDword(u"Option01", 5);
    account.SetStringA("PW01", OldValue("night").c_str());
    // The sum is taken over the plain password, so it stays valid when the password is encrypted
    // again under another key.
    account.SetDword(u"CheckSum01", AccountChecksum(op));
    account.SetDword(u"Num", 2);
    // The default admin contributes 648 and op 766, that is 223 for the name, 538 for the password
    // and 5 for the rights, 1414 in all. The login switch is off and adds nothing.
    account.SetDword(u"Check", 648 + AccountChecksum(op));
    if (version) root.SetDword(u"Version", static_cast<uint32_t>(std::stoul(version)));
  }

  // The stored form of older settings: RC4 under the session key, escaped.
  std::string OldValue(const std::string& plain) {
    std::string cipher;  // RC4 is its own inverse
    // DecryptUnsalted expects escaped input, so the plain text is escaped first and then run
    // through RC4, which encrypts it. There is no salt, so the same password gives the same text
    // again under the same key. EXPECT is used because ASSERT cannot return from a function with a
    // result.
    EXPECT_TRUE(oldKey.DecryptUnsalted(EscapeBytes(plain), &cipher));
    return EscapeBytes(cipher);
  }

  static AccountRecord Record(const char16_t* name, const char16_t* password, uint32_t option) {
    AccountRecord r;
    // Bytes after the terminators count in the checksum, so the record has to start as zeros.
    std::memset(&r, 0, sizeof(r));
    std::u16string_view(name).copy(r.Name, 259);
    std::u16string_view(password).copy(r.Password, 259);
    r.Option = option;
    return r;
  }

  static std::u16string DvrPassword(CTAVQELSetting& store, int position) {
    DvrEntry e;
    // Zeroed first, so a password that the store does not fill in reads as empty.
    std::memset(&e, 0, sizeof(e));
    store.GetValue(SETTING_DVR, 0, position, &e);
    return e.Password;
  }

  // Recomputes the check from the accounts as the store returns them, together with the login
  // switch, and compares it with the stored one. It fails when re-keying changed a password
  // without bringing the check up to date.
  static bool ChecksHold(CTAVQELSetting& store) {
    int num = store.GetValue(SETTING_ACCOUNT_COUNT, 0, 0, nullptr);
    std::vector<AccountRecord> records(static_cast<size_t>(num));
    for (int i = 0; i < num; ++i) store.GetValue(SETTING_ACCOUNT, 0, i, &records[static_cast<size_t>(i)]);
    return StoredCheck(records.data(), records.size(),
                       static_cast<uint32_t>(store.GetValue(SETTING_LOGIN_ENABLE, 0, 0, nullptr))) ==
           static_cast<uint32_t>(store.GetValue(SETTING_ACCOUNT_CHECK, 0, 0, nullptr));
  }

  // Gives the index of the matching account or -1. It goes through the store's own reading, so a
  // match on a password shows that it was decrypted correctly.
  static int Login(CTAVQELSetting& store, const char16_t* name, const char16_t* password) {
    int num = store.GetValue(SETTING_ACCOUNT_COUNT, 0, 0, nullptr);
    std::vector<AccountRecord> records(static_cast<size_t>(num));
    for (int i = 0; i < num; ++i) store.GetValue(SETTING_ACCOUNT, 0, i, &records[static_cast<size_t>(i)]);
    return MatchLogin(records.data(), records.size(), name, password);
  }

  // Looks at the raw registry value, which tells a deleted password from one that merely reads as
  // empty.
  static bool HasValue(CTAVQELSetting& store, const char* name) {
    char buf[2048];
    return store.RootKey().GetStringA(name, buf, sizeof(buf));
  }
};

TEST_F(MigrationTest, OldSettingsOnThisSystemKeepEveryPassword) {
  WriteOldSettings(CurrentVolumeTag());
  CTAVQELSetting store;
  EXPECT_EQ(MigrateStoredCredentials(store), KeyStatus::kImported);
  // Loading again after the migration shows that the new key was stored in a form that can be
  // imported.
  EXPECT_EQ(store.LoadCipherKey(), KeyStatus::kImported);
  EXPECT_EQ(store.GetSettingsVersion(), 70u);
  EXPECT_EQ(DvrPassword(store, 0), u"gate-pw");
  EXPECT_EQ(DvrPassword(store, 1), u"yard-pw");  // found through [MAP], not by count
  EXPECT_TRUE(ChecksHold(store));
  EXPECT_EQ(Login(store, u"op", u"night"), 1);
  // The key moved: the old one no longer reads the values.
  EXPECT_NE(store.Cipher().SessionKeyBytes(), oldKey.SessionKeyBytes());
}

TEST_F(MigrationTest, OldSettingsFromAnotherSystemCarryTheAccountsOnly) {
  // Flipping one bit makes the stored tag differ from the one of this system. The DVR passwords
  // are then removed, while the account passwords are re-keyed and still log in.
  WriteOldSettings(CurrentVolumeTag() ^ 1);
  auto store = OpenStore();
  EXPECT_EQ(store->LoadCipherKey(), KeyStatus::kCarried);
  EXPECT_FALSE(HasValue(*store, "DVR0"));
  EXPECT_FALSE(HasValue(*store, "DVR5"));
  EXPECT_EQ(DvrPassword(*store, 1), u"");
  EXPECT_TRUE(ChecksHold(*store));
  EXPECT_EQ(Login(*store, u"op", u"night"), 1);
}

TEST_F(MigrationTest, AnOldKeyThatDoesNotLoadEmptiesThePasswords) {
  WriteOldSettings(CurrentVolumeTag());
  {
    CTAVQELSetting raw;
    // The tag is the right one for this system, so it is the key blob itself that fails to import
    // and leads to the reset.
    std::string info = AppendVolumeTag(EscapeBytes(std::string(76, 'q')), CurrentVolumeTag());
    raw.RootKey().SetStringA("Info", info.c_str());
    raw.RootKey().SetDword(u"Len", static_cast<uint32_t>(info.size()));
  }
  auto store = OpenStore();
  EXPECT_EQ(store->LoadCipherKey(), KeyStatus::kReset);
  EXPECT_FALSE(HasValue(*store, "DVR0"));
  EXPECT_TRUE(ChecksHold(*store));
  // After a reset the account remains under its name and rights but with an empty password, and
  // the stored check has been adapted to that.
  EXPECT_EQ(Login(*store, u"op", u""), 1);
  EXPECT_EQ(Login(*store, u"admin", u""), 0);
}

TEST_F(MigrationTest, OnlyVersionsUpTo68AreMigrated) {
  struct Row {
    const char* version;
    bool migrates;
  } rows[] = {{nullptr, true}, {"68", true}, {"69", false}, {"70", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.version ? r.version : "absent");
    orva::testing::ScratchFolder other;
    // Every row gets fresh folders for settings and registry, so nothing migrated by one row
    // reaches the next.
    ScopedEnv c("XDG_CONFIG_HOME", other.File("config")), g("ORVA_REGISTRY_DIR", other.File("registry"));
    WriteOldSettings(CurrentVolumeTag(), r.version);
    CTAVQELSetting store;
    MigrateStoredCredentials(store);
    char stored[2048] = {};
    store.RootKey().GetStringA("DVR0", stored, sizeof(stored));
    // A value that still equals the old form was not migrated. The comparison needs oldKey loaded,
    // which is why it is released only at the end of the row.
    EXPECT_EQ(std::string(stored) == OldValue("gate-pw"), !r.migrates);
    // The row without a version migrates, so stoul is not reached with its null pointer.
    EXPECT_EQ(store.GetSettingsVersion(), r.migrates ? 70u : std::stoul(r.version));
    oldKey.Release();
  }
}

class KeyLoadTest : public MigrationTest {
 protected:
  // Current settings with one DVR and one account, both with a password.
  void SetUp() override {
    // The base fixture has to prepare its environment before a store is opened here.
    MigrationTest::SetUp();
    auto store = OpenStore();
    DvrEntry e = Dvr(u"Gate", u"h", 80, u"u", u"gate-pw", 4);
    store->SetValue(SETTING_DVR_ADD, 0, 0, &e);
    AccountRecord op = Record(u"op", u"night", 5);
    store->SetValue(SETTING_ACCOUNT, 0, 1, &op);
    AccountRecord admin = Record(u"admin", u"", 127);
    AccountRecord both[2] = {admin, op};
    store->SetValue(SETTING_ACCOUNT_COUNT, 0, 0, 2);
    // The count and the check are written by the test to match the two accounts; otherwise
    // ChecksHold would fail before any key was touched.
    store->SetValue(SETTING_ACCOUNT_CHECK, 0, 0, static_cast<int>(StoredCheck(both, 2, 0)));
  }
};

TEST_F(KeyLoadTest, StatusesOfTheStoredKey) {
  {
    auto store = OpenStore();
    EXPECT_EQ(store->LoadCipherKey(), KeyStatus::kImported);
    EXPECT_EQ(DvrPassword(*store, 0), u"gate-pw");
    EXPECT_EQ(Login(*store, u"op", u"night"), 1);
  }
  {
    // Another tag makes the same settings look as if they came from a different system. The
    // variable is restored at the end of this block.
    ScopedEnv elsewhere("ORVA_VOLUME_TAG", "1234");
    CTAVQELSetting store;
    MigrateStoredCredentials(store);
    EXPECT_EQ(store.LoadCipherKey(), KeyStatus::kCarried);
    EXPECT_EQ(DvrPassword(store, 0), u"");
    EXPECT_EQ(Login(store, u"op", u"night"), 1);
    EXPECT_TRUE(ChecksHold(store));
  }
  // Without the base key file the stored session key cannot be unwrapped, so the passwords are
  // lost and the key is replaced.
  std::filesystem::remove(BaseKeyFilePath());
  CTAVQELSetting store;
  MigrateStoredCredentials(store);
  EXPECT_EQ(store.LoadCipherKey(), KeyStatus::kReset);
  EXPECT_TRUE(ChecksHold(store));
  EXPECT_EQ(Login(store, u"op", u""), 1);
  // A second store imports the key, which shows that the replacement was saved and the reset does
  // not repeat.
  CTAVQELSetting next;
  EXPECT_EQ(next.LoadCipherKey(), KeyStatus::kImported);
}

TEST_F(KeyLoadTest, DamagedInfoIsReplaced) {
  struct Row {
    const char* name;
    std::string info;
    uint32_t len;  // 0: the text's length
  } rows[] = {
      {"len below the tag", "", 3},
      {"z before another byte", "zq", 0},
      {"trailing y", "y", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string info;
    {
      CTAVQELSetting raw;
      char stored[2048] = {};
      raw.RootKey().GetStringA("Info", stored, sizeof(stored));
      info = r.info.empty() ? std::string(stored) : std::string(stored) + r.info;
      raw.RootKey().SetStringA("Info", info.c_str());
      raw.RootKey().SetDword(u"Len", r.len ? r.len : static_cast<uint32_t>(info.size()));
    }
    CTAVQELSetting store;
    EXPECT_EQ(store.LoadCipherKey(), KeyStatus::kReset);
    EXPECT_TRUE(ChecksHold(store));
    // The replacement key has to import in a new store; the next row also builds on the text
    // stored here.
    CTAVQELSetting next;
    EXPECT_EQ(next.LoadCipherKey(), KeyStatus::kImported);
  }
}

TEST_F(KeyLoadTest, PasswordsWhoseKeyIsGoneAreReported) {
  {
    CTAVQELSetting raw;
    raw.RootKey().SetStringA("Info", nullptr);
    raw.RootKey().SetString(u"Len", nullptr);
  }
  CTAVQELSetting store;
  // The password values are still there when the key is gone, so the load has to report a reset,
  // after which op logs in with an empty password.
  EXPECT_EQ(store.LoadCipherKey(), KeyStatus::kReset);
  EXPECT_TRUE(ChecksHold(store));
  EXPECT_EQ(Login(store, u"op", u""), 1);
}

TEST_F(KeyLoadTest, WithoutABaseKeyNothingIsTouched) {
  // The base key file exists but is unreadable. Unlike a missing file, this gives kNone, and no
  // new key is made.
  ASSERT_TRUE(WriteFileAtomic(BaseKeyFilePath(), "damaged"));
  CTAVQELSetting store;
  char before[2048] = {}, after[2048] = {};
  store.RootKey().GetStringA("DVR0", before, sizeof(before));
  EXPECT_EQ(store.LoadCipherKey(), KeyStatus::kNone);
  EXPECT_EQ(DvrPassword(store, 0), u"");
  DvrEntry e = Dvr(u"Gate", u"h", 80, u"u", u"changed", 4);
  // With no key the new password cannot be encrypted. The write must leave the old value as it is,
  // so that it can be read again once the right base key file is back.
  store.SetValue(SETTING_DVR, 0, 0, &e);
  store.RootKey().GetStringA("DVR0", after, sizeof(after));
  EXPECT_STREQ(after, before);
}

}  // namespace
