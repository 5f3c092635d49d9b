// The record manager on Qt's offscreen platform, playing recordings that
// dvrprobe made of the simulator.
#include <gtest/gtest.h>

#include <QImage>
#include <QTreeWidget>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/local/record_mng_dlg.h"
#include "app/local/record_space_guard.h"
#include "config/multi_language.h"
#include "config/tavqel_setting.h"
#include "core/stream/recording_format.h"
#include "media/render/layer_draw_dx.h"
#include "media/wall/channel_manager.h"
#include "platform/qt/message_box.h"
#include "platform/text_codec.h"
#include "tests/app/support/probe_record.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/standins/h264gen/h264gen.h"

namespace fs = std::filesystem;

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

// A side file "<start>.ini" beside whatever .rvw the test puts there.
void WriteSide(const std::string& folder, int64_t start, int channels, int64_t end = 0,
               const std::string& name = "Simulator") {
  // Creating the folder first lets callers name a DVR folder that does not exist yet; one that
  // exists is left as it is.
  fs::create_directories(folder);
  // Opening the stream truncates, so a second call for the same start replaces the side file. An
  // end of 0 means start + 61: 1389255330 gives EndTime=1389255391.
  std::ofstream(folder + "/" + std::to_string(start) + ".ini")
      << "[RecordData]\nStartTime=" << start << "\nEndTime=" << (end ? end : start + 61)
      << "\n[DVR]\nIP=127.0.0.1\nName=" << name << "\nPort=5000\nChannels=" << channels << "\n";
}

// One 16-channel recording of the simulator by dvrprobe, made once.
class ProbeRecording {
 public:
  static const ProbeRecording& Get() {
    // Built on the first call and kept until the process exits, so the tests that play it share
    // one run of the tool. A failed run is not repeated either; callers look at error.
    static ProbeRecording r;
    return r;
  }
  // After construction exactly one of rvw and error is non-empty.
  std::string rvw;    // empty when dvrprobe failed
  std::string error;

 private:
  ProbeRecording() {
    // The simulator is needed only while the recording is made and goes away when the constructor
    // returns; the files stay in folder_.
    SimDvr dvr;
    const int status = ProbeRecord(dvr.sim.Port(), 3, folder_.path());
    if (status != 0) {
      error = "dvrprobe failed with status " + std::to_string(status);
      return;
    }
    // Directory iteration has no defined order, so the smallest path is taken to make the choice
    // the same whenever several files were written.
    for (const auto& e : fs::directory_iterator(folder_.path()))
      if (e.path().extension() == ".rvw" && (rvw.empty() || e.path().string() < rvw)) rvw = e.path().string();
    if (rvw.empty()) error = "dvrprobe wrote no recording";
  }
  ScratchFolder folder_;
};

// Gives each test its own profile folder, setting store and record root, all in place before a
// dialog exists. A test first puts recordings on disk, then calls Open, and then drives the dialog
// through SelectDvr and Play or through its handlers.
class RecordMngTest : public ::testing::Test {
 protected:
  // UTC makes the date texts the tests compare independent of the machine's zone. The environment
  // is set here, before any dialog is created.
  RecordMngTest() : tz_("TZ", "UTC"), forceGdi_("ORVA_FORCE_GDI", "1") {
    // The C library takes up a changed TZ for certain only after this call.
    tzset();
    store_ = std::make_unique<CTAVQELSetting>();
    PublishSettingStore(store_.get());
    root_ = profile_.folder() + "/rec";
    fs::create_directories(root_);
    store_->SetRecordPath(FromUtf8(root_).c_str());
  }
  ~RecordMngTest() override {
    // The dialog goes while the store is still published. Left to member destruction, it would
    // outlive the published pointer.
    dlg_.reset();
    PublishSettingStore(nullptr);
    tzset();
  }

  // The probe's recording under DVR folder `dvr` with a side file of that channel count.
  int64_t AddRecording(const std::string& dvr, int channels) {
    const ProbeRecording& rec = ProbeRecording::Get();
    // Nothing is added when the probe failed, so tests report its error before calling this.
    if (rec.rvw.empty()) return 0;
    const std::string name = fs::path(rec.rvw).filename().string();
    const std::string folder = root_ + "/" + dvr;
    fs::create_directories(folder);
    fs::copy_file(rec.rvw, folder + "/" + name, fs::copy_options::overwrite_existing);
    // The start time is read back from the file name, so the side file gets the number that
    // belongs to this recording.
    const int64_t start = StartOfRecordingName(fs::path(name).stem().string());
    WriteSide(folder, start, channels, start + 3);
    return start;
  }
  // A pair of a side file and a stand-in .rvw.
  std::string AddPair(const std::string& dvr, int64_t start) {
    const std::string folder = root_ + "/" + dvr;
    WriteSide(folder, start, 4);
    // The name comes from the same helpers as the expected paths in the tests; the start must fit
    // in 32 bits.
    const std::string rvw = JoinRecordingPath(folder, RecordingFileName(static_cast<uint32_t>(start)));
    // One byte is enough for tests that list and delete; such a file is never played here.
    std::ofstream(rvw) << "r";
    return rvw;
  }
  void Open() {
    // A second call shows the same dialog again, which is how a test checks what a new opening
    // lists.
    if (!dlg_) dlg_ = std::make_unique<CTAVQELRecordMngDlg>();
    dlg_->show();
    // The first channel button serves as the sign that the dialog is ready. A failed ASSERT leaves
    // only this helper, and the calling test runs on.
    ASSERT_TRUE(PumpUntil([&] { return dlg_->GetDlgItem(CTAVQELRecordMngDlg::kChannelFirst) != nullptr; }))
        << "no first paint";
  }
  void SelectDvr(int row) {
    // Clearing first makes the selection change even when the row is already the selected one, as
    // when a test picks row 0 twice.
    dlg_->DvrList()->clearSelection();
    dlg_->DvrList()->setCurrentItem(dlg_->DvrList()->topLevelItem(row));
  }
  void Play(int row) {
    dlg_->RecordList()->clearSelection();
    dlg_->RecordList()->setCurrentItem(dlg_->RecordList()->topLevelItem(row));
    dlg_->PlaySelected();
  }
  std::vector<QString> Column(QTreeWidget* list, int column) {
    std::vector<QString> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out.push_back(list->topLevelItem(i)->text(column));
    return out;
  }
  // Tiles of a 4 x 4 wall whose picture shows their channel's colour.
  int TilesShowingTheirChannel() {
    QImage picture;
    // -1 tells a missing picture from a picture in which no tile matches.
    if (!dlg_->Surface()->RenderToLayer(QString(), &picture) || picture.isNull()) return -1;
    const double cw = picture.width() / 4.0, ch = picture.height() / 4.0;
    int n = 0;
    for (int t = 0; t < 16; ++t) {
      // Samples one pixel 92% across and 45% down each tile. With 180 x 120 tiles, tile 5 is
      // column 1, row 1, and is read at x 345, y 174.
      const QRgb p = picture.pixel(static_cast<int>((t % 4) * cw + cw * 0.92), static_cast<int>((t / 4) * ch + ch * 0.45));
      // Tiles count from 0 and channels from 1.
      const h264gen::Rgb c = h264gen::ChannelColour(t + 1);
      // The comparison adds 0 or 1. The margin of 40 per component allows for what lossy video
      // coding and colour conversion do to the exact colour.
      n += std::abs(qRed(p) - c.r) < 40 && std::abs(qGreen(p) - c.g) < 40 && std::abs(qBlue(p) - c.b) < 40;
    }
    return n;
  }

  // Declared first and so destroyed last; root_ lies inside its folder.
  ShellProfile profile_;
  ScopedEnv tz_;
  ScopedEnv forceGdi_;
  std::unique_ptr<CTAVQELSetting> store_;
  std::string root_;
  // What reached the file streamer (the dialog goes first).
  std::mutex seenLock_;
  // Guarded by seenLock_. Both are fixture members because the observer refers to them and the
  // dialog outlives the test body.
  std::vector<PlaybackCommand> seen_;
  std::unique_ptr<CTAVQELRecordMngDlg> dlg_;
};

TEST_F(RecordMngTest, SortedFoldersAndNumberedRowsInStartTimeOrder) {
  AddPair("10.0.0.9", 1389255330);
  AddPair("10.0.0.10", 1389255400);  // not created first, listed first
  AddPair("10.0.0.10", 999999999);   // its name sorts after 1389255400.ini
  // A link to a DVR folder must not add a row; the three expected rows leave it out.
  fs::create_symlink(root_ + "/10.0.0.9", root_ + "/a-link");
  WriteSide(root_ + "/10.0.0.9", 1389255330, 4, 0, "Yard");  // the name its side file holds
  // A recording without its side file makes a DVR folder; the folders of
  // the disk itself and an empty one do not.
  fs::create_directories(root_ + "/10.0.0.11");
  std::ofstream(JoinRecordingPath(root_ + "/10.0.0.11", RecordingFileName(1389255500))) << "r";
  fs::create_directories(root_ + "/lost+found");
  fs::create_directories(root_ + "/empty");
  Open();
  EXPECT_EQ(dlg_->GetDlgItemText(CTAVQELRecordMngDlg::kPathBox).toStdString(), root_);
  EXPECT_EQ(Column(dlg_->DvrList(), 0), (std::vector<QString>{"1", "2", "3"}));
  EXPECT_EQ(Column(dlg_->DvrList(), 1), (std::vector<QString>{"10.0.0.10", "10.0.0.11", "10.0.0.9"}));
  EXPECT_EQ(Column(dlg_->DvrList(), 2), (std::vector<QString>{"Simulator", "", "Yard"}));
  SelectDvr(0);
  EXPECT_EQ(dlg_->ListedFolder(), root_ + "/10.0.0.10");
  EXPECT_EQ(Column(dlg_->RecordList(), 0), (std::vector<QString>{"1", "2"}));
  // Recordings sort by start as a number: 999999999 comes before 1389255400, although as text it
  // would come after.
  EXPECT_EQ(Column(dlg_->RecordList(), 1), (std::vector<QString>{"2001/09/09 01:46:39", "2014/01/09 08:16:40"}));
  // Each end is the side file's default of start + 61 seconds, so 01:46:39 becomes 01:47:40.
  EXPECT_EQ(Column(dlg_->RecordList(), 2), (std::vector<QString>{"2001/09/09 01:47:40", "2014/01/09 08:17:41"}));
}

TEST_F(RecordMngTest, PlayPaintsEveryChannelAndTheTransportReachesTheFileStreamer) {
  if (!ProbeRecording::Get().error.empty()) FAIL() << ProbeRecording::Get().error;
  AddRecording("127.0.0.1", 16);
  Open();
  std::mutex& m = seenLock_;
  std::vector<PlaybackCommand>& seen = seen_;
  dlg_->SetSourceCommandObserver([&](const PlaybackCommand& c) {
    std::lock_guard<std::mutex> g(m);
    seen.push_back(c);
  });
  // Nothing is loaded: the transport sends nothing.
  dlg_->OnTransport(CTAVQELRecordMngDlg::kPlay);
  SelectDvr(0);
  Play(0);
  ASSERT_TRUE(dlg_->Loaded());
  EXPECT_EQ(dlg_->Channels(), 16);
  EXPECT_FALSE(dlg_->Surface()->IsDirect3D());
  EXPECT_TRUE(PumpUntil([&] { return TilesShowingTheirChannel() == 16; }, 20s))
      << "tiles showing their channel: " << TilesShowingTheirChannel();
  // The rows marked now below expect a command with a non-zero time, so playback must have a
  // position before the buttons are tried.
  ASSERT_NE(dlg_->Wall()->GetPlayTime(false), 0u);

  // The table's rows in order, each reaching the file streamer.
  struct Row { int id, command, speed, direction; bool now; };
  // A row with now set expects the command to carry a time, the others expect time 0. Direction is
  // 0 for the backward buttons and for stop, 1 for the forward ones.
  const Row table[] = {{CTAVQELRecordMngDlg::kFastBackward, PBCMD_SPEED, 2, 0, true},
                       {CTAVQELRecordMngDlg::kStepBackward, PBCMD_STEP, 1, 0, true},
                       {CTAVQELRecordMngDlg::kPlayBackward, PBCMD_SPEED, 1, 0, true},
                       {CTAVQELRecordMngDlg::kStop, PBCMD_STOP, 0, 0, false},
                       {CTAVQELRecordMngDlg::kPlay, PBCMD_PLAY, 1, 1, false},
                       {CTAVQELRecordMngDlg::kStepForward, PBCMD_STEP, 1, 1, false},
                       {CTAVQELRecordMngDlg::kFastForward, PBCMD_SPEED, 2, 1, false}};
  for (const Row& r : table) {
    {
      // Emptied before each click, so that a command from loading or from an earlier row cannot
      // satisfy this one.
      std::lock_guard<std::mutex> g(m);
      seen.clear();
    }
    ASSERT_TRUE(dlg_->ClickControl(r.id)) << r.id;
    EXPECT_TRUE(PumpUntil([&] {
      std::lock_guard<std::mutex> g(m);
      // Looks through everything since the click, so other commands may come before or after the
      // expected one. The lock is released between polls, which lets the observer add more.
      for (const PlaybackCommand& c : seen)
        if (c.command == r.command && c.speed == r.speed && c.direction == r.direction &&
            (r.now ? c.time != 0 : c.time == 0))
          return true;
      return false;
    }, 5s)) << "button " << r.id;
  }
}

TEST_F(RecordMngTest, PageButtonsPerLayoutAndChannelCount) {
  if (!ProbeRecording::Get().error.empty()) FAIL() << ProbeRecording::Get().error;
  // The prefixes fix the sorted order, so these three folders are DVR rows 0, 1 and 2 in the cases
  // below.
  AddRecording("a-sixteen", 16);
  AddRecording("b-four", 4);
  AddRecording("c-many", 255);  // clamped to the 16 buttons
  Open();
  struct Case { int dvr, layout, buttons, division; };
  // A layout that holds all channels shows no buttons; otherwise there is one per page. 16
  // channels need 2 pages of 9, 4 pages of 4 or 16 pages of 1.
  const Case cases[] = {{0, CTAVQELRecordMngDlg::kNineTiles, 2, 9},
                        {0, CTAVQELRecordMngDlg::kSixteenTiles, 0, 16},
                        {0, CTAVQELRecordMngDlg::kOneTile, 16, 1},
                        {1, CTAVQELRecordMngDlg::kFourTiles, 0, 4},
                        {2, CTAVQELRecordMngDlg::kOneTile, 16, 1},
                        {2, CTAVQELRecordMngDlg::kFourTiles, 4, 4}};
  for (const Case& c : cases) {
    SelectDvr(c.dvr);
    Play(0);
    dlg_->OnLayout(c.layout);
    EXPECT_EQ(dlg_->Wall()->GetDivision(), c.division) << c.dvr << " " << c.layout;
    EXPECT_EQ(dlg_->ShownChannelButtons(), c.buttons) << c.dvr << " " << c.layout;
  }
  // The last case played the folder whose side file says 255, so this checks the clamped count.
  EXPECT_EQ(dlg_->Channels(), 16);

  // 16 channels in 9 tiles: the second page button shows the overlapping second page.
  SelectDvr(0);
  Play(0);
  dlg_->OnLayout(CTAVQELRecordMngDlg::kNineTiles);
  // Buttons count pages from 0. A plain second page would have only 16 - 9 = 7 channels for its 9
  // tiles, hence the overlap checked below.
  ASSERT_TRUE(dlg_->ClickControl(CTAVQELRecordMngDlg::kChannelFirst + 1));
  EXPECT_EQ(dlg_->Wall()->GetPage(), 1);
  EXPECT_TRUE(dlg_->Wall()->IsOverlapPaging());
  // The button of the page being shown is the disabled one.
  EXPECT_FALSE(dlg_->GetDlgItem(CTAVQELRecordMngDlg::kChannelFirst + 1)->isEnabled());
  EXPECT_TRUE(dlg_->GetDlgItem(CTAVQELRecordMngDlg::kChannelFirst)->isEnabled());

  // A double click on a tile shows it alone with its channel's button current; another goes back.
  dlg_->OnLayout(CTAVQELRecordMngDlg::kSixteenTiles);
  // Tiles here are 180 x 120, so this is the centre of column 1, row 1, which is 1 * 4 + 1 = 5
  // counted from 0.
  dlg_->OnVideoDblClk(QPoint(180 + 90, 120 + 60));  // tile 5
  EXPECT_EQ(dlg_->Wall()->GetDivision(), 1);
  EXPECT_EQ(dlg_->ShownChannelButtons(), 16);
  EXPECT_FALSE(dlg_->GetDlgItem(CTAVQELRecordMngDlg::kChannelFirst + 5)->isEnabled());
  dlg_->OnVideoDblClk(QPoint(300, 200));
  EXPECT_EQ(dlg_->Wall()->GetDivision(), 16);
  EXPECT_EQ(dlg_->ShownChannelButtons(), 0);
}

TEST_F(RecordMngTest, DeletingARowTakesItsOwnPairAfterACleanUpMeanwhile) {
  const std::string a = AddPair("10.0.0.1", 1400000000);
  const std::string b = AddPair("10.0.0.1", 1400000600);
  const std::string c = AddPair("10.0.0.1", 1400001200);
  Open();
  SelectDvr(0);
  ASSERT_EQ(dlg_->RecordList()->topLevelItemCount(), 3);
  // The clean-up takes the oldest while the list still shows it.
  ASSERT_TRUE(DeleteOldestRecording(root_));
  ASSERT_FALSE(fs::exists(a));
  // Row 1 of the outdated list is still b. Applied as an index to the files now on disk, b and c,
  // it would hit c instead.
  dlg_->RecordList()->setCurrentItem(dlg_->RecordList()->topLevelItem(1));
  // Armed with 2, OnDelete removes the selected recording with its side file; armed with 1, it
  // removes the selected DVR's folder.
  ASSERT_TRUE(dlg_->ArmDelete(2));
  dlg_->OnDelete();
  EXPECT_FALSE(fs::exists(b));
  EXPECT_FALSE(fs::exists(root_ + "/10.0.0.1/1400000600.ini"));
  EXPECT_TRUE(fs::exists(c));
  EXPECT_TRUE(fs::exists(root_ + "/10.0.0.1/1400001200.ini"));
  // Deleting also refreshes the list: the row of the recording cleaned up earlier is gone, and c
  // is numbered 1.
  EXPECT_EQ(Column(dlg_->RecordList(), 0), (std::vector<QString>{"1"}));
}

TEST_F(RecordMngTest, FolderDeletionFollowsNoLinkAndBrowseLeavesTheRowsWhereTheyWere) {
  ScratchFolder outside;
  std::ofstream(outside.File("keep.txt")) << "x";
  AddPair("10.0.0.1", 1400000000);
  // The link sits inside the folder to be deleted. The link itself must go, while the directory it
  // points to keeps its file.
  fs::create_symlink(outside.path(), root_ + "/10.0.0.1/elsewhere");
  AddPair("10.0.0.2", 1400000000);
  // Another record path with a folder of the same name.
  const std::string other = profile_.folder() + "/other";
  const std::string otherRvw = [&] {
    const std::string folder = other + "/10.0.0.2";
    WriteSide(folder, 1400000000, 4);
    const std::string rvw = JoinRecordingPath(folder, RecordingFileName(1400000000));
    std::ofstream(rvw) << "r";
    return rvw;
  }();
  Open();
  EXPECT_FALSE(dlg_->ArmDelete(1)) << "no DVR row selected";
  SelectDvr(0);
  ASSERT_TRUE(dlg_->ArmDelete(1));
  dlg_->OnDelete();
  EXPECT_FALSE(fs::exists(root_ + "/10.0.0.1"));
  EXPECT_TRUE(fs::exists(outside.File("keep.txt")));
  EXPECT_EQ(Column(dlg_->DvrList(), 1), (std::vector<QString>{"10.0.0.2"}));
  // The row the selection moved to shows its own recordings at once.
  ASSERT_EQ(dlg_->DvrList()->selectedItems().size(), 1);
  // No SelectDvr call comes before this; the deletion alone must have moved the selection and
  // filled the list.
  EXPECT_EQ(dlg_->ListedFolder(), root_ + "/10.0.0.2");
  EXPECT_EQ(Column(dlg_->RecordList(), 1), (std::vector<QString>{QString::fromStdString(RecordListTime(1400000000))}));

  // Browse stores the new path; the rows still name the folders they were listed from.
  ASSERT_TRUE(dlg_->ChooseRecordPath(other));
  char16_t stored[CTAVQELSetting::kPathSize] = {};
  // Reads the store rather than the dialog, to show that the choice was really stored.
  store_->GetRecordPath(stored);
  EXPECT_EQ(ToUtf8(U16View(stored)), other);
  EXPECT_EQ(dlg_->GetDlgItemText(CTAVQELRecordMngDlg::kPathBox).toStdString(), other);
  // Paths that leave no room for a recording and its side file: refused with a
  // box naming them, the stored path unchanged.
  SetMessageBoxResponder([](const MessageBoxRecord&) { return IDOK; });
  for (const size_t length : {size_t{259}, size_t{300}}) {
    // The leading slash counts towards the length, so 258 or 299 letters follow it.
    const std::string tooLong = "/" + std::string(length - 1, 'x');
    EXPECT_FALSE(dlg_->ChooseRecordPath(tooLong)) << length;
    const std::vector<MessageBoxRecord> boxes = TakeMessageBoxRecords();
    ASSERT_EQ(boxes.size(), 1u) << length;
    EXPECT_TRUE(boxes[0].text.startsWith(QString::fromStdString(tooLong) + " is too long for a record folder"))
        << boxes[0].text.toStdString();
    store_->GetRecordPath(stored);
    EXPECT_EQ(ToUtf8(U16View(stored)), other);
  }
  // The responder is not held by the fixture, so the test clears it itself.
  SetMessageBoxResponder({});
  SelectDvr(0);
  EXPECT_EQ(dlg_->ListedFolder(), root_ + "/10.0.0.2");
  ASSERT_TRUE(dlg_->ArmDelete(1));
  dlg_->OnDelete();
  // Both record paths have a 10.0.0.2. Joining the row's name to the newly stored path would
  // delete the wrong one.
  EXPECT_FALSE(fs::exists(root_ + "/10.0.0.2"));
  EXPECT_TRUE(fs::exists(otherRvw));

  // The next opening lists the new path.
  dlg_->done(IDOK);
  Open();
  EXPECT_EQ(Column(dlg_->DvrList(), 1), (std::vector<QString>{"10.0.0.2"}));
  // The folder name is the same under both paths, so the row alone would not prove that the new
  // path was listed.
  EXPECT_EQ(dlg_->RecordPath(), other);
}

}  // namespace
}  // namespace orva::testing
