// The real orva on a private X server with 32 DVRs of 60-character names:
// the device list shows each on one line, cut with an ellipsis, and the
// whole name as the row's tooltip.
#include <signal.h>

#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <climits>
#include <vector>

#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_session.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kDvrs = 32;
constexpr int kNameLength = 60;

// Even rows: CJK without spaces, alike but for their last character. Odd
// rows: ASCII words that differ in their first word.
std::string DvrName(int k) {
  static const QString kLast = QString::fromUtf8("一二三四五六七八九十甲乙丙丁戊己");
  if (k % 2 == 0) {
    const QString body = QString::fromUtf8("東區倉庫監視錄影主機");
    QString name;
    while (name.size() < kNameLength - 1) name += body;
    return (name.left(kNameLength - 1) + kLast[k / 2]).toStdString();
  }
  QString name = QStringLiteral("%1 north gate warehouse recorder unit").arg(QChar('A' + k / 2), 6, QChar('A' + k / 2));
  while (name.size() < kNameLength) name += QStringLiteral(" spare");
  return name.left(kNameLength).toStdString();
}

// Text is black on white; small marks come out light grey.
bool Ink(QRgb p) { return qGray(p) < 220; }

// The row's text ends in three dots: narrow marks on the same few lines,
// after a glyph that reaches higher.
bool EndsInEllipsis(const QImage& s, int top, int bottom, int left, int right) {
  struct Mark { int x0, x1, y0, y1; };
  std::vector<Mark> marks;
  for (int x = right; x >= left && marks.size() < 4;) {
    auto ink = [&](int col, int* y0, int* y1) {
      bool any = false;
      for (int y = top; y <= bottom; ++y)
        if (Ink(s.pixel(col, y))) {
          *y0 = std::min(*y0, y);
          *y1 = std::max(*y1, y);
          any = true;
        }
      return any;
    };
    Mark m{x, x, INT_MAX, -1};
    if (!ink(x, &m.y0, &m.y1)) {
      --x;
      continue;
    }
    while (x - 1 >= left && ink(x - 1, &m.y0, &m.y1)) --x;
    m.x0 = x--;
    marks.push_back(m);
  }
  if (marks.size() < 4) return false;
  int dotTop = INT_MAX, dotBottom = -1;
  for (int k = 0; k < 3; ++k) {
    if (marks[k].x1 - marks[k].x0 > 2 || marks[k].y1 - marks[k].y0 > 2) return false;
    dotTop = std::min(dotTop, marks[k].y0);
    dotBottom = std::max(dotBottom, marks[k].y1);
  }
  return dotBottom - dotTop <= 2 && marks[3].y0 < dotTop - 3;
}

class DeviceNamesOnX : public OrvaOnXTest {
 protected:
  void SetUp() override {
    OrvaOnXTest::SetUp();
    if (IsSkipped()) return;
    for (int k = 0; k < kDvrs; ++k) ASSERT_EQ(profile.AddDvr(DvrName(k), "127.0.0.1", 9, "admin", "", 16), 0) << k;
  }
  // The bounding box of what differs between two grabs.
  static QRect Changed(const QImage& a, const QImage& b) {
    QRect box;
    for (int y = 0; y < a.height(); ++y) {
      const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
      const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
      for (int x = 0; x < a.width(); ++x)
        if (ra[x] != rb[x]) box |= QRect(x, y, 1, 1);
    }
    return box;
  }
  // The tooltip shown while the pointer rests on p (a grab of its box).
  QImage TooltipAt(QPoint p) {
    const QPoint away(W - 160, 300);  // between the wall and the list: nothing to tell
    x.XdoTool({"mousemove", "--sync", std::to_string(away.x()), std::to_string(away.y())});
    QImage base = x.Grab();
    WaitFor([&] {
      const QImage now = x.Grab();
      const bool same = Changed(now, base).isEmpty();
      base = now;
      return same;
    }, 10s);
    x.XdoTool({"mousemove", "--sync", std::to_string(p.x()), std::to_string(p.y())});
    QRect box;
    QImage shown;
    if (!WaitFor([&] {
          shown = x.Grab();
          box = Changed(shown, base);
          return box.width() > 20 && box.height() > 8;
        }, 10s))
      return {};
    // Once it stays as it is.
    WaitFor([&] {
      const QImage now = x.Grab();
      const bool same = Changed(now, shown).isEmpty();
      shown = now;
      return same;
    }, 5s);
    return shown.copy(Changed(shown, base));
  }

  ShellProfile profile;
};

TEST_F(DeviceNamesOnX, LongNamesTakeOneLineEndInAnEllipsisAndShowWholeAsTooltip) {
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  QPoint main;
  ASSERT_TRUE(WaitFor([&] { return WindowAt("QEL V1.15", &main); }, 20s)) << "no main window";

  // The list's rows end in grey lines across its width (at x W - 154 to about W - 32).
  const int left = W - 154, right = W - 34;
  auto rowLines = [&](const QImage& s) {
    std::vector<int> ys;
    const QRgb grey = qRgb(160, 160, 160);
    for (int y = 0; y < H; ++y)
      if (s.pixel(left + 4, y) == grey && s.pixel((left + right) / 2, y) == grey && s.pixel(right - 2, y) == grey)
        ys.push_back(y);
    return ys;
  };
  QImage screen;
  std::vector<int> lines;
  ASSERT_TRUE(WaitFor([&] {
    screen = x.Grab();
    lines = rowLines(screen);
    return lines.size() >= 15;
  }, 20s)) << "rows found: " << lines.size();

  // Every row one line high: the same small step from line to line.
  const int step = lines[1] - lines[0];
  EXPECT_LE(step, 30);
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i] - lines[i - 1], step) << "row " << i;

  // Row i lies between line i - 1 and line i; the first one above line 0.
  auto band = [&](size_t i) { return std::pair<int, int>(i ? lines[i - 1] + 2 : lines[0] - step + 2, lines[i] - 2); };
  auto rowImage = [&](size_t i) {
    const auto [top, bottom] = band(i);
    return screen.copy(QRect(QPoint(left + 1, top), QPoint(right, bottom)));
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto [top, bottom] = band(i);
    EXPECT_TRUE(EndsInEllipsis(screen, top, bottom, left + 1, right)) << "row " << i << " has no ellipsis";
  }
  // ASCII rows differ in what they show; CJK rows show alike and differ in their tooltips.
  for (size_t i = 3; i < lines.size(); i += 2) EXPECT_NE(rowImage(i), rowImage(1)) << "row " << i;
  ASSERT_EQ(rowImage(0), rowImage(2)) << "the CJK names differ only at their end";
  const int middle = (left + right) / 2;
  const QImage first = TooltipAt(QPoint(middle, (band(0).first + band(0).second) / 2));
  const QImage second = TooltipAt(QPoint(middle, (band(2).first + band(2).second) / 2));
  ASSERT_FALSE(first.isNull()) << "no tooltip";
  ASSERT_FALSE(second.isNull()) << "no tooltip";
  EXPECT_GT(first.width(), 3 * (right - left)) << "the tooltip does not hold the whole name";
  EXPECT_NE(first, second);

  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
}

}  // namespace
}  // namespace orva::testing
