/*
 * Checks conversion between UTF-8, UTF-16 and numbered code pages, then the splitting and quoting
 * of command lines for desktop entries. Most tests send a table of cases through one function and
 * stream the input or the limit into the failure message, so that a broken row names itself. Text
 * outside ASCII is written as escapes, so the expected values do not depend on the encoding of the
 * source.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/desktop_entry.h"
#include "platform/text_codec.h"
#include "tests/platform/support/scratch_folder.h"

using namespace orva;
using orva::testing::ScopedEnv;

namespace {

TEST(TextCodec, Utf8AndUtf16ConvertBothWays) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"caf\xC3\xA9", u"caf\u00e9"},
      {"\xE2\x82\xAC", u"\u20ac"},
      {"\xF0\x9F\x98\x80", std::u16string{0xD83D, 0xDE00}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FromUtf8(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(ToUtf8(c.utf16), c.utf8) << c.utf8;
    EXPECT_EQ(DecodeCodePage(c.utf8, kCodePageUtf8), c.utf16);
    // This test sets no ORVA_ANSI_CHARSET, and the ANSI page is then expected to act as UTF-8.
    EXPECT_EQ(EncodeCodePage(c.utf16, kCodePageAnsi), c.utf8);
  }
  // Broken input becomes replacement characters and nothing else is lost.
  EXPECT_EQ(FromUtf8("a\xFF" "b\xE2\x82" "c"), u"a\uFFFDb\uFFFDc");
  // A lone high surrogate has no UTF-8 form, so U+FFFD (EF BF BD) takes its place. The literal is
  // split because "\xBDb" would be read as one longer hex escape.
  EXPECT_EQ(ToUtf8(std::u16string{u'a', 0xD800, u'b'}), "a\xEF\xBF\xBD" "b");
}

TEST(TextCodec, Utf16LeBytesEndAtTheFirstZeroUnit) {
  // Low byte first: AC 20 is U+20AC. The pair 0, 0 ends the text, so the 'x' behind it must not
  // appear.
  const uint8_t bytes[] = {'C', 0, 0xAC, 0x20, 0, 0, 'x', 0};
  EXPECT_EQ(FromUtf16Le(bytes, sizeof bytes), u"C\u20ac");
  // A zero low byte alone does not end the text; an odd last byte is left out.
  const uint8_t high[] = {0, 0x4E, 'a', 0, 'b'};
  // 00 4E is U+4E00 and 61 00 is 'a'; the last 'b' is only half a unit.
  EXPECT_EQ(FromUtf16Le(high, sizeof high), u"\u4e00a");
  EXPECT_EQ(FromUtf16Le(bytes, 0), u"");
}

TEST(TextCodec, EncodingStopsAtACharacterBoundary) {
  std::u16string text = u"\u00e9\u20ac\U0001F600x";  // 2 + 3 + 4 + 1 bytes in UTF-8
  struct Case {
    size_t max;
    std::string expect;
  } cases[] = {{0, ""}, {1, ""}, {2, "\xC3\xA9"}, {4, "\xC3\xA9"}, {5, "\xC3\xA9\xE2\x82\xAC"},
               {8, "\xC3\xA9\xE2\x82\xAC"}, {9, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}};
  // A limit of 4 gives 2 bytes, as the second character would need bytes 3 to 5; a limit of 8
  // gives 5, as the third needs four more.
  for (const auto& c : cases) EXPECT_EQ(EncodeCodePage(text, kCodePageUtf8, c.max), c.expect) << c.max;

  // The same through iconv with a double-byte set.
  std::u16string big5 = u"\u4e2d\u6587a";  // two double-byte characters and one byte
  EXPECT_EQ(EncodeCodePage(big5, 950).size(), 5u);
  // Three bytes hold the first pair and half of the second, so only 2 are written.
  EXPECT_EQ(EncodeCodePage(big5, 950, 3).size(), 2u);
  EXPECT_EQ(DecodeCodePage(EncodeCodePage(big5, 950), 950), big5);
}

TEST(TextCodec, ConfiguredAnsiSetAndMissingCharacters) {
  ScopedEnv ansi("ORVA_ANSI_CHARSET", "CP1252");
  EXPECT_EQ(DecodeCodePage("caf\xE9 \x80", kCodePageAnsi), u"caf\u00e9 \u20ac");
  EXPECT_EQ(DecodeCodePage("\xE9", kCodePageOem), u"\u00e9");
  EXPECT_EQ(EncodeCodePage(u"\u00e9\u4e2d\U0001F600!", kCodePageAnsi), "\xE9?" "?!");
  // UTF-8 stays UTF-8 whatever the ANSI set.
  EXPECT_EQ(DecodeCodePage("\xC3\xA9", kCodePageUtf8), u"\u00e9");
}

TEST(TextCodec, CaseFoldingCoversMoreThanAscii) {
  EXPECT_TRUE(EqualsNoCase(u"Version 1", u"VERSION 1"));
  EXPECT_TRUE(EqualsNoCase(u"\u00c9T\u00c9", u"\u00e9t\u00e9"));
  EXPECT_FALSE(EqualsNoCase(u"DVR1", u"DVR10"));
}

TEST(DesktopEntry, CommandLinesSplitAndQuote) {
  // Two backslashes before a quote give one backslash and the quote still opens a quoted part; a
  // backslash before any other character, as in x\y, stays as it is.
  struct Case {
    std::string line;
    std::vector<std::string> args;
  } cases[] = {
      {"\"/opt/o RVA/ORVA\" Group2", {"/opt/o RVA/ORVA", "Group2"}},
      {"  a  b\t c ", {"a", "b", "c"}},
      {"\"a \\\"q\\\" b\"", {"a \"q\" b"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"x\\y", {"x\\y"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitWindowsCommandLine(c.line), c.args) << c.line;

  EXPECT_EQ(DesktopExecLine({"/usr/bin/orva", "Group2"}), "/usr/bin/orva Group2");
  // A percent sign starts a field code in an Exec line, so it is doubled; a dollar sign or a quote
  // needs a backslash inside quotes.
  EXPECT_EQ(DesktopExecLine({"/opt/o RVA/ORVA", "50%", "$HOME", "a\"b"}),
            "\"/opt/o RVA/ORVA\" 50%% \"\\$HOME\" \"a\\\"b\"");
  // Line breaks in a name cannot add keys to the entry.
  DesktopEntry e{"x\nExec=evil", "c", {"/bin/true"}, false};
  EXPECT_EQ(FormatDesktopEntry(e),
            "[Desktop Entry]\nType=Application\nName=x\\nExec=evil\nComment=c\nExec=/bin/true\n"
            "Terminal=false\n");
}

}  // namespace
