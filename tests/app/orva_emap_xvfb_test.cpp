// The real orva with a default e-map: the map shows over the wall, and a
// double-click on a DVR's mark shows that DVR's channels. Driven by X input,
// checked on screen grabs.
#include <signal.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "app/emap/emap_editor.h"
#include "app/emap/emap_file.h"
#include "platform/text_codec.h"
#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/plan_png.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_clipboard.h"
#include "tests/app/support/x_session.h"
#include "tests/standins/h264gen/h264gen.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

const QRect kFrame(QPoint(10, 10), QPoint(W - 166 - 1, H - 96 - 1));
const QColor kOnline(0x2E, 0xB8, 0x62);  // body of the on-line DVR mark

// Tile t of a square wall of n x n tiles, at a point away from the caption and the clock.
QPoint WallPoint(int t, int n) {
  const double fw = kFrame.width() / double(n), fh = kFrame.height() / double(n);
  return QPoint(kFrame.left() + static_cast<int>((t % n) * fw + fw * 0.92),
                kFrame.top() + static_cast<int>((t / n) * fh + fh * 0.45));
}

// Tiles 0 .. count-1 of an n x n wall showing channels 1 .. count.
bool WallShows(const QImage& screen, int n, int count) {
  if (screen.size() != QSize(W, H)) return false;
  for (int t = 0; t < count; ++t) {
    if (!Near(screen.pixel(WallPoint(t, n)), h264gen::ChannelColour(t + 1))) return false;
  }
  return true;
}

// The centre of the on-line mark's pixels inside the part of the frame; null when none.
QPoint MarkIn(const QImage& screen, const QRect& part) {
  if (screen.size() != QSize(W, H)) return {};
  QRect found;
  for (int y = part.top(); y <= part.bottom(); y += 2)
    for (int x = part.left(); x <= part.right(); x += 2)
      if (screen.pixel(x, y) == kOnline.rgb()) found |= QRect(x, y, 1, 1);
  return found.width() >= 10 && found.height() >= 4 ? found.center() : QPoint();
}

class OrvaEMapOnX : public OrvaOnXTest {
 protected:
  void SetUp() override {
    OrvaOnXTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(profile.AddDvr("Main", "127.0.0.1", main.sim.Port(), "admin", "", 16), 0);
    ASSERT_EQ(profile.AddDvr("Annex", "127.0.0.1", annex.sim.Port(), "admin", "", 4), 0);
    ASSERT_EQ(profile.AddGroupOfAll("All"), 0);
    profile.SetAutoConnect(1);
    // The default map: Main's mark on the left, Annex's on the right.
    ASSERT_TRUE(MakeEMapFolders());
    auto mark = [](const char16_t* id, const char16_t* name, const char16_t* x, uint16_t port) {
      MarkTexts t;
      const std::u16string link = u"127.0.0.1:" + std::u16string(FromUtf8(std::to_string(port)));
      const std::u16string v[] = {id, name, x, u"220", u"DVR", link, u"01"};
      for (int c = 0; c < kMarkColumns; ++c) t.text[c] = v[c];
      return t;
    };
    CXmlDomFile doc;
    ASSERT_TRUE(WriteMapFile(doc, MapXmlPath(u"Site"),
                             {mark(u"00001", u"Main", u"120", main.sim.Port()),
                              mark(u"00002", u"Annex", u"560", annex.sim.Port())}));
    QImage site(720, 480, QImage::Format_RGB32);
    site.fill(QColor(0xE6, 0xE9, 0xED));
    ASSERT_TRUE(site.save(QString::fromStdString(MapPicturePath(u"Site")), "BMP"));
    profile.SetOption("EMapDefault=Site");
  }
  ShellProfile profile;
  SimDvr main;
  SimDvr annex{[] {
    dvrsim::SimConfig c;
    c.channels = 4;
    return c;
  }()};
};

TEST_F(OrvaEMapOnX, DefaultMapShowsAndADvrMarkShowsThatDvrsChannels) {
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  // 20 channels: a 5 x 5 wall, Main's 16 first.
  ASSERT_TRUE(WaitFor([&] { return WallShows(x.Grab(), 5, 16); }, 30s)) << "no live wall of both DVRs";

  // The e-map button (1009) shows the default map over the wall, both marks on line.
  Click(QPoint(296 + 23, H - 72 + 20));
  const QRect left(kFrame.topLeft(), QSize(kFrame.width() / 2, kFrame.height()));
  const QRect right(QPoint(kFrame.center().x(), kFrame.top()), kFrame.bottomRight());
  QPoint mainMark, annexMark;
  ASSERT_TRUE(WaitFor(
      [&] {
        const QImage screen = x.Grab();
        mainMark = MarkIn(screen, left);
        annexMark = MarkIn(screen, right);
        return !mainMark.isNull() && !annexMark.isNull() &&
               Near(screen.pixel(kFrame.center().x(), kFrame.bottom() - 20), h264gen::Rgb{0xE6, 0xE9, 0xED});
      },
      15s))
      << "the map with two on-line marks does not show";
  // Marks sit where the map's 720 x 480 places them, scaled to the frame.
  EXPECT_NEAR(mainMark.x(), kFrame.left() + 120 * kFrame.width() / 720 + 21, 12);
  EXPECT_NEAR(annexMark.x(), kFrame.left() + 560 * kFrame.width() / 720 + 21, 12);
  EXPECT_NEAR(mainMark.y(), kFrame.top() + 220 * kFrame.height() / 480 + 26, 14);

  // A double-click on Annex's mark: its four channels in a 2 x 2 wall.
  Click(annexMark, 2);
  EXPECT_TRUE(WaitFor([&] { return WallShows(x.Grab(), 2, 4); }, 15s)) << "Annex's channels do not show";
  EXPECT_TRUE(MarkIn(x.Grab(), kFrame).isNull());
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 5s), 0);
}

// A scanned plan of 10000 x 10000 pixels as the default map's picture: the map
// shows it over the wall, as the plan drawn at the frame's size.
TEST_F(OrvaEMapOnX, ALargePlanShowsAsTheMap) {
  ASSERT_TRUE(WritePlanPng(MapPicturePath(u"Site"), 10000, 10000));
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  ASSERT_TRUE(WaitFor([&] { return WallShows(x.Grab(), 5, 16); }, 30s)) << "no live wall of both DVRs";

  Click(QPoint(296 + 23, H - 72 + 20));
  // The marks' icons are left out of the comparison.
  const QImage want = PlanReference(kFrame.size());
  auto mismatches = [&](const QImage& screen, const QImage& reference) {
    if (screen.size() != QSize(W, H)) return kFrame.width() * kFrame.height();
    QImage shown = screen.copy(kFrame);
    QImage expected = reference;
    for (int mx : {120, 560}) {
      const QRect icon(mx * kFrame.width() / 720 - 2, 220 * kFrame.height() / 480 - 2, 48, 48);
      QPainter(&shown).fillRect(icon, Qt::black);
      QPainter(&expected).fillRect(icon, Qt::black);
    }
    return PlanMismatches(shown, expected);
  };
  QImage screen;
  EXPECT_TRUE(WaitFor(
      [&] {
        screen = x.Grab();
        return mismatches(screen, want) == 0;
      },
      30s))
      << "the plan does not show: " << mismatches(screen, want) << " pixels differ";
  EXPECT_GT(mismatches(screen, want.mirrored(true, false)), 10000);
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 5s), 0);
}

// Peak resident memory of a process in MB (VmHWM), 0 when unknown.
long PeakMb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  return 0;
}

// The default map with `count` DVR marks in its upper half.
void WriteManyMarks(int count) {
  std::vector<MarkTexts> marks;
  for (int i = 0; i < count; ++i) {
    MarkTexts t;
    const std::u16string v[] = {FromUtf8(std::to_string(i + 1)), u"Gate " + FromUtf8(std::to_string(i)),
                                FromUtf8(std::to_string(i * 7 % 680)), FromUtf8(std::to_string(i * 13 % 200)),
                                u"DVR", u"10.0.0.1:8000", u"01"};
    for (int c = 0; c < kMarkColumns; ++c) t.text[c] = v[c];
    marks.push_back(std::move(t));
  }
  CXmlDomFile doc;
  ASSERT_TRUE(WriteMapFile(doc, MapXmlPath(u"Site"), marks));
}

// A map of 20,000 marks is refused with its reason in a box, in little
// memory; one of as many marks as a map may hold (2,000) opens about as soon
// as one of three. SIGTERM closes orva at once in every case, the box open
// or not.
TEST_F(OrvaEMapOnX, AMapOfTooManyMarksIsRefusedAndSigtermClosesAtOnce) {
  double threeMarks = 0;
  for (const int count : {20000, 3, static_cast<int>(kMaxMapMarks)}) {
    SCOPED_TRACE(count);
    WriteManyMarks(count);
    orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
    ASSERT_GT(orva, 0);
    ASSERT_TRUE(WaitFor([&] { return WallShows(x.Grab(), 5, 16); }, 30s)) << "no live wall of both DVRs";
    const auto clicked = std::chrono::steady_clock::now();
    Click(QPoint(296 + 23, H - 72 + 20));
    if (count > static_cast<int>(kMaxMapMarks)) {
      std::string out, box;
      ASSERT_TRUE(WaitFor([&] {
        if (x.XdoTool({"search", "--onlyvisible", "--name", "^E-map$"}, &out) != 0) return false;
        box = out.substr(0, out.find('\n'));
        return !box.empty();
      }, 20s)) << "no box tells the map was refused";
      const std::string text = CopyBoxText(x, box);
      EXPECT_NE(text.find("Site.xml is damaged (more than 2000 marks)"), std::string::npos) << text;
    } else {
      // The map's own picture shows below the marks.
      ASSERT_TRUE(WaitFor([&] {
        return Near(x.Grab().pixel(kFrame.center().x(), kFrame.bottom() - 20), h264gen::Rgb{0xE6, 0xE9, 0xED});
      }, 20s)) << "the map does not show";
      const double shown = std::chrono::duration<double>(std::chrono::steady_clock::now() - clicked).count();
      std::printf("[ figures  ] a map of %d marks shown in %.1f s\n", count, shown);
      // The marks' own share is seconds at most.
      if (count == 3) threeMarks = shown;
      else EXPECT_LT(shown, threeMarks + 10.0);
    }
    const long peak = PeakMb(orva);
    EXPECT_LT(peak, 400 + kSanitizerExtraMb) << "MB";
    const auto signalled = std::chrono::steady_clock::now();
    kill(orva, SIGTERM);
    EXPECT_EQ(WaitExit(orva, 5s), 0);
    std::printf("[ figures  ] %d marks: peak %ld MB, ended %.2f s after SIGTERM\n", count, peak,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count());
    orva = -1;
  }
}

// The e-map editor (tool-row button 1205) in the English profile, with the map
// "Edge": a DVR mark at (700, 470) and a camera mark at (0, 479) of a plain
// 720 x 480 picture.
class OrvaEMapEditorOnX : public OrvaOnXTest {
 protected:
  void SetUp() override {
    OrvaOnXTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(profile.AddDvr("Main", "127.0.0.1", 9, "admin", "", 4), 0);
    ASSERT_TRUE(MakeEMapFolders());
    auto mark = [](const char16_t* id, const char16_t* x, const char16_t* y, const char16_t* type) {
      MarkTexts t;
      const std::u16string v[] = {id, u"Device", x, y, type, u"127.0.0.1:9", u"01"};
      for (int c = 0; c < kMarkColumns; ++c) t.text[c] = v[c];
      return t;
    };
    CXmlDomFile doc;
    ASSERT_TRUE(WriteMapFile(doc, MapXmlPath(u"Edge"),
                             {mark(u"00001", u"700", u"470", u"DVR"), mark(u"00002", u"0", u"479", u"Camera")}));
    QImage plain(720, 480, QImage::Format_RGB32);
    plain.fill(kPlain);
    ASSERT_TRUE(plain.save(QString::fromStdString(MapPicturePath(u"Edge")), "BMP"));
  }
  // orva started and the editor shown with "Edge" opened; its place into at.
  void OpenEdge(QPoint* at) {
    orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
    ASSERT_GT(orva, 0);
    ASSERT_TRUE(WindowNamed("DX Mode", 60s));
    ASSERT_TRUE(OpenFromToolRow(9, "^E-Map$", at, 60s, &editorId)) << "no e-map editor";
    // The map list's first entry, "Edge", double-clicked until its marks show.
    ASSERT_TRUE(WaitFor([&] {
      Click(*at + QPoint(14 + 40, 26 + 9), 2);
      return WaitFor([&] { return FrameMismatches(*at) == 0; }, 3s);
    }, 60s)) << "the map does not show with both marks whole: " << FrameMismatches(*at) << " pixels differ";
  }
  // The map as it should be seen: the plain picture with each mark's icon
  // (white is see-through) whole inside it, the DVR's foot on the right and
  // bottom edges, the camera's on the bottom edge at the left.
  static QImage EdgeReference() {
    QImage want(720, 480, QImage::Format_RGB32);
    want.fill(kPlain);
    QPainter p(&want);
    for (const auto& [bitmap, corner] : {std::pair{385, true}, std::pair{381, false}}) {
      QImage icon = EMapSkinPicture(bitmap).convertToFormat(QImage::Format_ARGB32);
      for (int y = 0; y < icon.height(); ++y)
        for (int px = 0; px < icon.width(); ++px)
          if ((icon.pixel(px, y) & 0xFFFFFF) == 0xFFFFFF) icon.setPixel(px, y, 0);
      p.drawImage(QPoint(corner ? 720 - icon.width() : 0, 480 - icon.height()), icon);
    }
    return want;
  }
  // Pixels of the editor's map frame (at (150, 30)) that differ from the reference.
  int FrameMismatches(QPoint editor) {
    const QImage shown = x.Grab(editor.x() + 150, editor.y() + 30, 720, 480).convertToFormat(QImage::Format_RGB32);
    static const QImage want = EdgeReference();
    if (shown.size() != want.size()) return 720 * 480;
    int n = 0;
    for (int y = 0; y < 480; ++y)
      for (int px = 0; px < 720; ++px) {
        const QRgb a = shown.pixel(px, y), b = want.pixel(px, y);
        n += std::abs(qRed(a) - qRed(b)) > 8 || std::abs(qGreen(a) - qGreen(b)) > 8 || std::abs(qBlue(a) - qBlue(b)) > 8;
      }
    return n;
  }
  // The shown box of this caption (the search ignores case: the editor's
  // "E-Map" is no box); empty when none.
  std::string Box(const std::string& caption) {
    std::string out;
    if (x.XdoTool({"search", "--onlyvisible", "--name", caption}, &out) != 0) return {};
    std::istringstream ids(out);
    for (std::string id; std::getline(ids, id);)
      if (!id.empty() && id != editorId) return id;
    return {};
  }
  // The box's text through Ctrl+C.
  std::string BoxText(const std::string& caption) {
    std::string box;
    if (!WaitFor([&] { return !(box = Box(caption)).empty(); }, 30s)) return {};
    return CopyBoxText(x, box);
  }
  // Return to the box of this caption until it is gone.
  void CloseBox(const std::string& caption) {
    WaitFor([&] {
      const std::string box = Box(caption);
      if (box.empty()) return true;
      x.XdoTool({"windowfocus", "--sync", box});
      x.XdoTool({"key", "Return"});
      return false;
    }, 20s);
  }

  static constexpr QRgb kPlain = 0xFF506070;
  ShellProfile profile;
  std::string editorId;
};

// Marks at the edge drawn whole; an edited mark name, then Leave: the question
// in English; SIGTERM with the question open closes orva.
TEST_F(OrvaEMapEditorOnX, EdgeMarksShowWholeAndTheQuestionIsEnglishAndSigtermCloses) {
  QPoint editor;
  OpenEdge(&editor);
  if (HasFatalFailure()) return;
  // The first mark's row double-clicked: its property dialog; a new name, OK.
  std::string info;
  QPoint infoAt;
  ASSERT_TRUE(WaitFor([&] {
    if (FindWindow("Mark information", &info, &infoAt)) return true;
    Click(editor + QPoint(15 + 200, 523 + 34), 2);
    return false;
  }, 30s)) << "no property dialog";
  Click(infoAt + QPoint(96 + 95, 42 + 11));
  x.XdoTool({"key", "ctrl+a"});
  x.XdoTool({"type", "--delay", "30", "Gate"});
  Click(infoAt + QPoint(180 + 50, 180 + 14));
  ASSERT_TRUE(WaitFor([&] { return !FindWindow("Mark information", &info, &infoAt); }, 20s));

  // Leave: the unsaved-changes question, in the profile's language.
  Click(editor + QPoint(670 + 55, 632 + 14));
  const std::string text = BoxText("^Message$");
  EXPECT_NE(text.find("You have unsaved changes. Do you want to save them?"), std::string::npos) << text;
  EXPECT_EQ(text.find("儲存"), std::string::npos) << text;
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 30s), 0) << "orva did not close with the question open";
}

// A cut JPEG chosen as the map picture: a box says it, the map and its marks
// stay. A good picture then replaces the map, and Leave asks to save it.
TEST_F(OrvaEMapEditorOnX, ACutJpegIsToldAndAReplacedPictureIsAskedFor) {
  const std::string cut = profile.folder() + "/cut.jpg", good = profile.folder() + "/plan.png";
  {
    QImage photo(720, 480, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
      for (int px = 0; px < photo.width(); ++px) photo.setPixel(px, y, qRgb(px * 7 % 256, y * 5 % 256, (px ^ y) % 256));
    ASSERT_TRUE(photo.save(QString::fromStdString(cut), "JPEG", 90));
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
    ASSERT_TRUE(photo.save(QString::fromStdString(good), "PNG"));
  }
  QPoint editor;
  OpenEdge(&editor);
  if (HasFatalFailure()) return;
  auto choose = [&](const std::string& path) {
    std::string chooser;
    QPoint at;
    // One click, given again only when no chooser came in 30 s: a second
    // click queued behind the first would open a second chooser, which
    // then keeps the editor from its next click (on a busy machine the
    // first chooser can take more than 10 s).
    bool shown = false;
    for (int attempt = 0; attempt < 2 && !shown; ++attempt) {
      Click(editor + QPoint(190 + 55, 632 + 14));
      shown = WaitFor([&] { return FindWindow("Open", &chooser, &at); }, 30s);
    }
    if (!shown) return false;
    x.XdoTool({"windowfocus", "--sync", chooser});
    x.XdoTool({"key", "ctrl+a"});
    x.XdoTool({"type", "--delay", "20", path});
    x.XdoTool({"key", "Return"});
    return WaitFor([&] { return !FindWindow("Open", &chooser, &at); }, 20s);
  };
  ASSERT_TRUE(choose(cut)) << "no file chooser";
  const std::string text = BoxText("^E-map$");
  EXPECT_NE(text.find("The picture " + cut + " could not be loaded: the picture is damaged."), std::string::npos)
      << text;
  CloseBox("^E-map$");
  EXPECT_TRUE(WaitFor([&] { return FrameMismatches(editor) == 0; }, 20s))
      << "the map and its marks did not stay: " << FrameMismatches(editor) << " pixels differ";

  // The good picture replaces the map; Leave asks to save it.
  ASSERT_TRUE(choose(good));
  EXPECT_TRUE(WaitFor([&] { return FrameMismatches(editor) > 100000; }, 20s)) << "the new picture does not show";
  Click(editor + QPoint(670 + 55, 632 + 14));
  EXPECT_NE(BoxText("^Message$").find("You have unsaved changes."), std::string::npos);
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 30s), 0);
}

}  // namespace
}  // namespace orva::testing
