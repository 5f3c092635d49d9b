/*
 * Drives the panel's AVI conversion through its command dispatch, with a fixture host that
 * supplies the chooser's answers and collects messages and status lines. A short recording is
 * written first, then the command starts a conversion that goes on after the command returns, so
 * the tests wait for the OK button before they look at results. One test checks the finished file
 * with ffprobe, the other a recording that cannot be opened and an output name that cannot be
 * written. Both end with a progress command, after which the panel must have let go of the
 * conversion.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/protocol/packet.h"
#include "core/stream/dvr_file_recorder.h"
#include "core/stream/recording_format.h"
#include "core/util/byte_reader.h"
#include "player/panel/panel_texts.h"
#include "tests/platform/support/wait_for.h"
#include "tests/player/support/disk_tools.h"
#include "tests/player/support/panel_fixtures.h"
#include "tests/player/support/recording_writer.h"
#include "tests/standins/dvrsim/sim_media.h"

using namespace orva;
using namespace orva::player;
using orva::player::test::PanelFixture;
namespace fs = std::filesystem;

namespace {

// A two-channel recording of two seconds of channel 0 at 10 frames a second.
void WriteRecording(const std::string& path) {
  CTavDVRFileRecorder rec;
  const auto qfh = BuildQfh(0, 2, 2);
  // A failed ASSERT leaves only this helper; the calling test goes on without a usable recording.
  ASSERT_TRUE(rec.Create(path, qfh.data()));
  // The ffprobe check expects these same 20 pictures as packets, so both numbers must change
  // together.
  for (int k = 0; k < 20; ++k) {
    SamplePtr s = test::TenPerSecondPicture(1000, k);
    rec.Receive(s, MEDIA_STREAM_PACKET);
  }
}

}  // namespace

TEST(AviPane, ToAviConvertsTheChosenRecordingBesideIt) {
  PanelFixture f;
  CTavUIFilePlayer* p = f.panel.get();
  const std::string rvw = f.scratch.File("20240115-100000.rvw");
  WriteRecording(rvw);

  // Cancelling the chooser converts nothing.
  f.host.answers.push_back(std::nullopt);
  CTavUIFilePlayer::DispatchPanelCommand(p, kCmdToAvi);
  EXPECT_FALSE(p->ProgressBox()->IsVisible());
  EXPECT_EQ(p->aviConverter, nullptr);

  // Each run of the command uses up one queued answer, so it is pushed just before the dispatch.
  f.host.answers.push_back(rvw);
  CTavUIFilePlayer::DispatchPanelCommand(p, kCmdToAvi);
  EXPECT_TRUE(p->ProgressBox()->IsVisible());
  EXPECT_TRUE(p->ProgressText()->IsBlinking());
  ASSERT_TRUE(orva::testing::WaitFor([&] { return p->TextButton(kCmdProgressOk)->IsVisible(); },
                                     std::chrono::seconds(20)));
  EXPECT_FALSE(p->ProgressText()->IsBlinking());
  // The whole list is compared, so the cancelled chooser must have left no status line either.
  EXPECT_EQ(f.LogLines("status "),
            (std::vector<std::string>{"status " + PanelText(false, 19).toStdString(),
                                      "status " + PanelText(false, 17).toStdString()}));
  // File names count channels from 1: channel 0 goes to CH01.
  const std::string avi = f.scratch.File("20240115-100000CH01.avi");
  ASSERT_TRUE(fs::exists(avi)) << avi;
  // With -count_packets ffprobe reads the stream through, so the number comes from the packets
  // themselves.
  const auto r = orva::testing::RunSystem({"ffprobe", "-v", "error", "-count_packets", "-show_streams", avi});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("nb_read_packets=20"), std::string::npos) << r.out;
  // The second channel has no frame: no file.
  EXPECT_FALSE(fs::exists(f.scratch.File("20240115-100000CH02.avi")));
  // OK releases the conversion.
  CTavUIFilePlayer::DispatchPanelCommand(p, kCmdProgressOk);
  EXPECT_FALSE(p->ProgressBox()->IsVisible());
  EXPECT_EQ(p->aviConverter, nullptr);
  EXPECT_EQ(p->aviFileStreamer, nullptr);
}

TEST(AviPane, FailuresAreShownAsFailures) {
  PanelFixture f;
  CTavUIFilePlayer* p = f.panel.get();
  f.host.answers.push_back(f.scratch.File("missing.rvw"));
  CTavUIFilePlayer::DispatchPanelCommand(p, kCmdToAvi);
  EXPECT_EQ(f.host.messages, std::vector<std::string>{"Error!|Can't open file!"});
  EXPECT_EQ(p->aviConverter, nullptr);

  // An AVI name that is taken by a folder: the conversion ends as failed.
  const std::string rvw = f.scratch.File("20240115-100000.rvw");
  WriteRecording(rvw);
  fs::create_directory(f.scratch.File("20240115-100000CH01.avi"));
  f.host.answers.push_back(rvw);
  CTavUIFilePlayer::DispatchPanelCommand(p, kCmdToAvi);
  ASSERT_TRUE(orva::testing::WaitFor([&] { return p->TextButton(kCmdProgressOk)->IsVisible(); },
                                     std::chrono::seconds(20)));
  const auto status = f.LogLines("status ");
  // Calling back() on an empty vector is undefined, hence ASSERT and not EXPECT.
  ASSERT_FALSE(status.empty());
  // The user is told which file could not be written and why.
  EXPECT_EQ(status.back(), "status AVI conversion failed! Cannot write " +
                               f.scratch.File("20240115-100000CH01.avi") + ": Is a directory");
  // Cancel while nothing runs any more still releases everything.
  CTavUIFilePlayer::DispatchPanelCommand(p, kCmdProgressCancel);
  EXPECT_EQ(p->aviFileStreamer, nullptr);
}
