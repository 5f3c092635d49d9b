/*
 * Checks dragging a picture out of a control, from the data offered to the cursor shown. Some
 * tests ask a data source for its formats and decode the bytes again, comparing pixels with a
 * small known picture or fields at fixed offsets of the Windows structures. Others post mouse and
 * key events before a drag begins, so the drop source's waiting loop finds its input already
 * queued and ends by itself. Further tests call the DIB, encoder, black pixel and description
 * helpers directly. Data sources handed to a drag are allocated with new, because the drag takes
 * them over.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDrag>
#include <QImageReader>
#include <QImageWriter>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <cstring>
#include <memory>
#include <set>

#include "controls/ole_data_source.h"
#include "controls/ole_drop_source.h"
#include "controls/static_drag_drop.h"
#include "support/qt_app.h"

namespace orva {
namespace {

// Reads four bytes in the host's byte order, so little-endian structure fields come out right on a
// little-endian machine. The copy allows unaligned offsets, and nothing checks the range: at + 4
// must not exceed the array's size.
uint32_t U32(const QByteArray& b, int at) {
  uint32_t v = 0;
  std::memcpy(&v, b.constData() + at, 4);
  return v;
}

// A picture whose every pixel differs, with a black and a white one.
QImage TestPicture() {
  QImage img(5, 3, QImage::Format_RGB32);
  // The largest values are 40 * 4 + 10 = 170 for red and 70 * 2 + 5 = 145 for green, so no channel
  // passes 255. Blue stays at 90, which keeps these pixels away from black even in 5 bits: 90 >> 3
  // is 11.
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb(40 * x + 10, 70 * y + 5, 90));
  img.setPixel(0, 0, qRgb(0, 0, 0));
  img.setPixel(1, 0, qRgb(255, 255, 255));
  return img;
}

// Image equality also compares the pixel format, so decoded pictures are brought to one format
// first. The conversion drops alpha and leaves only the colours to compare.
QImage AsRgb32(const QImage& img) { return img.convertToFormat(QImage::Format_RGB32); }

// Gives each test a control holding the test picture and a data source made from it. The fixture
// owns the two separately, so a test can destroy the control and go on asking the source.
struct DataSourceFixture : ::testing::Test {
  void SetUp() override {
    test::EnsureApp();
    control = std::make_unique<CStaticDragDrop>();
    control->SetPictureBitmap(TestPicture());
    source.reset(control->CreateDataSource());
    // A fatal failure in SetUp skips the test body, so the tests use source without checking it.
    ASSERT_TRUE(source);
  }
  QByteArray Data(const QString& mime) { return source->data(mime); }
  static QString Registered(const char* name) { return RegisteredFormatMime(QString::fromLatin1(name)); }

  std::unique_ptr<CStaticDragDrop> control;
  std::unique_ptr<COleDataSourceEx> source;
};

TEST_F(DataSourceFixture, OffersThePictureFormatsThatCanBeWrittenHere) {
  std::set<QString> want = {kMimeDibV5,
                            kMimeDib,
                            kMimeBitmap,
                            Registered("FileContents"),
                            Registered("FileGroupDescriptorW"),
                            Registered("FileGroupDescriptor")};
  // Which encoders exist depends on the installed Qt image plugins, so an encoded format is
  // expected only where it can be written. The formats listed above are expected regardless.
  const QList<QByteArray> writers = QImageWriter::supportedImageFormats();
  const std::pair<const char*, QString> encoded[] = {
      {"tiff", kMimeTiff}, {"png", "image/png"}, {"gif", "image/gif"}, {"jpeg", "image/jpeg"}};
  for (const auto& [writer, mime] : encoded)
    if (writers.contains(writer)) want.insert(mime);
  const QStringList offered = source->formats();
  // Both sides are sets, so the order of the offered formats does not matter.
  EXPECT_EQ(std::set<QString>(offered.begin(), offered.end()), want);
  EXPECT_EQ(offered.size(), static_cast<qsizetype>(want.size()));  // no format twice
  EXPECT_TRUE(source->hasImage());
}

TEST_F(DataSourceFixture, RendersEachFormatFromThePictureOfTheMoment) {
  const QImage picture = TestPicture();
  EXPECT_EQ(AsRgb32(qvariant_cast<QImage>(source->imageData())), picture);

  // PNG is lossless, so the decoded pixels must match exactly.
  QImage png;
  ASSERT_TRUE(png.loadFromData(Data("image/png"), "PNG"));
  EXPECT_EQ(AsRgb32(png), picture);

  // A packed DIB starts with its info header, whose first field is the header's own size: 40 for
  // BITMAPINFOHEADER and 124 for BITMAPV5HEADER. Offset 56 of the longer one holds the colour
  // space type.
  const QByteArray dib = Data(kMimeDib), dibV5 = Data(kMimeDibV5);
  EXPECT_EQ(U32(dib, 0), 40u);
  EXPECT_EQ(U32(dibV5, 0), 124u);
  EXPECT_EQ(U32(dibV5, 56), 0x73524742u);  // LCS_sRGB
  EXPECT_EQ(AsRgb32(ParsePackedDib(dib)), picture);
  EXPECT_EQ(AsRgb32(ParsePackedDib(dibV5)), picture);

  // JPEG is lossy and its writer is optional, so only the size is compared, and only where the
  // format is offered.
  if (source->hasFormat("image/jpeg")) {
    QImage jpeg;
    ASSERT_TRUE(jpeg.loadFromData(Data("image/jpeg"), "JPEG"));
    EXPECT_EQ(jpeg.size(), picture.size());
  }

  // A picture set after the source was made is what a consumer gets.
  QImage later(7, 2, QImage::Format_RGB32);
  later.fill(qRgb(1, 2, 3));
  // The DIB was already requested once above. That result must not be kept, or the second request
  // would still show the 5 by 3 picture.
  control->SetPictureBitmap(later);
  EXPECT_EQ(AsRgb32(ParsePackedDib(Data(kMimeDib))), later);

  // Without its control there is nothing to render.
  control.reset();
  EXPECT_TRUE(Data("image/png").isEmpty());
  EXPECT_TRUE(Data(kMimeDib).isEmpty());
}

// FileContents is a whole BMP file beginning with its BM file header, unlike kMimeDib, which
// begins at the info header. The two descriptors announce that file by name.
TEST_F(DataSourceFixture, FileContentsIsThePictureAsImageBmp) {
  const QByteArray contents = Data(Registered("FileContents"));
  ASSERT_TRUE(contents.startsWith("BM"));
  QImage file;
  ASSERT_TRUE(file.loadFromData(contents, "BMP"));
  EXPECT_EQ(AsRgb32(file), TestPicture());

  const QByteArray wide = Data(Registered("FileGroupDescriptorW"));
  // A group descriptor is a 4 byte count followed by one record per file, 592 bytes in the wide
  // form and 332 in the ANSI form. Record offsets therefore shift by 4: the attributes at 36 are
  // read at 40, and the name at 72 is read at 76.
  ASSERT_EQ(wide.size(), 4 + 592);
  EXPECT_EQ(U32(wide, 0), 1u);
  EXPECT_EQ(U32(wide, 4), 4u);     // FD_ATTRIBUTES only
  EXPECT_EQ(U32(wide, 40), 128u);  // FILE_ATTRIBUTE_NORMAL
  EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(wide.constData() + 76)), "Image.bmp");
  const QByteArray ansi = Data(Registered("FileGroupDescriptor"));
  ASSERT_EQ(ansi.size(), 4 + 332);
  EXPECT_EQ(U32(ansi, 4), 4u);
  EXPECT_STREQ(ansi.constData() + 76, "Image.bmp");
}

// The name field holds 260 units including the terminator, so 259 characters fit and 260 do not.
TEST(FileDescriptors, SizesAndNamesThatDoNotFit) {
  test::EnsureApp();
  COleDataSourceEx source;
  // One name that does not fit refuses the whole list: nothing is cached, not even for a.bmp.
  EXPECT_FALSE(CacheFileDescriptors(source, {{0, "a.bmp"}, {0, QString(260, 'x')}}));
  EXPECT_TRUE(source.formats().isEmpty());
  // More than 4 GiB: the size flag and both halves of the size.
  ASSERT_TRUE(CacheFileDescriptors(source, {{0x100000010ull, QString(259, 'y')}}));
  const QByteArray wide = source.data(RegisteredFormatMime("FileGroupDescriptorW"));
  // 0x44 is FD_ATTRIBUTES (4) plus FD_FILESIZE (0x40). The size 0x100000010 splits into a high
  // half of 1 at record offset 64 and a low half of 0x10 at 68.
  EXPECT_EQ(U32(wide, 4), 0x44u);
  EXPECT_EQ(U32(wide, 4 + 64), 1u);
  EXPECT_EQ(U32(wide, 4 + 68), 0x10u);
}

// Follows one source through its two ways of answering: a callback for formats promised with
// DelayRenderData and stored bytes for cached ones. The counter tells which way was taken.
TEST(DataSource, CachedDataComesBeforeRenderingAndStoresBackFromConsumers) {
  test::EnsureApp();
  QObject owner;
  int renders = 0;
  COleDataSourceEx source(&owner, [&](QObject*, const COleDataSourceEx&, const FormatEtc& f, QVariant& medium) {
    ++renders;
    // The format name goes into the result, so the check also proves that the callback was asked
    // for the right format.
    medium = QByteArray("rendered:") + f.format.toLatin1();
    return true;
  });
  source.DelayRenderData({"image/png"});
  EXPECT_EQ(source.data("image/png"), "rendered:image/png");
  EXPECT_EQ(source.data("image/gif"), QByteArray());  // not offered: not rendered
  EXPECT_EQ(renders, 1);
  // A drop target stores a value into the dragged data; the source reads it back.
  source.setData(RegisteredFormatMime("Performed DropEffect"), QByteArray("\x01\0\0\0", 4));
  // The explicit length of 4 keeps the zero bytes, at which the literal would otherwise end. Read
  // in little-endian order the four bytes give 1.
  EXPECT_EQ(ReadDataDWord(COleDataObject{&source}, "Performed DropEffect"), 1u);
  // Caching a format that was promised for rendering replaces the promise: the counter stays at 1
  // and the format is still listed once.
  source.CacheData("image/png", "cached");
  EXPECT_EQ(source.data("image/png"), "cached");
  EXPECT_EQ(renders, 1);
  EXPECT_EQ(source.formats().count("image/png"), 1);
}

// Names behind the application/x-orva- prefix match in either case, as FileContents and
// filecontents show. A name that is merely similar, such as image/x-windows-bitmap, has no encoder
// and yields null.
TEST(ImageEncoders, FormatNamesChooseTheEncoder) {
  const struct {
    const char* mime;
    const char* want;
  } cases[] = {
      {"image/bmp", "bmp"},
      {"image/x-windows-bmp", "bmp"},
      {"application/x-orva-windows bitmap", "bmp"},
      {"application/x-orva-FileContents", "bmp"},
      {"application/x-orva-filecontents", "bmp"},
      {"image/png", "png"},
      {"application/x-orva-png", "png"},
      {"Image/PNG", nullptr},  // the MIME names are exact
      {"image/gif", "gif"},
      {"image/jpeg", "jpeg"},
      {"application/x-orva-JPEG", "jpeg"},
      {"application/x-orva-TIFF", "tiff"},
      {"image/tiff", "tiff"},
      {"image/x-windows-bitmap", nullptr},
      {"text/plain", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const char* got = EncoderForFormat(QString::fromLatin1(c.mime));
    // Null becomes an empty string on both sides, since building a std::string from a null pointer
    // is undefined. A missing encoder thus compares equal to an expected nullptr.
    EXPECT_EQ(got ? std::string(got) : std::string(), c.want ? std::string(c.want) : std::string()) << c.mime;
  }
  // An unknown format gives empty data rather than some default encoding.
  EXPECT_TRUE(EncodeBitmap(TestPicture(), "text/plain").isEmpty());
}

// Writes each pixel layout as a packed DIB with both header versions, checks the header fields,
// then parses the bytes back and compares pixels.
TEST(PackedDib, PictureLayoutsReadBack) {
  // DIB rows are padded to 4 bytes, and these widths need it: 6 pixels of 1 byte take 8, 3 pixels
  // of 2 bytes take 8, and 5 pixels of 3 bytes take 16. A wrong stride would shift the rows that
  // follow.
  QImage indexed(6, 3, QImage::Format_Indexed8);
  indexed.setColorTable({qRgb(0, 0, 0), qRgb(200, 10, 20), qRgb(5, 250, 5)});
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) indexed.setPixel(x, y, (x + y) % 3);
  QImage rgb16(3, 3, QImage::Format_RGB16);
  rgb16.fill(qRgb(248, 4, 0));
  rgb16.setPixel(1, 1, qRgb(0, 252, 248));
  const QImage bgr = TestPicture().convertToFormat(QImage::Format_RGB888);
  QImage alpha = TestPicture().convertToFormat(QImage::Format_ARGB32_Premultiplied);

  // Compression 3 is BI_BITFIELDS, which states the 5-6-5 masks of the 16-bit case; 0 is BI_RGB.
  // The three used colours are the three entries of the indexed picture's table.
  const struct {
    const char* name;
    QImage image;
    int bpp;
    uint32_t compression, clrUsed;
    int tolerance;  // sum over the channels; the BMP reader widens 5 and 6 bits its own way
  } cases[] = {
      {"indexed", indexed, 8, 0, 3, 0},
      {"16-bit", rgb16, 16, 3, 0, 24},
      {"24-bit", bgr, 24, 0, 0, 0},
      {"premultiplied", alpha, 32, 0, 0, 0},
  };
  for (const auto& c : cases) {
    for (bool v5 : {false, true}) {
      const QByteArray dib = BitmapToDib(c.image, v5);
      const int header = v5 ? 124 : 40;
      // A full header must be there before the reads below, because U32 has no range check.
      ASSERT_GE(dib.size(), header) << c.name;
      // The bit count is a 16-bit field at offset 14, so the mask drops the two bytes of the
      // compression field that follow it.
      EXPECT_EQ(U32(dib, 14) & 0xFFFF, static_cast<uint32_t>(c.bpp)) << c.name;
      EXPECT_EQ(U32(dib, 16), c.compression) << c.name;
      EXPECT_EQ(U32(dib, 32), c.clrUsed) << c.name;
      if (c.compression == 3) {  // masks after the header in both versions
        EXPECT_EQ(U32(dib, header), 0xF800u) << c.name;
        EXPECT_EQ(U32(dib, header + 8), 0x001Fu) << c.name;
        if (v5) {
          // The longer header has mask fields of its own from offset 40, so red is stated there as
          // well as after the header.
          EXPECT_EQ(U32(dib, 40), 0xF800u) << c.name;
        }
      }
      const QImage back = AsRgb32(ParsePackedDib(dib)), want = AsRgb32(c.image);
      ASSERT_EQ(back.size(), want.size()) << c.name;
      for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) {
          const QRgb a = back.pixel(x, y), b = want.pixel(x, y);
          EXPECT_LE(std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)),
                    c.tolerance)
              << c.name << " v5=" << v5 << " at " << x << "," << y;
        }
    }
  }
  // 8 bits per pixel with an empty colour table: 256 entries, and the count says so.
  QImage noTable(2, 2, QImage::Format_Indexed8);
  noTable.fill(0);
  const QByteArray dib = BitmapToDib(noTable, false);
  // The size is 40 header bytes, 256 entries of 4 bytes, and two rows of 2 pixels padded to 4
  // bytes each.
  EXPECT_EQ(U32(dib, 32), 256u);
  EXPECT_EQ(dib.size(), 40 + 256 * 4 + 2 * 4);
}

// Black becomes the darkest value with one step in each channel. In 565 that is 0x0800 + 0x0020 +
// 0x0001 = 0x0821, and in 555 it is 0x0400 + 0x0020 + 0x0001 = 0x0421.
TEST(BlackPixels, ReplacementByPixelLayout) {
  const struct {
    const char* name;
    QImage::Format format;
    uint32_t black;      // raw pixel value of the first pixel afterwards
    uint32_t pixelBytes;
  } cases[] = {
      {"32-bit", QImage::Format_RGB32, 0xFF010101, 4},
      {"24-bit", QImage::Format_RGB888, 0x010101, 3},
      {"565", QImage::Format_RGB16, 0x0821, 2},
      {"555", QImage::Format_RGB555, 0x0421, 2},
      {"8-bit keeps black", QImage::Format_Indexed8, 0, 1},
  };
  for (const auto& c : cases) {
    QImage img = TestPicture().convertToFormat(c.format);
    // This is a deep copy, as the next call changes img in place.
    const QImage before = img.copy();
    ReplaceBlackPixels(img);
    // Starting from zero leaves the bytes that are not copied clear, so a 3 byte pixel compares as
    // 0x010101 on a little-endian machine.
    uint32_t raw = 0;
    std::memcpy(&raw, img.constScanLine(0), c.pixelBytes);
    // An index says nothing about the colour, so the table entry is read instead and its alpha
    // masked off.
    if (c.format == QImage::Format_Indexed8) raw = img.color(img.pixelIndex(0, 0)) & 0xFFFFFF;
    EXPECT_EQ(raw, c.black) << c.name;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (x || y) {
          EXPECT_EQ(img.pixel(x, y), before.pixel(x, y)) << c.name << " " << x << "," << y;
        }
  }
  QImage translucent(1, 1, QImage::Format_ARGB32);
  translucent.setPixel(0, 0, qRgba(0, 0, 0, 0x80));
  ReplaceBlackPixels(translucent);
  EXPECT_EQ(translucent.pixel(0, 0), qRgba(1, 1, 1, 0x80));  // the fourth byte stays
}

// A negative offset picks the middle of its axis, and one past the end is held at the picture's
// size. For the 5 by 3 picture, (-1, 30000) gives x = 5 / 2 = 2 and y = 3, while (3, -5) keeps x =
// 3 and gives y = 3 / 2 = 1. Without an offset both axes are centred.
TEST(DragImage, BlackKeptVisibleKeyColourClearAndCursorOffset) {
  test::EnsureApp();
  COleDataSourceEx source;
  EXPECT_FALSE(source.SetDragImageFromBitmap(QImage(), std::nullopt));
  ASSERT_TRUE(source.SetDragImageFromBitmap(TestPicture(), QPoint(-1, 30000)));
  // The 32-bit picture has its black lifted as ReplaceBlackPixels does it; the indexed picture
  // below keeps pure black. Both pixels stay opaque.
  EXPECT_EQ(source.DragImage().pixel(0, 0), qRgba(1, 1, 1, 255));
  EXPECT_EQ(qAlpha(source.DragImage().pixel(1, 0)), 0);  // white: the window colour
  EXPECT_EQ(source.DragHotSpot(), QPoint(2, 3));
  // Setting a drag image also stores this flag among the source's own data, where it can be read
  // like any other format.
  EXPECT_EQ(ReadDataDWord(COleDataObject{&source}, "IsShowingLayered"), 1u);

  const QImage indexed = TestPicture().convertToFormat(QImage::Format_Indexed8);
  ASSERT_TRUE(source.SetDragImageFromBitmap(indexed, std::nullopt));
  EXPECT_EQ(source.DragImage().pixel(0, 0), qRgba(0, 0, 0, 255));
  EXPECT_EQ(source.DragHotSpot(), QPoint(2, 1));
  ASSERT_TRUE(source.SetDragImageFromBitmap(indexed, QPoint(3, -5)));
  EXPECT_EQ(source.DragHotSpot(), QPoint(3, 1));
}

// Drag starts: input posted before OnBeginDrag reaches its local loop.
struct DropSourceFixture : ::testing::Test {
  void SetUp() override { test::EnsureApp(); }
  // Events of one pointing device share their point until delivered: every posted event of a
  // case has the same position.
  void PostMouse(QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held) {
    // Kept so that Begin can place its closing release where the last mouse event was.
    last = global;
    // The event queue takes ownership of the posted event. One point serves as both local and
    // global position.
    QCoreApplication::postEvent(&window, new QMouseEvent(type, QPointF(global), QPointF(global), button, held, {}));
  }
  // Posts the input, then a release that ends any wait.
  bool Begin(COleDropSourceEx& source, Qt::MouseButtons buttons, const std::function<void()>& input) {
    // Input without a mouse event leaves last at the press point, so the release then happens
    // there.
    last = press;
    input();
    PostMouse(QEvent::MouseButtonRelease, last, Qt::LeftButton, Qt::NoButton);
    const bool started = source.OnBeginDrag(&window, press, buttons);
    // Delivers what the waiting loop left in the queue, so that the next case does not begin with
    // old events.
    QCoreApplication::sendPostedEvents();
    return started;
  }
  // Brings a source into the started state with a 40 pixel move, which must exceed the platform's
  // start distance.
  bool Started(COleDropSourceEx& source, Qt::MouseButtons buttons = Qt::LeftButton) {
    return Begin(source, buttons, [&] { PostMouse(QEvent::MouseMove, press + QPoint(0, 40), Qt::NoButton, buttons); });
  }

  QWidget window;
  const QPoint press{100, 100};
  QPoint last;
};

// The start rectangle includes its border: a move of exactly d on both axes still waits, and d + 1
// starts the drag. Another button or Escape ends the wait without a drag.
TEST_F(DropSourceFixture, DragStartsOnlyWhenTheMouseLeavesTheStartRectangle) {
  const int d = QApplication::startDragDistance();
  const struct {
    const char* name;
    std::function<void()> input;
    bool started;
  } cases[] = {
      {"move out", [&] { PostMouse(QEvent::MouseMove, press + QPoint(d + 1, 0), Qt::NoButton, Qt::LeftButton); }, true},
      {"small move, then release", [&] { PostMouse(QEvent::MouseMove, press + QPoint(d, -d), Qt::NoButton, Qt::LeftButton); },
       false},
      {"release", [] {}, false},
      {"other button", [&] { PostMouse(QEvent::MouseButtonPress, press, Qt::RightButton, Qt::LeftButton | Qt::RightButton); },
       false},
      {"escape",
       [&] { QCoreApplication::postEvent(&window, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier)); },
       false},
  };
  // Each case needs a new source, because DragStarted keeps the outcome of the wait.
  for (const auto& c : cases) {
    COleDropSourceEx source;
    EXPECT_EQ(Begin(source, Qt::LeftButton, c.input), c.started) << c.name;
    EXPECT_EQ(source.DragStarted(), c.started) << c.name;
  }
}

// The rows fix the order of the checks. Escape cancels first, even with the button already up.
// Next, the other one of the left and right buttons cancels, also when the drag button is up; the
// middle button and the modifier keys change nothing. Only then does a released drag button drop,
// or cancel if the drag had never started.
TEST_F(DropSourceFixture, ContinueDropOrCancelByEscapeAndButtons) {
  const auto C = DragDecision::Continue, D = DragDecision::Drop, X = DragDecision::Cancel;
  const struct {
    Qt::MouseButtons dragButton;
    bool started;
    bool escape;
    uint32_t keyState;
    DragDecision want;
  } cases[] = {
      {Qt::LeftButton, true, false, MK_LBUTTON, C},
      {Qt::LeftButton, true, false, MK_LBUTTON | MK_CONTROL | MK_SHIFT, C},
      {Qt::LeftButton, true, false, MK_LBUTTON | MK_MBUTTON, C},
      {Qt::LeftButton, true, false, 0, D},
      {Qt::LeftButton, true, false, MK_CONTROL, D},
      {Qt::LeftButton, true, true, MK_LBUTTON, X},
      {Qt::LeftButton, true, true, 0, X},
      {Qt::LeftButton, true, false, MK_LBUTTON | MK_RBUTTON, X},
      {Qt::LeftButton, true, false, MK_RBUTTON, X},
      {Qt::RightButton, true, false, MK_RBUTTON, C},
      {Qt::RightButton, true, false, 0, D},
      {Qt::RightButton, true, false, MK_RBUTTON | MK_LBUTTON, X},
      {Qt::LeftButton, false, false, 0, X},  // released before the drag started
      {Qt::LeftButton, false, false, MK_LBUTTON, C},
  };
  int row = 0;
  for (const auto& c : cases) {
    COleDropSourceEx source;
    // Rows marked as not started post only the closing release, so OnBeginDrag returns false and
    // QueryContinueDrag is asked in that state.
    if (c.started) ASSERT_TRUE(Started(source, c.dragButton)) << row;
    else ASSERT_FALSE(Begin(source, c.dragButton, [] {})) << row;
    EXPECT_EQ(source.QueryContinueDrag(c.escape, c.keyState), c.want) << "row " << row;
    ++row;
  }
}

// Cursor pixmaps are compared with their alpha, so this conversion keeps it, unlike AsRgb32.
QImage Image(const QPixmap& p) { return p.toImage().convertToFormat(QImage::Format_ARGB32); }

// Emitting actionChanged by hand stands for the platform reporting a new drop action, so the
// feedback path runs without executing the drag. Each emission updates both the source's feedback
// text and the cursor for that action.
TEST_F(DropSourceFixture, DescriptionTextsReachTheDragCursors) {
  const QString copy = "COPY";
  auto* data = new COleDataSourceEx;
  data->Description().SetText(DROPIMAGE_COPY, &copy, &copy);
  data->SetTextsSet(true);
  ASSERT_TRUE(data->SetDragImageFromBitmap(TestPicture(), QPoint(-1, 30000)));
  // Declared before drag and so destroyed after it, because the drag's signal works on this
  // source.
  COleDropSourceEx source;
  ASSERT_TRUE(Started(source));
  std::unique_ptr<QDrag> drag(data->CreateDrag(&window, source));  // owns data
  EXPECT_EQ(drag->mimeData(), data);
  EXPECT_EQ(drag->hotSpot(), QPoint(2, 3));
  EXPECT_EQ(Image(drag->dragCursor(Qt::CopyAction)), Image(DescriptionCursorPixmap("COPY")));
  EXPECT_TRUE(drag->dragCursor(Qt::MoveAction).isNull());  // no text for MOVE: the default cursor
  EXPECT_GT(DescriptionCursorPixmap("Copy image file content").width(), DescriptionCursorPixmap("COPY").width());

  // A drop target writes its own description for MOVE; the source leaves it and shows it.
  DropDescriptionRecord target;
  target.type = DROPIMAGE_MOVE;
  const QString move = "Move %1", insert = "bitmap";
  CopyDescriptionText(target.message, &move);
  CopyDescriptionText(target.insert, &insert);
  // The record travels as raw bytes. Its insert text fills the %1 of the message, which turns Move
  // %1 into Move bitmap.
  data->setData(RegisteredFormatMime("DropDescription"), QByteArray(reinterpret_cast<const char*>(&target), sizeof target));
  emit drag->actionChanged(Qt::MoveAction);
  EXPECT_EQ(source.FeedbackText(), "Move bitmap");
  EXPECT_EQ(Image(drag->dragCursor(Qt::MoveAction)), Image(DescriptionCursorPixmap("Move bitmap")));

  // Over COPY the source's own text replaces it.
  emit drag->actionChanged(Qt::CopyAction);
  EXPECT_EQ(source.FeedbackText(), "COPY");
  EXPECT_EQ(Image(drag->dragCursor(Qt::CopyAction)), Image(DescriptionCursorPixmap("COPY")));
  // LINK has no text: the record is cleared and the default cursor shows.
  emit drag->actionChanged(Qt::LinkAction);
  EXPECT_EQ(source.FeedbackText(), "");
  EXPECT_TRUE(drag->dragCursor(Qt::LinkAction).isNull());
}

// A description text alone is not enough: with no drag image, GiveFeedback returns false and the
// cursor stays null before and after an action change.
TEST_F(DropSourceFixture, WithoutDragImageTheCursorsStayDefault) {
  const QString copy = "COPY";
  auto* data = new COleDataSourceEx;
  data->Description().SetText(DROPIMAGE_COPY, &copy, nullptr);
  data->SetTextsSet(true);
  COleDropSourceEx source;
  ASSERT_TRUE(Started(source));
  std::unique_ptr<QDrag> drag(data->CreateDrag(&window, source));
  EXPECT_TRUE(drag->dragCursor(Qt::CopyAction).isNull());
  EXPECT_FALSE(source.GiveFeedback(DROPEFFECT_COPY));
  emit drag->actionChanged(Qt::CopyAction);
  EXPECT_TRUE(drag->dragCursor(Qt::CopyAction).isNull());
}

// DoDragDropEx gives up its data source whether or not a drag started, so the caller must allocate
// it with new and must not delete it. QPointer turns null when the object dies, which makes the
// release visible.
TEST_F(DropSourceFixture, AStartedDragTakesAndReleasesItsDataSource) {
  QPointer<COleDataSourceEx> data = new COleDataSourceEx;
  // The input has to be queued before the call, because DoDragDropEx waits for it inside.
  PostMouse(QEvent::MouseMove, press + QPoint(50, 0), Qt::NoButton, Qt::LeftButton);
  PostMouse(QEvent::MouseButtonRelease, press + QPoint(50, 0), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(data->DoDragDropEx(&window, press, Qt::LeftButton, DROPEFFECT_COPY), DROPEFFECT_NONE);  // nobody drops here
  // Deferred deletions wait for an event loop, and none runs here, so they are sent explicitly.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(data.isNull());

  QPointer<COleDataSourceEx> never = new COleDataSourceEx;
  PostMouse(QEvent::MouseButtonRelease, press, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(never->DoDragDropEx(&window, press, Qt::LeftButton, DROPEFFECT_COPY), DROPEFFECT_NONE);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(never.isNull());
}

// Press and release fall on one point, so the start rectangle is never left and the parent
// receives nothing. The control is a child of parent and is deleted with it.
TEST(PictureControlDrag, AClickWithoutMovingStartsNoDrag) {
  test::EnsureApp();
  test::MessageSpy parent;
  auto* control = new CStaticDragDrop(&parent);
  control->SetPictureBitmap(TestPicture());
  test::MouseClick(control, Qt::LeftButton, QPoint(2, 1));
  EXPECT_FALSE(control->dragging);
  EXPECT_TRUE(parent.got.empty());
}

// Both arrays are filled to the last element without a terminator, so the text's length has to be
// limited by the field's size, 260 units.
TEST(DropDescription, DisplayTextStaysInsideUnterminatedFields) {
  DropDescriptionRecord record;
  std::fill(std::begin(record.message), std::end(record.message), u'm');
  std::fill(std::begin(record.insert), std::end(record.insert), u'i');
  EXPECT_EQ(DescriptionDisplayText(record), QString(260, 'm'));
  // A shorter text written over the fill must end at its own terminator, or the remaining m
  // characters would show.
  const QString message = "Copy %1 now", insert = "bitmap";
  CopyDescriptionText(record.message, &message);
  CopyDescriptionText(record.insert, &insert);
  EXPECT_EQ(DescriptionDisplayText(record), "Copy bitmap now");
}

}  // namespace
}  // namespace orva
