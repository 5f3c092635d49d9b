// The remote playback dialogs by time and by event on Qt's offscreen platform,
// against the DVR simulator in the same process.
#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>
#include <QTableView>
#include <QMouseEvent>
#include <QListWidget>
#include <QTreeWidget>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "app/playback/backup_dialog.h"
#include "app/playback/event_playback_dlg.h"
#include "app/playback/playback_bar.h"
#include "app/playback/time_playback_dlg.h"
#include "config/multi_language.h"
#include "config/tavqel_setting.h"
#include "controls/x_list_ctrl.h"
#include "core/protocol/packet.h"
#include "core/util/byte_reader.h"
#include "media/wall/camera_tile.h"
#include "media/wall/channel_manager.h"
#include "tests/app/support/playback_files.h"
#include "tests/app/support/recording_reader.h"
#include "tests/app/support/shell_fixture.h"

namespace orva::testing {
namespace {

constexpr uint32_t kDay = kRecordedDay;

class PlaybackDialog : public ::testing::Test {
 protected:
  PlaybackDialog() : tz_("TZ", "UTC") {
    tzset();
    dvrsim::SimConfig cfg;
    cfg.channels = 4;
    cfg.fps = 10;
    dvr_ = std::make_unique<SimDvr>(cfg);
    SeedRecordedDay(*dvr_->session);
    profile_.AddDvr("sim", "127.0.0.1", dvr_->sim.Port(), "admin", "", 4);
    store_ = std::make_unique<CTAVQELSetting>();
    PublishSettingStore(store_.get());
    SetMessageBoxResponder([this](const MessageBoxRecord& r) {
      boxes_.push_back(r);
      return ClosedBoxAnswer(r.buttons);
    });
  }
  ~PlaybackDialog() override {
    SetMessageBoxResponder(nullptr);
    PublishSettingStore(nullptr);
  }
  // Opens the dialog on 2024-05-10 and the DVR, and waits for its file.
  template <class Dlg>
  std::unique_ptr<Dlg> Open(int position = 0) {
    auto dlg = std::make_unique<Dlg>();
    dlg->show();
    dlg->SelectDate(QDate(2024, 5, 10));
    dlg->SelectDvr(position);
    EXPECT_TRUE(PumpUntil([&] { return dlg->Fetches() > 0; }));
    return dlg;
  }
  // The play-control requests logged so far.
  std::vector<dvrsim::LoggedCommand> Plays() const { return dvr_->Logged(cmd::TA_CMDPKG_PLAYCTRL); }
  static uint32_t TimeOf(const dvrsim::LoggedCommand& c) {
    return c.payload.size() >= 12 ? GetLe32(c.payload.data() + 4) : 0;
  }

  ShellProfile profile_;
  // Takes the restored zone once tz_ has gone.
  struct ZoneReread {
    ~ZoneReread() { tzset(); }
  } zoneReread_;
  ScopedEnv tz_;
  std::unique_ptr<SimDvr> dvr_;
  std::unique_ptr<CTAVQELSetting> store_;
  std::vector<MessageBoxRecord> boxes_;
};

TEST_F(PlaybackDialog, TimePlaysFromTheHourAndTheTilesPaint) {
  auto dlg = Open<CTAVQELDVRTimePlaybackDlg>();
  QTreeWidget* hours = dlg->HourList();
  ASSERT_TRUE(PumpUntil([&] { return hours->topLevelItemCount() == 2; }));
  EXPECT_EQ(hours->topLevelItem(0)->text(1), "2024/05/10 10:00:00");
  EXPECT_EQ(hours->topLevelItem(1)->text(0), "2");

  // After login: no audio, playback mode, the channels, then the month's days and the day's file.
  std::vector<uint16_t> order;
  for (const auto& c : dvr_->sim.Commands())
    if (!c.dataLink && (c.code == 0x7777 || c.code == 0x7171 || c.code == 0x7575 || c.code == 0x6969 ||
                        c.code == 0x5959))
      order.push_back(c.code);
  EXPECT_EQ(order, (std::vector<uint16_t>{0x7777, 0x7171, 0x7575, 0x6969, 0x5959}));
  EXPECT_EQ(dvr_->Logged(0x7171)[0].sub, 2);
  EXPECT_EQ(dvr_->Logged(0x6969)[0].param, static_cast<int32_t>(kDay));
  const auto tag = dvr_->Logged(0x5959)[0].payload;
  EXPECT_EQ(std::string(tag.begin(), tag.end()), "DL20240510 ");
  EXPECT_EQ(dlg->DayMask(), 0x200u);
  EXPECT_TRUE(dlg->Calendar()->isEnabled());

  // Minute 75 with the play-at button is no minute: refused, nothing played.
  hours->setCurrentItem(hours->topLevelItem(0));
  auto* minute = qobject_cast<QLineEdit*>(dlg->GetDlgItem(CTAVQELDVRTimePlaybackDlg::kMinuteEdit));
  minute->setText("75");
  ASSERT_TRUE(dlg->ClickControl(CTAVQELDVRTimePlaybackDlg::kPlayAt));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "There is no minute 75: minutes run from 0 to 59.");
  boxes_.clear();
  Pump(std::chrono::milliseconds(100));
  EXPECT_TRUE(Plays().empty());
  // Minute 15: a quarter after 10:00.
  minute->setText("15");
  ASSERT_TRUE(dlg->ClickControl(CTAVQELDVRTimePlaybackDlg::kPlayAt));
  ASSERT_TRUE(PumpUntil([&] { return !Plays().empty(); }));
  EXPECT_EQ(Plays()[0].sub, 0);
  EXPECT_EQ(TimeOf(Plays()[0]), kDay + 36000 + 900);
  ASSERT_TRUE(PumpUntil([&] { return dlg->Grid()->GetPlayTime(false) >= kDay + 36000 + 900; }));

  // Fast forward thrice: modes 12, 13 and 14, each sent twice; the label follows.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(dlg->ClickControl(1044));
  auto count = [&](int sub) {
    int n = 0;
    for (const auto& p : Plays()) n += p.sub == sub;
    return n;
  };
  ASSERT_TRUE(PumpUntil([&] { return count(12) >= 2 && count(13) >= 2 && count(14) >= 2; }));
  for (const auto& p : Plays()) {
    if (p.sub == 12) { EXPECT_EQ(TimeOf(p), 0u); }  // fast forward goes on from where play stands
  }
  EXPECT_EQ(dlg->GetDlgItemText(CTAVQELDVRTimePlaybackDlg::kSpeedLabel), "X 8");

  // A day without recordings empties the list without a request.
  const size_t fetches = dvr_->Logged(0x5959).size();
  dlg->SelectDate(QDate(2024, 5, 11));
  EXPECT_EQ(hours->topLevelItemCount(), 0);
  Pump(std::chrono::milliseconds(100));
  EXPECT_EQ(dvr_->Logged(0x5959).size(), fetches);
  dlg->done(0);
  EXPECT_EQ(dlg->Session(), nullptr);
}

TEST_F(PlaybackDialog, LayoutAndChannelButtons) {
  auto dlg = Open<CTAVQELDVRTimePlaybackDlg>();
  ASSERT_TRUE(PumpUntil([&] { return dlg->Ready(); }));
  auto shown = [&] {
    int n = 0;
    for (int id = 1051; id <= 1066; ++id) n += dlg->GetDlgItem(id)->isVisible();
    return n;
  };
  struct Case {
    int button, buttonsShown;
  };
  // A DVR of 4 channels: one tile shows 4 buttons, the others none.
  for (const Case& c : {Case{1047, 4}, Case{1049, 0}, Case{1050, 0}, Case{1048, 0}}) {
    ASSERT_TRUE(dlg->ClickControl(c.button));
    EXPECT_EQ(shown(), c.buttonsShown) << c.button;
  }
  ASSERT_TRUE(dlg->ClickControl(1047));
  ASSERT_TRUE(dlg->ClickControl(1053));
  EXPECT_FALSE(dlg->GetDlgItem(1053)->isEnabled());
  EXPECT_TRUE(dlg->GetDlgItem(1051)->isEnabled());
  for (int t = 0; t < 4; ++t) EXPECT_EQ(dlg->Grid()->GetTile(t)->IsVisible(), t == 2) << t;

  // A double click near the lower edge of the last of four tiles enlarges it,
  // and its channel button is the pressed one.
  ASSERT_TRUE(dlg->ClickControl(1048));
  dlg->OnVideoDoubleClick(QPoint(540, 476));
  ASSERT_EQ(dlg->Grid()->GetDivision(), 1);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(dlg->Grid()->GetTile(t)->IsVisible(), t == 3) << t;
  EXPECT_FALSE(dlg->GetDlgItem(1054)->isEnabled());
  EXPECT_TRUE(dlg->GetDlgItem(1051)->isEnabled());
}

TEST_F(PlaybackDialog, ConnectErrorOnceAndBackupRefusals) {
  profile_.AddDvr("nobody", "127.0.0.1", 1, "admin", "", 4);
  auto dlg = std::make_unique<CTAVQELDVRTimePlaybackDlg>();
  dlg->show();
  ASSERT_TRUE(dlg->ClickControl(CTAVQELDVRTimePlaybackDlg::kBackup));
  dlg->SelectDvr(1);
  ASSERT_TRUE(dlg->ClickControl(CTAVQELDVRTimePlaybackDlg::kBackup));
  ASSERT_TRUE(PumpUntil([&] { return dlg->ConnectErrors() > 0; }));
  Pump(std::chrono::milliseconds(300));
  // Each once, the refused connect included.
  ASSERT_EQ(boxes_.size(), 3u);
  auto count = [&](const QString& text) {
    int n = 0;
    for (const auto& b : boxes_) n += b.text == text;
    return n;
  };
  EXPECT_EQ(count(LangText(153)), 1);
  EXPECT_EQ(count(LangText(154)), 1);
  EXPECT_EQ(count("Connect error"), 1);
  for (const auto& b : boxes_)
    if (b.text == "Connect error") {
      EXPECT_EQ(b.caption, "Error");
    }
}

TEST_F(PlaybackDialog, EventRowsFilterAndPlay) {
  auto dlg = Open<CTAVQELDVREventPlaybackDlg>();
  QTreeWidget* events = dlg->EventList();
  ASSERT_TRUE(PumpUntil([&] { return events->topLevelItemCount() == 3; }));
  EXPECT_EQ(events->topLevelItem(0)->text(2), "Motion");
  EXPECT_EQ(events->topLevelItem(0)->text(3), "CH4");
  const auto tag = dvr_->Logged(0x5959)[0].payload;
  EXPECT_EQ(std::string(tag.begin(), tag.end()), "-EVENTSTA-");

  // Cancel changes nothing; OK with Motion unchecked removes its row.
  CTAVQELEventFilter* filter = dlg->Filter();
  filter->open();
  Pump(std::chrono::milliseconds(20));
  filter->List()->item(1)->setCheckState(Qt::Unchecked);
  filter->ClickControl(IDCANCEL);
  Pump(std::chrono::milliseconds(50));
  EXPECT_EQ(events->topLevelItemCount(), 3);
  filter->open();
  Pump(std::chrono::milliseconds(20));
  EXPECT_EQ(filter->List()->item(1)->checkState(), Qt::Checked);
  filter->List()->item(1)->setCheckState(Qt::Unchecked);
  filter->ClickControl(IDOK);
  ASSERT_TRUE(PumpUntil([&] { return events->topLevelItemCount() == 2; }));
  EXPECT_EQ(events->topLevelItem(0)->text(2), "Reboot");

  // Two rows selected: the last selected one plays, from its record's time.
  events->topLevelItem(0)->setSelected(true);
  events->setCurrentItem(events->topLevelItem(1), 0, QItemSelectionModel::Select);
  dlg->PlayFromEvent();
  ASSERT_TRUE(PumpUntil([&] { return !Plays().empty(); }));
  EXPECT_EQ(TimeOf(Plays()[0]), kDay + 40000);
}

// A day of 50,000 events: the number and the time of the last row show whole,
// as they do in a column widened by hand.
TEST_F(PlaybackDialog, EventColumnsFitTheirWidestTextWith50000Events) {
  std::vector<uint8_t> events;
  for (int i = 0; i < 50000; ++i) {
    const auto r = EventBytes(i % 4, 1, kDay + 36000 + static_cast<uint32_t>(i));
    events.insert(events.end(), r.begin(), r.end());
  }
  dvr_->session->SetEventFile(events);
  auto dlg = Open<CTAVQELDVREventPlaybackDlg>();
  QTreeWidget* list = dlg->EventList();
  ASSERT_TRUE(PumpUntil([&] { return list->topLevelItemCount() == 50000; }, std::chrono::seconds(30)));
  list->scrollToItem(list->topLevelItem(49999));
  Pump(std::chrono::milliseconds(20));
  auto cell = [&](int c) {
    const QRect r = list->visualRect(list->model()->index(49999, c));
    return list->viewport()->grab(r).toImage();
  };
  for (int c : {0, 1}) {
    SCOPED_TRACE("column " + std::to_string(c));
    const QImage shown = cell(c);
    ASSERT_FALSE(shown.isNull());
    const int width = list->columnWidth(c);
    list->setColumnWidth(c, width + 300);
    Pump(std::chrono::milliseconds(20));
    const QImage whole = cell(c).copy(QRect(QPoint(0, 0), shown.size()));
    list->setColumnWidth(c, width);
    EXPECT_TRUE(shown == whole) << "the cell of \"" << list->topLevelItem(49999)->text(c).toStdString()
                                << "\" is cut at " << width << " pixels";
  }
}

// Puts back the locale and the lists' empty notice a language switch changed.
struct RestoreLanguage {
  QLocale locale;
  ~RestoreLanguage() {
    QLocale::setDefault(locale);
    CXListCtrl::SetEmptyNotice(QString());
  }
};

// The language switched while ORVA runs: the playback windows opened again
// speak it, their calendars included; the hour list's header is drawn as one
// made with the new texts.
TEST_F(PlaybackDialog, WindowsOpenedAfterALanguageSwitchSpeakIt) {
  const RestoreLanguage restore;
  CTAVQELDVRTimePlaybackDlg time;
  CTAVQELDVREventPlaybackDlg event;
  for (CQelDialog* d : {static_cast<CQelDialog*>(&time), static_cast<CQelDialog*>(&event)}) {
    d->show();
    d->EnsureInitialized();
    d->done(0);
  }
  EXPECT_EQ(time.windowTitle(), "Playback by time");

  store_->SetLanguage(1);
  time.show();
  event.show();
  Pump(std::chrono::milliseconds(20));
  const QString zh[] = {QString::fromUtf8("依時間回放"), LangText(36), LangText(38), LangText(44), LangText(45), LangText(152)};
  EXPECT_EQ(time.windowTitle(), zh[0]);
  EXPECT_NE(zh[5], "Backup");
  EXPECT_EQ(time.GetDlgItemText(CTAVQELDVRTimePlaybackDlg::kMinuteLabel), zh[3]);
  EXPECT_EQ(time.GetDlgItemText(CTAVQELDVRTimePlaybackDlg::kSecondLabel), zh[4]);
  EXPECT_EQ(time.GetDlgItemText(CTAVQELDVRTimePlaybackDlg::kBackup), zh[5]);
  EXPECT_EQ(event.GetDlgItemText(CTAVQELDVREventPlaybackDlg::kBackup), zh[5]);
  EXPECT_EQ(event.GetDlgItemText(CTAVQELDVREventPlaybackDlg::kFilterButton), LangText(46));
  EXPECT_EQ(event.EventList()->headerItem()->text(2), LangText(47));
  for (QCalendarWidget* calendar : {time.Calendar(), event.Calendar()}) {
    calendar->setCurrentPage(2024, 5);
    auto* month = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
    ASSERT_NE(month, nullptr);
    EXPECT_EQ(month->text(), QString::fromUtf8("5月"));
  }
  // The header as a list made with the Chinese heads draws it.
  QTreeWidget* hours = time.HourList();
  QTreeWidget reference(&time);
  reference.setGeometry(hours->geometry());
  reference.setColumnCount(2);
  reference.setRootIsDecorated(false);
  reference.setHeaderLabels({zh[1], zh[2]});
  reference.setColumnWidth(0, hours->columnWidth(0));
  reference.setColumnWidth(1, hours->columnWidth(1));
  reference.show();
  Pump(std::chrono::milliseconds(20));
  const QImage shown = hours->header()->grab().toImage();
  const QImage drawn = reference.header()->grab().toImage();
  EXPECT_TRUE(shown == drawn) << "the hour list's header is not drawn in the switched language";

  // An empty list says so in the new language: as its text drawn alone in its place.
  EXPECT_NE(LangText(9537), CXListCtrl::kEmptyNotice);
  EXPECT_TRUE(EmptyListSays(LangText(9537))) << "the empty list's notice is not in the switched language";
  time.done(0);
  event.done(0);
}

// Switched to the second language and back: the calendar's weeks start as
// before the switch, and the day marked is the day in use (the one Backup
// takes), before and after a click on another day: the calendar is drawn as
// one made afresh in that language with that day selected.
TEST_F(PlaybackDialog, AfterALanguageSwitchAndBackTheCalendarMarksTheDayInUse) {
  const RestoreLanguage restore;
  CTAVQELDVRTimePlaybackDlg time;
  time.show();
  time.EnsureInitialized();
  QCalendarWidget* calendar = time.Calendar();
  auto drawnAsFresh = [&](QDate selected) {
    QCalendarWidget reference(&time);
    reference.setLocale(QLocale());
    reference.setVerticalHeaderFormat(calendar->verticalHeaderFormat());
    reference.setGeometry(calendar->geometry());
    reference.setEnabled(calendar->isEnabled());
    reference.setSelectedDate(selected);
    reference.show();
    Pump(std::chrono::milliseconds(20));
    return reference.grab().toImage() == calendar->grab().toImage();
  };
  const QDate day(2026, 12, 17);
  calendar->setSelectedDate(day);
  time.done(0);
  store_->SetLanguage(1);
  time.show();
  Pump(std::chrono::milliseconds(20));
  EXPECT_EQ(calendar->selectedDate(), day);
  EXPECT_EQ(calendar->firstDayOfWeek(), Qt::Sunday);
  EXPECT_TRUE(drawnAsFresh(day)) << "in the second language the calendar marks another day than the 17th";
  time.done(0);
  store_->SetLanguage(0);
  time.show();
  Pump(std::chrono::milliseconds(20));
  if (restore.locale.language() == QLocale::English || restore.locale.language() == QLocale::C) {
    EXPECT_EQ(calendar->firstDayOfWeek(), restore.locale.firstDayOfWeek());
  }
  EXPECT_EQ(calendar->selectedDate(), day);
  EXPECT_TRUE(drawnAsFresh(day)) << "the calendar marks another day than the 17th";

  // A click on the 15th: that day is used and marked.
  calendar->setEnabled(true);
  auto* view = calendar->findChild<QTableView*>();
  ASSERT_NE(view, nullptr);
  QModelIndex fifteenth;
  for (int r = 0; r < view->model()->rowCount() && !fifteenth.isValid(); ++r)
    for (int c = 0; c < view->model()->columnCount(); ++c) {
      const QModelIndex i = view->model()->index(r, c);
      if (r > 0 && view->model()->data(i).toString() == "15") {
        fifteenth = i;
        break;
      }
    }
  ASSERT_TRUE(fifteenth.isValid());
  const QPoint at = view->visualRect(fifteenth).center();
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent e(type, QPointF(at), QPointF(view->viewport()->mapToGlobal(at)), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &e);
  }
  EXPECT_EQ(calendar->selectedDate(), QDate(2026, 12, 15));
  EXPECT_TRUE(drawnAsFresh(QDate(2026, 12, 15))) << "the calendar marks another day than the 15th";
  time.done(0);
}

// After the DVR dropped every link ("Connect error"), Play and a double-click
// on an hour or an event connect again to the same DVR: it is logged in anew,
// asked to play from the second meant, and the tiles paint again.
TEST_F(PlaybackDialog, AfterADropPlayAndDoubleClicksConnectAgainAndPlay) {
  struct Case {
    const char* name;
    bool event;
  };
  for (const Case& c : {Case{"play button", false}, Case{"hour double-click", false}, Case{"event double-click", true}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CRemotePlaybackDlg> dlg;
    std::function<void()> play;
    if (c.event) {
      auto* events = new CTAVQELDVREventPlaybackDlg;
      dlg.reset(events);
      dlg->show();
      dlg->SelectDate(QDate(2024, 5, 10));
      dlg->SelectDvr(0);
      ASSERT_TRUE(PumpUntil([&] { return events->EventList()->topLevelItemCount() == 3; }));
      play = [events] {
        events->EventList()->setCurrentItem(events->EventList()->topLevelItem(0));
        emit events->EventList()->itemDoubleClicked(events->EventList()->topLevelItem(0), 0);
      };
    } else {
      auto* time = new CTAVQELDVRTimePlaybackDlg;
      dlg.reset(time);
      dlg->show();
      dlg->SelectDate(QDate(2024, 5, 10));
      dlg->SelectDvr(0);
      ASSERT_TRUE(PumpUntil([&] { return time->HourList()->topLevelItemCount() == 2; }));
      play = [time] {
        time->HourList()->setCurrentItem(time->HourList()->topLevelItem(0));
        emit time->HourList()->itemDoubleClicked(time->HourList()->topLevelItem(0), 0);
      };
    }
    // Playing 10:00, then the drop.
    play();
    ASSERT_TRUE(PumpUntil([&] { return dlg->Grid()->GetPlayTime(false) >= kDay + 36002; }));
    dvr_->sim.CloseAll();
    ASSERT_TRUE(PumpUntil([&] { return dlg->ConnectErrors() == 1; }));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Connect error");
    boxes_.clear();
    const uint32_t shown = dlg->Grid()->GetPlayTime(false);
    const int logins = dvr_->sim.GoodLogins();
    const size_t plays = Plays().size();
    if (std::string(c.name) == "play button") ASSERT_TRUE(dlg->ClickControl(1042));
    else play();
    // The play button goes on from the picture shown (pictures queued before
    // the drop may still be shown meanwhile), the rows from their time.
    const bool button = std::string(c.name) == "play button";
    uint32_t asked = 0;
    ASSERT_TRUE(PumpUntil([&] {
      const auto all = Plays();
      for (size_t i = plays; i < all.size(); ++i) {
        const uint32_t t = TimeOf(all[i]);
        if (button ? t >= shown && t <= shown + 30 : t == kDay + 36000) asked = t;
      }
      return asked != 0;
    })) << "no play request after the drop";
    EXPECT_GT(dvr_->sim.GoodLogins(), logins);
    EXPECT_TRUE(PumpUntil([&] { return dlg->Grid()->GetPlayTime(false) > std::max(shown, asked); }))
        << "the tiles show no new picture";
    EXPECT_TRUE(boxes_.empty());
    dlg->done(0);
  }
}

// The backup after a drop: Start connects the window again and backs the
// range up on the new session; with the DVR gone it says so within its watch,
// with one box.
TEST_F(PlaybackDialog, BackupAfterADropConnectsAgainOrSaysTheDvrCannotBeReached) {
  InstallPlaybackBackupDialog();
  for (bool reachable : {true, false}) {
    SCOPED_TRACE(reachable ? "reachable" : "gone");
    auto dlg = Open<CTAVQELDVRTimePlaybackDlg>();
    ASSERT_TRUE(PumpUntil([&] { return dlg->Ready(); }));
    auto* backup = new CTavQelBackupDialog(dlg.get());
    backup->SetSession(dlg->Session());
    backup->SetDayBounds(-3 * 366 * 86400, -86400);
    backup->show();
    backup->EnsureInitialized();
    ScratchFolder folder;
    const int from[6] = {2024, 5, 10, 10, 0, 0}, to[6] = {2024, 5, 10, 10, 0, 59};
    for (int i = 0; i < 6; ++i) {
      backup->SetDlgItemText(CTavQelBackupDialog::kStartEdits[i], QString::number(from[i]));
      backup->SetDlgItemText(CTavQelBackupDialog::kEndEdits[i], QString::number(to[i]));
    }
    backup->SetDlgItemText(CTavQelBackupDialog::kFolderEdit, QString::fromStdString(folder.path()));
    int ended = 0;
    QObject::connect(backup, &CTavQelBackupDialog::BackupEnded, [&](bool ok) { ended = ok ? 1 : -1; });
    dvr_->sim.CloseAll();
    ASSERT_TRUE(PumpUntil([&] { return dlg->ConnectErrors() == 1; }));
    boxes_.clear();
    if (!reachable) dvr_.reset();
    ASSERT_TRUE(backup->ClickControl(CTavQelBackupDialog::kStartButton));
    ASSERT_TRUE(PumpUntil([&] { return ended != 0; }, std::chrono::seconds(30)));
    if (reachable) {
      EXPECT_EQ(ended, 1);
      EXPECT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
      std::map<uint32_t, int> seconds;
      for (const auto& e : std::filesystem::directory_iterator(folder.path()))
        for (const auto& v : reader::ReadVideoRecords(e.path().string())) ++seconds[v.second];
      ASSERT_EQ(seconds.size(), 60u);
      EXPECT_EQ(seconds.begin()->first, kDay + 36000);
      for (const auto& [second, pictures] : seconds) EXPECT_EQ(pictures, 40) << second;
    } else {
      EXPECT_EQ(ended, -1);
      ASSERT_EQ(boxes_.size(), 1u);
      EXPECT_EQ(boxes_[0].text, "Backup failed: the DVR could not be reached. Nothing was written into " +
                                    QString::fromStdString(folder.path()) + ".");
      EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    }
    boxes_.clear();
    dlg->done(0);
  }
}

// The DVR changed again and again while it plays: no old session's work is acted on.
TEST_F(PlaybackDialog, DvrChangedTwentyTimesDuringPlayback) {
  profile_.AddDvr("sim again", "127.0.0.1", dvr_->sim.Port(), "admin", "", 4);
  auto dlg = Open<CTAVQELDVRTimePlaybackDlg>();
  std::mt19937 random(19);
  for (int i = 0; i < 20; ++i) {
    dlg->SelectDvr((i + 1) % 2);
    if (i % 3 == 0) {
      ASSERT_TRUE(PumpUntil([&] { return dlg->HourList()->topLevelItemCount() > 0; }));
      dlg->HourList()->setCurrentItem(dlg->HourList()->topLevelItem(0));
      emit dlg->HourList()->itemDoubleClicked(dlg->HourList()->topLevelItem(0), 0);
    }
    Pump(std::chrono::milliseconds(random() % 120));
  }
  ASSERT_TRUE(PumpUntil([&] { return dlg->Ready(); }));
  Pump(std::chrono::milliseconds(200));
  EXPECT_EQ(dlg->ConnectErrors(), 0);
  EXPECT_TRUE(boxes_.empty());
  dlg->done(0);
  dlg.reset();
  Pump(std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace orva::testing
