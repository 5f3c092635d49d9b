// The record manager's listings and deletions.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/local/record_catalog.h"
#include "app/local/record_listing.h"
#include "app/local/record_space_guard.h"
#include "config/tavqel_setting.h"
#include "core/stream/dvr_file_recorder.h"
#include "core/stream/recording_format.h"
#include "tests/app/support/shell_fixture.h"

namespace fs = std::filesystem;

namespace orva::testing {
namespace {

// Checks how recordings on disk are listed and deleted, on real files under a temporary profile
// folder. A recording is a pair: a side file named by its start in seconds, and a .rvw named by
// that start as a date and time. The fixture fixes the zone to UTC and writes such pairs; the
// tests list them into rows, delete through the paths a row carries, and look at what is left on
// disk. The page button table stands apart and needs no files.
class RecordCatalogTest : public ::testing::Test {
 protected:
  RecordCatalogTest() : tz_("TZ", "UTC") {
    // The C library rereads TZ here; the expected file names and row times are spelled out in UTC.
    tzset();
    root_ = profile_.folder() + "/rec";
    fs::create_directories(root_);
    store_ = std::make_unique<CTAVQELSetting>();
  }
  ~RecordCatalogTest() override { tzset(); }

  // Returns the .rvw path. The end is 61 seconds after the start, so 08:15:30 ends at 08:16:31,
  // crossing a minute. Both streams are temporaries, closed at the end of their statements, so the
  // files are complete before a test lists them.
  std::string AddPair(const std::string& dvr, int64_t start, int channels = 4) {
    const std::string folder = root_ + "/" + dvr;
    fs::create_directories(folder);
    std::ofstream(folder + "/" + std::to_string(start) + ".ini")
        << "[RecordData]\nStartTime=" << start << "\nEndTime=" << start + 61
        << "\n[DVR]\nIP=" << dvr << "\nName=Shop\nPort=5000\nChannels=" << channels << "\n";
    const std::string rvw = JoinRecordingPath(folder, RecordingFileName(static_cast<uint32_t>(start)));
    std::ofstream(rvw) << "r";
    return rvw;
  }

  ShellProfile profile_;
  ScopedEnv tz_;
  std::string root_;
  std::unique_ptr<CTAVQELSetting> store_;
};

TEST_F(RecordCatalogTest, FoldersSortedAndRowsInStartTimeOrderWithTheirOwnPaths) {
  AddPair("10.0.0.2", 1389255330);
  AddPair("10.0.0.1", 1389255330);
  // As text "1389255330" comes before "999999999", but the smaller number started earlier, in
  // 2001, so it must be row 0.
  AddPair("10.0.0.1", 999999999, 255);  // sorts after the others by name
  fs::create_directories(root_ + "/b-folder");
  // The link leads to a real folder, yet it must not be listed, or the same recordings would
  // appear under two names.
  fs::create_symlink(root_ + "/10.0.0.1", root_ + "/a-link");
  EXPECT_EQ(ListSubfolders(root_), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "b-folder"}));

  const std::vector<RecordingRow> rows = ListRecordings(root_ + "/10.0.0.1", store_.get());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].side, root_ + "/10.0.0.1/999999999.ini");
  EXPECT_EQ(rows[0].rvw, root_ + "/10.0.0.1/20010909-014639.rvw");
  EXPECT_EQ(rows[0].info.Channels, 16) << "255 channels clamped to the 16 buttons";
  EXPECT_EQ(rows[1].start, "2014/01/09 08:15:30");
  EXPECT_EQ(rows[1].end, "2014/01/09 08:16:31");
  EXPECT_EQ(rows[1].rvw, root_ + "/10.0.0.1/20140109-081530.rvw");
  EXPECT_TRUE(fs::exists(rows[1].rvw));
}

// Buttons are the pages needed, rounded up, after channels are capped at 16: 16 channels on 9
// tiles give 2, and 255 on 4 tiles give 4. When one page holds all channels the count is 0, not 1.
TEST(PageButtonsTest, ButtonsPerLayout) {
  struct Case {
    int tiles, channels, buttons;
  } cases[] = {{9, 16, 2}, {4, 4, 0}, {1, 4, 4}, {1, 16, 16}, {4, 16, 4},
               {16, 16, 0}, {9, 4, 0}, {4, 6, 2}, {1, 255, 16}, {4, 255, 4}};
  for (const Case& c : cases)
    EXPECT_EQ(PageButtonCount(c.tiles, c.channels), c.buttons) << c.tiles << " tiles, " << c.channels;
}

TEST_F(RecordCatalogTest, RowDeletionHitsItsOwnPairAfterACleanUpMeanwhile) {
  AddPair("10.0.0.1", 1400000000);
  AddPair("10.0.0.1", 1400000600);
  AddPair("10.0.0.1", 1400001200);
  const std::vector<RecordingRow> rows = ListRecordings(root_ + "/10.0.0.1", store_.get());
  ASSERT_EQ(rows.size(), 3u);
  // The clean-up takes the oldest while the list is shown.
  ASSERT_TRUE(DeleteOldestRecording(root_, nullptr, {}, store_.get()));
  // Row 2 (counted from 1) is still the recording of 1400000600.
  std::string reason;
  // The row's stored paths decide what goes. After the clean-up, position 1 on disk is 1400001200,
  // so deleting by position would remove the wrong pair.
  ASSERT_TRUE(DeleteRecordingPair(rows[1].side, rows[1].rvw, &reason));
  const std::vector<RecordingRow> left = ListRecordings(root_ + "/10.0.0.1", store_.get());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].info.StartTime, 1400001200);
  EXPECT_TRUE(fs::exists(left[0].rvw));
}

TEST_F(RecordCatalogTest, FolderDeletionFollowsNoLinkAndKeepsAHeldRecording) {
  ScratchFolder outside;
  std::ofstream(outside.File("precious")) << "p";
  AddPair("10.0.0.1", 1400000000);
  const std::string folder = root_ + "/10.0.0.1";
  fs::create_directories(folder + "/sub");
  // One link to a folder and one to a file: both must go with the folder while their target
  // survives.
  fs::create_symlink(outside.path(), folder + "/sub/link");
  fs::create_symlink(outside.File("precious"), folder + "/zz.rvw");
  EXPECT_TRUE(DeleteDvrFolder(folder));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(outside.File("precious")));

  // A recording the recorder writes stays, with its side file and folder.
  AddPair("10.0.0.2", 1400000000);
  const std::string busy = root_ + "/10.0.0.2";
  CTavDVRFileRecorder recorder;
  std::string held;
  ASSERT_TRUE(recorder.CreateInFolder(busy, 1400000600, nullptr, nullptr, nullptr, 0, &held));
  std::ofstream(busy + "/1400000600.ini") << "[RecordData]\nStartTime=1400000600\n";
  // False means the folder could not be emptied. The closed pair beside the held one is deleted
  // all the same, so a failed call can still have removed recordings.
  EXPECT_FALSE(DeleteDvrFolder(busy));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(busy + "/1400000600.ini"));
  EXPECT_FALSE(fs::exists(busy + "/1400000000.ini"));
  // Closing ends the recorder's hold, so the same call now removes the rest and the folder.
  recorder.Close();
  EXPECT_TRUE(DeleteDvrFolder(busy));
}

}  // namespace
}  // namespace orva::testing
