/*
 * Drives the open, save and folder choosers through real file dialogs, and checks that images are
 * saved in the format of their extension. A chooser call blocks in its modal dialog, so a test
 * first arms WhenDialogShows; its timer fires inside the dialog's event loop, inspects the dialog
 * and ends it. The chooser then returns, and the test checks its result and the caller's buffer.
 * The paths lie in the fixture's scratch folder.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QAbstractItemView>
#include <QImage>
#include <QLineEdit>
#include <QTimer>
#include <functional>
#include <string>

#include "platform/qt/file_choosers.h"
#include "platform/qt/save_bitmap.h"
#include "platform/text_codec.h"
#include "tests/platform/support/scratch_folder.h"
#include "tests/platform_qt/support/ensure_app.h"

using namespace orva;
using orva::testing::ScratchFolder;

namespace {

using orva::testing::EnsureApp;

// Runs act on the file dialog as soon as it is shown.
void WhenDialogShows(std::function<void(QFileDialog*)> act) {
  // The timer has no parent and frees itself only after it has met a dialog. Arm it once for each
  // dialog: one whose dialog never shows keeps polling and would act on the next.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      // Stopped before act runs, so that a later tick cannot act twice. It is deleteLater and not
      // delete because the running lambda belongs to this timer's connection.
      timer->stop();
      timer->deleteLater();
      act(dlg);
    }
  });
  timer->start(10);
}

// Types a path into the dialog's name field (nothing selected in its views) and
// confirms it. The views fill asynchronously, so the field is what counts.
void TypeAndConfirm(QFileDialog* dlg, const QString& path) {
  for (auto* view : dlg->findChildren<QAbstractItemView*>()) {
    if (view->selectionModel()) view->selectionModel()->clearSelection();
  }
  auto* edit = dlg->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(edit, nullptr);
  edit->setText(path);
  // done is protected in QFileDialog but public in QDialog, hence the cast; the virtual call still
  // runs the file dialog's version. This passes by accept() and its checks of the typed path, so
  // refusing a bad path is left to the chooser under test.
  static_cast<QDialog*>(dlg)->done(QDialog::Accepted);
}

class ChooserTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureApp(); }
  ScratchFolder dir;
  QString Q(const std::string& name) { return QString::fromStdString(dir.File(name)); }
};

TEST_F(ChooserTest, FiltersComeFromDescriptionAndPatternPairs) {
  const FileFilters pairs = {
      {u"Bitmap (*.bmp)", u"*.bmp"}, {u"Pictures", u"*.png; *.jpg"}, {u"None", u" ; "}, {u"All", u"*.*"}};
  // A description that already shows its pattern gets no second one, semicolons become spaces,
  // "*.*" becomes "*" so that names without a dot match too, and a pair with no pattern left is
  // dropped.
  EXPECT_EQ(NameFiltersFromPairs(pairs),
            QStringList({"Bitmap (*.bmp)", "Pictures (*.png *.jpg)", "All (*)"}));
  EXPECT_TRUE(NameFiltersFromPairs({}).isEmpty());
}

TEST_F(ChooserTest, OpenReturnsTheChosenExistingFile) {
  QFile f(Q("map.bmp"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  char16_t buf[260];
  // Filled with '#' so that a result without its closing zero, or a buffer left untouched, shows
  // up.
  std::fill(std::begin(buf), std::end(buf), u'#');
  QStringList filters;
  QString shownFolder;
  // Capturing locals by reference is sound here, since the lambda runs while ChooseOpenFile below
  // is still blocking. The dialog's values are copied out for checks after it is gone.
  WhenDialogShows([&](QFileDialog* dlg) {
    filters = dlg->nameFilters();
    shownFolder = dlg->directory().absolutePath();
    EXPECT_EQ(dlg->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dlg->selectedNameFilter(), "All (*)");
    TypeAndConfirm(dlg, Q("map.bmp"));
  });
  std::u16string folder = dir.File16("");
  ASSERT_TRUE(ChooseOpenFile(buf, 260, {{u"All", u"*.*"}}, nullptr, folder.c_str()));
  EXPECT_EQ(QString::fromUtf16(buf), Q("map.bmp"));
  EXPECT_EQ(filters, QStringList({"All (*)"}));
  EXPECT_EQ(shownFolder, QDir(Q("")).absolutePath());

  // Cancelled: false and an empty buffer. A path too long for the buffer: false.
  std::fill(std::begin(buf), std::end(buf), u'#');
  WhenDialogShows([](QFileDialog* dlg) { dlg->reject(); });
  EXPECT_FALSE(ChooseOpenFile(buf, 260, {}, nullptr, nullptr));
  EXPECT_EQ(buf[0], 0);
  WhenDialogShows([&](QFileDialog* dlg) {
    TypeAndConfirm(dlg, Q("map.bmp"));
  });
  // Eight units cannot hold the full path. The chooser must answer false with an empty buffer, not
  // hand back a cut path that names another file.
  EXPECT_FALSE(ChooseOpenFile(buf, 8, {}, nullptr, folder.c_str()));
  EXPECT_EQ(buf[0], 0);
}

TEST_F(ChooserTest, SaveOffersTheNameAndNeedsAnExistingFolder) {
  // The buffer works both ways: its text is the name offered, and the chosen full path replaces
  // it.
  char16_t buf[260] = u"snap.png";
  std::u16string folder = dir.File16("");
  WhenDialogShows([&](QFileDialog* dlg) {
    EXPECT_TRUE(dlg->selectedFiles().value(0).endsWith("/snap.png"));
    // The dialog neither asks before overwriting nor adds an extension, so the name comes back
    // just as it was typed.
    EXPECT_TRUE(dlg->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_TRUE(dlg->defaultSuffix().isEmpty());
    EXPECT_EQ(dlg->acceptMode(), QFileDialog::AcceptSave);
    auto* edit = dlg->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "snap.png");
    static_cast<QDialog*>(dlg)->done(QDialog::Accepted);
  });
  ASSERT_TRUE(ChooseSaveFile(buf, 260, {{u"PNG", u"*.png"}}, nullptr, folder.c_str()));
  EXPECT_EQ(QString::fromUtf16(buf), Q("snap.png"));

  WhenDialogShows([&](QFileDialog* dlg) {
    TypeAndConfirm(dlg, Q("no/such/folder/x.png"));
  });
  // The folder no/such/folder was never made, so the choice is refused although the dialog itself
  // was accepted.
  EXPECT_FALSE(ChooseSaveFile(buf, 260, {}, nullptr, folder.c_str()));
}

TEST_F(ChooserTest, FolderPickerWritesTheFolder) {
  ASSERT_TRUE(QDir().mkpath(Q("maps")));
  char16_t buf[260] = {};
  WhenDialogShows([&](QFileDialog* dlg) {
    EXPECT_EQ(dlg->windowTitle(), "Backup folder");
    EXPECT_EQ(dlg->fileMode(), QFileDialog::Directory);
    TypeAndConfirm(dlg, Q("maps"));
  });
  ASSERT_TRUE(BrowseForFolder(buf, u"Backup folder", nullptr));
  EXPECT_EQ(QString::fromUtf16(buf), Q("maps"));
  WhenDialogShows([](QFileDialog* dlg) { dlg->reject(); });
  EXPECT_FALSE(BrowseForFolder(buf, u"Backup folder", nullptr));
}

TEST_F(ChooserTest, SaveBitmapUsesTheExtensionsFormat) {
  QImage img(4, 3, QImage::Format_RGB32);
  img.fill(qRgb(10, 20, 30));
  // The marked pixel lies in the last of the three rows, so an image stored upside down would fail
  // as well as one with swapped colours.
  img.setPixel(1, 2, qRgb(200, 100, 50));
  // magic is how the written file must begin, which proves the format itself and not just the
  // name; shot.PNG shows that the case of the extension does not matter.
  struct Case {
    std::string name;
    QByteArray magic;
  } cases[] = {{"map.bmp", "BM"}, {"shot.PNG", "\x89PNG"}};
  for (const auto& c : cases) {
    std::u16string path = dir.File16(c.name);
    ASSERT_TRUE(SaveBitmapToFile(img, path.c_str())) << c.name;
    QFile f(Q(c.name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith(c.magic)) << c.name;
    QImage back(Q(c.name));
    EXPECT_EQ(back.pixel(1, 2), img.pixel(1, 2)) << c.name;
    EXPECT_EQ(back.size(), img.size());
  }
  EXPECT_FALSE(SaveBitmapToFile(img, dir.File16("x.unknown").c_str()));
  // A refused format must not leave an empty file behind.
  EXPECT_FALSE(QFile::exists(Q("x.unknown")));
  EXPECT_FALSE(SaveBitmapToFile(QImage(), dir.File16("empty.bmp").c_str()));
  EXPECT_FALSE(SaveBitmapToFile(img, dir.File16("no/such/dir/a.bmp").c_str()));
}

}  // namespace
