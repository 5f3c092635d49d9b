// The map view over the live wall against the simulator: placement, on-line
// pictures, tooltips and what a double-click on a mark shows.
#include <gtest/gtest.h>

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <thread>
#include <tuple>
#include <utility>

#include "app/emap/emap_editor.h"
#include "app/emap/emap_view.h"
#include "app/shell/main_layout.h"
#include "config/tavqel_setting.h"
#include "media/wall/channel_manager.h"
#include "media/wall/live_wall_sink.h"
#include "platform/text_codec.h"
#include "tests/app/support/shell_fixture.h"

namespace orva {
namespace {

using namespace std::chrono_literals;
using testing::PumpUntil;

MarkTexts Mark(const std::u16string& id, const std::u16string& name, int x, int y, const std::u16string& type,
               const std::u16string& link, int channel) {
  MarkTexts t;
  t.text[kColId] = id;
  t.text[kColName] = name;
  t.text[kColLat] = FromUtf8(std::to_string(x));
  t.text[kColLon] = FromUtf8(std::to_string(y));
  t.text[kColType] = type;
  t.text[kColLinkDvr] = link;
  t.text[kColLinkChannel] = FromUtf8(std::to_string(channel));
  return t;
}

void DoubleClick(QWidget* w) {
  QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

TEST(EMapView, MarksFollowTheLiveWall) {
  testing::ShellProfile profile;
  testing::SimDvr dvr;
  const int port = dvr.sim.Port();
  ASSERT_EQ(profile.AddDvr("DVR Simulator", "127.0.0.1", port, "admin", "", 16), 0);
  ASSERT_EQ(profile.AddGroupOfAll("Simulator"), 0);
  profile.SetAutoConnect(1);
  ASSERT_TRUE(MakeEMapFolders());
  const std::u16string link = u"127.0.0.1:" + FromUtf8(std::to_string(port));
  CXmlDomFile doc;
  ASSERT_TRUE(WriteMapFile(doc, MapXmlPath(u"Site"),
                           {Mark(u"00001", u"Gate", 360, 240, u"DVR", link, 0),
                            Mark(u"00002", u"Dome", 100, 100, u"Camera", link, 3),
                            Mark(u"00003", u"Far", 200, 100, u"Camera", u"127.0.0.1:1", 3),
                            Mark(u"00004", u"Yard", 300, 100, u"Camera", link, 40)}));
  QImage site(720, 480, QImage::Format_RGB32);
  site.fill(Qt::darkGreen);
  ASSERT_TRUE(site.save(QString::fromStdString(MapPicturePath(u"Site")), "BMP"));

  testing::ShellWindow w;
  ASSERT_TRUE(w.Start());
  CTAVQELDlg& dlg = w.dlg();
  ASSERT_TRUE(PumpUntil([&] { return dlg.Slots().SlotStreaming(0); }));
  dlg.Setting()->SetEMapDefault(u"Site");

  EMapLiveView live;
  live.Attach(&dlg.Wall());
  live.ShowEMap(true);
  CTavQelEMapView* view = live.View();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->isVisible());
  EXPECT_FALSE(dlg.GetDlgItem(IDC_LIVE_FRAME)->isVisible());
  ASSERT_EQ(view->MarkCount(), 4);
  const QSize size = view->size();
  EXPECT_EQ(view->IconAt(0)->pos(), QPoint(360 * size.width() / 720, 240 * size.height() / 480));
  if (size == QSize(778, 586)) { EXPECT_EQ(view->IconAt(0)->pos(), QPoint(389, 293)); }
  EXPECT_EQ(view->IconAt(0)->size(), QSize(43, 43));

  // On line: the DVR streams; the camera has a cell; the other DVR is not in the wall;
  // channel 40 has no cell.
  EXPECT_TRUE(view->IconOnline(0));
  EXPECT_TRUE(view->IconOnline(1));
  EXPECT_FALSE(view->IconOnline(2));
  EXPECT_FALSE(view->IconOnline(3));
  EXPECT_EQ(view->ToolTipText(0).toStdString(), "Gate(127.0.0.1:" + std::to_string(port) + ")");
  EXPECT_EQ(view->ToolTipText(1).toStdString(), "Dome(127.0.0.1:" + std::to_string(port) + " Channel:3)");

  // A refresh from another thread changes the pictures on the GUI thread.
  std::thread([&] { live.RefreshEMapStates(); }).join();
  PumpUntil([] { return false; }, 50ms);
  EXPECT_TRUE(view->IconOnline(0));

  // Marks whose DVR is not in the wall or whose channel has no cell do nothing.
  DoubleClick(view->IconAt(2));
  DoubleClick(view->IconAt(3));
  EXPECT_TRUE(view->isVisible());

  // A DVR mark: its channels on the wall, the map hidden, map mode kept.
  DoubleClick(view->IconAt(0));
  EXPECT_FALSE(view->isVisible());
  EXPECT_TRUE(dlg.GetDlgItem(IDC_LIVE_FRAME)->isVisible());
  EXPECT_TRUE(live.IsShown());
  for (int t = 0; t < 16; ++t) EXPECT_EQ(dlg.Cells()->GetTileKey(t), CLiveWallSink::MakeKey(0, t)) << t;

  // Back to the map without reloading; a camera mark shows its cell alone.
  live.ShowEMap(true);
  EXPECT_TRUE(view->isVisible());
  ASSERT_EQ(view->MarkCount(), 4);
  DoubleClick(view->IconAt(1));
  EXPECT_FALSE(view->isVisible());
  EXPECT_EQ(dlg.Grid()->GetDivision(), 1);
  EXPECT_EQ(dlg.Cells()->GetTileKey(dlg.Slots().FindCell(0, 2)), CLiveWallSink::MakeKey(0, 2));
  // The wall's double-click on the single cell returns to the same marks.
  live.ShowEMap(true);
  EXPECT_TRUE(view->isVisible());
  EXPECT_EQ(view->MarkCount(), 4);
  EXPECT_EQ(view->ToolTipText(1).toStdString(), "Dome(127.0.0.1:" + std::to_string(port) + " Channel:3)");

  live.ShowEMap(false);
  EXPECT_FALSE(live.IsShown());
  EXPECT_FALSE(view->isVisible());
  EXPECT_EQ(view->MarkCount(), 0);
  EXPECT_TRUE(dlg.GetDlgItem(IDC_LIVE_FRAME)->isVisible());
  // A stale position is ignored.
  view->SetMarkOnline(2, true);
}

// Marks at the map's right and bottom edges are drawn whole inside the map
// window: its picture shows each icon (white see-through) at the edge.
TEST(EMapView, MarksAtTheEdgeAreDrawnWhole) {
  testing::ShellProfile profile;
  ASSERT_TRUE(MakeEMapFolders());
  const std::string plain = MapPicturePath(u"Plain");
  QImage site(720, 480, QImage::Format_RGB32);
  site.fill(QColor(0x50, 0x60, 0x70));
  ASSERT_TRUE(site.save(QString::fromStdString(plain), "BMP"));
  CTavQelEMapView view;
  view.resize(778, 586);
  view.show();
  ASSERT_TRUE(view.LoadMapImage(QString::fromStdString(plain)));
  for (const auto& [x, y, type] : {std::tuple{700, 470, EMAP_MARK_TYPE_DVR}, {0, 479, EMAP_MARK_TYPE_CAMERA}}) {
    auto mark = std::make_unique<EMapMark>();
    mark->x = static_cast<uint16_t>(x);
    mark->y = static_cast<uint16_t>(y);
    mark->type = type;
    view.AddMark(std::move(mark));
  }
  QImage want(778, 586, QImage::Format_RGB32);
  want.fill(QColor(0x50, 0x60, 0x70));
  {
    QPainter p(&want);
    for (const auto& [bitmap, right] : {std::pair{392, true}, std::pair{383, false}}) {
      QImage icon = EMapSkinPicture(bitmap).convertToFormat(QImage::Format_ARGB32);
      for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
          if ((icon.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF) icon.setPixel(x, y, 0);
      p.drawImage(QPoint(right ? 778 - icon.width() : 0, 586 - icon.height()), icon);
    }
  }
  const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shown.size(), want.size());
  int differ = 0;
  for (int y = 0; y < 586; ++y)
    for (int x = 0; x < 778; ++x) differ += shown.pixel(x, y) != want.pixel(x, y);
  EXPECT_EQ(differ, 0);
}

}  // namespace
}  // namespace orva
