// The channel names of a generated disk, ASCII and not, as the player's
// disk-play tiles show them: a grab of its window under a private Xvfb,
// compared with the names drawn by the caption painter.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <QImage>

#include "media/render/text_painter.h"
#include "player/panel/file_player.h"
#include "tests/media/support/render_xvfb.h"
#include "tests/platform/support/scratch_folder.h"
#include "tests/platform/support/wait_for.h"
#include "tests/player/support/disk_tools.h"
#include "tests/player/support/reelview_run.h"
#include "tests/player/support/x_close.h"

using namespace orva;
using namespace orva::player;
using namespace orva::player::test;
using orva::testing::ScopedEnv;
using orva::testing::ScratchFolder;

namespace {

bool White(QRgb c) { return qRed(c) > 215 && qGreen(c) > 215 && qBlue(c) > 215; }

// The white pixels of a caption as the tiles draw it (font 21, outlined).
std::vector<QPoint> CaptionMask(const QString& text) {
  QImage img(400, 40, QImage::Format_RGB32);
  img.fill(0);
  CTextPainter painter;
  painter.CreateFont(21, QStringLiteral("Microsoft Sans Serif"));
  painter.DrawOutlinedGdi(img, text, RECT{10, 5, 390, 35}, 0xFFFFFF, 0);
  std::vector<QPoint> mask;
  int left = img.width(), top = img.height();
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (White(img.pixel(x, y))) {
        mask.push_back({x, y});
        left = std::min(left, x);
        top = std::min(top, y);
      }
  for (QPoint& p : mask) p -= QPoint(left, top);
  return mask;
}

// Best overlap (intersection over union of white pixels) of the mask placed
// near (x, y) in the picture.
double BestMatch(const QImage& pic, const std::vector<QPoint>& mask, int x, int y, int reach) {
  int w = 0, h = 0;
  for (const QPoint& p : mask) {
    w = std::max(w, p.x() + 1);
    h = std::max(h, p.y() + 1);
  }
  std::vector<char> in(static_cast<size_t>(w * h), 0);
  for (const QPoint& p : mask) in[static_cast<size_t>(p.y() * w + p.x())] = 1;
  double best = 0;
  for (int dy = -reach; dy <= reach; ++dy) {
    for (int dx = -reach; dx <= reach; ++dx) {
      const int ox = x + dx, oy = y + dy;
      if (ox < 0 || oy < 0 || ox + w > pic.width() || oy + h > pic.height()) continue;
      int both = 0, either = 0;
      for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
          const bool a = in[static_cast<size_t>(j * w + i)], b = White(pic.pixel(ox + i, oy + j));
          both += a && b;
          either += a || b;
        }
      if (either) best = std::max(best, static_cast<double>(both) / either);
    }
  }
  return best;
}

}  // namespace

TEST(DiskCaption, NamesShowAsWrittenInTheDiskPlayTiles) {
#ifndef ORVA_HAVE_X11
  GTEST_SKIP() << "built without Xlib";
#endif
  if (!FindInPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer x;
  std::string why;
  if (!FindInPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(x.Start(&why)) << why;

  const std::vector<std::string> names = {"Gate-1", "大門", "Küche", "Lobby"};
  ScratchFolder scratch;
  auto o = orva::testing::DiskOptions(scratch.File("disk"), orva::testing::TodayAtTen().c_str(), 60, 4, 2);
  o.channelNames = names;
  ASSERT_TRUE(diskgen::GenerateDisk(o).ok);
  { std::ofstream(scratch.File("mountinfo")); }
  ScopedEnv mounts("REELVIEW_MOUNTINFO", scratch.File("mountinfo"));
  ScopedEnv disks("REELVIEW_DISK", scratch.File("disk"));

  // Disk, Disk Play, and OK on the calendar's time: play from the disk's start.
  ReelviewRun r;
  r.cwd = scratch.path();
  r.display = x.Display();
  r.script = "300 cmd " + std::to_string(kCmdDvrDisk) + "\n400 cmd " + std::to_string(kCmdDiskPlay) +
             "\n500 cmd " + std::to_string(kCmdTimeOk) + "\n";
  const std::string log = scratch.File("log");
  const pid_t pid = StartReelview(r, log);
  const std::string window = WaitForPlayerWindow(x.Display());
  ASSERT_FALSE(window.empty());
  // Every channel painted a few times, so its caption is up.
  ASSERT_TRUE(orva::testing::WaitFor(
      [&] {
        std::map<int, int> painted;
        for (const VideoLine& v : VideoLines(ReadLines(log)))
          if (v.shown) ++painted[v.channel];
        for (int c = 0; c < 4; ++c)
          if (painted[c] < 4) return false;
        return true;
      },
      std::chrono::seconds(30)));
  const std::string grab = scratch.File("grab.png");
  ASSERT_EQ(orva::testing::RunTool("xgrab", {grab}, {"DISPLAY=" + x.Display()}).status, 0);
  int wx = 0, wy = 0;
  WindowOrigin(x.Display(), window, &wx, &wy);
  ASSERT_TRUE(CloseWindow(x.Display(), std::stoul(window)));
  WaitChild(pid, 20000);

  const QImage screen(QString::fromStdString(grab));
  ASSERT_FALSE(screen.isNull());
  const QImage pic = screen.copy(wx, wy, 720, 542);
  // Caption anchors of the four-tile layout: centred on x, top at y.
  const QPoint anchor[4] = {{180, 216}, {540, 216}, {180, 244}, {540, 244}};
  for (int c = 0; c < 4; ++c) {
    const QString name = QString::fromStdString(names[c]);
    const auto mask = CaptionMask(name);
    int w = 0;
    for (const QPoint& p : mask) w = std::max(w, p.x() + 1);
    const int left = anchor[c].x() - w / 2, top = anchor[c].y();
    const double match = BestMatch(pic, mask, left, top, 24);
    EXPECT_GE(match, 0.75) << names[c];
    // The name's 8-bit bytes taken as UTF-16 units draw other glyphs: no match.
    QByteArray bytes = name.toUtf8();
    if (bytes.size() % 2) bytes.append('\0');
    const QString misread =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    EXPECT_LT(BestMatch(pic, CaptionMask(misread), left, top, 24), 0.5) << names[c];
  }
  pic.save(QString::fromStdString(scratch.File("window.png")));
}
