/*
 * Checks small helpers at the edges of their ranges: a fixed-size path buffer, the daylight-saving
 * answers, a list of pointers and the file functions. The file tests work on real files in a
 * scratch folder and compare with what the system itself reports through stat and statvfs. One
 * test changes the time zone of the whole process and has to put it back before it ends.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>

#include <cmath>
#include <fstream>
#include <string>

#include "core/util/daylight_saving.h"
#include "core/util/file_util.h"
#include "core/util/linked_ptr_list.h"
#include "core/util/path_buffer.h"
#include "platform/atomic_file.h"
#include "tests/platform/support/scratch_folder.h"

using namespace orva;
using orva::testing::ScopedEnv;
using orva::testing::ScratchFolder;

namespace {

TEST(PathBuffer, CopiesAtMost259AndAlwaysTerminates) {
  // The lengths lie on both sides of the limit: 259 characters still fit whole beside the
  // terminator, 260 lose their last one.
  for (size_t len : {0u, 1u, 258u, 259u, 260u, 300u}) {
    std::u16string src(len, u'p');
    CPathBuffer buf;
    std::fill(std::begin(buf.text), std::end(buf.text), u'#');
    buf.Assign(src.c_str());
    size_t kept = std::min<size_t>(len, 259);
    EXPECT_EQ(std::u16string(buf.text), src.substr(0, kept)) << len;
    // The whole rest of the buffer must be zero, not just the unit after the text; the '#' fill
    // would show a unit left unwritten.
    for (size_t i = kept; i < 260; ++i) ASSERT_EQ(buf.text[i], 0) << len << " at " << i;
  }
  CPathBuffer empty(nullptr);
  EXPECT_EQ(empty.text[0], 0);
  CPathBuffer given(u"/rec/a.rvw");
  EXPECT_EQ(std::u16string(given), u"/rec/a.rvw");
}

TEST(DaylightSaving, AnswersFalseForEverySlotWhateverTheZone) {
  const char* old = getenv("TZ");
  // Copied because setenv may overwrite the text getenv points to; afterwards old only tells
  // whether TZ was set.
  std::string saved = old ? old : "";
  for (const char* tz : {"UTC", "America/New_York", "Europe/Berlin", "Australia/Sydney"}) {
    setenv("TZ", tz, 1);
    // The C library takes up the changed TZ here.
    tzset();
    for (int slot : {-1, 0, 5, 63, 64}) {
      // Mid-winter and mid-summer of 2023 in both hemispheres.
      for (uint32_t t : {1673740800u, 1689379200u, 0u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(IsInDaylightSaving(slot, t)) << tz << " slot " << slot << " t " << t;
      }
    }
  }
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

// A start belongs to its period and an end does not: 100 is in, 200 is out. In p the second pair
// starts at 0 and does not count, so 350 is out although it lies between 0 and 500.
TEST(DaylightSaving, PeriodBoundsAreHalfOpen) {
  DaylightPeriods p{100, 200, 0, 500};
  DaylightPeriods q{100, 200, 300, 400};
  struct Case {
    const DaylightPeriods* periods;
    uint32_t t;
    bool in;
  } cases[] = {{&p, 99, false},  {&p, 100, true}, {&p, 199, true}, {&p, 200, false},
               {&p, 350, false}, {&q, 300, true}, {&q, 399, true}, {&q, 400, false}};
  for (const auto& c : cases) EXPECT_EQ(InDaylightPeriods(*c.periods, c.t), c.in) << c.t;
}

TEST(LinkedPtrList, AppendsCountsAndIndexes) {
  CLinkedPtrList list;
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetAt(0), nullptr);
  // Only the addresses matter; the values are not read.
  int a, b, c;
  list.Append(&a);
  list.Append(&b);
  list.Append(&c);
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetAt(0), &a);
  EXPECT_EQ(list.GetAt(2), &c);
  EXPECT_EQ(list.GetAt(3), nullptr);
  EXPECT_EQ(list.GetAt(-1), nullptr);
  list.RemoveAll();
  EXPECT_EQ(list.GetCount(), 0);
  // A null pointer is an entry like another, so a null from GetAt alone does not tell an index out
  // of range from a stored null.
  list.Append(nullptr);
  EXPECT_EQ(list.GetCount(), 1);
}

TEST(FileUtil, FreeSpaceIsWhatTheUserMayWrite) {
  ScratchFolder dir;
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(dir.path().c_str(), &vfs), 0);
  // Widened to 64 bits before multiplying, so large disks do not overflow. The shift leaves whole
  // MiB: 1.5 GiB is 1536, and 1536 / 1024 gives 1.5.
  double expect = static_cast<double>((static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize) >> 20) / 1024.0;
  float got = GetDiskFreeGB(dir.File16("").c_str());
  EXPECT_NEAR(got, expect, 0.01);  // other processes may write meanwhile
  EXPECT_EQ(GetDiskFreeGB(u"/no/such/drive/here"), 0.0f);
  EXPECT_EQ(GetDiskFreeGB(nullptr), 0.0f);
}

TEST(FileUtil, FileExistsOnlyForFiles) {
  ScratchFolder dir;
  std::ofstream(dir.File("a.rvw")) << "x";
  EXPECT_TRUE(FileExists(dir.File16("a.rvw").c_str()));
  EXPECT_FALSE(FileExists(dir.File16("").c_str()));
  EXPECT_FALSE(FileExists(dir.File16("b.rvw").c_str()));
  EXPECT_FALSE(FileExists(nullptr));
  EXPECT_FALSE(IsWow64());
}

TEST(FileUtil, ShortcutIsAnExecutableLauncherFile) {
  ScratchFolder dir;
  std::string link = dir.File("Reelview.lnk");
  // The .lnk name given becomes a .desktop file, its stem becomes the Name entry, and the
  // arguments follow the target with their quotes kept.
  ASSERT_EQ(CreateShortcut(u"/opt/orva/Reelview", link.c_str(), u"\"/rec/a b.rvw\"", u"RVW File Player"),
            S_OK);
  std::string text;
  ASSERT_TRUE(ReadWholeFile(dir.File("Reelview.desktop"), &text));
  EXPECT_EQ(text,
            "[Desktop Entry]\nType=Application\nName=Reelview\nComment=RVW File Player\n"
            "Exec=/opt/orva/Reelview \"/rec/a b.rvw\"\nTerminal=false\n");
  struct stat st {};
  ASSERT_EQ(stat(dir.File("Reelview.desktop").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);

  // Missing parent folders are no failure.
  EXPECT_EQ(CreateShortcut(u"/x", dir.File("missing/dir/x.desktop").c_str(), nullptr, nullptr), S_OK);
  EXPECT_EQ(CreateShortcut(nullptr, link.c_str(), nullptr, nullptr), E_INVALIDARG);
  // /proc takes no new files, so this write must fail even for root.
  EXPECT_NE(CreateShortcut(u"/x", "/proc/x.desktop", nullptr, nullptr), S_OK);
}

}  // namespace
