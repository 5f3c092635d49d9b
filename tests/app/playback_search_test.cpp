// The smart search dialog: its tables, rows and mask headless, and the search
// itself against the simulator in this process.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/playback/playback_time.h"
#include "app/playback/smart_search_dlg.h"
#include "config/tavqel_setting.h"
#include "core/protocol/packet.h"
#include "core/util/byte_reader.h"
#include "media/motion/smart_search_filter.h"
#include "tests/app/support/dvr_entry.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/scratch_profile.h"
#include "tests/platform/support/scratch_folder.h"

namespace orva {
namespace {

using testing::AddDvrEntry;
using testing::PumpUntil;
using testing::ScopedEnv;
using testing::ScratchFolder;
using testing::UseScratchFolders;
using testing::SimDvr;
using Dlg = CTavQELSmartSearchDlg;

TEST(SmartSearchTables, DaysOfEachMonthFollowTheYear) {
  const struct {
    int year, month, days;
  } rows[] = {{2024, 2, 29}, {2023, 2, 28}, {1900, 2, 28}, {2000, 2, 29}, {2023, 4, 30},
              {2023, 6, 30}, {2023, 9, 30}, {2023, 11, 30}, {2023, 1, 31}, {2023, 12, 31}};
  for (const auto& r : rows) EXPECT_EQ(DaysInMonth(r.year, r.month), r.days) << r.year << "-" << r.month;
}

// A dialog with a settings store of its own holding one DVR (the simulator when given).
class SearchDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = UseScratchFolders(dir_);
    store_ = std::make_unique<CTAVQELSetting>();
    PublishSettingStore(store_.get());
    SetMessageBoxResponder([this](const MessageBoxRecord& r) {
      boxes.push_back(r);
      if ((r.buttons & 0xF) == MB_YESNO) {
        armedWhileAsking = dlg->MotionFilter()->IsArmed();
        const size_t n = static_cast<size_t>(questions++);
        return n < hitAnswers.size() ? hitAnswers[n] : int(IDYES);
      }
      return IDOK;
    });
  }
  void TearDown() override {
    dlg.reset();
    sim.reset();
    SetMessageBoxResponder(nullptr);
    PublishSettingStore(nullptr);
  }
  void AddDvr(uint16_t port) {
    AddDvrEntry(*store_, u"Sim", u"127.0.0.1", port, 4, u"admin");
  }
  void Open() {
    dlg = std::make_unique<Dlg>();
    dlg->show();
    dlg->EnsureInitialized();
  }
  static void Pick(QWidget* w, int index) {
    auto* list = static_cast<QComboBox*>(w);
    list->setCurrentIndex(index);
    emit list->activated(index);
  }
  QComboBox* Combo(int id) const { return static_cast<QComboBox*>(dlg->GetDlgItem(id)); }
  void Drag(QPoint from, QPoint to) {
    const QPoint v = dlg->VideoRect().topLeft();
    dlg->OnLButtonDown(v + from);
    dlg->OnMouseMove(v + (from + to) / 2);
    dlg->OnMouseMove(v + to);
    dlg->OnLButtonUp(v + to);
  }
  int MaskCount() const {
    int n = 0;
    for (uint8_t b : dlg->Mask()) n += b;
    return n;
  }
  // The simulator as DVR, the dialog connected to it on camera 1, positioned
  // on 2024-05-10 10:00:00 with an end 20 s later.
  void ConnectAndGo() {
    sim = std::make_unique<SimDvr>(dvrsim::SimConfig{.channels = 4});
    AddDvr(sim->sim.Port());
    Open();
    QObject::connect(dlg.get(), &Dlg::Connected, [this] { ++connects; });
    QObject::connect(dlg.get(), &Dlg::Positioned, [this](bool f) { positioned = f ? 1 : -1; });
    QObject::connect(dlg.get(), &Dlg::SearchStopped, [this] { ++stops; });
    Pick(dlg->GetDlgItem(Dlg::kDvrList), 0);
    ASSERT_TRUE(PumpUntil([&] { return connects == 1; }));
    const int fields[2][6] = {{2024, 5, 10, 10, 0, 0}, {2024, 5, 10, 10, 0, 20}};
    dlg->ClickControl(Dlg::kEndCheck);
    for (int row = 0; row < 2; ++row) {
      const auto& ids = row ? Dlg::kEndRow : Dlg::kStartRow;
      dlg->SetDlgItemText(ids[0], QString::number(fields[row][0]));
      Pick(dlg->GetDlgItem(ids[1]), fields[row][1] - 1);
      Pick(dlg->GetDlgItem(ids[2]), fields[row][2] - 1);
      for (int i = 3; i < 6; ++i) dlg->SetDlgItemText(ids[i], QString::number(fields[row][i]));
    }
    Go();
  }
  // Go, pressed again when nothing came: a request made before the DVR admitted
  // the data link is not served.
  void Go() {
    positioned = 0;
    for (int press = 0; press < 3 && positioned == 0; ++press) {
      ASSERT_TRUE(dlg->ClickControl(Dlg::kGoButton));
      PumpUntil([&] { return positioned != 0; }, std::chrono::seconds(5));
    }
    ASSERT_EQ(positioned, 1);
  }

  ScratchFolder dir_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::unique_ptr<CTAVQELSetting> store_;
  std::unique_ptr<SimDvr> sim;
  std::unique_ptr<Dlg> dlg;
  std::vector<MessageBoxRecord> boxes;
  bool armedWhileAsking = true;
  int positioned = 0;
  int stops = 0;
  int connects = 0;
  // Answers to the hit questions in turn; Yes once they are used up.
  std::vector<int> hitAnswers;
  int questions = 0;
};

TEST_F(SearchDialogTest, OpensWithTheShownSensitivityAndTodaysLocalDate) {
  // Far east of UTC the local date is a day ahead for most of the UTC day.
  struct Zone {
    std::optional<ScopedEnv> env;
    explicit Zone(const char* zone) : env(std::in_place, "TZ", zone) { tzset(); }
    ~Zone() {
      env.reset();
      tzset();
    }
  } zone("Pacific/Kiritimati");
  Open();
  EXPECT_EQ(Combo(Dlg::kSensitivityList)->currentText(), "6");
  EXPECT_EQ(dlg->Threshold(), 400);
  EXPECT_EQ(dlg->MotionFilter()->GetThreshold(), 400);
  Pick(dlg->GetDlgItem(Dlg::kSensitivityList), 6);
  EXPECT_EQ(dlg->Threshold(), 300);

  const time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  for (const auto& ids : {Dlg::kStartRow, Dlg::kEndRow}) {
    EXPECT_EQ(dlg->GetDlgItemText(ids[0]), QString::number(local.tm_year + 1900));
    EXPECT_EQ(Combo(ids[1])->currentIndex(), local.tm_mon);
    EXPECT_EQ(Combo(ids[2])->currentIndex(), local.tm_mday - 1);
  }
  EXPECT_FALSE(dlg->GetDlgItem(Dlg::kGoButton)->isEnabled());
  EXPECT_FALSE(dlg->GetDlgItem(Dlg::kSearchButton)->isEnabled());
  EXPECT_TRUE(static_cast<QCheckBox*>(dlg->GetDlgItem(Dlg::kAskCheck))->isChecked());
  EXPECT_FALSE(dlg->GetDlgItem(Dlg::kEndRow[0])->isEnabled());
  dlg.reset();
}

TEST_F(SearchDialogTest, FebruaryFollowsTheRowsYear) {
  Open();
  const auto& row = Dlg::kStartRow;
  dlg->SetDlgItemText(row[0], "2023");
  Pick(dlg->GetDlgItem(row[1]), 1);
  EXPECT_EQ(Combo(row[2])->count(), 28);
  auto* year = static_cast<QLineEdit*>(dlg->GetDlgItem(row[0]));
  year->setText("2024");
  emit year->textEdited("2024");
  EXPECT_EQ(Combo(row[2])->count(), 29);
  Pick(dlg->GetDlgItem(row[1]), 3);  // April
  EXPECT_EQ(Combo(row[2])->count(), 30);
}

TEST_F(SearchDialogTest, DragsAddRectanglesToTheMaskAndClearMaskEmptiesIt) {
  Open();
  Drag({10, 10}, {30, 20});  // 20 x 10
  EXPECT_EQ(MaskCount(), 200);
  EXPECT_EQ(dlg->Mask()[10 * 720 + 10], 1);
  EXPECT_EQ(dlg->Mask()[20 * 720 + 30], 0);
  Drag({100, 100}, {90, 95});  // drawn backwards: 10 x 5
  EXPECT_EQ(MaskCount(), 250);
  // Starting outside the video draws nothing.
  const QPoint v = dlg->VideoRect().topLeft();
  dlg->OnLButtonDown(v + QPoint(-5, 50));
  dlg->OnMouseMove(v + QPoint(50, 60));
  dlg->OnLButtonUp(v + QPoint(50, 60));
  EXPECT_EQ(MaskCount(), 250);
  // Leaving the video keeps the last rectangle drawn inside.
  dlg->OnLButtonDown(v + QPoint(700, 400));
  dlg->OnMouseMove(v + QPoint(710, 410));
  dlg->OnMouseMove(v + QPoint(760, 500));
  dlg->OnLButtonUp(v + QPoint(760, 500));
  EXPECT_EQ(MaskCount(), 350);
  QImage shown;
  ASSERT_TRUE(dlg->SaveSnapshot(dir_.File("mask.png").c_str()));
  ASSERT_TRUE(shown.load(QString::fromStdString(dir_.File("mask.png"))));
  EXPECT_GT(qRed(shown.pixel(15, 15)), qRed(shown.pixel(200, 200)));  // the mask is drawn
  ASSERT_TRUE(dlg->ClickControl(Dlg::kClearMaskButton));
  EXPECT_EQ(MaskCount(), 0);
}

// The hit question: nothing is tested while it is open; Yes goes on, No stops.
TEST_F(SearchDialogTest, HitQuestionHoldsTheTestAndTheAnswerDecides) {
  ConnectAndGo();
  Pick(dlg->GetDlgItem(Dlg::kSensitivityList), 8);  // "9"
  Drag({1, 350}, {719, 430});
  int results = 0;
  QObject::connect(dlg.get(), &Dlg::ResultAdded, [&](const QString&) { ++results; });
  hitAnswers = {IDYES, IDNO};
  ASSERT_TRUE(dlg->ClickControl(Dlg::kSearchButton));
  ASSERT_TRUE(dlg->IsSearching());
  EXPECT_FALSE(dlg->GetDlgItem(Dlg::kGoButton)->isEnabled());
  ASSERT_TRUE(PumpUntil([&] { return !dlg->IsSearching(); }));
  EXPECT_FALSE(armedWhileAsking);
  EXPECT_EQ(questions, 2);
  EXPECT_EQ(results, 2);
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(dlg->MotionFilter()->IsArmed());
  EXPECT_TRUE(dlg->GetDlgItem(Dlg::kGoButton)->isEnabled());
  EXPECT_EQ(dlg->GetDlgItemText(Dlg::kSearchButton), LangText(112));
  // The rows hold the hits' times, newest on top; a row plays from a second
  // before its hit, however long after the hit it is picked.
  ASSERT_EQ(dlg->ResultList()->topLevelItemCount(), results);
  EXPECT_TRUE(dlg->ResultList()->topLevelItem(0)->text(0).startsWith("2024/5/10 10:00:"));
  QTreeWidgetItem* first = dlg->ResultList()->topLevelItem(results - 1);
  const QStringList shown = first->text(0).split(u':');
  ASSERT_EQ(shown.size(), 3) << first->text(0).toStdString();
  const auto hit = static_cast<uint32_t>(MakeDvrTime(2024, 5, 10, 10, shown[1].toInt(), shown[2].toInt()));
  struct LaterClock {
    LaterClock() { ShiftPlaybackClock(30); }
    ~LaterClock() { ShiftPlaybackClock(-30); }
  } later;
  // The selection's request is the last one (the search's own may still be arriving).
  auto lastTime = [&] {
    const auto plays = sim->Logged(cmd::TA_CMDPKG_PLAYCTRL);
    return plays.empty() || plays.back().payload.size() < 12 ? 0u : GetLe32(plays.back().payload.data() + 4);
  };
  first->setSelected(true);
  EXPECT_TRUE(PumpUntil([&] { return lastTime() == hit - 1; })) << "last play request for " << lastTime()
                                                                 << ", the hit was at " << hit;
}

// A row that names no time (25:61:61, 29 February of a common year) is
// refused naming the field, and an end before the start is said as such: no
// picture is asked of the DVR and nothing is searched.
TEST_F(SearchDialogTest, GoAndSearchRefuseATimeThatDoesNotExistAndAnEndBeforeTheStart) {
  ConnectAndGo();
  Drag({1, 1}, {719, 479});
  struct Row {
    const char* name;
    bool end;
    int fields[6];
    QString told;
  };
  const Row rows[] = {
      {"25:61:61", false, {2024, 5, 10, 25, 61, 61}, LangText(104) + " " + LangText(9964).arg(25)},
      {"minute 61", false, {2024, 5, 10, 10, 61, 0}, LangText(104) + " " + LangText(9965).arg(61)},
      {"29 February 2023", true, {2023, 2, 29, 10, 0, 0}, LangText(105) + " There is no 29 February in 2023."},
      {"end before start", true, {2024, 5, 10, 9, 59, 59},
       "The end time 2024/05/10 09:59:59 lies before the start time 2024/05/10 10:00:00. Nothing was searched."},
  };
  for (const Row& r : rows) {
    for (int button : {Dlg::kGoButton, Dlg::kSearchButton}) {
      SCOPED_TRACE(std::string(r.name) + (button == Dlg::kGoButton ? " Go" : " Search"));
      // The day picked while the row's year (2024) has it, then the year typed.
      const auto& ids = r.end ? Dlg::kEndRow : Dlg::kStartRow;
      Pick(dlg->GetDlgItem(ids[1]), r.fields[1] - 1);
      Pick(dlg->GetDlgItem(ids[2]), r.fields[2] - 1);
      ASSERT_EQ(Combo(ids[2])->currentIndex(), r.fields[2] - 1);
      for (int i : {0, 3, 4, 5}) dlg->SetDlgItemText(ids[i], QString::number(r.fields[i]));
      const size_t plays = sim->Logged(cmd::TA_CMDPKG_PLAYCTRL).size();
      boxes.clear();
      ASSERT_TRUE(dlg->ClickControl(button));
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, r.told);
      EXPECT_FALSE(dlg->IsSearching());
      testing::Pump(std::chrono::milliseconds(100));
      EXPECT_EQ(sim->Logged(cmd::TA_CMDPKG_PLAYCTRL).size(), plays);
      // The row back to what ConnectAndGo typed.
      const int back[2][6] = {{2024, 5, 10, 10, 0, 0}, {2024, 5, 10, 10, 0, 20}};
      dlg->SetDlgItemText(ids[0], QString::number(back[r.end][0]));
      Pick(dlg->GetDlgItem(ids[1]), back[r.end][1] - 1);
      Pick(dlg->GetDlgItem(ids[2]), back[r.end][2] - 1);
      for (int i = 3; i < 6; ++i) dlg->SetDlgItemText(ids[i], QString::number(back[r.end][i]));
    }
  }
}

// Close while pictures flow, and a new DVR session during a search: nothing
// of the old session reaches the dialog, nothing hangs (run under tsan).
TEST_F(SearchDialogTest, CloseOrReconnectDuringASearch) {
  ConnectAndGo();
  static_cast<QCheckBox*>(dlg->GetDlgItem(Dlg::kAskCheck))->setChecked(false);
  Pick(dlg->GetDlgItem(Dlg::kSensitivityList), 9);  // "10": nearly every picture is a hit
  Drag({1, 1}, {719, 479});
  ASSERT_TRUE(dlg->ClickControl(Dlg::kSearchButton));
  int results = 0;
  QObject::connect(dlg.get(), &Dlg::ResultAdded, [&](const QString&) { ++results; });
  ASSERT_TRUE(PumpUntil([&] { return results > 0; }));

  // Selecting the DVR again starts a new session; the search's hits stop with the old one.
  Pick(dlg->GetDlgItem(Dlg::kDvrList), 0);
  EXPECT_EQ(connects, 1);
  const int afterSwitch = results;
  testing::Pump(std::chrono::milliseconds(200));
  EXPECT_EQ(results, afterSwitch);
  EXPECT_EQ(dlg->ResultList()->topLevelItemCount(), 0);

  // Closing in the middle of a search of the new session.
  ASSERT_TRUE(PumpUntil([&] { return connects == 2; }));
  Go();
  Drag({1, 1}, {719, 479});
  ASSERT_TRUE(dlg->ClickControl(Dlg::kSearchButton));
  ASSERT_TRUE(PumpUntil([&] { return results > afterSwitch; }));
  dlg->close();
  EXPECT_FALSE(dlg->IsSearching());
  EXPECT_EQ(dlg->Session(), nullptr);
  const int atClose = results;
  testing::Pump(std::chrono::milliseconds(100));
  EXPECT_EQ(results, atClose);
  // It opens again as new.
  dlg->show();
  EXPECT_EQ(Combo(Dlg::kDvrList)->currentIndex(), -1);
  EXPECT_EQ(MaskCount(), 0);
}

}  // namespace
}  // namespace orva
