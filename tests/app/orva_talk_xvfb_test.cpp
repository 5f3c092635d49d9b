// Talk on a machine with no sound input: the real orva on a private X server,
// the mouse held on the connected DVR's picture in the device list. The DVR
// is asked to talk and told to end, and the screen says that no microphone
// could be opened, as the words drawn alone in the box's font show them.
#include <gtest/gtest.h>

#include <QPainter>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/shell/main_layout.h"
#include "core/protocol/packet.h"
#include "platform/qt/ui_fonts.h"
#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_clipboard.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

bool Ink(QRgb p) { return qGray(p) < 128; }

// The first line of ink from the top of the area: the box's text.
QRect FirstInkLine(const QImage& image, const QRect& area) {
  QRect line;
  bool started = false;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    QRect row;
    for (int x = area.left(); x <= area.right(); ++x)
      if (Ink(image.pixel(x, y))) row |= QRect(x, y, 1, 1);
    if (row.isEmpty()) {
      if (started) break;
      continue;
    }
    started = true;
    line |= row;
  }
  return line;
}

class TalkOnX : public OrvaOnSimulatorTest {};

TEST_F(TalkOnX, WithoutASoundInputTheScreenSaysNoMicrophoneCouldBeOpened) {
  if (IsSkipped() || HasFatalFailure()) return;
  // A machine with a sound card or a sound server may have a microphone.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (std::filesystem::exists("/dev/snd") || (runtime && std::filesystem::exists(std::string(runtime) + "/pulse")))
    GTEST_SKIP() << "this machine has sound devices";
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  ASSERT_TRUE(WaitFor([&] { return TilesShowingTheirChannel(x.Grab()) >= 12; }, 60s)) << "the DVR is not connected";

  // The mouse held on the DVR row's picture.
  const QRect list = DeviceListRect(QSize(W, H));
  const QPoint picture = list.topLeft() + QPoint(13, 12);
  x.XdoTool({"mousemove", "--sync", std::to_string(picture.x()), std::to_string(picture.y())});
  x.XdoTool({"mousedown", "1"});
  std::string box;
  const bool told = WaitFor([&] { return !(box = ShownWindow("^Error$")).empty(); }, 20s);
  x.XdoTool({"mouseup", "1"});
  ASSERT_TRUE(told) << "no box while the button was held";
  ASSERT_FALSE(dvr.Logged(cmd::TA_CMDPKG_TALK).empty());
  EXPECT_EQ(dvr.Logged(cmd::TA_CMDPKG_TALK).front().sub, 153);
  EXPECT_TRUE(WaitFor([&] {
    const auto talk = dvr.Logged(cmd::TA_CMDPKG_TALK);
    return talk.size() >= 2 && talk.back().sub == 51;
  }, 10s)) << "the DVR was not told that talk ended";

  // The box's text as the screen shows it, against the words drawn alone.
  const QString text = "No microphone could be opened: talk to DVR Simulator has ended.";
  QImage drawn(900, 40, QImage::Format_RGB32);
  drawn.fill(Qt::white);
  {
    QPainter p(&drawn);
    p.setFont(DialogFont(12));
    p.setPen(Qt::black);
    p.drawText(QRect(10, 5, 880, 30), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
  }
  const QRect drawnInk = FirstInkLine(drawn, drawn.rect());
  ASSERT_FALSE(drawnInk.isEmpty());
  QRect placed;
  ASSERT_TRUE(WindowRect(box, &placed));
  QImage seen;
  QRect seenInk;
  // Right of the box's icon, above its button: its first line is the text.
  ASSERT_TRUE(WaitFor([&] {
    seen = x.Grab(placed.x(), placed.y(), placed.width(), placed.height());
    seenInk = FirstInkLine(seen, QRect(64, 4, seen.width() - 72, seen.height() - 50));
    return !seenInk.isEmpty();
  }, 10s)) << "the box shows no text";
  // The same words: one height, one width within a pixel (the label places
  // them at a fraction of a pixel), and each ink pixel of one has ink of the
  // other within a pixel.
  EXPECT_EQ(seenInk.height(), drawnInk.height());
  EXPECT_LE(std::abs(seenInk.width() - drawnInk.width()), 1)
      << "the box's text is " << seenInk.width() << " pixels wide, the words drawn alone " << drawnInk.width();
  auto near = [](const QImage& image, QPoint at) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (image.rect().contains(at + QPoint(dx, dy)) && Ink(image.pixel(at + QPoint(dx, dy)))) return true;
    return false;
  };
  const QImage a = seen.copy(seenInk), b = drawn.copy(drawnInk);
  int inkA = 0, metA = 0, inkB = 0, metB = 0;
  for (int y = 0; y < std::max(a.height(), b.height()); ++y)
    for (int x = 0; x < std::max(a.width(), b.width()); ++x) {
      if (a.rect().contains(x, y) && Ink(a.pixel(x, y))) ++inkA, metA += near(b, QPoint(x, y));
      if (b.rect().contains(x, y) && Ink(b.pixel(x, y))) ++inkB, metB += near(a, QPoint(x, y));
    }
  ASSERT_GT(inkA, 0);
  ASSERT_GT(inkB, 0);
  EXPECT_GE(double(metA) / inkA, 0.97) << metA << " of " << inkA;
  EXPECT_GE(double(metB) / inkB, 0.97) << metB << " of " << inkB;
  EXPECT_NE(CopyBoxText(x, box).find(text.toStdString()), std::string::npos);

  x.XdoTool({"windowfocus", "--sync", box});
  x.XdoTool({"key", "Return"});
  EXPECT_TRUE(WaitFor([&] { return ShownWindow("^Error$").empty(); }, 10s));
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
}

}  // namespace
}  // namespace orva::testing
