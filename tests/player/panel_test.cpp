/*
 * Drives the player's panel with clicks, command numbers and recording headers, and checks the
 * result in widget places, view state, message boxes and the fixture's log lines. The fixture's
 * host answers file and folder questions from a queue, so a test pushes its answer before the
 * command that asks, and counts the questions in choosers. The transport and header tests build
 * the playback pipeline before sending anything, because commands sent without one leave no log
 * line. The snapshot tests also depend on the current folder of the whole process, which a scope
 * object switches and puts back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "player/panel/panel_texts.h"
#include "tests/player/support/panel_fixtures.h"

using namespace orva;
using namespace orva::player;
using orva::player::test::HeaderRecord;
using orva::player::test::PanelFixture;

namespace {

// One control shown at start with the rectangle it must have; the name only labels a failed check.
struct Control {
  const char* name;
  CGraphicComponent* widget;
  RECT rect;
};

// Builds the expected table from the panel's fixed geometry, apart from the panel's own layout
// code, so a moved button shows as a difference. Hidden controls are left out, because the hit
// counts below are about what a user can click.
std::vector<Control> VisibleControls(CTavUIFilePlayer* p) {
  std::vector<Control> c;
  for (int i = 0; i < 7; ++i) c.push_back({"strip", p->StripButton(i), {482 + 32 * i, 504, 514 + 32 * i, 536}});
  // Two rows of eight, 22 pixels apart and 19 wide. Index 10 has i % 8 = 2 and falls in the lower
  // row, so it starts at x = 13 + 44 = 57, y = 520.
  for (int i = 0; i < 16; ++i) {
    const int x = 13 + 22 * (i % 8), y = i < 8 ? 499 : 520;
    c.push_back({"channel", p->ViewButton(i), {x, y, x + 19, y + 19}});
  }
  // The layout buttons share the index range of the channel buttons and follow them as 16, 17 and
  // 18. The first covers 189 to 234 by 496 to 541, so its centre is 211,518, the point later tests
  // click.
  for (int k = 0; k < 3; ++k) c.push_back({"layout", p->ViewButton(16 + k), {189 + 48 * k, 496, 234 + 48 * k, 541}});
  c.push_back({"Open", p->TextButton(kCmdOpen), {334, 517, 394, 541}});
  c.push_back({"ToAVI", p->TextButton(kCmdToAvi), {398, 517, 463, 541}});
  c.push_back({"DVR Disk", p->TextButton(kCmdDvrDisk), {334, 491, 464, 515}});
  return c;
}

TEST(PlayerPanel, ControlsSitWhereTheTableSaysAndNothingLiesBetweenThem) {
  PanelFixture f;
  CTavUIFilePlayer* p = f.panel.get();
  const std::vector<Control> controls = VisibleControls(p);
  for (const Control& c : controls) {
    ASSERT_NE(c.widget, nullptr) << c.name;
    EXPECT_EQ(c.widget->GetRect(), c.rect) << c.name;
    EXPECT_TRUE(c.widget->IsVisible()) << c.name;
    const int cx = (c.rect.left + c.rect.right) / 2, cy = (c.rect.top + c.rect.bottom) / 2;
    int hits = 0;
    // The control itself is in the list, so a count of 1 means it takes its own centre and no
    // other listed control overlaps it there.
    for (const Control& o : controls) hits += o.widget->HitTest(cx, cy);
    EXPECT_EQ(hits, 1) << c.name << " at " << cx << "," << cy;
  }
  // The points lie in the narrow spaces: x = 33 is between one channel button's edge at 32 and the
  // next one's at 35, and y = 519 is between the rows, which end at 518 and start at 520.
  for (POINT gap : {POINT{33, 508}, POINT{188, 518}, POINT{20, 519}, POINT{332, 520}, POINT{396, 528},
                    POINT{470, 520}, POINT{600, 490}})
    for (const Control& o : controls) EXPECT_FALSE(o.widget->HitTest(gap.x, gap.y)) << o.name << " at " << gap.x << "," << gap.y;

  // Hidden at start: panes, progress box, audio and backup-channel boxes.
  EXPECT_FALSE(p->TextButton(kCmdDiskPlay)->IsVisible());
  EXPECT_FALSE(p->ProgressBox()->IsVisible());
  EXPECT_FALSE(p->TimePane()->IsVisible());
  EXPECT_FALSE(p->AudioButton(0)->IsVisible());
  EXPECT_FALSE(p->BackupChannelBox(0)->IsVisible());
  // The backup-channel boxes all carry 54 and start checked.
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(p->BackupChannelBox(i)->GetId(), kCmdBackupChannel);
    EXPECT_TRUE(p->BackupChannelBox(i)->IsChecked());
  }
  // pixel() carries alpha in its top byte; the mask leaves the colour alone to be compared.
  EXPECT_EQ(p->PanelBackground()->GetImage()->pixel(5, 50) & 0xFFFFFF, 0x808080u);

  // A click between controls sends nothing; one on a layout button selects it.
  f.Click(188, 518);
  EXPECT_EQ(p->View(), 0);
  f.Click(211, 518);
  EXPECT_EQ(p->View(), kCmdLayout4);
  EXPECT_TRUE(p->ViewButton(16)->IsSelected());
  // Clicking the selected one keeps it selected and still sends its command.
  p->view = 0;
  // With view set back to 0, the check below passes only if this click sends the command again,
  // although the button is already selected.
  f.Click(211, 518);
  EXPECT_EQ(p->View(), kCmdLayout4);
  EXPECT_TRUE(p->ViewButton(16)->IsSelected());
}

TEST(PlayerPanel, TextTablesAndTheirSelection) {
  struct Case {
    int index;
    const char* english;
    const char* chinese;
  } cases[] = {{0, "Open", "開啟"},       {2, "DVR DISK", "DVR硬碟"},
               {5, "Start Time : ", "開始時間 : "}, {11, "Backup Size : ", "需要空間 : "},
               {21, "Parsing dvr file...", "分析RVW檔..."}};
  for (const Case& c : cases) {
    EXPECT_EQ(PanelText(false, c.index), QString::fromUtf8(c.english)) << c.index;
    EXPECT_EQ(PanelText(true, c.index), QString::fromUtf8(c.chinese)) << c.index;
  }
  // The index after the last one sampled above gives an empty string.
  EXPECT_TRUE(PanelText(false, 22).isEmpty());

  PanelFixture f;
  CTavUIFilePlayer* p = f.panel.get();
  // Held by value, so these keep the pixels from before the language change while the panel
  // redraws its own pictures.
  const QImage disk = *p->TextButton(kCmdDvrDisk)->GetCaptionLayer()->GetImage();
  const QImage size = *p->BackupSizeLabel()->GetImage();
  p->SelectPanelTexts(true);
  EXPECT_TRUE(p->Chinese());
  EXPECT_NE(*p->TextButton(kCmdDvrDisk)->GetCaptionLayer()->GetImage(), disk);
  // The backup size label keeps its fixed text until the backup pane draws it.
  EXPECT_EQ(*p->BackupSizeLabel()->GetImage(), size);
}

TEST(PlayerPanel, TransportCommandsSetSpeedAndDirection) {
  PanelFixture f;
  CTavUIFilePlayer* p = f.panel.get();
  p->BuildPlaybackPipeline();
  auto press = [&](std::initializer_list<int> ids) {
    for (int id : ids) CTavUIFilePlayer::DispatchPanelCommand(p, id);
  };
  press({kCmdPlay, kCmdPlay});  // play while playing sends nothing
  // Each press doubles the speed, 2, 4, 8, 16, 32, 64, and the seventh wraps to 2.
  press({kCmdFastForward, kCmdFastForward, kCmdFastForward, kCmdFastForward, kCmdFastForward,
         kCmdFastForward, kCmdFastForward});
  // The forward press continues from 2 to 4. Changing direction does not carry the 4 over:
  // backward starts again at 2.
  press({kCmdFastForward, kCmdFastBackward});  // after x4 forward: backward x2
  // Pause and the steps go out with speed 1, so the fast backward after them starts at 2, and play
  // returns to speed 1 forward.
  press({kCmdPause, kCmdStepForward, kCmdStepBackward, kCmdFastBackward, kCmdPlay});
  // A line holds the command, the speed and the direction, 1 for forward and 0 for backward. The
  // 16 presses leave 15 lines, since the second play is dropped.
  const std::vector<std::string> expected = {
      "cmd 1 1 1",  "cmd 5 2 1",  "cmd 5 4 1", "cmd 5 8 1", "cmd 5 16 1", "cmd 5 32 1",
      "cmd 5 64 1", "cmd 5 2 1",  "cmd 5 4 1", "cmd 5 2 0", "cmd 3 1 1",  "cmd 2 1 1",
      "cmd 2 1 0",  "cmd 5 2 0",  "cmd 1 1 1"};
  EXPECT_EQ(f.LogLines("cmd"), expected);
  EXPECT_EQ(p->PlayState(), kCmdPlay);

  // Audio button n selects channel n's audio alone.
  for (int n : {1, 5, 16}) {
    CTavUIFilePlayer::DispatchPanelCommand(p, kCmdAudio1 + n - 1);
    // One bit per channel, counted from 0: channel 5 gives 1 << 4 = 16.
    EXPECT_EQ(p->AudioDecoder()->ChannelMask(), 1u << (n - 1)) << n;
  }
  // Without a pipeline the commands go nowhere; ids past 56 are ignored.
  p->ReleasePlaybackPipeline();
  press({kCmdPause, 57, -1});
  EXPECT_EQ(f.LogLines("cmd").size(), expected.size());
}

// Returns tile numbers from 0, so channel 3 is tile 2. A tile past the recording's count is null,
// hence the pointer test before IsVisible().
std::vector<int> ShownTiles(CChannelManager* v) {
  std::vector<int> out;
  for (int t = 0; t < 16; ++t)
    if (v->VideoTile(t) && v->VideoTile(t)->IsVisible()) out.push_back(t);
  return out;
}

TEST(PlayerPanel, HeaderSetsTheViewAndLayoutButtonsPage) {
  PanelFixture f;
  CTavUIFilePlayer* p = f.panel.get();
  p->BuildPlaybackPipeline();
  const auto header = HeaderRecord(16, 16);
  p->OnRecordingHeader(header.data());
  EXPECT_EQ(f.LogLines("header"), std::vector<std::string>{"header 16 16 16"});
  CChannelManager* v = p->ChannelView();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Layout(), 16);
  EXPECT_EQ(p->View(), kCmdLayout16);
  EXPECT_TRUE(p->ViewButton(18)->IsSelected());
  EXPECT_TRUE(p->AudioButton(15)->IsVisible());
  // Sixteen cells make four columns of 720 / 4 = 180 pixels. Button 5 belongs to column 5 % 4 = 1,
  // so it starts at 180.
  EXPECT_EQ(p->AudioButton(5)->GetRect().left, 180);
  // A second header (the next file of the play list) changes nothing.
  const auto other = HeaderRecord(4, 4);
  p->OnRecordingHeader(other.data());
  EXPECT_EQ(v->Layout(), 16);

  // The first press changes from 16 cells to page 0; pressing the same button again turns the
  // page, and after the fourth page the fifth press comes back to the first.
  const std::vector<std::vector<int>> pages = {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 15}, {0, 1, 2, 3}};
  for (size_t i = 0; i < pages.size(); ++i) {
    f.Click(211, 518);  // the 4-cell button
    EXPECT_EQ(ShownTiles(v), pages[i]) << "press " << i + 1;
  }
  EXPECT_TRUE(p->AudioButton(3)->IsVisible());
  EXPECT_FALSE(p->AudioButton(4)->IsVisible());
  // The point lies in button 2, which covers 57 to 76 by 499 to 518.
  f.Click(57, 508);  // channel 3
  EXPECT_EQ(ShownTiles(v), std::vector<int>{2});
  EXPECT_EQ(v->VideoTile(2)->Engine()->GetDestRect(), (RECT{0, 0, 720, 480}));
  EXPECT_TRUE(p->AudioButton(2)->IsVisible());
  EXPECT_EQ(p->AudioButton(2)->GetRect().left, 0);

  f.Click(211, 518);  // back to four cells, page 0
  // 100,100 lies in the top left cell, tile 0. The first double click enlarges it and the second
  // restores the four cells; y = 500 further down is below the 480 picture lines, so it changes
  // nothing.
  p->OnVideoDoubleClick(100, 100);
  EXPECT_EQ(ShownTiles(v), std::vector<int>{0});
  p->OnVideoDoubleClick(100, 100);
  EXPECT_EQ(ShownTiles(v), (std::vector<int>{0, 1, 2, 3}));
  p->OnVideoDoubleClick(100, 500);  // the bottom bar
  EXPECT_EQ(ShownTiles(v), (std::vector<int>{0, 1, 2, 3}));
}

TEST(PlayerPanel, MaximumChannelsChooseLayoutAndTileCount) {
  struct Case {
    // A maximum of 8 takes the nine-cell layout but makes eight tiles, leaving one cell without a
    // tile. The maxima 255 and 32 fall to four cells a page, while all 16 tiles are still made.
    uint8_t channels, max;
    int layout, tiles, pageChannels;
  } cases[] = {{8, 8, 9, 8, 8}, {4, 4, 4, 4, 4}, {16, 255, 4, 16, 4}, {16, 32, 4, 16, 4}};
  for (const Case& c : cases) {
    // A new panel for each row, because a panel keeps the view of its first header and ignores a
    // later one.
    PanelFixture f;
    CTavUIFilePlayer* p = f.panel.get();
    p->BuildPlaybackPipeline();
    const auto header = HeaderRecord(c.channels, c.max);
    p->OnRecordingHeader(header.data());
    CChannelManager* v = p->ChannelView();
    const std::string row = std::to_string(c.channels) + "/" + std::to_string(c.max);
    EXPECT_EQ(v->Layout(), c.layout) << row;
    EXPECT_EQ(v->ChannelCount(), c.tiles) << row;
    EXPECT_EQ(v->VideoTile(c.tiles - 1) != nullptr, true) << row;
    EXPECT_EQ(v->VideoTile(c.tiles), nullptr) << row;
    EXPECT_EQ(p->PageChannels(), c.pageChannels) << row;
    // Audio buttons only for the recording's own channels.
    EXPECT_EQ(p->AudioButton(c.channels - 1)->IsVisible(), c.channels - 1 < c.layout) << row;
    if (c.channels < 16) {
      EXPECT_FALSE(p->AudioButton(c.channels)->IsVisible()) << row;
    }
  }
}

TEST(PlayerPanel, RecordingsThatCannotBeOpenedSayWhy) {
  PanelFixture f;
  CTavUIFilePlayer* p = f.panel.get();
  const std::string notRecording = f.scratch.File("20261214-100000.rvw");
  std::ofstream(notRecording) << "no recording here";
  // 5 + 300 + 4 = 309 characters. The file does not exist either, so its own message shows that
  // length is told apart from a missing file.
  const std::string longPath = "/tmp/" + std::string(300, 'a') + ".rvw";
  const std::pair<std::string, const char*> cases[] = {
      {f.scratch.File("missing.rvw"), "Error!|Can't open file!"},
      {notRecording, "Error!|Can't open file!"},
      {longPath, "Error!|Can't open file! The path is too long."},
  };
  for (const auto& [path, message] : cases) {
    // Cleared for each path, so that the comparison demands exactly one box.
    f.host.messages.clear();
    p->OpenCommandLineFile(path);
    EXPECT_EQ(f.host.messages, std::vector<std::string>{message}) << path.substr(0, 60);
    EXPECT_EQ(p->Streamer(), nullptr);
    EXPECT_EQ(p->ChannelView(), nullptr);
  }
  // Cancelling the open dialog leaves nothing playing.
  f.host.answers.push_back(std::nullopt);
  CTavUIFilePlayer::DispatchPanelCommand(p, kCmdOpen);
  EXPECT_EQ(f.host.choosers, 1);
  EXPECT_EQ(p->Streamer(), nullptr);
}

TEST(PlayerSnapshot, FolderWritableTest) {
  orva::testing::ScratchFolder dir;
  EXPECT_TRUE(TestFolderWritable(dir.path()));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // the test file is gone
  EXPECT_FALSE(TestFolderWritable(dir.File("missing")));
  EXPECT_FALSE(TestFolderWritable(""));
  // A folder that leaves no room for the 21 bytes of a name is not writable.
  std::string deep = dir.path();
  // A step adds a slash and at most 50 letters, and makes one level, the parent of the next. From
  // 200 bytes the step adds 41 and ends at 241, so no room is left for a name although the folder
  // itself exists.
  while (deep.size() < 240) {
    deep += "/" + std::string(std::min<size_t>(50, 240 - deep.size()), 'd');
    std::filesystem::create_directory(deep);
  }
  EXPECT_FALSE(TestFolderWritable(deep));
  EXPECT_TRUE(std::filesystem::is_empty(deep));
}

// Runs with the current folder set to `dir` (restored after).
class InFolder {
 public:
  // The old folder is read before the switch; afterwards it could no longer be found out.
  explicit InFolder(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  // Runs also when an ASSERT leaves the test early, so later tests do not start in a scratch
  // folder.
  ~InFolder() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// Sorted, because directory_iterator gives no fixed order.
std::vector<std::string> Pngs(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".png") out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PlayerSnapshot, DigitsRunOneToSevenThenZeroAndPicturesAreWholeSurface) {
  PanelFixture f;
  const std::string dir = f.scratch.File("shots");
  std::filesystem::create_directory(dir);
  InFolder in(dir);
  std::string digits;
  for (int i = 0; i < 9; ++i) {
    CTavUIFilePlayer::DispatchPanelCommand(f.panel.get(), kCmdSnapshot);
    const std::string line = f.LogLines("snapshot").back();
    // ".png" takes the last four characters, so the fifth from the end is the digit.
    digits += line[line.size() - 5];
  }
  EXPECT_EQ(digits, "123456701");
  EXPECT_EQ(f.host.choosers, 0);
  // Skips the nine characters of "snapshot " to leave the path, which is relative to the current
  // folder.
  const std::string last = f.LogLines("snapshot").back().substr(9);
  QImage pic(QString::fromStdString(last));
  ASSERT_FALSE(pic.isNull()) << last;
  EXPECT_EQ(pic.size(), QSize(720, 542));
  EXPECT_EQ(pic.pixel(5, 530) & 0xFFFFFF, 0x808080u);
  // The name is the local time and the digit.
  EXPECT_EQ(last.size(), std::string("./20261214-1000001.png").size());
}

TEST(PlayerSnapshot, UnwritableCurrentFolderAsksForOne) {
  PanelFixture f;
  const std::string gone = f.scratch.File("gone");
  const std::string chosen = f.scratch.File("chosen");
  std::filesystem::create_directory(gone);
  std::filesystem::create_directory(chosen);
  // Entered before it is removed, since a missing folder cannot be entered.
  InFolder in(gone);
  std::filesystem::remove(gone);  // the current folder no longer takes files

  f.host.answers.push_back(std::nullopt);
  CTavUIFilePlayer::DispatchPanelCommand(f.panel.get(), kCmdSnapshot);
  EXPECT_EQ(f.host.choosers, 1);
  EXPECT_TRUE(f.LogLines("snapshot").empty());
  EXPECT_FALSE(f.panel->SnapshotFolder().has_value());

  f.host.answers.push_back(chosen);
  CTavUIFilePlayer::DispatchPanelCommand(f.panel.get(), kCmdSnapshot);
  CTavUIFilePlayer::DispatchPanelCommand(f.panel.get(), kCmdSnapshot);  // remembered: no question
  // One question was cancelled and one answered; the third command used the remembered folder.
  EXPECT_EQ(f.host.choosers, 2);
  EXPECT_EQ(Pngs(chosen).size(), 2u);
  // A remembered folder that stops taking files is asked for again.
  std::filesystem::remove_all(chosen);
  // This answer is itself a folder that does not exist, so it is not kept and no picture is
  // written.
  f.host.answers.push_back(f.scratch.File("missing"));
  CTavUIFilePlayer::DispatchPanelCommand(f.panel.get(), kCmdSnapshot);
  EXPECT_EQ(f.host.choosers, 3);
  EXPECT_FALSE(f.panel->SnapshotFolder().has_value());
  EXPECT_EQ(f.LogLines("snapshot").size(), 2u);
}

// A chosen folder removed while the current folder takes files: the folder
// question comes again at every Snapshot until one is chosen, and nothing
// goes into the current folder in silence.
TEST(PlayerSnapshot, ARemovedChosenFolderIsAskedForAgainNotReplacedByTheCurrentOne) {
  PanelFixture f;
  const std::string gone = f.scratch.File("gone"), chosen = f.scratch.File("chosen"), here = f.scratch.File("here");
  for (const auto& d : {gone, chosen, here}) std::filesystem::create_directory(d);
  {
    // The scope ends the stay in the removed folder once a folder has been chosen; the rest runs
    // in one that takes files.
    InFolder in(gone);
    std::filesystem::remove(gone);
    f.host.answers.push_back(chosen);
    CTavUIFilePlayer::DispatchPanelCommand(f.panel.get(), kCmdSnapshot);
  }
  ASSERT_EQ(Pngs(chosen).size(), 1u);
  InFolder in(here);
  std::filesystem::remove_all(chosen);
  for (int i = 0; i < 2; ++i) {
    f.host.answers.push_back(std::nullopt);
    CTavUIFilePlayer::DispatchPanelCommand(f.panel.get(), kCmdSnapshot);
    EXPECT_EQ(f.host.choosers, 2 + i);
  }
  EXPECT_TRUE(Pngs(here).empty());
  EXPECT_EQ(f.LogLines("snapshot").size(), 1u);
}

}  // namespace
