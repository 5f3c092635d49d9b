/*
 * Checks the registry wrapper against a store kept in a scratch folder, which two environment
 * variables point to while a test runs. An open takes a base key that must exist and up to two
 * names below it; values then go to the deepest key named. Some tests read or write through the
 * plain registry calls instead, so that a mistake made alike in the wrapper's reading and writing
 * cannot hide.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/util/registry_key.h"
#include "platform/text_codec.h"
#include "tests/platform/support/scratch_folder.h"

using namespace orva;
using orva::testing::ScopedEnv;
using orva::testing::ScratchFolder;

namespace {

class RegistryKeyTest : public ::testing::Test {
 protected:
  // Declared first: the two variables below take their folders from it, and members are destroyed
  // in reverse order, so the folder goes last.
  ScratchFolder dir;
  ScopedEnv regDir{"ORVA_REGISTRY_DIR", dir.File("registry")};
  ScopedEnv config{"XDG_CONFIG_HOME", dir.File("config")};

  // A DWORD read straight from a key path, bypassing the wrapper.
  static uint32_t RawDword(const char16_t* path, const char16_t* name) {
    // 0xBAD marks a key that cannot be opened or a value that cannot be read; the tests store only
    // 1 to 3 where this is used.
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return 0xBAD;
    uint32_t v = 0xBAD, size = 4;
    RegQueryValueExW(k, name, nullptr, &v, &size);
    RegCloseKey(k);
    return v;
  }
};

TEST_F(RegistryKeyTest, OpenNeedsAnExistingBaseKey) {
  CRegistryKey key;
  EXPECT_FALSE(key.Open(HKEY_CURRENT_USER, u"software\\nothing", u"oRVA", nullptr));
  EXPECT_EQ(key.key(), nullptr);
  // With no key open, a write reports failure and a read gives the caller's default.
  EXPECT_FALSE(key.SetDword(u"x", 1));
  EXPECT_EQ(key.GetDword(u"x", 7u), 7u);
  // A sub-key name longer than its 255-character field is refused, not cut.
  std::u16string longName(255, u'n');
  // 255 characters leave no room for the terminator; the 254 of the next check just fit.
  EXPECT_FALSE(key.Open(HKEY_CURRENT_USER, u"software", longName.c_str(), nullptr));
  EXPECT_TRUE(key.Open(HKEY_CURRENT_USER, u"software", longName.substr(1).c_str(), nullptr));
}

// The same value name is written at three depths, so a write to the wrong key would overwrite a
// neighbour's number. The raw reads spell the base Software although it was opened as software:
// key names match without regard to case.
TEST_F(RegistryKeyTest, ValuesGoToBaseFirstAndSecond) {
  CRegistryKey base, first, second;
  ASSERT_TRUE(base.Open(HKEY_CURRENT_USER, u"software", nullptr, nullptr));
  ASSERT_TRUE(first.Open(HKEY_CURRENT_USER, u"software", u"oRVA", nullptr));
  ASSERT_TRUE(second.Open(HKEY_CURRENT_USER, u"software", u"oRVA", u"Option"));
  EXPECT_TRUE(base.SetDword(u"V", 1));
  EXPECT_TRUE(first.SetDword(u"V", 2));
  EXPECT_TRUE(second.SetDword(u"V", 3));
  EXPECT_EQ(RawDword(u"Software", u"V"), 1u);
  EXPECT_EQ(RawDword(u"Software\\oRVA", u"V"), 2u);
  EXPECT_EQ(RawDword(u"Software\\oRVA\\Option", u"V"), 3u);
  EXPECT_EQ(second.GetDword(u"v", 0), 3u);

  uint32_t subKeys = 0, values = 0;
  ASSERT_EQ(first.QueryInfo(nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                            nullptr, nullptr),
            ERROR_SUCCESS);
  // The one sub-key is Option, made when second was opened; the one value is V.
  EXPECT_EQ(subKeys, 1u);
  EXPECT_EQ(values, 1u);
  // After Reset the object holds no key, so writes fail as they do before an open.
  first.Reset();
  EXPECT_FALSE(first.SetDword(u"V", 4));
}

TEST_F(RegistryKeyTest, StringsAreCutTerminatedAndDeletedByNull) {
  CRegistryKey key;
  ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, u"software", u"oRVA", nullptr));
  ASSERT_TRUE(key.SetString(u"RecordPath", u"/home/rec/orva"));
  // Room for five characters and the terminator. A cut read still reports success, so the result
  // does not tell whether the text is whole.
  char16_t w[6];
  std::fill(std::begin(w), std::end(w), u'#');
  ASSERT_TRUE(key.GetString(u"recordpath", w, 6));
  EXPECT_EQ(std::u16string(w), u"/home");
  char16_t whole[64];
  ASSERT_TRUE(key.GetString(u"RecordPath", whole, 64));
  EXPECT_EQ(std::u16string(whole), u"/home/rec/orva");

  // The byte F0 is above 127 and must come back unchanged. Four bytes are stored; a buffer of 4
  // gets three and the terminator.
  ASSERT_TRUE(key.SetStringA("DVR0", "c1\xF0z"));
  char a[4];
  ASSERT_TRUE(key.GetStringA("dvr0", a, 4));
  EXPECT_EQ(std::string(a), "c1\xF0");
  char aw[16];
  ASSERT_TRUE(key.GetStringA("DVR0", aw, 16));
  EXPECT_EQ(std::string(aw), "c1\xF0z");

  // Null deletes; a second delete, and reading what is gone, fail.
  EXPECT_TRUE(key.SetString(u"RecordPath", nullptr));
  EXPECT_FALSE(key.SetString(u"RecordPath", nullptr));
  std::fill(std::begin(w), std::end(w), u'#');
  EXPECT_FALSE(key.GetString(u"RecordPath", w, 6));
  // A failed read leaves the buffer as it was.
  EXPECT_EQ(w[0], u'#');
  EXPECT_TRUE(key.SetStringA("DVR0", nullptr));
  EXPECT_FALSE(key.GetStringA("DVR0", a, 4));
  // An empty value reads as the empty text.
  ASSERT_TRUE(key.SetStringA("Empty", ""));
  ASSERT_TRUE(key.GetStringA("Empty", a, 4));
  EXPECT_EQ(a[0], 0);
}

TEST_F(RegistryKeyTest, DwordReadsFallBackToTheDefault) {
  CRegistryKey key;
  ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, u"software", u"oRVA", nullptr));
  EXPECT_EQ(key.GetDword(u"missing", 68u), 68u);
  // This raw handle is the caller's to close.
  HKEY k = key.OpenSubKey();
  ASSERT_NE(k, nullptr);
  const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Eight bytes do not fit a DWORD, so the default comes back rather than the first four.
  ASSERT_EQ(RegSetValueExW(k, u"Wide", REG_BINARY, eight, 8), ERROR_SUCCESS);
  // A shorter value is accepted: 34 12, low byte first, gives 0x1234 with the upper bytes zero and
  // nothing of the default 9 mixed in.
  const uint8_t two[2] = {0x34, 0x12};
  ASSERT_EQ(RegSetValueExW(k, u"Short", REG_BINARY, two, 2), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(key.GetDword(u"Wide", 9u), 9u);
  EXPECT_EQ(key.GetDword(u"Short", 9u), 0x1234u);
  EXPECT_TRUE(key.SetDword(u"Version", 70));
  EXPECT_EQ(key.GetDword(u"VERSION", 0), 70u);
}

TEST_F(RegistryKeyTest, RunAtLogonThroughThe32BitView) {
  CRegistryKey run;
  // Has to come before Open, so that the flag is there when the key is opened.
  run.SetExtraAccess(KEY_WOW64_32KEY);
  ASSERT_TRUE(run.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", nullptr,
                       nullptr));
  ASSERT_TRUE(run.SetStringA("oRVA", "\"/opt/orva/ORVA\""));
  char16_t back[260];
  // Written through the 8-bit form and read through the 16-bit one: both work on the same value.
  ASSERT_TRUE(run.GetString(u"oRVA", back, 260));
  EXPECT_EQ(std::u16string(back), u"\"/opt/orva/ORVA\"");
  EXPECT_TRUE(run.SetStringA("oRVA", nullptr));
  EXPECT_FALSE(run.GetString(u"oRVA", back, 260));
}

}  // namespace
