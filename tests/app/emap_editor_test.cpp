// The e-map editor headless: drops, mark IDs, the property dialog's buttons,
// saving and the names it refuses.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QTimer>
#include <QMimeData>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "app/emap/emap_editor.h"
#include "config/multi_language.h"
#include "config/setting_records.h"
#include "config/tavqel_setting.h"
#include "controls/mfc_list_box.h"
#include "controls/ole_drop_target.h"
#include "controls/color_ref.h"
#include "controls/x_list_ctrl.h"
#include "platform/atomic_file.h"
#include "platform/qt/message_box.h"
#include "platform/text_codec.h"
#include "tests/app/support/dvr_entry.h"
#include "tests/app/support/plan_png.h"
#include "tests/app/support/scratch_profile.h"
#include "tests/platform/support/scratch_folder.h"

namespace orva {
namespace {

using testing::AddDvrEntry;
using testing::PlanMismatches;
using testing::PlanReference;
using testing::ScopedEnv;
using testing::ScratchFolder;
using testing::UseScratchFolders;

class EMapEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = UseScratchFolders(dir_);
    store_ = std::make_unique<CTAVQELSetting>();
    PublishSettingStore(store_.get());
    AddDvrEntry(*store_, u"Front", u"10.0.0.5", 8000, 16);
    SetMessageBoxResponder([this](const MessageBoxRecord& r) {
      boxes.push_back(r.text.toStdString());
      return boxAnswer;
    });
    dlg = std::make_unique<CTavQelEMapDlg>();
    ownChooser = dlg->chooseImage;
    dlg->runMarkInfo = [this](CTavQelEmapMarkInfo& d) { return markInfo(d); };
    dlg->runSaveDlg = [this](CTavQelEmapSaveDlg& d) {
      if (saveNames.empty()) return int(IDCANCEL);
      d.NameBox()->setEditText(QString::fromStdU16String(saveNames.front()));
      saveNames.erase(saveNames.begin());
      d.ClickControl(IDOK);
      return d.result() == IDOK ? int(IDOK) : int(IDCANCEL);
    };
    picture_ = dir_.File("site.png");
    QImage site(360, 240, QImage::Format_RGB32);
    site.fill(Qt::darkCyan);
    site.save(QString::fromStdString(picture_));
    dlg->chooseImage = [this] { return QString::fromStdString(picture_); };
    dlg->EnsureInitialized();
  }
  void TearDown() override {
    dlg.reset();
    SetMessageBoxResponder(nullptr);
    SetAtomicWriteHook(nullptr);
    PublishSettingStore(nullptr);
  }

  // A palette picture dropped with the pointer at (x, y); the new icon's ID.
  LRESULT Drop(int x, int y, uint32_t effect = DROPEFFECT_COPY) {
    QMimeData mime;
    mime.setImageData(EMapSkinPicture(385));
    COleDataObject data{&mime};
    DropTargetInfo info;
    info.x = x;
    info.y = y;
    info.effect = effect;
    SendMessage(dlg->Frame(), WM_DROPTARGET_DROPEX, reinterpret_cast<WPARAM>(&data), reinterpret_cast<LPARAM>(&info));
    return dlg->Frame()->Icons().empty() ? 0 : dlg->Frame()->Icons().back()->tag;
  }
  void DoubleClickIcon(int id) { SendMessage(dlg->Frame(), WM_EMAP_MARK_DBLCLK, 2, id); }
  std::string Cell(int row, int column) { return dlg->MarkList()->GetItemTextString(row, column).toStdString(); }
  std::string Row(int row) {
    std::string out;
    for (int c = 0; c < kMarkColumns; ++c) out += (c ? "|" : "") + Cell(row, c);
    return out;
  }

  ScratchFolder dir_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::unique_ptr<CTAVQELSetting> store_;
  std::string picture_;
  std::unique_ptr<CTavQelEMapDlg> dlg;
  std::vector<std::string> boxes;
  int boxAnswer = IDOK;
  std::vector<std::u16string> saveNames;
  std::function<int(CTavQelEmapMarkInfo&)> markInfo = [](CTavQelEmapMarkInfo&) { return int(IDCANCEL); };
  std::function<QString()> ownChooser;  // the editor's file chooser
};

QString Text(int n) { return QString::fromStdU16String(GetLangText(n)); }

// The marks' coordinate texts of a saved map, read from its UTF-16 text: "x,y" per mark.
std::vector<std::string> SavedCoordinates(const std::string& path) {
  std::string bytes;
  if (!ReadWholeFile(path, &bytes) || bytes.size() < 2) return {};
  const std::string text =
      ToUtf8(FromUtf16Le(reinterpret_cast<const uint8_t*>(bytes.data()) + 2, bytes.size() - 2));
  auto between = [&text](const std::string& open, size_t from, size_t* at) {
    const size_t start = text.find(open, from);
    if (start == std::string::npos) return std::string();
    const size_t end = text.find('<', start + open.size());
    *at = end;
    return text.substr(start + open.size(), end - start - open.size());
  };
  std::vector<std::string> out;
  for (size_t at = text.find("<Lat>"); at != std::string::npos; at = text.find("<Lat>", at)) {
    const std::string x = between("<Lat>", at, &at);
    out.push_back(x + "," + between("<Lon>", at, &at));
  }
  return out;
}

// Fills the property dialog as a user would and presses OK.
int AnswerGate(CTavQelEmapMarkInfo& d) {
  static_cast<QLineEdit*>(d.GetDlgItem(1197))->setText("Gate");
  static_cast<QComboBox*>(d.GetDlgItem(1100))->setCurrentIndex(0);
  static_cast<QComboBox*>(d.GetDlgItem(1178))->setCurrentIndex(2);
  d.ClickControl(IDOK);
  return d.result();
}

TEST_F(EMapEditorTest, DropsPlaceMarksAndTheSavedFileHasTheWritersBytes) {
  EXPECT_EQ(Drop(100, 200), 0);  // no picture yet: refused
  EXPECT_EQ(dlg->MarkList()->GetItemCount(), 0);
  dlg->OnLoadMapImage();
  EXPECT_EQ(dlg->Frame()->Picture().size(), QSize(720, 480));

  markInfo = AnswerGate;
  EXPECT_EQ(Drop(100, 200), 1);
  EXPECT_EQ(Row(0), "00001|Gate|79|157|DVR|10.0.0.5:8000|03");
  EXPECT_TRUE(dlg->modified);

  saveNames = {u"Site"};
  ASSERT_TRUE(dlg->SaveMap());
  EXPECT_FALSE(dlg->modified);
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(MapXmlPath(u"Site"), &bytes));
  const std::u16string golden =
      u"<?xml version='1.0' encoding='UTF-16'?><Parent Depth=\"0\"><MapInfo MapType=\"1\"/><MarkList><Mark01>"
      u"<ID>00001</ID><Name>Gate</Name><Lat>79</Lat><Lon>157</Lon><Type>DVR</Type><LinkDVR>10.0.0.5:8000</LinkDVR>"
      u"<LinkChannel>03</LinkChannel></Mark01></MarkList></Parent>";
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(FromUtf16Le(reinterpret_cast<const uint8_t*>(bytes.data()) + 2, bytes.size() - 2), golden);
  EXPECT_EQ(QImage(QString::fromStdString(MapPicturePath(u"Site"))).size(), QSize(720, 480));

  // Near the corner: clamped to 0, 0; the dialog left with Esc keeps the new row as dropped.
  markInfo = [](CTavQelEmapMarkInfo& d) {
    d.reject();
    return d.result();
  };
  dlg->GetDlgItem(1244)->setFocus();
  static_cast<CStaticDragDrop*>(dlg->GetDlgItem(1244))->SetFocus();  // dragging the camera palette icon
  EXPECT_EQ(Drop(5, 5), 2);
  EXPECT_EQ(Row(1), "00002|Device|0|0|||");
}

// A mark's DVR is the one of its address and port: opened again, its
// property dialog shows that DVR, not another whose address and port begin
// alike (10.0.0.5:8000 holds 10.0.0.5:800), and OK keeps the link.
TEST_F(EMapEditorTest, AMarkOpenedAgainKeepsItsOwnDvr) {
  AddDvrEntry(*store_, u"Back", u"10.0.0.5", 800, 16);
  dlg->OnLoadMapImage();
  markInfo = [](CTavQelEmapMarkInfo& d) {
    static_cast<QLineEdit*>(d.GetDlgItem(1197))->setText("Back door");
    static_cast<QComboBox*>(d.GetDlgItem(1100))->setCurrentIndex(1);
    static_cast<QComboBox*>(d.GetDlgItem(1178))->setCurrentIndex(0);
    d.ClickControl(IDOK);
    return d.result();
  };
  const int id = static_cast<int>(Drop(100, 200));
  ASSERT_EQ(Row(0), "00001|Back door|79|157|DVR|10.0.0.5:800|01");
  int shown = -2;
  markInfo = [&shown](CTavQelEmapMarkInfo& d) {
    shown = static_cast<QComboBox*>(d.GetDlgItem(1100))->currentIndex();
    d.ClickControl(IDOK);
    return d.result();
  };
  DoubleClickIcon(id);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(Row(0), "00001|Back door|79|157|DVR|10.0.0.5:800|01");
}

// Mark names are stored as typed, blanks and all: a name of blanks only, or
// with blanks at its ends, typed in the property dialog and saved, is what
// emaptool reads from the map file.
TEST_F(EMapEditorTest, MarkNamesReadBackAsTyped) {
  dlg->OnLoadMapImage();
  const char* names[] = {"   ", "  Gate  ", " ", "Gate"};
  for (const char* name : names) {
    markInfo = [name](CTavQelEmapMarkInfo& d) {
      static_cast<QLineEdit*>(d.GetDlgItem(1197))->setText(QString::fromUtf8(name));
      static_cast<QComboBox*>(d.GetDlgItem(1100))->setCurrentIndex(0);
      d.ClickControl(IDOK);
      return d.result();
    };
    Drop(100, 200);
  }
  saveNames = {u"Site"};
  ASSERT_TRUE(dlg->SaveMap());
  std::string dumped;
  if (FILE* p = ::popen((std::string(ORVA_BIN_DIR) + "/emaptool dump Site").c_str(), "r")) {
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) dumped.append(buf, n);
    EXPECT_EQ(::pclose(p), 0);
  }
  std::vector<std::string> got;
  std::istringstream in(dumped);
  for (std::string line; std::getline(in, line);)
    if (const size_t tab = line.find('\t'); tab != std::string::npos) got.push_back(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
  EXPECT_EQ(got, std::vector<std::string>(std::begin(names), std::end(names))) << dumped;
}

// "Load map image" offers every file: the folder's pictures are listed, and
// the chosen one becomes the map.
TEST_F(EMapEditorTest, TheMapPictureChooserListsThePictures) {
  const QString folder = QString::fromStdString(dir_.File("pictures"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QStringList names = {"a.bmp", "b.png", "c.jpg"};
  for (const QString& name : names) {
    QImage picture(72, 48, QImage::Format_RGB32);
    picture.fill(name == "b.png" ? Qt::darkMagenta : Qt::darkGreen);
    ASSERT_TRUE(picture.save(folder + "/" + name));
  }
  QStringList filters, listed;
  auto* timer = new QTimer(dlg.get());
  QObject::connect(timer, &QTimer::timeout, [&, timer] {
    auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!chooser) return;
    timer->stop();
    filters = chooser->nameFilters();
    chooser->setDirectory(folder);
    auto* view = chooser->findChild<QListView*>("listView");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (view && listed.size() < names.size() && std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      listed.clear();
      for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r)
        listed << view->model()->index(r, 0, view->rootIndex()).data().toString();
    }
    chooser->findChild<QLineEdit*>("fileNameEdit")->setText(folder + "/b.png");
    static_cast<QDialog*>(chooser)->done(QDialog::Accepted);
  });
  timer->start(10);
  dlg->chooseImage = ownChooser;
  dlg->OnLoadMapImage();
  EXPECT_EQ(filters, QStringList({"All (*)"}));
  listed.sort();
  EXPECT_EQ(listed, names);
  ASSERT_EQ(dlg->Frame()->Picture().size(), QSize(720, 480));
  EXPECT_EQ(dlg->Frame()->Picture().pixel(360, 240), QColor(Qt::darkMagenta).rgb());
}

// The ID of a dropped mark is drawn in the list's text colour, on its background.
TEST_F(EMapEditorTest, TheMarkListShowsTheIdOfADrop) {
  dlg->show();
  dlg->OnLoadMapImage();
  ASSERT_EQ(Drop(100, 200), 1);
  CXListCtrl* list = dlg->MarkList();
  list->clearSelection();
  QRect cell;
  ASSERT_TRUE(list->GetSubItemRect(0, 0, &cell));
  const QImage shot = list->viewport()->grab().toImage();
  const QRgb fill = shot.pixel(cell.left() + 1, cell.top() + 1);
  EXPECT_EQ(fill, FromColorRef(list->windowColor).rgb());
  int ink = 0;
  for (int y = cell.top(); y <= cell.bottom(); ++y)
    for (int x = cell.left(); x <= cell.right(); ++x) ink += shot.pixel(x, y) != fill ? 1 : 0;
  EXPECT_GT(ink, 20) << "the ID is not visible";
}

TEST_F(EMapEditorTest, OnlyTheDeleteButtonDeletesAndTheHighestIdIsReused) {
  dlg->OnLoadMapImage();
  for (int i = 0; i < 3; ++i) Drop(100 + 50 * i, 100);
  ASSERT_EQ(dlg->MarkList()->GetItemCount(), 3);

  // Esc or the close box on an icon's dialog keeps the mark.
  markInfo = [](CTavQelEmapMarkInfo& d) {
    d.reject();
    return d.result();
  };
  DoubleClickIcon(3);
  EXPECT_EQ(dlg->MarkList()->GetItemCount(), 3);
  // Delete from a row's dialog does nothing either.
  markInfo = [](CTavQelEmapMarkInfo& d) {
    d.ClickControl(IDC_EMAP_MARK_DELETE);
    return d.result();
  };
  SendMessage(dlg.get(), WM_EMAP_ROW_DBLCLK, 2, 0);
  EXPECT_EQ(dlg->MarkList()->GetItemCount(), 3);
  // Delete from the icon's dialog removes the mark and hides its icon.
  dlg->modified = false;
  DoubleClickIcon(3);
  EXPECT_EQ(dlg->MarkList()->GetItemCount(), 2);
  EXPECT_TRUE(dlg->modified);
  EXPECT_FALSE(dlg->Frame()->Icons()[2]->isVisible());
  markInfo = [](CTavQelEmapMarkInfo&) { return int(IDCANCEL); };
  EXPECT_EQ(Drop(300, 300), 3);

  // Moving the focused icon updates its row.
  dlg->Frame()->Icons()[0]->SetFocus();
  Drop(400, 300, DROPEFFECT_MOVE);
  EXPECT_EQ(Cell(0, 2) + "," + Cell(0, 3), std::to_string(400 - 21) + ",257");
}

TEST_F(EMapEditorTest, SavingRefusesBadNamesAndReplacesExistingMaps) {
  dlg->OnLoadMapImage();
  Drop(100, 100);
  // Refused names: a box each, nothing written, the map stays unsaved.
  saveNames = {u"", u"..", u"a/b", u"a\\b", u"tab\tname", std::u16string(252, u'x')};
  EXPECT_FALSE(dlg->SaveMap());
  EXPECT_EQ(boxes.size(), 1u);  // the dialog stays open on the first; the test's user then cancels
  for (size_t i = 1; i < 6; ++i) {
    saveNames = {std::vector<std::u16string>{u"", u"..", u"a/b", u"a\\b", u"tab\tname", std::u16string(252, u'x')}[i]};
    EXPECT_FALSE(dlg->SaveMap());
  }
  EXPECT_EQ(boxes.size(), 6u);
  EXPECT_TRUE(ListMapTitles().empty());
  EXPECT_TRUE(std::filesystem::is_empty(EMapPictureFolder()));
  EXPECT_TRUE(dlg->modified);

  saveNames = {u"Site"};
  ASSERT_TRUE(dlg->SaveMap());
  Drop(200, 200);
  saveNames = {u"Site"};
  ASSERT_TRUE(dlg->SaveMap());
  EXPECT_EQ(ReadMapFile(MapXmlPath(u"Site")).marks.size(), 2u);
  EXPECT_EQ(ListMapTitles(), std::vector<std::u16string>{u"Site"});

  // A failed write: a box, the edits stay unsaved, the stored map is unchanged.
  Drop(300, 300);
  boxes.clear();
  SetAtomicWriteHook([](const std::string&) { return false; });
  saveNames = {u"Site"};
  EXPECT_FALSE(dlg->SaveMap());
  SetAtomicWriteHook(nullptr);
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(dlg->modified);
  EXPECT_EQ(ReadMapFile(MapXmlPath(u"Site")).marks.size(), 2u);

  // A picture folder that takes no file (here a plain file in its place, which
  // no right overrides): the box names the folder and the system's reason.
  const std::string pictures = EMapPictureFolder();
  const std::string aside = dir_.File("pictures-aside");
  std::filesystem::rename(pictures.substr(0, pictures.size() - 1), aside);
  ASSERT_TRUE(WriteFileAtomic(pictures.substr(0, pictures.size() - 1), "not a folder"));
  boxes.clear();
  saveNames = {u"Other"};
  EXPECT_FALSE(dlg->SaveMap());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], Text(9612).arg(QString::fromStdString(pictures), QString::fromLocal8Bit(std::strerror(ENOTDIR))).toStdString());
  EXPECT_TRUE(dlg->modified);
  std::filesystem::remove(pictures.substr(0, pictures.size() - 1));
  std::filesystem::rename(aside, pictures.substr(0, pictures.size() - 1));

  // Yes to the question, then a cancelled save dialog: the dialog stays with the edits.
  boxAnswer = IDYES;
  saveNames.clear();
  dlg->show();
  dlg->OnLeave();
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(dlg->MarkList()->GetItemCount(), 3);
  boxAnswer = IDNO;
  dlg->OnLeave();
  EXPECT_FALSE(dlg->isVisible());
}

TEST_F(EMapEditorTest, OpeningAStoredMapAndTheDefault) {
  dlg->OnLoadMapImage();
  markInfo = AnswerGate;
  Drop(100, 200);
  saveNames = {u"Site"};
  ASSERT_TRUE(dlg->SaveMap());
  dlg->OnLoadMapImage();  // saved: no question
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(dlg->MarkList()->GetItemCount(), 0);
  // The new picture is an unsaved change: opening a map asks first.
  EXPECT_TRUE(dlg->modified);

  ASSERT_EQ(dlg->MapList()->count(), 1);
  dlg->MapList()->setCurrentRow(0);
  boxAnswer = IDNO;
  dlg->OnMapListDblClk();
  EXPECT_EQ(boxes, std::vector<std::string>{Text(9610).toStdString()});
  EXPECT_EQ(Row(0), "00001|Gate|79|157|DVR|10.0.0.5:8000|03");
  EXPECT_EQ(dlg->Frame()->Icons().size(), 1u);
  EXPECT_EQ(dlg->Frame()->Icons()[0]->pos(), QPoint(79, 157));
  EXPECT_EQ(dlg->CurrentMapName(), u"Site");

  dlg->OnSetDefaultMap();
  EXPECT_EQ(DefaultMapName(), u"Site");
  dlg->OnDeleteMap();
  EXPECT_TRUE(ListMapTitles().empty());
  EXPECT_FALSE(std::filesystem::exists(MapPicturePath(u"Site")));
  store_->SetEMapDefault(u"../x");
  EXPECT_EQ(DefaultMapName(), u"");
}

// "Load map image" reads the picture before it starts a new map: one that
// cannot be read is named with the reason, and the map, its picture and its
// marks stay as they were.
TEST_F(EMapEditorTest, APictureThatCannotBeReadLeavesTheMapAndSaysWhy) {
  dlg->show();
  dlg->OnLoadMapImage();
  markInfo = AnswerGate;
  Drop(100, 200);
  Drop(300, 300);
  const QImage before = dlg->Frame()->grab().toImage();
  ASSERT_FALSE(before.isNull());

  std::string cutPng;
  ASSERT_TRUE(ReadWholeFile(picture_, &cutPng));
  cutPng.resize(cutPng.size() / 2);
  // A photograph-like JPEG cut in its middle: the decoder gives a picture grey below the cut.
  std::string cutJpeg;
  {
    QImage photo(720, 480, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
      for (int x = 0; x < photo.width(); ++x) photo.setPixel(x, y, qRgb(x * 7 % 256, y * 5 % 256, (x ^ y) % 256));
    const std::string path = dir_.File("whole.jpg");
    ASSERT_TRUE(photo.save(QString::fromStdString(path), "JPEG", 90));
    ASSERT_TRUE(ReadWholeFile(path, &cutJpeg));
    cutJpeg.resize(cutJpeg.size() / 2);
  }
  // A BMP cut in half: its decoder gives a picture black below the cut.
  std::string cutBmp;
  {
    QImage plan(720, 480, QImage::Format_RGB32);
    plan.fill(qRgb(0x50, 0x60, 0x70));
    const std::string path = dir_.File("whole.bmp");
    ASSERT_TRUE(plan.save(QString::fromStdString(path), "BMP"));
    ASSERT_TRUE(ReadWholeFile(path, &cutBmp));
    cutBmp.resize(cutBmp.size() / 2);
  }
  // Not a picture, or a format this program does not read: named with the formats it reads.
  QStringList known;
  for (const QByteArray& f : QImageReader::supportedImageFormats()) known << QString::fromLatin1(f).toUpper();
  ASSERT_TRUE(known.contains("BMP") && known.contains("PNG") && known.contains("JPEG"));
  const QString formats = Text(9601).arg(known.contains("JPG") ? known.filter(QRegularExpression("^(?!JPG$)")).join(", ")
                                                               : known.join(", "));
  const struct {
    const char* name;
    std::string bytes;  // empty: a header alone
    QString reason;
  } cases[] = {
      {"notes.bmp", "Meet at the gate at ten.\n", formats},
      {"plan.tif", std::string("II*\0\x08\0\0\0", 8) + std::string(64, '\0'), formats},
      {"plan.webp", std::string("RIFF\x24\0\0\0WEBPVP8 ", 16) + std::string(64, '\0'), formats},
      {"cut.png", cutPng, Text(9602)},
      {"cut.jpg", cutJpeg, Text(9602)},
      {"cut.bmp", cutBmp, Text(9602)},
      {"huge.png", "", Text(9603).arg(100000).arg(100000)},
      // Sizes whose bytes pass 64 bits: as large as they say.
      {"huge.svg",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2000000000\" height=\"2000000000\">"
       "<rect width=\"10\" height=\"10\"/></svg>",
       Text(9603).arg(2000000000).arg(2000000000)},
  };
  for (const auto& c : cases) {
    if (QString(c.name).endsWith(".svg") && !known.contains("SVG")) continue;
    const std::string path = dir_.File(c.name);
    ASSERT_TRUE(c.bytes.empty() ? testing::WritePngHeaderOnly(path, 100000, 100000) : WriteFileAtomic(path, c.bytes));
    dlg->chooseImage = [path] { return QString::fromStdString(path); };
    boxes.clear();
    boxAnswer = IDNO;  // the unsaved-changes question: go on unsaved
    dlg->OnLoadMapImage();
    ASSERT_EQ(boxes.size(), 2u) << c.name;
    ASSERT_FALSE(c.reason.isEmpty());
    EXPECT_NE(boxes[1].find(path), std::string::npos) << boxes[1];
    EXPECT_EQ(boxes[1], Text(9600).arg(QString::fromStdString(path), c.reason).toStdString());
    EXPECT_EQ(Row(0), "00001|Gate|79|157|DVR|10.0.0.5:8000|03") << c.name;
    EXPECT_EQ(Row(1), "00002|Gate|279|257|DVR|10.0.0.5:8000|03") << c.name;
    EXPECT_EQ(dlg->Frame()->grab().toImage(), before) << c.name;
    EXPECT_TRUE(dlg->modified);
  }
  // Both marks are still the map's: saved with a third.
  Drop(500, 400);
  saveNames = {u"Site"};
  ASSERT_TRUE(dlg->SaveMap());
  EXPECT_EQ(SavedCoordinates(MapXmlPath(u"Site")), (std::vector<std::string>{"79,157", "279,257", "479,357"}));
}

// A scanned plan of 10000 x 10000 pixels becomes the map, read at the map's 720 x 480.
TEST_F(EMapEditorTest, ALargePlanLoadsAtTheMapsSize) {
  const std::string plan = dir_.File("plan.png");
  ASSERT_TRUE(testing::WritePlanPng(plan, 10000, 10000));
  dlg->show();
  dlg->chooseImage = [plan] { return QString::fromStdString(plan); };
  dlg->OnLoadMapImage();
  EXPECT_TRUE(boxes.empty());
  const QImage shown = dlg->Frame()->grab().toImage();
  ASSERT_EQ(shown.size(), QSize(720, 480));
  const QImage want = PlanReference(QSize(720, 480));
  EXPECT_EQ(PlanMismatches(shown, want), 0);
  // The check tells a mirrored plan from the plan.
  EXPECT_GT(PlanMismatches(shown, want.mirrored(true, false)), 10000);
  markInfo = AnswerGate;
  EXPECT_EQ(Drop(360, 240), 1);
}

// A map file cut short is not opened: the editor names it as damaged and the
// open map stays; coordinates outside the map are held at its edge when
// opened, and saved so.
TEST_F(EMapEditorTest, OpeningADamagedMapOrCoordinatesOutsideTheMap) {
  ASSERT_TRUE(QImage(QString::fromStdString(picture_)).save(QString::fromStdString(MapPicturePath(u"Far")), "BMP"));
  ASSERT_TRUE(WriteFileAtomic(
      MapXmlPath(u"Far"),
      "<?xml version='1.0'?><Parent><MapInfo MapType=\"1\"/><MarkList>"
      "<Mark01><ID>1</ID><Name>A</Name><Lat>-500</Lat><Lon>99999999</Lon><Type>DVR</Type><LinkDVR>h:1</LinkDVR>"
      "<LinkChannel>01</LinkChannel></Mark01>"
      "<Mark02><ID>2</ID><Name>B</Name><Lat>12.9</Lat><Lon>-1</Lon><Type>DVR</Type><LinkDVR>h:1</LinkDVR>"
      "<LinkChannel>01</LinkChannel></Mark02></MarkList></Parent>"));
  const std::string far = MapXmlPath(u"Far");
  std::string whole;
  ASSERT_TRUE(ReadWholeFile(far, &whole));
  ASSERT_TRUE(WriteFileAtomic(MapXmlPath(u"Cut"), whole.substr(0, whole.size() / 2)));
  dlg->FillMapList();
  ASSERT_EQ(dlg->MapList()->count(), 2);  // Cut, Far

  dlg->MapList()->setCurrentRow(1);
  dlg->OnMapListDblClk();
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(Row(0), "1|A|0|479|DVR|h:1|01");
  EXPECT_EQ(Row(1), "2|B|12.9|0|DVR|h:1|01");
  ASSERT_EQ(dlg->Frame()->Icons().size(), 2u);
  // The mark at the bottom edge is drawn whole, its icon's foot on the map's last row.
  EXPECT_EQ(dlg->Frame()->Icons()[0]->pos(), QPoint(0, 480 - dlg->Frame()->Icons()[0]->height()));
  saveNames = {u"Far"};
  ASSERT_TRUE(dlg->SaveMap());
  EXPECT_EQ(SavedCoordinates(far), (std::vector<std::string>{"0,479", "12.9,0"}));

  dlg->MapList()->setCurrentRow(0);
  dlg->OnMapListDblClk();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find(MapXmlPath(u"Cut") + " is damaged ("), std::string::npos) << boxes[0];
  EXPECT_EQ(dlg->CurrentMapName(), u"Far");
  EXPECT_EQ(dlg->MarkList()->GetItemCount(), 2);
  std::string cut;
  ASSERT_TRUE(ReadWholeFile(MapXmlPath(u"Cut"), &cut));
  EXPECT_EQ(cut, whole.substr(0, whole.size() / 2));

  // A stored map whose picture is gone opens with its marks and says so.
  ASSERT_TRUE(QFile::remove(QString::fromStdString(MapPicturePath(u"Far"))));
  boxes.clear();
  dlg->MapList()->setCurrentRow(1);
  dlg->OnMapListDblClk();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find(MapPicturePath(u"Far")), std::string::npos) << boxes[0];
  EXPECT_EQ(dlg->MarkList()->GetItemCount(), 2);

  // An online map's latitudes and longitudes are not map pixels: kept as they are.
  ASSERT_TRUE(WriteFileAtomic(
      MapXmlPath(u"Online"),
      "<?xml version='1.0'?><Parent><MapInfo MapType=\"0\"/><MarkList>"
      "<Mark01><ID>1</ID><Name>A</Name><Lat>40.75</Lat><Lon>-73.9</Lon><Type>DVR</Type><LinkDVR>h:1</LinkDVR>"
      "<LinkChannel>01</LinkChannel></Mark01></MarkList></Parent>"));
  dlg->FillMapList();
  dlg->MapList()->setCurrentRow(2);
  dlg->OnMapListDblClk();
  EXPECT_EQ(Row(0), "1|A|40.75|-73.9|DVR|h:1|01");
}

}  // namespace
}  // namespace orva
