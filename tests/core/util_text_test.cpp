/*
 * Checks the text conversions from tables of input, result and return value. The hand-made UTF-8
 * decoder is called twice per row, first only to count and then to fill a buffer, and is lenient
 * with some malformed input. The code-page functions write into buffers of a given capacity, where
 * the rows show what is kept when text does not fit and which number comes back. Buffers are
 * filled with '#' beforehand where a missing or surplus write has to show.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/util/text_util.h"
#include "tests/platform/support/scratch_folder.h"

using namespace orva;
using orva::testing::ScopedEnv;

namespace {

TEST(Utf8ToUtf16, DecodesAsTheTableSays) {
  // Only a stray continuation byte and a value above U+10FFFF fail, and the units before them are
  // kept. A cut sequence yields the bits gathered so far: C3 alone leaves 0x03. In E2 41 z the 41
  // that breaks the sequence is lost, giving 0x02 and z.
  struct Case {
    const char* name;
    std::string in;
    bool ok;
    std::u16string units;
  } cases[] = {
      {"empty", "", true, u""},
      {"ascii", "DVR 1", true, u"DVR 1"},
      {"two bytes", "caf\xC3\xA9", true, u"caf\u00e9"},
      {"three bytes", "\xE2\x82\xAC", true, u"\u20ac"},
      {"four bytes", "\xF0\x9F\x98\x80", true, std::u16string{0xD83D, 0xDE00}},
      {"stray continuation first", "\x80" "abc", false, u""},
      {"stray continuation later", "ab\xBF", false, u"ab"},
      {"above U+10FFFF", "a\xF4\x90\x80\x80", false, u"a"},
      {"five-byte form", "\xF8\x80\x80\x80\x80", true, std::u16string{0}},
      {"cut by the end", "a\xC3", true, std::u16string{u'a', 0x03}},
      {"cut by another byte", "\xE2\x41z", true, std::u16string{0x02, u'z'}},
  };
  for (const auto& c : cases) {
    // Starts at -1 so that a count of 0 proves it was written, even on failure.
    int count = -1;
    EXPECT_EQ(Utf8ToUtf16(c.in.c_str(), nullptr, &count), c.ok) << c.name;
    EXPECT_EQ(count, static_cast<int>(c.units.size())) << c.name;
    // One unit more than needed, as a guard against writing past the count.
    std::vector<char16_t> buf(c.units.size() + 1, u'#');
    Utf8ToUtf16(c.in.c_str(), buf.data(), &count);
    EXPECT_EQ(std::u16string(buf.data(), c.units.size()), c.units) << c.name;
    EXPECT_EQ(buf[c.units.size()], u'#') << c.name << ": no terminator is written";
  }
}

TEST(CodePageBuffers, MultiByteToWideFitsOrCutsAndTerminates) {
  char16_t buf[8];
  // The return value is no plain length. "abcdef" gives 8 and is whole, the cut "abcdefghij" gives
  // 8 too, and "abcdefg" gives 9, one above the capacity. It must not serve as an index or as a
  // sign of cutting.
  struct Case {
    const char* in;
    int capacity;
    int ret;
    std::u16string text;
  } cases[] = {
      {"abc", 8, 4, u"abc"},      // fits with room: n with terminator
      {"abcdef", 8, 8, u"abcdef"},  // n == capacity - 1: n + 1
      {"abcdefg", 8, 9, u"abcdefg"},  // fills the buffer exactly
      {"abcdefghij", 8, 8, u"abcdefg"},  // cut and terminated
      {"abcdef\xF0\x9F\x98\x80", 8, 8, u"abcdef"},  // a pair is not split
      {"", 4, 1, u""},
  };
  for (const auto& c : cases) {
    std::fill(std::begin(buf), std::end(buf), u'#');
    EXPECT_EQ(MultiByteToWide(c.in, buf, c.capacity, kCodePageUtf8), c.ret) << c.in;
    EXPECT_EQ(std::u16string(buf), c.text) << c.in;
  }
  EXPECT_EQ(MultiByteToWide("abc", buf, 0, kCodePageUtf8), 0);
}

TEST(CodePageBuffers, WideToMultiByteCutsAtACharacterBoundary) {
  char buf[16];
  // Here the result counts the bytes written with the terminator. With capacity 4, U+00E9 takes
  // two bytes and the three of U+20AC no longer fit, so 3 comes back. A four-byte character leaves
  // no room for the terminator, so the text is empty.
  struct Case {
    std::u16string in;
    int capacity;
    int ret;
    std::string text;
  } cases[] = {
      {u"abc", 16, 4, "abc"},
      {u"abc", 4, 4, "abc"},
      {u"abcd", 4, 4, "abc"},
      {u"\u00e9\u20ac", 4, 3, "\xC3\xA9"},
      {u"\u00e9\u20ac", 6, 6, "\xC3\xA9\xE2\x82\xAC"},
      {u"\U0001F600", 4, 1, ""},
  };
  for (const auto& c : cases) {
    std::memset(buf, '#', sizeof(buf));
    EXPECT_EQ(WideToMultiByte(c.in.c_str(), buf, c.capacity, kCodePageUtf8), c.ret);
    EXPECT_EQ(std::string(buf), c.text);
  }
}

TEST(CodePageBuffers, AllocatingFormsAndCodePageChange) {
  auto w = MultiByteToWideAlloc("caf\xC3\xA9", kCodePageUtf8);
  EXPECT_EQ(std::u16string(w.get()), u"caf\u00e9");
  // The four units end at w[3] and the terminator is w[4]; the unit after it is there and zero
  // too.
  EXPECT_EQ(w[5], 0);
  auto a = WideToMultiByteAlloc(u"\u00e9t\u00e9", kCodePageUtf8);
  EXPECT_STREQ(a.get(), "\xC3\xA9t\xC3\xA9");

  char out[8];
  // The target code page comes first and the source code page last.
  ConvertCodePage(1252, "caf\xC3\xA9", out, sizeof(out), kCodePageUtf8);
  EXPECT_STREQ(out, "caf\xE9");
  ConvertCodePage(kCodePageUtf8, "caf\xE9", out, sizeof(out), 1252);
  EXPECT_STREQ(out, "caf\xC3\xA9");
  ConvertCodePage(kCodePageUtf8, "\xE9\xE9\xE9\xE9", out, sizeof(out), 1252);
  EXPECT_STREQ(out, "\xC3\xA9\xC3\xA9\xC3\xA9");  // 7 bytes + terminator would not fit

  // The OEM page takes its character set from this variable; in CP1252 the byte E9 is U+00E9.
  ScopedEnv ansi("ORVA_ANSI_CHARSET", "CP1252");
  char16_t name[16];
  MultiByteToWide("Jos\xE9", name, 16, kCodePageOem);
  EXPECT_EQ(std::u16string(name), u"Jos\u00e9");
}

}  // namespace
