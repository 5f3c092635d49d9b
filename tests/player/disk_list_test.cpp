#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "player/disk/disk_list.h"
#include "tests/platform/support/scratch_folder.h"

using namespace orva::player;

namespace {

// Split so that no "??-" trigraph forms.
const char* const kRvw = "????????" "-??????.rvw";

TEST(FilePattern, QuestionMarksStarsAndCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {kRvw, "20261214-093000.rvw", true},
      {kRvw, "20261214-093000.RVW", true},
      {kRvw, "20261214-09300.rvw", false},   // one short
      {kRvw, "20261214-0930000.rvw", false}, // one long
      {kRvw, "20261214-093000.rvw.bak", false},
      {"DL????????", "dl20120131", true},
      {"IMG????.IDX", "IMG1245.idx", true},
      {"*.rvw", "a.b.rvw", true},
      {"*.rvw", ".rvw", true},
      {"*", "", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"??", "\xC3\xA9x", true},  // '?' takes a whole character
      {"?", "\xC3\xA9x", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchFilePattern(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

TEST(PlayList, SortedMatchingFilesWithTheOpenedOneCurrent) {
  orva::testing::ScratchFolder dir;
  for (const char* n : {"20261214-100000.rvw", "20261214-090000.rvw", "20261214-095000.RVW",
                        "notes.rvw", "20261214-09000.rvw"})
    Touch(dir.File(n));
  ::mkdir(dir.File("20261214-080000.rvw").c_str(), 0700);  // a folder is skipped

  DiskFileList list;
  ASSERT_TRUE(ListSiblingRecordings(&list, dir.File("20261214-095000.RVW")));
  EXPECT_TRUE(list.found);
  EXPECT_EQ(list.folder, dir.path() + "/");
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.entries[0].name, "20261214-090000.rvw");
  EXPECT_EQ(list.entries[1].name, "20261214-095000.RVW");
  EXPECT_EQ(list.entries[2].name, "20261214-100000.rvw");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list.entries[i].id, i);
  EXPECT_EQ(list.current, 1);

  // The current entry is found by exact name: another case is not it.
  EXPECT_FALSE(ListSiblingRecordings(&list, dir.File("20261214-095000.rvw")));
  EXPECT_EQ(list.current, -1);
  EXPECT_EQ(list.Count(), 3);

  // A name off the pattern: the others are listed, none is current.
  EXPECT_FALSE(ListSiblingRecordings(&list, dir.File("notes.rvw")));
  EXPECT_EQ(list.Count(), 3);
  EXPECT_FALSE(list.found);
}

TEST(PlayList, MissingFolderGivesAnEmptyList) {
  DiskFileList list;
  list.entries.push_back({0, "old"});
  list.current = 0;
  EXPECT_FALSE(ListSiblingRecordings(&list, "/nonexistent-folder-xyz/20261214-100000.rvw"));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.current, -1);
}

TEST(PlayList, Utf16LengthCountsSurrogatePairs) {
  EXPECT_EQ(Utf16Length("abc"), 3);
  EXPECT_EQ(Utf16Length("\xE9\x96\x8B"), 1);       // one BMP character
  EXPECT_EQ(Utf16Length("\xF0\x9F\x98\x80"), 2);   // outside the BMP
}

}  // namespace
