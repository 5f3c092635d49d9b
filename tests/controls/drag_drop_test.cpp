/*
 * Checks the picture control's drag and drop together with the helpers under it: the choice of a
 * drop effect, the drag descriptions and the readers of raw bitmap data. The helper tests call
 * functions directly with small hand-made inputs. The PictureFixture tests send enter, over and
 * drop messages to a real control and watch a MessageSpy for what it reports. That control starts
 * with a 4 by 4 picture, which later size checks rely on.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QMouseEvent>
#include <cstring>
#include <memory>

#include "controls/static_drag_drop.h"
#include "support/qt_app.h"

namespace orva {
namespace {

TEST(DropEffectFilter, Table) {
  struct Case {
    uint32_t answer, allowed, preferred, want;
  };
  // An answer the source does not allow is replaced by an allowed effect: MOVE against COPY alone
  // gives COPY. The preferred effect decides when the answer holds several allowed ones, but does
  // not override a single allowed answer, as the third row shows. The scroll bit passes through
  // alone or beside an effect, and NONE stays NONE.
  const Case cases[] = {
      {DROPEFFECT_MOVE, DROPEFFECT_COPY, 0, DROPEFFECT_COPY},
      {DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_MOVE, DROPEFFECT_MOVE},
      {DROPEFFECT_COPY, DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_MOVE, DROPEFFECT_COPY},
      {DROPEFFECT_NONE, DROPEFFECT_COPY, 0, DROPEFFECT_NONE},
      {DROPEFFECT_SCROLL, DROPEFFECT_COPY, 0, DROPEFFECT_SCROLL},
      {DROPEFFECT_SCROLL | DROPEFFECT_LINK, DROPEFFECT_COPY | DROPEFFECT_LINK, 0, DROPEFFECT_SCROLL | DROPEFFECT_LINK},
      {DROPEFFECT_LINK, DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_COPY, DROPEFFECT_COPY},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FilterDropEffect(c.answer, c.allowed, c.preferred), c.want) << c.answer << " " << c.allowed;
}

TEST(DropDescription, TextsRecordsAndImageTypes) {
  CDropDescription d;
  const QString copy = "Copy %1", insert = "bitmap";
  EXPECT_FALSE(d.SetText(9, &copy, nullptr));
  // Only the text that goes with an insert is given; the one without is null. The first fill
  // therefore has an empty message, and "Copy %1" appears only once SetInsert has been called.
  EXPECT_TRUE(d.SetText(DROPIMAGE_COPY, nullptr, &copy));
  DropDescriptionRecord rec;
  d.FillForSource(rec, DROPIMAGE_COPY);
  EXPECT_EQ(rec.message[0], 0);
  d.SetInsert(&insert);
  EXPECT_TRUE(d.FillForSource(rec, DROPIMAGE_COPY));
  EXPECT_EQ(QString::fromUtf16(rec.message), "Copy %1");
  EXPECT_EQ(QString::fromUtf16(rec.insert), "bitmap");
  EXPECT_FALSE(d.FillForSource(rec, DROPIMAGE_COPY));  // same texts: no change
  const QString longText(300, 'x');
  // 300 characters are cut to 259 and still end in a zero, which fromUtf16 needs to find the end.
  EXPECT_TRUE(CopyDescriptionText(rec.message, &longText));
  EXPECT_EQ(QString::fromUtf16(rec.message).size(), 259);
  EXPECT_TRUE(ClearDropDescription(rec));
  // The return value reports a change, so clearing an already empty record gives false.
  EXPECT_FALSE(ClearDropDescription(rec));
  // With both bits set, the move image wins over copy.
  EXPECT_EQ(DropEffectToImageType(DROPEFFECT_COPY | DROPEFFECT_MOVE), DROPIMAGE_MOVE);
  EXPECT_EQ(DropEffectToImageType(DROPEFFECT_SCROLL), DROPIMAGE_NONE);
  // 8 is none of the copy, move and link bits (1, 2 and 4), so it maps to the invalid type and not
  // to NONE.
  EXPECT_EQ(DropEffectToImageType(8), DROPIMAGE_INVALID);
}

// Builds a packed DIB: a 40-byte BITMAPINFOHEADER, a colour table of 4-byte entries, then the
// pixels, with no file header. The table and pixel sizes are passed apart from the header fields,
// so a test can make the header promise more than the data holds. Fields that are not written stay
// zero, and numbers go in with the machine's own byte order.
QByteArray Dib(int width, int height, int bpp, uint32_t clrUsed, int tableEntries, int pixelBytes) {
  QByteArray b(40, 0);
  auto put32 = [&](int at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  put32(0, 40);
  put32(4, width);
  put32(8, height);
  const uint16_t planes = 1, bits = bpp;
  std::memcpy(b.data() + 12, &planes, 2);
  std::memcpy(b.data() + 14, &bits, 2);
  put32(32, clrUsed);
  b.append(QByteArray(tableEntries * 4, '\x40'));
  b.append(QByteArray(pixelBytes, '\x01'));
  return b;
}

TEST(DropReaders, PackedDibSizesAreCheckedAgainstTheData) {
  // 8 bits per pixel with biClrUsed 0: 256 table entries before the pixels.
  EXPECT_FALSE(ParsePackedDib(Dib(4, 2, 8, 0, 256, 8)).isNull());
  // The header implies 256 entries, or 1024 bytes, but only 64 bytes of table and 8 of pixels
  // follow.
  EXPECT_TRUE(ParsePackedDib(Dib(4, 2, 8, 0, 16, 8)).isNull());    // table cut short
  // A row of 4 pixels at 24 bits takes 12 bytes, already a multiple of 4, so two rows need 24 and
  // 23 is one short.
  EXPECT_TRUE(ParsePackedDib(Dib(4, 2, 24, 0, 0, 23)).isNull());   // rows cut short
  EXPECT_FALSE(ParsePackedDib(Dib(4, 2, 24, 0, 0, 24)).isNull());
  EXPECT_TRUE(ParsePackedDib(Dib(4, 2, 8, 100000, 0, 8)).isNull());  // absurd colour count
  // One row would take 2^30 * 4 = 2^32 bytes, which wraps to 0 in 32 bits and would then seem to
  // fit into the 8 bytes given.
  EXPECT_TRUE(ParsePackedDib(Dib(1 << 30, 2, 32, 0, 0, 8)).isNull());
  // 12 bytes cannot hold the 40-byte header, so the length has to be checked before the fields are
  // read.
  EXPECT_TRUE(ParsePackedDib(QByteArray(12, '\0')).isNull());
  QByteArray shortHeader = Dib(4, 2, 24, 0, 0, 24);
  std::memset(shortHeader.data(), 0x7F, 4);  // header longer than the data
  EXPECT_TRUE(ParsePackedDib(shortHeader).isNull());

  QByteArray bits(8, 0);
  const int32_t w = 2, h = 2;
  std::memcpy(bits.data(), &w, 4);
  std::memcpy(bits.data() + 4, &h, 4);
  // The pixels start after 32 bytes, of which the first 8 are width and height. A 2 by 2 image at
  // 4 bytes per pixel needs 16 more, so 15 must be refused.
  EXPECT_TRUE(ParseDragImageBits(bits + QByteArray(24 + 15, 0)).isNull());
  EXPECT_FALSE(ParseDragImageBits(bits + QByteArray(24 + 16, 0)).isNull());
}

// Holds a control with a 4 by 4 picture and a temporary folder with one image and one text file to
// classify.
struct PictureFixture : ::testing::Test {
  void SetUp() override {
    test::EnsureApp();
    ASSERT_TRUE(dir.isValid());
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(Qt::red);
    img.save(dir.filePath("mark.PNG"), "PNG");
    // The temporary QFile creates an empty file and closes it at the end of the statement.
    QFile(dir.filePath("notes.txt")).open(QIODevice::WriteOnly);
    control.SetPictureBitmap(img);
  }
  int Kind(QMimeData& m) { return control.GetDropDataKind(COleDataObject{&m}); }
  // Members are initialized in the order they are declared, so this creates the application before
  // control, a widget, is constructed. SetUp runs too late for that.
  bool appReady = (test::EnsureApp(), true);
  QTemporaryDir dir;
  CStaticDragDrop control;
};

TEST_F(PictureFixture, ClassificationOfDraggedData) {
  QMimeData image;
  image.setImageData(QImage(2, 2, QImage::Format_RGB32));
  EXPECT_EQ(Kind(image), DROPDATA_BITMAP);
  QMimeData file;
  file.setUrls({QUrl::fromLocalFile(dir.filePath("mark.PNG"))});
  EXPECT_EQ(Kind(file), DROPDATA_IMAGEFILE);  // capitals accepted
  QMimeData two;
  two.setUrls({QUrl::fromLocalFile(dir.filePath("mark.PNG")), QUrl::fromLocalFile(dir.filePath("mark.PNG"))});
  // Only a single file counts as an image drop; two are refused even though both name a valid
  // picture.
  EXPECT_EQ(Kind(two), DROPDATA_NONE);
  QMimeData missing;
  missing.setUrls({QUrl::fromLocalFile(dir.filePath("gone.png"))});
  // The extension alone is not enough: the file has to exist.
  EXPECT_EQ(Kind(missing), DROPDATA_NONE);
  QMimeData text;
  text.setUrls({QUrl::fromLocalFile(dir.filePath("notes.txt"))});
  EXPECT_EQ(Kind(text), DROPDATA_NONE);
  QMimeData dragImage;
  dragImage.setData(RegisteredFormatMime("DragImageBits"), QByteArray(40, 0));
  // The 40 zero bytes give a width and height of 0, so the kind follows from the format being
  // present, not from a picture that can be decoded.
  EXPECT_EQ(Kind(dragImage), DROPDATA_DRAGIMAGE);
  control.dragging = true;  // its own picture is never dropped on itself
  EXPECT_EQ(Kind(image), DROPDATA_NONE);
}

TEST_F(PictureFixture, FeedbackAndDropThroughMessages) {
  test::MessageSpy mainWindow;
  SetAppMainWindow(&mainWindow);
  QMimeData image;
  image.setImageData(QImage(3, 5, QImage::Format_RGB32));
  COleDataObject data{&image};
  DropTargetInfo info{0, 1, 1, 0, 0};
  // SendMessage returns only after the control has handled the message, so pointers to these local
  // objects can travel in its parameters. With no key held, the answer is a move.
  EXPECT_EQ(SendMessage(&control, WM_DROPTARGET_DRAGENTER, reinterpret_cast<WPARAM>(&data),
                        reinterpret_cast<LPARAM>(&info)),
            DROPEFFECT_MOVE);
  // Holding Ctrl turns the move into a copy.
  info.keyState = MK_CONTROL;
  EXPECT_EQ(SendMessage(&control, WM_DROPTARGET_DRAGOVER, reinterpret_cast<WPARAM>(&data),
                        reinterpret_cast<LPARAM>(&info)),
            DROPEFFECT_COPY);
  control.dropEnabled = false;
  DropTargetInfo drop{0, 1, 1, DROPEFFECT_COPY, DROPEFFECT_COPY};
  // A disabled control answers 0 and tells the main window nothing, so the single message counted
  // further down comes from the second drop.
  EXPECT_EQ(SendMessage(&control, WM_DROPTARGET_DROPEX, reinterpret_cast<WPARAM>(&data),
                        reinterpret_cast<LPARAM>(&drop)),
            0);
  EXPECT_TRUE(mainWindow.got.empty());
  control.dropEnabled = true;
  EXPECT_EQ(SendMessage(&control, WM_DROPTARGET_DROPEX, reinterpret_cast<WPARAM>(&data),
                        reinterpret_cast<LPARAM>(&drop)),
            DROPEFFECT_COPY);
  ASSERT_EQ(mainWindow.got.size(), 1u);
  EXPECT_EQ(mainWindow.got[0].msg, WM_DEVICE_LIST_CHANGED);
  // The dropped image is 3 by 5 and has replaced the 4 by 4 one from SetUp.
  EXPECT_EQ(control.GetPictureHeight(), 5);
  // mainWindow is a local object, so its pointer is withdrawn before it goes out of scope.
  SetAppMainWindow(nullptr);
  // The drag offers the picture as a packed DIB that reads back.
  std::unique_ptr<QMimeData> out(control.CreateDataSource());
  ASSERT_TRUE(out);
  COleDataObject back{out.get()};
  EXPECT_EQ(ReadDropDib(back).size(), QSize(3, 5));
}

TEST_F(PictureFixture, DoubleClickSendsTagAndScaledLoadKeepsSize) {
  test::MessageSpy parent;
  control.setParent(&parent);
  control.tag = 77;
  control.SetMessageId(UICB_DBLCLK, WM_USER + 21);
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, {});
  QCoreApplication::sendEvent(&control, &dbl);
  ASSERT_EQ(parent.got.size(), 1u);
  EXPECT_EQ(parent.got[0].w, 2u);
  // The tag comes back in l, which lets a parent tell several such controls apart.
  EXPECT_EQ(parent.got[0].l, 77);
  QImage big(40, 30, QImage::Format_RGB32);
  big.fill(Qt::blue);
  big.save(dir.filePath("big.png"));
  EXPECT_TRUE(control.LoadPictureFileScaled(dir.filePath("big.png")));
  // The 40 by 30 file is fitted to the size of the picture already there, 4 by 4, without keeping
  // its proportions.
  EXPECT_EQ(control.Picture().size(), QSize(4, 4));
  EXPECT_FALSE(control.LoadPictureFileScaled(dir.filePath("gone.png")));
  EXPECT_FALSE(control.LoadPictureFile(""));
  // A Qt parent deletes its children. The local parent dies before the fixture's control, so the
  // control has to be detached or it would be destroyed twice.
  control.setParent(nullptr);
}

}  // namespace
}  // namespace orva
