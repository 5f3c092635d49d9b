/*
 * Checks the INI helpers mainly by comparing the exact bytes they leave on disk, then by reading
 * the same file back through them. Expected text is written as UTF-16 and turned into bytes behind
 * a byte-order mark, so a change in encoding, line ends or section order shows up as a byte
 * difference. The fixture names one file inside a scratch folder, in 8-bit and 16-bit form, and
 * the file does not exist until a test creates it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/util/ini_file.h"
#include "platform/atomic_file.h"
#include "platform/text_codec.h"
#include "tests/platform/support/scratch_folder.h"

using namespace orva;
using orva::testing::ScratchFolder;

namespace {

// Low byte first after the FF FE mark: U+00E9 becomes E9 00.
std::string Le(std::u16string_view s) {
  std::string out = "\xFF\xFE";
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

std::string Bytes(const std::string& path) {
  std::string s;
  ReadWholeFile(path, &s);
  return s;
}

class IniFileTest : public ::testing::Test {
 protected:
  ScratchFolder dir;
  // Both names are built from dir, so dir has to be declared before them.
  std::string path = dir.File("DVRSetting.ini");
  std::u16string file = dir.File16("DVRSetting.ini");
};

TEST_F(IniFileTest, NewFileIsTheVersionHeaderOnly) {
  CreateIniFile(file.c_str());
  // The zero unit is part of the file: 11 characters and the zero are 24 bytes, and the mark makes
  // 26.
  const std::string expect = Le(std::u16string(u"[Version 1]") + u'\0');
  EXPECT_EQ(expect.size(), 26u);
  EXPECT_EQ(Bytes(path), expect);
  // An existing file is not replaced.
  std::ofstream(path, std::ios::binary) << "keep";
  CreateIniFile(file.c_str());
  EXPECT_EQ(Bytes(path), "keep");
}

TEST_F(IniFileTest, FirstWriteCreatesTheFileThenAppendsTheSection) {
  ASSERT_TRUE(WriteIniInt(file.c_str(), u"DVR", u"COUNT", 1));
  // The first write turns the zero after the header into a line end.
  EXPECT_EQ(Bytes(path), Le(u"[Version 1]\r\n[DVR]\r\nCOUNT=1\r\n"));
  ASSERT_TRUE(WriteIniString(file.c_str(), u"MAP", u"0", u"DVR0"));
  ASSERT_TRUE(WriteIniString(file.c_str(), u"DVR0", u"Name", u"Front door \u00e9"));
  ASSERT_TRUE(WriteIniInt(file.c_str(), u"DVR0", u"Port", -80));
  // Section and key match without regard to case; the value changes in place and the spelling
  // COUNT stays.
  ASSERT_TRUE(WriteIniInt(file.c_str(), u"dvr", u"count", 2));
  EXPECT_EQ(Bytes(path), Le(u"[Version 1]\r\n[DVR]\r\nCOUNT=2\r\n[MAP]\r\n0=DVR0\r\n"
                            u"[DVR0]\r\nName=Front door \u00e9\r\nPort=-80\r\n"));

  char16_t buf[64];
  // The result counts characters without the terminator.
  EXPECT_EQ(ReadIniString(file.c_str(), u"dvr0", u"NAME", buf, 64), 12u);
  EXPECT_EQ(std::u16string(buf), u"Front door \u00e9");
  EXPECT_EQ(ReadIniInt(file.c_str(), u"DVR0", u"port"), -80);
  EXPECT_EQ(ReadIniInt(file.c_str(), u"DVR", u"COUNT"), 2);

  // A null text deletes the key, a section delete removes the whole section.
  ASSERT_TRUE(WriteIniString(file.c_str(), u"DVR0", u"Port", nullptr));
  ASSERT_TRUE(DeleteIniSection(file.c_str(), u"map"));
  EXPECT_EQ(Bytes(path), Le(u"[Version 1]\r\n[DVR]\r\nCOUNT=2\r\n[DVR0]\r\nName=Front door \u00e9\r\n"));

  uint32_t n = ReadIniSectionNames(file.c_str(), buf, 64);
  // Each name ends in a zero and one more closes the list: 10 + 4 + 5 = 19 units counted, 20
  // compared. The length is given because the literal holds zeros.
  EXPECT_EQ(std::u16string(buf, n + 1), std::u16string(u"Version 1\0DVR\0DVR0\0\0", 20));
}

TEST_F(IniFileTest, MissingFileAndMissingKey) {
  char16_t buf[8];
  std::fill(std::begin(buf), std::end(buf), u'#');
  EXPECT_EQ(ReadIniString(file.c_str(), u"DVR", u"COUNT", buf, 8), 0u);
  EXPECT_EQ(buf[0], u'#');  // untouched
  EXPECT_EQ(ReadIniSectionNames(file.c_str(), buf, 8), 0u);
  EXPECT_EQ(buf[0], u'#');
  EXPECT_EQ(ReadIniInt(file.c_str(), u"DVR", u"COUNT"), 0);
  EXPECT_FALSE(DeleteIniSection(file.c_str(), u"DVR"));
  // Neither the reads nor the failed delete may create the file.
  EXPECT_FALSE(PathFileExists(file.c_str()));

  CreateIniFile(file.c_str());
  EXPECT_EQ(ReadIniString(file.c_str(), u"DVR", u"COUNT", buf, 8), 0u);
  // Once the file exists, a missing key writes the empty text instead of leaving the buffer alone.
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(ReadIniInt(file.c_str(), u"DVR", u"COUNT"), 0);
}

}  // namespace
