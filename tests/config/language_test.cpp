// Language texts: the list, lookups, the per-thread buffer and the files the
// build writes from the text table.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "config/multi_language.h"
#include "config/tavqel_setting.h"
#include "core/util/ini_file.h"
#include "core/util/registry_key.h"
#include "tests/config/support/settings_fixture.h"

using namespace orva;
using orva::testing::ScopedEnv;
using orva::testing::SettingsTest;

namespace {

class LanguageTest : public SettingsTest {
 protected:
  void TearDown() override { PublishSettingStore(nullptr); }
  // A language list of count entries naming files L0 ... with texts "<lang>:<id>".
  void WriteLanguages(int count, int files, std::initializer_list<int> ids) {
    MakeFolders(dir.File("install/Language"));
    std::u16string list = FromUtf8(dir.File("install/Language/Lang.ini"));
    WriteIniInt(list.c_str(), u"LANGUAGE", u"NUM", count);
    for (int l = 0; l < count; ++l) {
      std::u16string key = FromUtf8(std::to_string(l)), base = FromUtf8("L" + std::to_string(l));
      WriteIniString(list.c_str(), u"LANGUAGE", key.c_str(), base.c_str());
      if (l >= files) continue;
      std::u16string file = FromUtf8(dir.File("install/Language/L" + std::to_string(l) + ".ini"));
      for (int id : ids) {
        std::u16string k = FromUtf8(std::to_string(id));
        std::u16string text = FromUtf8(std::to_string(l) + ":" + std::to_string(id));
        WriteIniString(file.c_str(), u"STRING", k.c_str(), text.c_str());
      }
    }
  }
  static void SelectStored(uint32_t index) {
    CRegistryKey k;
    ASSERT_TRUE(k.Open(HKEY_CURRENT_USER, u"software", u"oRVA", u"Account"));
    k.SetDword(u"LanguageSel", index);
  }
};

TEST_F(LanguageTest, StoredIndexOutsideTheListSelectsTheFirst) {
  WriteLanguages(3, 3, {1});
  SelectStored(5);
  CTAVQELSetting store;
  EXPECT_EQ(store.language(), 0);
  EXPECT_EQ(store.GetLanguageCount(), 3);
  SelectStored(2);
  CTAVQELSetting again;
  EXPECT_EQ(again.language(), 2);
  // SetLanguage stores the index.
  again.SetLanguage(1);
  CTAVQELSetting third;
  EXPECT_EQ(third.language(), 1);
}

TEST_F(LanguageTest, LookupsByNumberAndLanguage) {
  EXPECT_EQ(GetLangText(1), nullptr);  // nothing published yet
  WriteLanguages(3, 2, {1, 82});
  CTAVQELSetting store;
  PublishSettingStore(&store);
  EXPECT_EQ(std::u16string(GetLangText(82)), u"0:82");
  EXPECT_EQ(std::u16string(GetLangText(83)), u"");  // absent number
  char16_t text[260];
  EXPECT_EQ(store.GetLanguageText(1, 1, text), 3);
  EXPECT_EQ(std::u16string(text), u"1:1");
  // A language whose file is missing gives an empty text, never the last one.
  store.IMultiLanguage::SetLanguage(2);
  EXPECT_EQ(std::u16string(GetLangText(82)), u"");
}

// A language file that is there but gives no texts (only its [STRING]
// header, or too large to be read) falls back to the first language's texts,
// English, so no window is left without words.
TEST_F(LanguageTest, AFileWithoutTextsFallsBackToTheFirstLanguage) {
  WriteLanguages(3, 3, {1, 82});
  const std::string empty = dir.File("install/Language/L1.ini"), big = dir.File("install/Language/L2.ini");
  ASSERT_TRUE(WriteFileAtomic(empty, "\xFF\xFE" + Wide("[STRING]\r\n")));
  ASSERT_TRUE(WriteFileAtomic(big, "\xFF\xFE" + Wide("[STRING]\r\n82=big\r\n") + std::string(9 << 20, ' ')));
  CTAVQELSetting store;
  PublishSettingStore(&store);
  char16_t text[260] = {};
  for (int language : {1, 2}) {
    store.IMultiLanguage::SetLanguage(language);
    EXPECT_EQ(std::u16string(GetLangText(82)), u"0:82") << language;
    EXPECT_EQ(store.GetLanguageText(language, 1, text), 3) << language;
    EXPECT_EQ(std::u16string(text), u"0:1") << language;
  }
  // A file with texts keeps its own, a missing text in it included.
  ASSERT_TRUE(WriteFileAtomic(empty, "\xFF\xFE" + Wide("[STRING]\r\n1=one\r\n")));
  store.IMultiLanguage::SetLanguage(1);
  EXPECT_EQ(std::u16string(GetLangText(1)), u"one");
  EXPECT_EQ(std::u16string(GetLangText(82)), u"");
}

TEST_F(LanguageTest, EachThreadHasItsOwnText) {
  WriteLanguages(1, 1, {10, 20});
  CTAVQELSetting store;
  PublishSettingStore(&store);
  std::atomic<int> wrong{0};
  auto run = [&](int id) {
    std::u16string want = FromUtf8("0:" + std::to_string(id));
    for (int i = 0; i < 300; ++i) {
      const char16_t* t = GetLangText(id);
      std::this_thread::yield();
      if (!t || want != t) ++wrong;
    }
  };
  std::thread a(run, 10), b(run, 20);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The files that the build writes hold the table's texts.
TEST(LanguageFilesTest, GeneratedFilesReadBackAsTheTable) {
  orva::testing::ScratchFolder dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir.File("config"));
  ScopedEnv registry("ORVA_REGISTRY_DIR", dir.File("registry"));
  ScopedEnv install("ORVA_INSTALL_DIR", ORVA_BIN_DIR);
  std::string list;
  ASSERT_TRUE(ReadWholeFile(std::string(ORVA_BIN_DIR) + "/Language/Lang.ini", &list));
  auto wide = [](const char* s) {
    std::string out = "\xFF\xFE";
    for (; *s; ++s) out += *s, out += '\0';
    return out;
  };
  EXPECT_EQ(list, wide("[LANGUAGE]\r\nNUM=2\r\n0=English\r\n1=TraditionalChinese\r\n"));
  CTAVQELSetting store;
  std::ifstream table(std::string(ORVA_SOURCE_DIR) + "/resources/lang/texts.tsv");
  ASSERT_TRUE(table);
  std::string line;
  int rows = 0;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream ss(line);
    std::string id, english, chinese;
    std::getline(ss, id, '\t');
    std::getline(ss, english, '\t');
    std::getline(ss, chinese, '\t');
    char16_t text[260];
    store.GetLanguageText(0, std::stoi(id), text);
    EXPECT_EQ(ToUtf8(text), english) << id;
    store.GetLanguageText(1, std::stoi(id), text);
    EXPECT_EQ(ToUtf8(text), chinese) << id;
    ++rows;
  }
  EXPECT_GT(rows, 0);
  char16_t name[260];
  store.GetLanguageText(1, 1, name);
  EXPECT_EQ(std::u16string(name), u"繁體中文");
}

}  // namespace
