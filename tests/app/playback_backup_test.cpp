// The backup dialog: the size texts, and its states driven through a session
// whose backup streamer is a stand-in.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <sys/statvfs.h>

#include "app/playback/backup_dialog.h"
#include "app/playback/backup_folder.h"
#include "app/playback/playback_lists.h"
#include "app/playback/playback_time.h"
#include "config/multi_language.h"
#include "config/tavqel_setting.h"
#include "controls/num_spin_ctrl.h"
#include "core/device/dvr_events.h"
#include "core/device/dvr_session.h"
#include "core/protocol/packet.h"
#include "core/stream/backup_streamer.h"
#include "core/stream/recording_format.h"
#include "tests/app/support/playback_files.h"
#include "tests/app/support/recording_reader.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/standins/dvrsim/sim_media.h"

namespace orva {
namespace {

using testing::PumpUntil;

TEST(BackupSizeText, MegabytesUpTo1024ThenGigabytes) {
  const struct {
    uint32_t kilobytes;
    const char* text;
  } rows[] = {
      {0, "0.00 M"},          {1024, "1.00 M"},        {524288, "512.00 M"},
      {1048576, "1024.00 M"}, {1049600, "1.00 G"},     {2097152, "2.00 G"},
  };
  for (const auto& r : rows) EXPECT_EQ(BackupSizeText(r.kilobytes).toStdString(), r.text) << r.kilobytes;
}

// What a folder holds of the range 10:00:00 to 10:59:59, from recordings of
// one video record a second (the name, the first and last second of each).
TEST(BackupFolder, WhatAFolderHoldsOfARange) {
  constexpr uint32_t kTen = testing::kRecordedDay + 10 * 3600;
  constexpr uint32_t kEnd = kTen + 3600;
  struct File {
    uint32_t name, first, last;
  };
  const struct {
    const char* name;
    std::vector<File> files;
    HeldSpan::Kind kind;
    uint32_t first, last;
  } rows[] = {
      {"empty", {}, HeldSpan::kNone, 0, 0},
      {"ends before the start", {{kTen - 300, kTen - 300, kTen - 1}}, HeldSpan::kNone, 0, 0},
      {"runs into the range", {{kTen - 300, kTen - 300, kTen + 299}}, HeldSpan::kFromStart, kTen, kTen + 299},
      {"named at the start, two files", {{kTen, kTen + 5, kTen + 599}, {kTen + 600, kTen + 600, kTen + 870}},
       HeldSpan::kFromStart, kTen, kTen + 870},
      {"the whole range", {{kTen, kTen, kEnd - 1}}, HeldSpan::kWhole, kTen, kEnd - 1},
      {"inside, after the start", {{kTen + 1800, kTen + 1800, kTen + 2000}}, HeldSpan::kInside, kTen + 1800,
       kTen + 2000},
      {"after the range", {{kEnd, kEnd, kEnd + 50}}, HeldSpan::kNone, 0, 0},
  };
  testing::ScopedEnv tz("TZ", "UTC");
  tzset();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::ScratchFolder folder;
    for (const File& f : row.files) {
      std::ofstream out(JoinRecordingPath(folder.path(), RecordingFileName(f.name)), std::ios::binary);
      const auto qfh = BuildQfh();
      out.write(reinterpret_cast<const char*>(qfh.data()), qfh.size());
      for (uint32_t second = f.first; second <= f.last; ++second) {
        uint8_t video[24] = {};
        PutMagic(video, PKT_QVR);
        PutLe24(video + 4, sizeof video);
        PutLe32(video + 16, second);
        out.write(reinterpret_cast<const char*>(video), sizeof video);
      }
    }
    EXPECT_EQ(MayHoldPartOf(folder.path(), kEnd), !row.files.empty() && row.files[0].name < kEnd);
    const HeldSpan held = FindHeldSpan(folder.path(), kTen, kEnd);
    EXPECT_EQ(held.kind, row.kind);
    if (row.kind == HeldSpan::kNone) continue;
    EXPECT_EQ(held.first, row.first);
    EXPECT_EQ(held.last, row.last);
  }
}

// What the session handed to its backup streamers.
struct LinkLog {
  BackupReport report;  // what the stand-in says it kept
  int made = 0;
  int stops = 0;
  uint32_t start = 0, end = 0, size = 0;
  std::string folder;
  bool connectResult = true;
  BackupProgressCallback progress = nullptr;
  void* progressContext = nullptr;
  BackupFinishCallback finish = nullptr;
  void* finishContext = nullptr;
};

class StandInLink : public IDvrBackupLink {
 public:
  explicit StandInLink(LinkLog* log) : log_(log) { ++log_->made; }
  void SetProgressCallback(BackupProgressCallback fn, void* c) override {
    log_->progress = fn;
    log_->progressContext = c;
  }
  void SetFinishCallback(BackupFinishCallback fn, void* c) override {
    log_->finish = fn;
    log_->finishContext = c;
  }
  void SetLogin(const std::string&, const std::string&) override {}
  void SetFolder(const std::string& f) override { log_->folder = f; }
  void PrepareBackup(uint32_t s, uint32_t e, uint32_t n) override {
    log_->start = s;
    log_->end = e;
    log_->size = n;
  }
  bool Connect(const char*, uint16_t) override { return log_->connectResult; }
  void Stop() override { ++log_->stops; }
  BackupReport Report() const override { return log_->report; }

 private:
  LinkLog* log_;
};

class BackupDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The language texts of a settings store of a scratch home.
    store = std::make_unique<CTAVQELSetting>();
    PublishSettingStore(store.get());
    SessionOptions options;
    options.backupLinkFactory = [this] { return std::make_unique<StandInLink>(&log); };
    session = std::make_unique<CTavDVRHi35xx>(options);
    session->SetLogin("admin", "");
    session->Connect("127.0.0.1", 1);  // nobody listens; the address is kept for backups
    SetMessageBoxResponder([](const MessageBoxRecord&) { return IDOK; });
    dialog = std::make_unique<CTavQelBackupDialog>();
    dialog->SetSession(session.get());
    dialog->SetDayBounds(-3 * 366 * 86400, -86400);
    dialog->show();
    dialog->EnsureInitialized();
    // The rows hold the chosen day's first and last second; the end is put at 01:59:59.
    dialog->SetDlgItemText(CTavQelBackupDialog::kEndEdits[3],
                           QString::number(Text(CTavQelBackupDialog::kStartEdits[3]).toInt() + 1));
    QObject::connect(dialog.get(), &CTavQelBackupDialog::ProgressShown,
                     [this](int p) { shown.push_back(p); });
  }
  void TearDown() override {
    dialog.reset();
    session.reset();
    SetMessageBoxResponder(nullptr);
    PublishSettingStore(nullptr);
    CTavQelBackupDialog::SetAnswerWatch(std::chrono::milliseconds(CTavDVRBackupStreamer::kDefaultStallMs));
  }
  // The six edits of a row.
  void TypeRow(bool end, const std::array<int, 6>& fields) {
    for (int i = 0; i < 6; ++i)
      dialog->SetDlgItemText((end ? CTavQelBackupDialog::kEndEdits : CTavQelBackupDialog::kStartEdits)[i],
                             QString::number(fields[i]));
  }
  // A report of the session's backup streamer, as its thread gives it.
  void Progress(int percent) { log.progress(log.progressContext, percent); }
  QString Text(int id) const { return dialog->GetDlgItemText(id); }
  bool Enabled(int id) const { return dialog->GetDlgItem(id)->isEnabled(); }
  void ExpectIdle() {
    EXPECT_FALSE(dialog->IsRunning());
    EXPECT_EQ(dialog->Size(), 0u);
    EXPECT_EQ(Text(CTavQelBackupDialog::kStartButton), LangText(159));
    EXPECT_TRUE(Enabled(CTavQelBackupDialog::kBrowseButton));
    EXPECT_TRUE(Enabled(CTavQelBackupDialog::kCalculateButton));
  }

  testing::ShellProfile profile;
  std::unique_ptr<CTAVQELSetting> store;
  LinkLog log;
  std::unique_ptr<CTavDVRHi35xx> session;
  std::unique_ptr<CTavQelBackupDialog> dialog;
  std::vector<int> shown;
};

TEST_F(BackupDialogTest, StartAsksTheSizeFirstAndOnlyBackupReportsDriveIt) {
  ExpectIdle();
  auto* year = static_cast<CNumSpinCtrl*>(dialog->GetDlgItem(CTavQelBackupDialog::kStartSpins[0]));
  EXPECT_GE(year->IntRange(), 3);  // the earliest recording's year to this year
  EXPECT_LE(year->IntRange(), 4);

  ASSERT_TRUE(dialog->ClickControl(CTavQelBackupDialog::kStartButton));
  EXPECT_TRUE(dialog->IsRunning());
  EXPECT_EQ(Text(CTavQelBackupDialog::kStartButton), LangText(160));
  EXPECT_FALSE(Enabled(CTavQelBackupDialog::kBrowseButton));
  EXPECT_FALSE(Enabled(CTavQelBackupDialog::kCalculateButton));
  EXPECT_EQ(log.made, 0);  // waits for the size

  dialog->OnBackupSize(2097152);
  ASSERT_TRUE(PumpUntil([&] { return log.made == 1; }));
  EXPECT_EQ(Text(CTavQelBackupDialog::kSizeEdit), "2.00 G");
  EXPECT_EQ(log.size, 2097152u);
  EXPECT_EQ(QString::fromStdString(log.folder), dialog->GetDlgItemText(CTavQelBackupDialog::kFolderEdit));
  EXPECT_GT(log.end, log.start);
  EXPECT_NE(log.start, 0u);
  // A later answer (an earlier Calculate's) shows, and the running backup goes on.
  dialog->OnBackupSize(1024);
  ASSERT_TRUE(PumpUntil([&] { return Text(CTavQelBackupDialog::kSizeEdit) == "1.00 M"; }));
  EXPECT_EQ(log.made, 1);
  EXPECT_EQ(log.stops, 0);

  // The DVR's own progress (state 0) is not the backup's.
  CTavQelBackupDialog::ProgressCallback(0, dialog.get(), kProgressDvr, 100);
  Progress(40);
  ASSERT_TRUE(PumpUntil([&] { return dialog->ProgressBar()->value() == 40; }));
  Progress(100);
  ASSERT_TRUE(PumpUntil([&] { return !dialog->IsRunning(); }));
  EXPECT_EQ(shown, (std::vector<int>{40, 100}));
  ExpectIdle();
  EXPECT_TRUE(TakeMessageBoxRecords().empty());
}

TEST_F(BackupDialogTest, FailureEndsTheBackupAndSays) {
  const struct {
    const char* name;
    bool connects;
    bool reportFailure;
  } rows[] = {{"streamer fails", true, true}, {"start refused", false, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    log.connectResult = r.connects;
    dialog->OnBackupSize(1024);
    ASSERT_TRUE(PumpUntil([&] { return dialog->Size() == 1024; }));
    const int made = log.made;
    ASSERT_TRUE(dialog->ClickControl(CTavQelBackupDialog::kStartButton));
    EXPECT_EQ(log.made, made + 1);  // known size: at once
    if (r.reportFailure) {
      EXPECT_TRUE(dialog->IsRunning());
      log.finish(log.finishContext, -3);
      ASSERT_TRUE(PumpUntil([&] { return !dialog->IsRunning(); }));
    }
    ExpectIdle();
    const auto boxes = TakeMessageBoxRecords();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Backup failed");
    EXPECT_EQ(boxes[0].caption, "Error");
  }
}

TEST_F(BackupDialogTest, SecondPressStopsAndStaleReportsAreDropped) {
  dialog->OnBackupSize(4096);
  ASSERT_TRUE(PumpUntil([&] { return dialog->Size() == 4096; }));
  ASSERT_TRUE(dialog->ClickControl(CTavQelBackupDialog::kStartButton));
  ASSERT_EQ(log.made, 1);
  ASSERT_TRUE(dialog->ClickControl(CTavQelBackupDialog::kStartButton));
  EXPECT_EQ(log.stops, 1);
  ExpectIdle();
  Progress(100);  // late report of the stopped backup
  testing::Pump(std::chrono::milliseconds(50));
  EXPECT_TRUE(shown.empty());

  // A size report made under the previous session does not land after a new one.
  std::thread([&] { dialog->OnBackupSize(8192); }).join();  // as the session's thread
  dialog->SetSession(nullptr);
  testing::Pump(std::chrono::milliseconds(50));
  EXPECT_EQ(dialog->Size(), 0u);
  ASSERT_TRUE(dialog->ClickControl(CTavQelBackupDialog::kStartButton));  // no session: nothing
  EXPECT_FALSE(dialog->IsRunning());
}


// The rows start as the picked day's bounds, however long ago the day's
// offset was taken (here 4 min 21 s after its midnight).
TEST_F(BackupDialogTest, DefaultRowsAreThePickedDaysBounds) {
  const std::time_t now = PlaybackNow();
  const std::tm yesterday = LocalOfRelative(-86400, now);
  const int32_t midnight = RelativeOfLocal(yesterday.tm_year + 1900, yesterday.tm_mon + 1, yesterday.tm_mday, 0, 0, 0, now);
  dialog = std::make_unique<CTavQelBackupDialog>();
  dialog->SetSession(session.get());
  dialog->SetDayBounds(-3 * 366 * 86400, midnight + 261);
  dialog->show();
  dialog->EnsureInitialized();
  const int date[3] = {yesterday.tm_year + 1900, yesterday.tm_mon + 1, yesterday.tm_mday};
  const int startTime[3] = {0, 0, 0}, endTime[3] = {23, 59, 59};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Text(CTavQelBackupDialog::kStartEdits[i]).toInt(), i < 3 ? date[i] : startTime[i - 3]);
    EXPECT_EQ(Text(CTavQelBackupDialog::kEndEdits[i]).toInt(), i < 3 ? date[i] : endTime[i - 3]);
  }
}

TEST_F(BackupDialogTest, DefaultFolderIsTheDesktopWhenThereElseHomeAndAFolderThatCannotBeMadeIsNamed) {
  testing::ScratchFolder home;
  testing::ScopedEnv h("HOME", home.path());
  testing::ScopedEnv c("XDG_CONFIG_HOME", home.File("config"));
  // The language texts, through a settings store of the scratch home.
  CTAVQELSetting store;
  PublishSettingStore(&store);
  struct Unpublish {
    ~Unpublish() { PublishSettingStore(nullptr); }
  } unpublish;
  auto fresh = [&] {
    dialog = std::make_unique<CTavQelBackupDialog>();
    dialog->SetSession(session.get());
    dialog->SetDayBounds(-3 * 366 * 86400, -86400);
    dialog->show();
    dialog->EnsureInitialized();
    // The rows hold the chosen day's first and last second; the end is put at 01:59:59.
    dialog->SetDlgItemText(CTavQelBackupDialog::kEndEdits[3],
                           QString::number(Text(CTavQelBackupDialog::kStartEdits[3]).toInt() + 1));
  };
  // No desktop folder: home, with its real free space.
  fresh();
  EXPECT_EQ(Text(CTavQelBackupDialog::kFolderEdit).toStdString(), home.path());
  EXPECT_NE(Text(CTavQelBackupDialog::kSpaceEdit), "0.000 G");
  std::filesystem::create_directories(home.File("Desktop"));
  fresh();
  EXPECT_EQ(Text(CTavQelBackupDialog::kFolderEdit).toStdString(), home.File("Desktop"));

  // A folder that is not given or cannot be made: said with the system's
  // reason, nothing starts.
  std::ofstream(home.File("file")) << "not a folder";
  dialog->OnBackupSize(1024);
  ASSERT_TRUE(PumpUntil([&] { return dialog->Size() == 1024; }));
  const int made = log.made;
  const struct {
    std::string folder;
    QString told;  // the box, or its start when the reason is the system's own
    bool whole;
  } refused[] = {
      {"", "No folder is given for the backup.", true},
      {home.File("file"), QString::fromStdString("The folder " + home.File("file") + " cannot be made: Not a directory."),
       true},
      {home.File("file/backup"),
       QString::fromStdString("The folder " + home.File("file/backup") + " cannot be made: Not a directory."), true},
      {"/proc/x", "The folder /proc/x cannot be made: ", false},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.folder);
    dialog->SetDlgItemText(CTavQelBackupDialog::kFolderEdit, QString::fromStdString(r.folder));
    ASSERT_TRUE(dialog->ClickControl(CTavQelBackupDialog::kStartButton));
    EXPECT_EQ(log.made, made);
    EXPECT_FALSE(dialog->IsRunning());
    const auto boxes = TakeMessageBoxRecords();
    ASSERT_EQ(boxes.size(), 1u);
    if (r.whole) {
      EXPECT_EQ(boxes[0].text, r.told);
    } else {
      EXPECT_TRUE(boxes[0].text.startsWith(r.told) && boxes[0].text.size() > r.told.size() + 2)
          << boxes[0].text.toStdString();
    }
  }
  // A relative folder is taken from the folder ORVA runs in and shown whole;
  // one missing is made, and the backup starts.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(home.path());
  dialog->SetDlgItemText(CTavQelBackupDialog::kFolderEdit, "new/backups");
  ASSERT_TRUE(dialog->ClickControl(CTavQelBackupDialog::kStartButton));
  std::filesystem::current_path(before);
  EXPECT_EQ(Text(CTavQelBackupDialog::kFolderEdit).toStdString(), home.File("new/backups"));
  EXPECT_TRUE(std::filesystem::is_directory(home.File("new/backups")));
  EXPECT_EQ(log.made, made + 1);
  EXPECT_EQ(log.folder, home.File("new/backups"));
}

// Disk Space as the dialog shows it, measured apart: the free gigabytes of the
// file system the folder lies on.
QString FreeSpaceOf(const std::string& folder) {
  struct statvfs v {};
  if (::statvfs(folder.c_str(), &v) != 0) return "statvfs failed";
  char text[64];
  std::snprintf(text, sizeof text, "%0.3f G",
                static_cast<double>((static_cast<uint64_t>(v.f_bavail) * v.f_frsize) >> 20) / 1024.0);
  return QString::fromLatin1(text);
}

// Disk Space follows the folder: as it is typed, at Calculate, for a folder
// still to be made (its nearest folder's disk) and for a relative one (from
// the folder ORVA runs in); a disk that cannot be measured says so, not 0.
TEST_F(BackupDialogTest, DiskSpaceFollowsTheFolderTypedAndCalculate) {
  testing::ScratchFolder home;
  auto* edit = qobject_cast<QLineEdit*>(dialog->GetDlgItem(CTavQelBackupDialog::kFolderEdit));
  ASSERT_NE(edit, nullptr);
  auto type = [&](const std::string& text) {
    edit->setFocus();
    edit->selectAll();
    for (const QChar ch : QString::fromStdString(text)) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
      QCoreApplication::sendEvent(edit, &press);
    }
  };
  auto space = [&] { return Text(CTavQelBackupDialog::kSpaceEdit); };
  // A tmpfs of its own beside the scratch folder's disk, when it has other figures.
  const std::string other = "/dev/shm";
  const bool twoDisks = std::filesystem::is_directory(other) && FreeSpaceOf(other) != FreeSpaceOf(home.path());

  if (twoDisks) {
    type(other + "/orva-backup-not-made/day");
    ASSERT_TRUE(PumpUntil([&] { return space() == FreeSpaceOf(other); }, std::chrono::seconds(5))) << space().toStdString();
    EXPECT_FALSE(std::filesystem::exists(other + "/orva-backup-not-made"));
  }
  // Set without typing: Calculate measures again.
  dialog->SetDlgItemText(CTavQelBackupDialog::kFolderEdit, QString::fromStdString(home.File("a/b")));
  ASSERT_TRUE(dialog->ClickControl(CTavQelBackupDialog::kCalculateButton));
  EXPECT_EQ(space(), FreeSpaceOf(home.path()));
  // A relative folder: the disk of the folder ORVA runs in.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(home.path());
  type("rel/backups");
  const bool shown = PumpUntil([&] { return space() == FreeSpaceOf(home.path()); }, std::chrono::seconds(5));
  if (twoDisks) {
    dialog->SetDlgItemText(CTavQelBackupDialog::kFolderEdit, QString::fromStdString(other));
    ASSERT_TRUE(dialog->ClickControl(CTavQelBackupDialog::kCalculateButton));
    EXPECT_EQ(space(), FreeSpaceOf(other));
    dialog->SetDlgItemText(CTavQelBackupDialog::kFolderEdit, "rel/backups");
    ASSERT_TRUE(dialog->ClickControl(CTavQelBackupDialog::kCalculateButton));
  }
  const QString afterCalculate = space();
  std::filesystem::current_path(before);
  EXPECT_TRUE(shown) << space().toStdString();
  EXPECT_EQ(afterCalculate, FreeSpaceOf(home.path()));
  EXPECT_NE(afterCalculate, "0.000 G");
  // Emptied: nothing to measure, nothing shown.
  dialog->SetDlgItemText(CTavQelBackupDialog::kFolderEdit, "");
  ASSERT_TRUE(dialog->ClickControl(CTavQelBackupDialog::kCalculateButton));
  EXPECT_EQ(space(), "");
}

// Each typed value that names no time is refused with the field named (and
// its row), by Start and by Calculate: nothing is asked, made or written.
TEST_F(BackupDialogTest, ATypedValueThatDoesNotExistIsRefusedNamingTheField) {
  testing::ScratchFolder folder;
  dialog->SetDlgItemText(CTavQelBackupDialog::kFolderEdit, QString::fromStdString(folder.path()));
  const struct {
    bool end;
    std::array<int, 6> fields;
    QString told;
  } rows[] = {
      {false, {2026, 11, 31, 0, 0, 0}, "Start Time : There is no 31 November."},
      {false, {2027, 2, 29, 0, 0, 0}, "Start Time : There is no 29 February in 2027."},
      {false, {2026, 13, 1, 0, 0, 0}, "Start Time : There is no month 13: months run from 1 to 12."},
      {false, {2026, 0, 1, 0, 0, 0}, "Start Time : There is no month 0: months run from 1 to 12."},
      {false, {2026, 12, 0, 0, 0, 0}, "Start Time : There is no day 0: days run from 1 to 31."},
      {true, {2026, 12, 1, 24, 0, 0}, "End Time : There is no hour 24: hours run from 0 to 23."},
      {true, {2026, 12, 1, 23, 60, 0}, "End Time : There is no minute 60: minutes run from 0 to 59."},
      {true, {2026, 12, 1, 23, 59, 60}, "End Time : There is no second 60: seconds run from 0 to 59."},
  };
  for (const auto& r : rows) {
    for (int button : {CTavQelBackupDialog::kStartButton, CTavQelBackupDialog::kCalculateButton}) {
      SCOPED_TRACE(r.told.toStdString());
      TypeRow(false, {2026, 12, 1, 0, 0, 0});
      TypeRow(true, {2026, 12, 1, 23, 59, 59});
      TypeRow(r.end, r.fields);
      ASSERT_TRUE(dialog->ClickControl(button));
      const auto boxes = TakeMessageBoxRecords();
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, r.told);
      EXPECT_FALSE(dialog->IsRunning());
      EXPECT_EQ(log.made, 0);
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  // 29 February of a leap year is a day.
  TypeRow(false, {2028, 2, 29, 0, 0, 0});
  TypeRow(true, {2028, 2, 29, 0, 0, 9});
  ASSERT_TRUE(dialog->ClickControl(CTavQelBackupDialog::kStartButton));
  EXPECT_TRUE(TakeMessageBoxRecords().empty());
  EXPECT_TRUE(dialog->IsRunning());
}

// A run whose size query nobody answers ends with its box within the watch,
// and a Stop before anything was downloaded names what this run kept (not
// the figures of the run before it).
TEST_F(BackupDialogTest, ARunWithoutAnAnswerEndsWithItsBoxAndAStopNamesThisRun) {
  CTavQelBackupDialog::SetAnswerWatch(std::chrono::milliseconds(300));
  testing::ScratchFolder first, second;
  // A first run that kept eleven files.
  dialog->SetDlgItemText(CTavQelBackupDialog::kFolderEdit, QString::fromStdString(first.path()));
  dialog->OnBackupSize(4096);
  ASSERT_TRUE(PumpUntil([&] { return dialog->Size() == 4096; }));
  ASSERT_TRUE(dialog->ClickControl(CTavQelBackupDialog::kStartButton));
  ASSERT_EQ(log.made, 1);
  log.report.folder = first.path();
  log.report.files = 11;
  log.report.first = testing::kRecordedDay;
  log.report.last = testing::kRecordedDay + 6509;
  ASSERT_TRUE(dialog->ClickControl(CTavQelBackupDialog::kStartButton));  // stop
  auto boxes = TakeMessageBoxRecords();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].text.startsWith("Backup stopped. 11 file(s) kept in " + QString::fromStdString(first.path())))
      << boxes[0].text.toStdString();

  // The second run asks the size, which never comes.
  dialog->SetDlgItemText(CTavQelBackupDialog::kFolderEdit, QString::fromStdString(second.path()));
  ASSERT_TRUE(dialog->ClickControl(CTavQelBackupDialog::kStartButton));
  ASSERT_TRUE(dialog->IsRunning());
  ASSERT_TRUE(PumpUntil([&] { return !dialog->IsRunning(); }));
  ExpectIdle();
  boxes = TakeMessageBoxRecords();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Backup failed: the DVR did not answer. Nothing was written into " +
                               QString::fromStdString(second.path()) + ".");
  // Stopped while it waits: nothing of the first run is named.
  ASSERT_TRUE(dialog->ClickControl(CTavQelBackupDialog::kStartButton));
  ASSERT_TRUE(dialog->ClickControl(CTavQelBackupDialog::kStartButton));
  ExpectIdle();
  boxes = TakeMessageBoxRecords();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Backup stopped. Nothing was kept in " + QString::fromStdString(second.path()) + ".");
  EXPECT_EQ(log.made, 1);
}

// The question "A backup into ... is running. Stop it?" goes when the backup
// ends while it is open, and the window stays on the ended backup.
TEST_F(BackupDialogTest, TheStopQuestionGoesWhenTheBackupEnds) {
  dialog->OnBackupSize(4096);
  ASSERT_TRUE(PumpUntil([&] { return dialog->Size() == 4096; }));
  ASSERT_TRUE(dialog->ClickControl(CTavQelBackupDialog::kStartButton));
  ASSERT_EQ(log.made, 1);
  // Real boxes from here on.
  SetMessageBoxResponder(nullptr);
  bool questionShown = false;
  QTimer ends;
  QObject::connect(&ends, &QTimer::timeout, [&] {
    for (QMessageBox* box : dialog->findChildren<QMessageBox*>())
      if (box->isVisible() && !questionShown) {
        questionShown = true;
        Progress(100);  // the DVR's end mark, from the streamer's thread's side
      }
  });
  ends.start(20);
  QTimer guard;  // a box left standing would hold the test
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    for (QMessageBox* box : dialog->findChildren<QMessageBox*>()) box->done(QMessageBox::Yes);
  });
  guard.start(std::chrono::milliseconds(10000 * testing::kWaitScale));
  const bool mayClose = dialog->MayClose();
  ends.stop();
  EXPECT_TRUE(guard.isActive()) << "the question stayed";
  guard.stop();
  EXPECT_TRUE(questionShown);
  EXPECT_FALSE(mayClose);
  ExpectIdle();
  EXPECT_EQ(dialog->ProgressBar()->value(), 100);
  for (QMessageBox* box : dialog->findChildren<QMessageBox*>()) EXPECT_FALSE(box->isVisible());
}

// The backup dialog on a real session with the simulator: four channels of
// five pictures a second, sent 300 DVR seconds a wall second.
class BackupDialogOnSim : public ::testing::Test {
 protected:
  void SetUp() override {
    tzset();
    store = std::make_unique<CTAVQELSetting>();
    PublishSettingStore(store.get());
    dvrsim::MediaOptions media;
    media.backupRate = 300;
    dvrsim::RegisterMediaHandlers(dvr.sim, media);
    session.SetLogin("admin", "");
    session.SetEventCallback(&BackupDialogOnSim::OnEvent, this);
    ASSERT_TRUE(session.Connect("127.0.0.1", dvr.sim.Port()));
    ASSERT_TRUE(PumpUntil([&] { return loaded.load(); }));
    SetMessageBoxResponder([this](const MessageBoxRecord& r) {
      boxes.push_back(r);
      return (r.buttons & 0xF) == MB_YESNO ? IDYES : IDOK;
    });
    dialog.SetSession(&session);
    dialog.SetDayBounds(-3 * 366 * 86400, -86400);
    dialog.show();
    dialog.EnsureInitialized();
    // 2024-05-10 10:00:00 to 10:29:59, into the scratch folder.
    const int from[6] = {2024, 5, 10, 10, 0, 0}, to[6] = {2024, 5, 10, 10, 29, 59};
    for (int i = 0; i < 6; ++i) {
      dialog.SetDlgItemText(CTavQelBackupDialog::kStartEdits[i], QString::number(from[i]));
      dialog.SetDlgItemText(CTavQelBackupDialog::kEndEdits[i], QString::number(to[i]));
    }
    dialog.SetDlgItemText(CTavQelBackupDialog::kFolderEdit, QString::fromStdString(folder.path()));
    QObject::connect(&dialog, &CTavQelBackupDialog::BackupEnded, [this](bool ok) { ended = ok ? 1 : -1; });
  }
  void TearDown() override {
    dialog.SetSession(nullptr);
    session.SetEventCallback(nullptr, nullptr);
    SetMessageBoxResponder(nullptr);
    PublishSettingStore(nullptr);
  }
  static void OnEvent(int, void* context, int kind, const void* data, int32_t length, int32_t) {
    auto* self = static_cast<BackupDialogOnSim*>(context);
    if (kind == DVR_EVT_SYSENVLOADED && DvrEventNumber(data) == 1) self->loaded = true;
    if (kind == DVR_EVT_BACKUPSIZE) self->dialog.OnBackupSize(static_cast<uint32_t>(length));
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder.path()))
      if (e.path().extension() == ".rvw") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::ScopedEnv tz{"TZ", "UTC"};
  testing::ShellProfile profile;
  std::unique_ptr<CTAVQELSetting> store;
  testing::SimDvr dvr{dvrsim::SimConfig{.channels = 4, .fps = 5, .width = 176, .height = 144}};
  CTavDVRHi35xx session;
  std::atomic<bool> loaded{false};
  testing::ScratchFolder folder;
  CTavQelBackupDialog dialog;
  std::vector<MessageBoxRecord> boxes;
  int ended = 0;
};

// The same range backed up again into the same folder after a stop: asked
// first, it goes on after what the first run kept whole, so that the folder
// in name order holds every picture of the range once.
TEST_F(BackupDialogOnSim, ASecondBackupOfTheSameSpanGoesOnAfterTheFirst) {
  constexpr uint32_t kFrom = testing::kRecordedDay + 10 * 3600;
  ASSERT_TRUE(dialog.ClickControl(CTavQelBackupDialog::kStartButton));
  ASSERT_TRUE(PumpUntil([&] { return Files().size() >= 2; }, std::chrono::seconds(30)));
  ASSERT_TRUE(dialog.ClickControl(CTavQelBackupDialog::kStartButton));  // stop
  ASSERT_FALSE(dialog.IsRunning());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].text.startsWith("Backup stopped.")) << boxes[0].text.toStdString();
  uint32_t kept = 0;
  for (const auto& f : Files())
    for (const auto& v : testing::reader::ReadVideoRecords(f)) kept = std::max(kept, v.second);
  ASSERT_GE(kept, kFrom + 599);  // the first file is whole

  ASSERT_TRUE(dialog.ClickControl(CTavQelBackupDialog::kStartButton));
  ASSERT_TRUE(PumpUntil([&] { return ended != 0; }, std::chrono::seconds(60)));
  EXPECT_EQ(ended, 1);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].buttons & 0xF, MB_YESNO);
  EXPECT_TRUE(boxes[1].text.contains(QString::fromStdString("Go on from " + DvrTimeText(kept + 1))))
      << boxes[1].text.toStdString();
  // The start row shows where it went on.
  EXPECT_EQ(dialog.GetDlgItemText(CTavQelBackupDialog::kStartEdits[4]).toInt(), static_cast<int>((kept + 1) % 3600 / 60));

  // In name order: each picture once, each channel's time only going on, and
  // every second of the range with its five pictures of each channel.
  std::set<std::pair<int, uint32_t>> seen;
  std::map<int, uint32_t> latest;
  std::map<uint32_t, int> perSecond;
  for (const auto& f : Files())
    for (const auto& v : testing::reader::ReadVideoRecords(f)) {
      EXPECT_TRUE(seen.insert({v.channel, v.stamp}).second) << "channel " << v.channel << " stamp " << v.stamp;
      if (latest.count(v.channel)) {
        EXPECT_GT(v.stamp, latest[v.channel]) << f;
      }
      latest[v.channel] = v.stamp;
      ++perSecond[v.second];
    }
  EXPECT_EQ(perSecond.size(), 1800u);
  EXPECT_EQ(perSecond.begin()->first, kFrom);
  EXPECT_EQ(perSecond.rbegin()->first, kFrom + 1799);
  for (const auto& [second, frames] : perSecond) ASSERT_EQ(frames, 20) << DvrTimeText(second);
}

}  // namespace
}  // namespace orva
