/*
 * Checks the ini calls against real files, by the exact bytes they leave and the text and lengths
 * they return. A test usually lays down starting bytes with Put, makes its writes through the
 * profile functions, then looks at the raw file with Get or at single values with Read. The later
 * tests turn to what may go wrong around a write: a refused or killed write, several processes and
 * threads writing at once, and lookups while a batch holds unsaved edits.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/profile.h"
#include "platform/text_codec.h"
#include "tests/platform/support/scratch_folder.h"

using namespace orva;
using orva::testing::ScratchFolder;

namespace {

// UTF-16LE bytes with the byte-order mark.
std::string Le(std::u16string_view s, bool bom = true) {
  std::string out = bom ? "\xFF\xFE" : "";
  // Low byte first: the letter A, 0x0041, becomes the bytes 41 00.
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

// The zero is appended as a character because a plain literal would end at it. That makes 2 bytes
// of mark, 22 of text and 2 of zero, 26 in all.
const std::string kNewFile = Le(std::u16string(u"[Version 1]") + u'\0');

// Writes past the ini engine and replaces what was there. The temporary stream closes at the end
// of the statement, so the file is complete before the next call.
void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be read fails the test but does not stop it, since a function returning a
// value cannot use ASSERT.
std::string Get(const std::string& path) {
  std::string s;
  EXPECT_TRUE(ReadWholeFile(path, &s));
  return s;
}

// The result is built from the returned count rather than from the terminator, so a wrong count
// shows up as wrong text.
std::u16string Read(const std::u16string& file, const char16_t* section, const char16_t* key,
                    const char16_t* def = u"") {
  char16_t buf[256];
  uint32_t n = GetPrivateProfileStringW(section, key, def, buf, 256, file.c_str());
  return std::u16string(buf, n);
}

// The folder is declared first because both names are built from it. They name the same file, path
// in 8-bit text for the helpers and file in UTF-16 for the profile calls.
class ProfileTest : public ::testing::Test {
 protected:
  ScratchFolder dir;
  std::string path = dir.File("DVRSetting.ini");
  std::u16string file = dir.File16("DVRSetting.ini");
};

TEST_F(ProfileTest, FirstWritesOnTheNewFileAreByteExact) {
  Put(path, kNewFile);
  ASSERT_EQ(kNewFile.size(), 26u);
  // The zero character ends the version line; it does not swallow the section.
  ASSERT_TRUE(WritePrivateProfileStringW(u"DVR", u"COUNT", u"1", file.c_str()));
  EXPECT_EQ(Get(path), Le(u"[Version 1]\r\n[DVR]\r\nCOUNT=1\r\n"));

  ASSERT_TRUE(WritePrivateProfileStringW(u"MAP", u"0", u"DVR0", file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(u"dvr", u"Extra", u"x y", file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(u"DVR", u"count", u"2", file.c_str()));
  // Extra went to the end of [DVR], ahead of the later [MAP], and the write to "count" changed the
  // value but kept the key's spelling COUNT.
  EXPECT_EQ(Get(path), Le(u"[Version 1]\r\n[DVR]\r\nCOUNT=2\r\nExtra=x y\r\n[MAP]\r\n0=DVR0\r\n"));

  EXPECT_EQ(Read(file, u"map", u"0"), u"DVR0");
  EXPECT_EQ(Read(file, u"Dvr", u"EXTRA"), u"x y");
}

TEST_F(ProfileTest, DeletesKeysAndSectionsByteExact) {
  Put(path, Le(u"[Version 1]\r\n[A]\r\nk1=1\r\nk2=2\r\n[B]\r\nk=3\r\n"));
  ASSERT_TRUE(WritePrivateProfileStringW(u"a", u"K1", nullptr, file.c_str()));
  EXPECT_EQ(Get(path), Le(u"[Version 1]\r\n[A]\r\nk2=2\r\n[B]\r\nk=3\r\n"));
  // A null key removes the section's header together with the keys left in it.
  ASSERT_TRUE(WritePrivateProfileStringW(u"A", nullptr, nullptr, file.c_str()));
  EXPECT_EQ(Get(path), Le(u"[Version 1]\r\n[B]\r\nk=3\r\n"));

  // Deleting what is not there succeeds and leaves the file as it was.
  Put(path, kNewFile);
  EXPECT_TRUE(WritePrivateProfileStringW(u"A", u"missing", nullptr, file.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringW(u"Nope", nullptr, nullptr, file.c_str()));
  // The zero character is still there, so a deletion that finds nothing does not even tidy the
  // text as a real write does.
  EXPECT_EQ(Get(path), kNewFile);
}

TEST_F(ProfileTest, ReadsTrimAndUnquoteLikeWindows) {
  Put(path, Le(u"[ Sec ]\r\n  Key One  =  some value  \r\nq=\"quoted \"\r\nsq='x'\r\n"
               u"half=\"open\r\nmixed=\"a'\r\nempty=\r\n"));
  // Blanks around names and values are dropped, and one matching pair of quotes is removed while
  // the blanks inside it stay. A lone or mismatched quote is kept, and an empty value counts as
  // found, so it does not give the default.
  struct Case {
    const char16_t* section;
    const char16_t* key;
    std::u16string expect;
  } cases[] = {
      {u"sec", u"key one", u"some value"}, {u"SEC", u" KEY ONE ", u"some value"},
      {u"Sec", u"q", u"quoted "},          {u"Sec", u"sq", u"x"},
      {u"Sec", u"half", u"\"open"},        {u"Sec", u"mixed", u"\"a'"},
      {u"Sec", u"empty", u""},             {u"Sec", u"missing", u"dflt"},
      {u"Other", u"q", u"dflt"},
  };
  for (const auto& c : cases) {
    // The default is passed with two trailing blanks and expected without them: it is trimmed as
    // well.
    EXPECT_EQ(Read(file, c.section, c.key, u"dflt  "), c.expect) << std::string(c.key, c.key + 1);
  }
}

TEST_F(ProfileTest, CopiedLengthsAndTruncation) {
  Put(path, Le(u"[S]\r\nk=abcdef\r\n"));
  char16_t buf[8];
  std::fill(std::begin(buf), std::end(buf), u'#');
  // Room for 4 means three characters and the zero, so "abcdef" is cut to "abc" and 3 is returned.
  // The '#' filling proves that the zero was written.
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"k", u"", buf, 4, file.c_str()), 3u);
  EXPECT_EQ(std::u16string(buf, 4), std::u16string(u"abc\0", 4));
  // Seven characters and the zero fill the 8 places exactly, so nothing is cut.
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"nokey", u"default", buf, 8, file.c_str()), 7u);
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"k", u"", buf, 0, file.c_str()), 0u);

  // A missing file gives the default.
  std::u16string missing = dir.File16("none.ini");
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"k", u"dv", buf, 8, missing.c_str()), 2u);
  EXPECT_EQ(std::u16string(buf), u"dv");
  // The result is unsigned, so a default of -5 comes back as 4294967291 and callers have to cast
  // it.
  EXPECT_EQ(GetPrivateProfileIntW(u"S", u"k", -5, missing.c_str()), static_cast<uint32_t>(-5));
}

TEST_F(ProfileTest, SectionNamesListHasDoubleTerminator) {
  Put(path, Le(u"[Version 1]\r\n[DVR]\r\nCOUNT=1\r\n[MAP]\r\n0=DVR0\r\n"));
  char16_t buf[64];
  uint32_t n = GetPrivateProfileSectionNamesW(buf, 64, file.c_str());
  // Each name counts with its own zero, 10 + 4 + 4 = 18; the zero that closes the list is not
  // counted, hence n + 1 below.
  EXPECT_EQ(n, 18u);
  EXPECT_EQ(std::u16string(buf, n + 1), std::u16string(u"Version 1\0DVR\0MAP\0\0", 19));

  // Too small: cut, ended by two zeros, size - 2 returned.
  std::fill(std::begin(buf), std::end(buf), u'#');
  n = GetPrivateProfileSectionNamesW(buf, 8, file.c_str());
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(std::u16string(buf, 8), std::u16string(u"Versio\0\0", 8));

  // The key names of a section, in the same form.
  n = GetPrivateProfileStringW(u"dvr", nullptr, u"", buf, 64, file.c_str());
  EXPECT_EQ(std::u16string(buf, n + 1), std::u16string(u"COUNT\0\0", 7));

  std::u16string missing = dir.File16("none.ini");
  // The buffer still holds the key list from above, so the two zeros checked next were written by
  // this call.
  EXPECT_EQ(GetPrivateProfileSectionNamesW(buf, 64, missing.c_str()), 0u);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], 0);
}

TEST_F(ProfileTest, IntegersParseAsSignedDecimal) {
  // Digits are read up to the first other character, so " 12abc" gives 12 and "abc" gives 0. Only
  // an empty or missing value takes the default 99. 4294967297 is 2^32 + 1 and wraps to 1.
  Put(path, Le(u"[S]\r\na=42\r\nb=-7\r\nc= 12abc\r\nd=\r\ne=abc\r\nf=\"9\"\r\ng=4294967297\r\n"));
  struct Case {
    const char16_t* key;
    int32_t expect;
  } cases[] = {{u"a", 42}, {u"b", -7}, {u"c", 12}, {u"d", 99}, {u"e", 0},
               {u"f", 9},  {u"g", 1},  {u"none", 99}};
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int32_t>(GetPrivateProfileIntW(u"s", c.key, 99, file.c_str())), c.expect)
        << std::string(c.key, c.key + 1);
  }
}

TEST_F(ProfileTest, EightBitFilesKeepTheirUntouchedBytes) {
  // A Latin-1 byte that is no UTF-8, a comment and a blank line.
  Put(path, "; caf\xE9\n[A]\nname=Jos\xE9\n\n[B]\nx=1");
  ASSERT_TRUE(WritePrivateProfileStringW(u"A", u"new", u"v", file.c_str()));
  // The byte E9 is kept although it is not valid UTF-8. Every line end becomes CR LF, the last
  // line gains one, and the new key goes after the section's last key, before the blank line.
  EXPECT_EQ(Get(path), "; caf\xE9\r\n[A]\r\nname=Jos\xE9\r\nnew=v\r\n\r\n[B]\r\nx=1\r\n");
  // A missing file is created as an 8-bit file.
  std::u16string fresh = dir.File16("fresh.ini");
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"caf\u00e9", fresh.c_str()));
  EXPECT_EQ(Get(dir.File("fresh.ini")), "[S]\r\nk=caf\xC3\xA9\r\n");
  EXPECT_EQ(Read(fresh, u"s", u"K"), u"caf\u00e9");
}

TEST_F(ProfileTest, RefusesTextThatWouldAddLines) {
  Put(path, kNewFile);
  // Written as it stands, this value would end its own line and open a section [DVR1] with an IP
  // key.
  EXPECT_FALSE(WritePrivateProfileStringW(u"DVR0", u"Name", u"cam\r\n[DVR1]\r\nIP=1.2.3.4", file.c_str()));
  EXPECT_FALSE(WritePrivateProfileStringW(u"DVR0", u"Na\nme", u"x", file.c_str()));
  EXPECT_FALSE(WritePrivateProfileStringW(u"DVR\n0", u"Name", u"x", file.c_str()));
  EXPECT_FALSE(WritePrivateProfileStringW(u"DVR0", u"[DVR1]", u"x", file.c_str()));
  EXPECT_FALSE(WritePrivateProfileStringW(nullptr, u"k", u"x", file.c_str()));
  EXPECT_EQ(Get(path), kNewFile);
}

TEST_F(ProfileTest, FailedWriteKeepsOldContentsAndLeavesNoTemporaryFile) {
  Put(path, kNewFile);
  // The hook is called before the new contents take the file's place, and returning false makes
  // the write fail.
  SetAtomicWriteHook([](const std::string&) { return false; });
  EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"k", u"v", file.c_str()));
  SetAtomicWriteHook(nullptr);
  EXPECT_EQ(Get(path), kNewFile);
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists();
  // The one entry is the ini file itself; a temporary file left behind would be a second.
  EXPECT_EQ(entries, 1);
}

TEST_F(ProfileTest, ProcessKilledBeforeRenameLeavesOldContentsWhole) {
  const std::string old = Le(u"[Version 1]\r\n[DVR]\r\nCOUNT=1\r\n");
  Put(path, old);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Dies after the new contents are written and synced, before they are put in place.
    SetAtomicWriteHook([](const std::string&) {
      // SIGKILL cannot be caught, so the child gets no chance to clean up after itself.
      raise(SIGKILL);
      return true;
    });
    WritePrivateProfileStringW(u"DVR", u"COUNT", u"2", file.c_str());
    // Reached only if the hook did not run; the normal exit then fails the WIFSIGNALED check, and
    // the child never goes on into the other tests.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(Get(path), old);
  EXPECT_EQ(Read(file, u"DVR", u"COUNT"), u"1");
  // The next write goes through normally.
  ASSERT_TRUE(WritePrivateProfileStringW(u"DVR", u"COUNT", u"3", file.c_str()));
  EXPECT_EQ(Read(file, u"DVR", u"COUNT"), u"3");
}

// Each write replaces the whole file, so two writers starting from the same contents would drop
// each other's keys. Four writers with 15 keys each must leave all 60.
TEST_F(ProfileTest, ConcurrentWritersFromProcessesAndThreadsLoseNothing) {
  Put(path, kNewFile);
  auto writeKeys = [&](const std::u16string& prefix) {
    for (int i = 0; i < 15; ++i) {
      std::u16string key = prefix + FromUtf8(std::to_string(i));
      ASSERT_TRUE(WritePrivateProfileStringW(u"S", key.c_str(), u"v", file.c_str()));
    }
  };
  std::vector<pid_t> children;
  // The children are forked before the threads start: fork copies only the calling thread, and a
  // lock held by another one would stay locked in the child.
  for (int p = 0; p < 2; ++p) {
    pid_t c = fork();
    ASSERT_GE(c, 0);
    if (c == 0) {
      writeKeys(p ? u"q" : u"p");
      // A failure noted in the child is lost to the parent's results, so it is passed on as the
      // exit code.
      _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    children.push_back(c);
  }
  std::thread t1([&] { writeKeys(u"t"); });
  std::thread t2([&] { writeKeys(u"u"); });
  t1.join();
  t2.join();
  for (pid_t c : children) {
    int status = 0;
    ASSERT_EQ(waitpid(c, &status, 0), c);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (const char16_t* prefix : {u"p", u"q", u"t", u"u"}) {
    for (int i = 0; i < 15; ++i) {
      std::u16string key = prefix + FromUtf8(std::to_string(i));
      EXPECT_EQ(Read(file, u"S", key.c_str()), u"v") << ToUtf8(key);
    }
  }
}

}  // namespace

namespace {

// Reads inside a batch find every section while keys are inserted and removed before
// them, and the bytes written equal those of the same writes one by one.
TEST_F(ProfileTest, SectionLookupsFollowEditsInsideABatch) {
  const std::string one = dir.File("one.ini");
  const std::u16string oneFile = dir.File16("one.ini");
  // [a] repeats [A] in another case. Lookups and writes have to stay with the first of the two.
  Put(path, Le(u"[A]\r\nk=1\r\n[B]\r\nk=2\r\n[a]\r\nk=dup\r\n[C]\r\nk=3\r\n"));
  Put(one, Get(path));
  struct Step {
    const char16_t* section;
    const char16_t* key;
    const char16_t* text;  // null deletes the key; a null key deletes the section
  } steps[] = {
      {u"A", u"x", u"10"}, {u"B", u"y", u"20"}, {u"A", u"k", nullptr}, {u"D", u"k", u"4"},
      {u"c", u"z", u"30"}, {u"B", nullptr, nullptr}, {u"B", u"k", u"back"}, {u"a", u"w", u"5"},
  };
  {
    ProfileWriteBatch batch;
    // Each step is made on both files before they are compared. Adding x to A moves every later
    // section down, and B is deleted and then made anew, so a remembered section position that was
    // not updated would read the wrong keys.
    for (const Step& s : steps) {
      WritePrivateProfileStringW(s.section, s.key, s.text, file.c_str());
      // One by one, outside the batch (which belongs to this thread).
      std::thread([&] { WritePrivateProfileStringW(s.section, s.key, s.text, oneFile.c_str()); }).join();
      // Every section reads through the batch as the one-by-one file has it.
      for (const char16_t* sec : {u"A", u"B", u"C", u"D"})
        for (const char16_t* key : {u"k", u"x", u"y", u"z", u"w"})
          EXPECT_EQ(Read(file, sec, key, u"-"), Read(oneFile, sec, key, u"-"));
    }
  }
  // Commit is never called here: the batch writes its edits when it goes out of scope, which is
  // why the files are compared after the block.
  EXPECT_EQ(Get(path), Get(one));
  EXPECT_EQ(Read(file, u"a", u"w"), u"5");  // the first of two like-named sections
  EXPECT_EQ(Read(file, u"B", u"k"), u"back");
}

}  // namespace
