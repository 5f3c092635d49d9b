// The ini engine's read cache and write batch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/profile.h"
#include "platform/text_codec.h"
#include "tests/platform/support/scratch_folder.h"

using namespace orva;
using orva::testing::ScratchFolder;

namespace {

std::u16string N(int v) { return FromUtf8(std::to_string(v)); }

// The default "-" tells a section or key that is not found from one whose value is empty.
std::u16string Read(const std::u16string& file, const char16_t* section, const char16_t* key) {
  char16_t buf[64] = {};
  GetPrivateProfileStringW(section, key, u"-", buf, 64, file.c_str());
  return buf;
}

// A mixed run of writes: new sections, new keys in old sections, changed
// values, deleted keys and sections, in varied letter case.
void Edits(const std::u16string& file, int seed) {
  // The seed fixes the whole sequence, so two calls with the same seed make the same 300 writes in
  // the same order. The byte comparison of the two files below rests on that.
  std::mt19937 rng(static_cast<unsigned>(seed));
  for (int i = 0; i < 300; ++i) {
    // Twelve sections of nine keys give 108 pairs for 300 steps, so writes keep meeting entries
    // that already exist or were deleted a few steps before.
    std::u16string section = u"S" + N(static_cast<int>(rng() % 12));
    std::u16string key = u"k" + N(static_cast<int>(rng() % 9));
    // About half the steps ask for "s3" instead of "S3"; both have to reach the same section.
    if (rng() % 2) section[0] = u's';
    // Of ten equally likely cases, one drops a whole section, one drops a single key and the other
    // eight set a value from 0 to 999.
    switch (rng() % 10) {
      case 0: WritePrivateProfileStringW(section.c_str(), nullptr, nullptr, file.c_str()); break;
      case 1: WritePrivateProfileStringW(section.c_str(), key.c_str(), nullptr, file.c_str()); break;
      default: {
        std::u16string value = N(static_cast<int>(rng() % 1000));
        WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), file.c_str());
      }
    }
  }
}

TEST(ProfileBatchTest, GivesTheBytesOfKeyByKeyWrites) {
  ScratchFolder dir;
  for (int seed = 1; seed <= 3; ++seed) {
    std::u16string one = dir.File16("one.ini"), two = dir.File16("two.ini");
    // An octal escape takes at most three digits, so \0001 is a zero byte followed by the digit 1.
    // Because of the zeros inside, the length has to be given, and sizeof - 1 leaves out only the
    // literal's own terminator.
    static const char kStart[] = "\xFF\xFE[\0V\0e\0r\0s\0i\0o\0n\0 \0001\0]\0\0\0";
    const std::string head(kStart, sizeof kStart - 1);
    ASSERT_TRUE(WriteFileAtomic(dir.File("one.ini"), head));
    ASSERT_TRUE(WriteFileAtomic(dir.File("two.ini"), head));
    Read(two, u"S1", u"k1");  // cached before the batch
    // No batch is open yet, so these edits reach one.ini key by key and make the reference for
    // two.ini.
    Edits(one, seed);
    {
      ProfileWriteBatch batch;
      Edits(two, seed);
      // This thread reads what the batch holds; the file is not written yet.
      EXPECT_EQ(Read(two, u"S0", u"k0"), Read(one, u"S0", u"k0"));
      std::string onDisk;
      ASSERT_TRUE(ReadWholeFile(dir.File("two.ini"), &onDisk));
      // ReadWholeFile goes to the file itself, past the batch, and so still finds the starting
      // bytes after 300 edits.
      EXPECT_EQ(onDisk, head);
      ASSERT_TRUE(batch.Commit());
    }
    std::string a, b;
    ASSERT_TRUE(ReadWholeFile(dir.File("one.ini"), &a));
    ASSERT_TRUE(ReadWholeFile(dir.File("two.ini"), &b));
    EXPECT_EQ(a, b) << "seed " << seed;
  }
}

// A file that is there but cannot be read (here a folder in its place) takes
// no write, and the batch says so rather than reporting success.
TEST(ProfileBatchTest, AWriteIntoAFileThatCannotBeReadFailsTheBatch) {
  ScratchFolder dir;
  std::filesystem::create_directory(dir.File("gone.ini"));
  const std::u16string gone = dir.File16("gone.ini"), other = dir.File16("other.ini");
  ProfileWriteBatch batch;
  EXPECT_TRUE(WritePrivateProfileStringW(u"A", u"k", u"1", other.c_str()));
  EXPECT_FALSE(WritePrivateProfileStringW(u"A", u"k", u"1", gone.c_str()));
  // One refused write is enough to turn the result of the commit to false, even though the write
  // to other.ini was accepted.
  EXPECT_FALSE(batch.Commit());
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("gone.ini")));
  EXPECT_EQ(Read(other, u"A", u"k"), u"1") << "the files it could take are written";
}

// A file the batch creates is seen by no other thread until the commit, then
// whole; one that is there is only edited; and one left unchanged is still made.
TEST(ProfileBatchTest, AFileItCreatesAppearsOnlyAtTheCommitWhole) {
  ScratchFolder dir;
  static const char kStart[] = "\xFF\xFE[\0V\0e\0r\0s\0i\0o\0n\0 \0001\0]\0\0\0";
  const std::string head(kStart, sizeof kStart - 1);
  const std::u16string made = dir.File16("made.ini"), there = dir.File16("there.ini"),
                       bare = dir.File16("bare.ini");
  // An 8-bit file without a byte-order mark. Create succeeds for it but must neither replace its
  // text with head nor turn it into UTF-16, which the bytes compared at the end show.
  ASSERT_TRUE(WriteFileAtomic(dir.File("there.ini"), "[A]\r\nk=1\r\n"));
  {
    ProfileWriteBatch batch;
    EXPECT_TRUE(batch.Create(made.c_str(), head));
    EXPECT_TRUE(batch.Create(there.c_str(), head));
    EXPECT_TRUE(batch.Create(bare.c_str(), head));
    EXPECT_TRUE(WritePrivateProfileStringW(u"A", u"k", u"2", made.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringW(u"A", u"j", u"3", there.c_str()));
    EXPECT_EQ(Read(made, u"A", u"k"), u"2");
    std::u16string elsewhere;
    std::thread([&] { elsewhere = Read(made, u"A", u"k"); }).join();
    // The batch belongs to the thread that opened it, so another thread gets the default while
    // this one already reads 2.
    EXPECT_EQ(elsewhere, u"-");
    EXPECT_FALSE(std::filesystem::exists(dir.File("made.ini")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("bare.ini")));
    ASSERT_TRUE(batch.Commit());
    EXPECT_FALSE(batch.Create(dir.File16("late.ini").c_str(), head)) << "after the commit";
  }
  // Checked after the batch is destroyed, so its destructor may not make the refused file either.
  EXPECT_FALSE(std::filesystem::exists(dir.File("late.ini")));
  auto wide = [](const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) out += {c, '\0'};
    return out;
  };
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(dir.File("made.ini"), &bytes));
  // The zero character after the version line has become a line end, and the new section follows
  // it.
  EXPECT_EQ(bytes, wide("[Version 1]\r\n[A]\r\nk=2\r\n"));
  ASSERT_TRUE(ReadWholeFile(dir.File("there.ini"), &bytes));
  EXPECT_EQ(bytes, "[A]\r\nk=1\r\nj=3\r\n");
  ASSERT_TRUE(ReadWholeFile(dir.File("bare.ini"), &bytes));
  // No key was written to this file, yet its text is put in order too: the 26 bytes of head become
  // 28, as the two-byte zero gives way to a four-byte CR LF.
  EXPECT_EQ(bytes, wide("[Version 1]\r\n"));
}

TEST(ProfileCacheTest, SeesFilesChangedInPlaceOrReplaced) {
  ScratchFolder dir;
  std::u16string file = dir.File16("c.ini");
  ASSERT_TRUE(WritePrivateProfileStringW(u"A", u"k", u"1", file.c_str()));
  EXPECT_EQ(Read(file, u"A", u"k"), u"1");
  {
    std::ofstream(dir.File("c.ini"), std::ios::binary | std::ios::trunc) << "[A]\r\nk=22\r\n";
  }
  EXPECT_EQ(Read(file, u"A", u"k"), u"22");
  // Rewrites of the same size in quick succession are all seen.
  for (int i = 0; i < 50; ++i) {
    // A single digit keeps the file's size the same from one rewrite to the next, so a cache that
    // compared sizes, or coarse file times, would return the previous digit.
    std::u16string v = N(i % 10);
    ASSERT_TRUE(WritePrivateProfileStringW(u"A", u"k", v.c_str(), file.c_str()));
    ASSERT_EQ(Read(file, u"A", u"k"), v);
  }
}

TEST(ProfileCacheTest, ThreadsReadWhileAnotherWrites) {
  ScratchFolder dir;
  std::u16string file = dir.File16("t.ini");
  ASSERT_TRUE(WritePrivateProfileStringW(u"A", u"k", u"0", file.c_str()));
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done) {
      std::u16string v = Read(file, u"A", u"k");
      // The key exists before the reader starts and is never deleted, so an empty value or the
      // default can only come from a file seen missing or half written.
      if (v.empty() || v == u"-") ++bad;
    }
  });
  for (int i = 1; i < 40; ++i) {
    std::u16string v = N(i);
    WritePrivateProfileStringW(u"A", u"k", v.c_str(), file.c_str());
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(Read(file, u"A", u"k"), u"39");
}

}  // namespace
