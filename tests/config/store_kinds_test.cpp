// The setting kinds and options against the file or registry value they name.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "config/tavqel_setting.h"
#include "core/util/ini_file.h"
#include "core/util/registry_key.h"
#include "platform/atomic_file.h"
#include "tests/config/support/settings_fixture.h"

using namespace orva;
using orva::testing::SettingsTest;

namespace {

// Checks the store from both sides: a value set through it is looked up where it should lie, and
// one planted there is read through it. IniValue and Dword do the looking up without the store's
// getters, so a setter and a getter that agree on a wrong key still fail. Tests that call
// OpenStore get a store with credentials migrated and the cipher key loaded; those that build
// CTAVQELSetting directly get neither, which suits values that must start absent and passwords
// that must stay unreadable.
class StoreKindsTest : public SettingsTest {
 protected:
  // A DWORD of software\oRVA (sub null) or one of its sub-keys; def when absent.
  static uint32_t Dword(const char16_t* sub, const char16_t* name, uint32_t def = 0xDEAD) {
    CRegistryKey k;
    if (!k.Open(HKEY_CURRENT_USER, u"software", u"oRVA", sub)) return def;
    return k.GetDword(name, def);
  }
  std::u16string IniValue(const char* file, const char16_t* section, const char16_t* key) {
    char16_t buf[260] = {};
    ReadIniString(FromUtf8(SettingsFile(file)).c_str(), section, key, buf, 260);
    return buf;
  }
};

// Numeric kinds: where each lives, its default, and whether set takes a.
TEST_F(StoreKindsTest, NumericKindsReadAndWriteTheirValue) {
  struct Row {
    int kind;
    const char* file;        // ini file, or null for the registry
    const char16_t* where;   // ini section or registry sub-key (null: the root key)
    const char16_t* name;
    int absent;
    bool setInA;
  } rows[] = {
      {SETTING_DVR_COUNT, "DVRSetting.ini", u"DVR", u"COUNT", 0, false},
      {SETTING_GROUP_COUNT, "Group.ini", u"GLOBAL", u"Count", 0, false},
      {SETTING_AUTO_CONNECT, nullptr, nullptr, u"AutoConnect", 0, false},
      {SETTING_LOGIN_ENABLE, nullptr, u"Account", u"Enable", 1, false},
      {SETTING_ACCOUNT_CHECK, nullptr, u"Account", u"Check", 0, false},
      {SETTING_ACCOUNT_COUNT, nullptr, u"Account", u"Num", 0, false},
      {SETTING_SENSOR_POPUP, nullptr, u"Account", u"SensorPopup", 0, true},
      {SETTING_SENSOR_POPUP_TIME, nullptr, u"Account", u"SensorPopupTime", 0, true},
      {SETTING_MOTION_POPUP, nullptr, u"Account", u"MotionPopup", 0, true},
      {SETTING_BUZZER_ALARM, nullptr, u"Account", u"BuzzerAlarm", 0, true},
      {SETTING_POPUP_MODE, nullptr, u"Account", u"PopupMode", 0, true},
  };
  CTAVQELSetting store;  // no first-run defaults: every value absent
  for (const Row& r : rows) {
    SCOPED_TRACE(r.kind);
    // A value that no kind here defaults to, so the check on out shows that the getter wrote it.
    int out = -7;
    EXPECT_EQ(store.GetValue(r.kind, 0, 0, &out), r.absent);
    EXPECT_EQ(out, r.absent);
    if (r.setInA) store.SetValue(r.kind, 41, 0, 0);
    else store.SetValue(r.kind, 0, 0, 41);
    if (r.file) EXPECT_EQ(IniValue(r.file, r.where, r.name), u"41");
    else EXPECT_EQ(Dword(r.where, r.name), 41u);
    // A list's count reads as what its file holds: no entries, none counted.
    EXPECT_EQ(store.GetValue(r.kind, 0, 0, nullptr), r.file ? 0 : 41);
  }
  // Kinds outside 1 to 24 do nothing.
  int out = -7;
  // An unknown kind returns 0 like an absent value, but leaves out alone.
  EXPECT_EQ(store.GetValue(25, 0, 0, &out), 0);
  EXPECT_EQ(out, -7);
}

// Text kinds: the ini key each one names, for one DVR (number 0, position 0)
// and one group (index 0, section GROUP0).
TEST_F(StoreKindsTest, TextKindsReadAndWriteTheirKey) {
  struct Row {
    int kind, a;
    const char* file;
    const char16_t* section;
    const char16_t* key;
  } rows[] = {
      {SETTING_GROUP_NAME, 0, "Group.ini", u"GROUP0", u"Name"},
      {SETTING_GROUP_DVRS, 0, "Group.ini", u"GROUP0", u"DVR"},
      {SETTING_GROUP_MEMBER, 7, "Group.ini", u"GROUP0", u"07"},
      {SETTING_CAMERA_NAME, 0, "DVRSetting.ini", u"DVR0-CameraName", u"Camera0"},
      {SETTING_CAMERA_NAME, 12, "DVRSetting.ini", u"DVR0-CameraName", u"Camera12"},
  };
  auto store = OpenStore();
  // The DVR and the group must exist first: a set for a position that names nothing writes
  // nothing.
  DvrEntry e = Dvr(u"A", u"h", 80, u"u", u"", 4);
  store->SetValue(SETTING_DVR_ADD, 0, 0, &e);
  store->SetValue(SETTING_GROUP_NAME, 0, 0, u"first");
  for (const Row& r : rows) {
    SCOPED_TRACE(ToUtf8(r.key));
    // 42 serves as text and as number, as a group member is read back through the return value and
    // the others through the buffer. The keys differ too: member 7 is padded to 07, cameras are
    // not padded.
    store->SetValue(r.kind, r.a, 0, u"42");
    EXPECT_EQ(IniValue(r.file, r.section, r.key), u"42");
    if (r.kind == SETTING_GROUP_MEMBER) {
      EXPECT_EQ(store->GetValue(r.kind, r.a, 0, nullptr), 42);
    } else {
      char16_t text[260] = {};
      store->GetValue(r.kind, r.a, 0, text);
      EXPECT_EQ(std::u16string(text), u"42");
    }
  }
}

TEST_F(StoreKindsTest, OptionGettersAndTheirLimits) {
  CTAVQELSetting store;
  EXPECT_FALSE(store.GetAutoUpgrade());
  CRegistryKey option;
  ASSERT_TRUE(option.Open(HKEY_CURRENT_USER, u"software", u"oRVA", u"Option"));
  // Being non-zero is not enough: 2 reads as off, and the setter stores 1 for on.
  option.SetDword(u"AutoUpgrade", 2);
  EXPECT_FALSE(store.GetAutoUpgrade());
  store.SetAutoUpgrade(true);
  EXPECT_EQ(Dword(u"Option", u"AutoUpgrade"), 1u);
  EXPECT_TRUE(store.GetAutoUpgrade());

  EXPECT_EQ(store.GetRecCycleSize(), 10u);
  // Sizes below 3 are raised on writing: 1 is stored as 3, while 25 goes in unchanged.
  store.SetRecCycleSize(1);
  EXPECT_EQ(Dword(u"Option", u"RecCycleEnSize"), 3u);
  store.SetRecCycleSize(25);
  EXPECT_EQ(store.GetRecCycleSize(), 25u);

  char16_t path[260];
  store.GetRecordPath(path);
  EXPECT_EQ(ToUtf8(path), dir.File("data/oRVA/Record"));
  store.SetRecordPath(u"/r");  // fewer than 3 characters: the default
  store.GetRecordPath(path);
  EXPECT_EQ(ToUtf8(path), dir.File("data/oRVA/Record"));
  store.SetRecordPath(u"/rec");
  store.GetRecordPath(path);
  EXPECT_EQ(std::u16string(path), u"/rec");

  store.SetEMapDefault(u"Site plan");
  store.GetEMapDefault(path);
  EXPECT_EQ(std::u16string(path), u"Site plan");

  store.GetInstallPath(path);
  EXPECT_EQ(ToUtf8(path), dir.File("install/"));

  EXPECT_EQ(store.GetSettingsVersion(), 0u);
  // Takes no value: the store writes its own version number, and a missing one reads as 0.
  store.SetSettingsVersion();
  EXPECT_EQ(store.GetSettingsVersion(), 70u);
}

TEST_F(StoreKindsTest, RunAtLogonWritesTheValueAndTheAutostartEntry) {
  CTAVQELSetting store;
  EXPECT_FALSE(store.GetRunAtBoot());
  store.SetRunAtBoot(true);
  EXPECT_TRUE(store.GetRunAtBoot());
  CRegistryKey run;
  ASSERT_TRUE(run.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", nullptr, nullptr));
  char value[260] = {};
  ASSERT_TRUE(run.GetStringA("oRVA", value, 260));
  EXPECT_EQ(std::string(value), "\"" + dir.File("install/orva") + "\"");
  std::string entry = Bytes(dir.File("config/autostart/oRVA.desktop"));
  EXPECT_NE(entry.find("Exec=" + dir.File("install/orva") + "\n"), std::string::npos) << entry;
  // A value of fewer than 4 characters reads as off.
  run.SetStringA("oRVA", "\"x\"");
  EXPECT_FALSE(store.GetRunAtBoot());
  // Switching off clears both places, the autostart file and the Run value, even with the short
  // value in it.
  store.SetRunAtBoot(false);
  EXPECT_FALSE(std::filesystem::exists(dir.File("config/autostart/oRVA.desktop")));
  EXPECT_FALSE(run.GetStringA("oRVA", value, 260));
}

TEST_F(StoreKindsTest, DvrReadByPositionOrNumberWithCameraNames) {
  auto store = OpenStore();
  for (const char16_t* n : {u"A", u"B", u"C"}) {
    DvrEntry e = Dvr(n, u"h", 80, u"u", u"pw", 4);
    store->SetValue(SETTING_DVR_ADD, 0, 0, &e);
  }
  // The camera index is not held to the DVR's 4 channels: 15 is stored as well.
  store->SetValue(SETTING_CAMERA_NAME, 15, 2, u"Back door");
  // A goes, so C moves from position 2 to 1 but stays DVR2. Camera names hang on the section name,
  // not the position, and need no move.
  store->SetValue(SETTING_DVR_DELETE, 0, 0, 0);
  EXPECT_EQ(IniValue("DVRSetting.ini", u"DVR2-CameraName", u"Camera15"), u"Back door");
  DvrEntry e;
  std::memset(&e, 0, sizeof(e));
  // The second argument picks how the third is read: 1 for a DVR number, 0 for a position. Number
  // 2 and position 1 are the same DVR here.
  store->GetValue(SETTING_DVR, 1, 2, &e);  // by number
  EXPECT_EQ(std::u16string(e.Name), u"C");
  std::memset(&e, 0, sizeof(e));
  store->GetValue(SETTING_DVR, 0, 1, &e);  // position 1 is now DVR2
  EXPECT_EQ(std::u16string(e.Name), u"C");
  EXPECT_EQ(std::u16string(e.Password), u"pw");
  EXPECT_EQ(store->GetValue(SETTING_DVR_NUMBER, 0, 1, nullptr), 2);
  char16_t text[260];
  store->GetValue(SETTING_CAMERA_NAME, 15, 1, text);
  EXPECT_EQ(std::u16string(text), u"Back door");
  // The camera names stay with the removed DVR until they are removed.
  store->SetValue(SETTING_CAMERA_NAMES_DELETE, 0, 1, 0);
  store->GetValue(SETTING_CAMERA_NAME, 15, 1, text);
  EXPECT_EQ(std::u16string(text), u"");

  DvrEntry changed = Dvr(u"C2", u"h2", 81, u"v", u"", 8);
  // Replaces the entry at position 1 as a whole; the empty password must displace the stored pw,
  // or the memcmp below fails.
  store->SetValue(SETTING_DVR, 0, 1, &changed);
  std::memset(&e, 0, sizeof(e));
  store->GetValue(SETTING_DVR, 0, 1, &e);
  EXPECT_EQ(std::memcmp(&e, &changed, sizeof(e)), 0);
}

// The old last position keeps an empty [MAP] value: it names no DVR.
TEST_F(StoreKindsTest, PositionsThatNameNoDvr) {
  auto store = OpenStore();
  for (const char16_t* n : {u"A", u"B"}) {
    DvrEntry e = Dvr(n, u"h", 80, u"u", u"", 4);
    store->SetValue(SETTING_DVR_ADD, 0, 0, &e);
  }
  store->SetValue(SETTING_DVR_DELETE, 0, 0, 0);
  std::string before = Bytes(SettingsFile("DVRSetting.ini"));
  int number = 5;
  // The return value 0 could also mean DVR0; only the -1 in the out value tells that there is no
  // DVR.
  EXPECT_EQ(store->GetValue(SETTING_DVR_NUMBER, 0, 1, &number), 0);
  EXPECT_EQ(number, -1);
  DvrEntry e = Dvr(u"X", u"h", 80, u"u", u"", 4);
  store->SetValue(SETTING_DVR, 0, 1, &e);
  store->SetValue(SETTING_CAMERA_NAME, 0, 1, u"x");
  store->SetValue(SETTING_CAMERA_NAMES_DELETE, 0, 1, 0);
  store->SetValue(SETTING_DVR_DELETE, 0, 1, 0);
  EXPECT_EQ(Bytes(SettingsFile("DVRSetting.ini")), before);
  // e still holds X and port 80 here, so the checks show that the getter clears the entry when it
  // finds nothing.
  store->GetValue(SETTING_DVR, 0, 1, &e);
  EXPECT_EQ(e.Name[0], 0);
  EXPECT_EQ(e.Port, 0);
  char16_t text[260] = u"stale";
  store->GetValue(SETTING_CAMERA_NAME, 0, 1, text);
  EXPECT_EQ(text[0], 0);

  // Group indexes past "Count" likewise.
  store->SetValue(SETTING_GROUP_NAME, 0, 0, u"G");
  std::string groups = Bytes(SettingsFile("Group.ini"));
  // Count is 1, so index 3 lies past the end and not just at it, where SETTING_GROUP_NAME would
  // add a group.
  store->SetValue(SETTING_GROUP_DVRS, 0, 3, u"01");
  store->SetValue(SETTING_GROUP_MEMBER, 1, 3, u"1");
  store->SetValue(SETTING_GROUP_DELETE, 0, 3, 0);
  EXPECT_EQ(Bytes(SettingsFile("Group.ini")), groups);
  // The camera getter emptied text, so it is filled again to show that the group getter clears it
  // as well.
  std::u16string(u"stale").copy(text, 5);
  store->GetValue(SETTING_GROUP_NAME, 0, 3, text);
  EXPECT_EQ(text[0], 0);
}

TEST_F(StoreKindsTest, DvrPasswordOfSixteenUnitsIsCutToFifteen) {
  auto store = OpenStore();
  // Sixteen units fill the field to its end, so the store has to bound the read itself; f is then
  // dropped to make room for a terminator.
  DvrEntry e = Dvr(u"A", u"h", 80, u"u", u"0123456789abcdef", 4);  // no terminator
  store->SetValue(SETTING_DVR_ADD, 0, 0, &e);
  DvrEntry back;
  std::memset(&back, 0, sizeof(back));
  store->GetValue(SETTING_DVR, 0, 0, &back);
  EXPECT_EQ(std::u16string(back.Password), u"0123456789abcde");
}

TEST_F(StoreKindsTest, WithoutASessionKeyPasswordsAreKeptAndReadEmpty) {
  {
    auto store = OpenStore();
    DvrEntry e = Dvr(u"A", u"h", 80, u"u", u"secret", 4);
    store->SetValue(SETTING_DVR_ADD, 0, 0, &e);
  }
  CTAVQELSetting keyless;  // LoadCipherKey not run: no session key
  char stored[260] = {};
  // The password lies in the root key under the DVR's section name, DVR0.
  ASSERT_TRUE(keyless.RootKey().GetStringA("DVR0", stored, 260));
  DvrEntry e;
  std::memset(&e, 0, sizeof(e));
  keyless.GetValue(SETTING_DVR, 0, 0, &e);
  EXPECT_EQ(e.Password[0], 0);
  e = Dvr(u"A", u"h", 80, u"u", u"other", 4);
  // Without a key the new password cannot be encrypted, so the setter has to leave the stored one
  // as it is rather than replace or clear it.
  keyless.SetValue(SETTING_DVR, 0, 0, &e);
  char after[260] = {};
  ASSERT_TRUE(keyless.RootKey().GetStringA("DVR0", after, 260));
  EXPECT_STREQ(after, stored);
}

TEST_F(StoreKindsTest, FirstRunAccountsAreWrittenAsTheyStand) {
  CTAVQELSetting store;
  EXPECT_FALSE(store.HasAccountKey());
  store.WriteDefaultAccounts();
  EXPECT_TRUE(store.HasAccountKey());
  HKEY k = nullptr;
  // Read through the registry calls rather than the store, so that types and raw bytes can be
  // compared too.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\oRVA\\Account", 0, KEY_READ, &k), ERROR_SUCCESS);
  std::string listing;
  RegValueInfo v;
  for (uint32_t i = 0; RegEnumValue(k, i, &v) == ERROR_SUCCESS; ++i) {
    listing += ToUtf8(v.name) + ":" + std::to_string(v.type) + ":";
    // High digit first, so 0x7f becomes 7f. DWORD bytes come lowest first: Num is 1 and shows as
    // 01000000.
    for (unsigned char c : v.data) listing += "0123456789abcdef"[c >> 4], listing += "0123456789abcdef"[c & 15];
    listing += " ";
  }
  RegCloseKey(k);
  EXPECT_EQ(listing,
            "Check:4:88020000 CheckSum00:4:88020000 Description00:1:0000 Enable:4:00000000 "
            "MotionPopup:4:00000000 Name00:1:610064006d0069006e000000 Num:4:01000000 "
            "Option00:4:7f000000 PW00:1:0000 SensorPopup:4:00000000 SensorPopupTime:4:03000000 ");
  // Neither value is in the listing above; both read 0 as their default.
  EXPECT_EQ(store.GetValue(SETTING_BUZZER_ALARM, 0, 0, nullptr), 0);
  EXPECT_EQ(store.GetValue(SETTING_POPUP_MODE, 0, 0, nullptr), 0);
}

}  // namespace
