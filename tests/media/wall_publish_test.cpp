// The published layout of the channel grid while the GUI thread changes it
// and painters and a render worker run beside it.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "media/render/layer_draw_dx.h"
#include "media/wall/channel_manager.h"
#include "tests/media/support/render_fixtures.h"
#include "tests/media/support/wall_fixtures.h"

namespace orva {
namespace {

uint64_t Bits(int from, int to) {
  uint64_t m = 0;
  for (int i = std::max(from, 0); i < std::min(to, kWallTiles); ++i) m |= uint64_t{1} << i;
  return m;
}

// Empty when the layout holds together; else what is wrong with it.
std::string Check(const WallLayout& l) {
  if (l.layout <= 0) return l.shown == 0 ? "" : "tiles shown before any layout";
  const int cols = l.layout == 1 ? 1 : SquareLayoutColumns(l.layout);
  if (cols == 0) return "layout " + std::to_string(l.layout);
  // A single view keeps the cells of the layout it came from.
  if (l.layout != 1 && (l.cellWidth != static_cast<float>(l.canvasWidth) / cols ||
                        l.cellHeight != static_cast<float>(l.canvasHeight) / cols))
    return "cells of another layout than " + std::to_string(l.layout);
  switch (l.view) {
    case WallLayout::View::kSplit:
      if (l.page != 0 || CChannelManager::LayoutOfCount(l.splitCount) != l.layout) return "split of another layout";
      if (l.shown != Bits(0, std::min(l.splitCount, l.tileCount))) return "split shows other tiles";
      return "";
    case WallLayout::View::kPage: {
      const int first = l.page * l.pageStep;
      if (l.shown != Bits(first, std::min(first + l.layout, l.tileCount))) return "page shows other tiles";
      return "";
    }
    case WallLayout::View::kSingle:
      return std::popcount(l.shown) == 1 ? "" : "single view shows " + std::to_string(std::popcount(l.shown));
    default:
      return "no view";
  }
}

// Layout changes, page changes and single views against four painters and a
// render worker: every published layout a painter reads is whole, and the
// last one is what the GUI thread made.
TEST(WallPublish, PaintersSeeWholeLayoutsWhileTheGuiChangesThem) {
  EnsureGuiApp();
  CLayerDrawDx surface(true);
  surface.Create(nullptr, 1440, 960);
  CChannelManager grid;
  ASSERT_TRUE(grid.Create(&surface, nullptr));
  grid.SetSplit(64);
  for (int i = 0; i < kWallTiles; ++i) ASSERT_TRUE(grid.CreateTile(i));

  const auto frames = test::WallFrames(352, 288, 1, 4);
  ASSERT_EQ(frames.size(), 4u);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<uint64_t> checked{0};
  std::string firstFault;
  std::mutex faultLock;
  auto note = [&](const std::string& why) {
    if (why.empty()) return;
    std::lock_guard<std::mutex> g(faultLock);
    if (bad++ == 0) firstFault = why;
  };
  std::vector<std::thread> painters;
  for (int p = 0; p < 4; ++p)
    painters.emplace_back([&, p] {
      for (uint32_t n = 0; !stop; ++n) {
        for (int t = p; t < kWallTiles; t += 4) {
          const uint8_t flags = n % 4 == 0 ? 0x80 | 9 : 9;  // CIF, a key frame every 4
          SamplePtr s = test::WallSample(test::WallVideoPacket(frames[n % 4], flags, 1000 + n));
          OnTileVideoPacket(&grid, 0, s, MEDIA_VIDEO_FRAME, t);
          note(Check(*grid.Layout()));
          ++checked;
        }
      }
    });
  std::thread render([&] {
    while (!stop) surface.Render(RECT{0, 0, 1440, 960});
  });

  const int splits[] = {4, 9, 16, 25, 36, 64};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int step = 0;
  while (std::chrono::steady_clock::now() < end || step < 60) {
    const int count = splits[step % 6];
    grid.SetSplit(count);
    if (step % 3 == 1) grid.ShowPage(step % grid.GetPageCount(), false);
    if (step % 5 == 2) grid.ShowSingleTile(step % kWallTiles);
    if (step % 7 == 3) grid.ToggleSingleTileAt(10, 10);
    note(Check(*grid.Layout()));
    ++step;
  }
  stop = true;
  for (auto& t : painters) t.join();
  render.join();
  EXPECT_EQ(bad.load(), 0) << firstFault;
  EXPECT_GT(checked.load(), 0u);
  // The last change is published as the GUI thread left it.
  const auto last = grid.Layout();
  EXPECT_EQ(last->layout, grid.GetDivision());
  EXPECT_EQ(last->page, grid.GetPage());
  for (int i = 0; i < kWallTiles; ++i) EXPECT_EQ(last->Shows(i), grid.GetTile(i)->IsVisible()) << i;
}

// Painters paint the tiles the published layout shows and leave the others.
TEST(WallPublish, PaintersFollowThePublishedTiles) {
  EnsureGuiApp();
  CLayerDrawDx surface(true);
  surface.Create(nullptr, 1440, 960);
  CChannelManager grid;
  ASSERT_TRUE(grid.Create(&surface, nullptr));
  grid.SetSplit(16);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(grid.CreateTile(i));
  EXPECT_EQ(grid.Layout()->shown, Bits(0, 16));
  grid.SetSplit(4);
  EXPECT_EQ(grid.Layout()->shown, Bits(0, 4));
  grid.ShowTile(2, false);
  EXPECT_EQ(grid.Layout()->shown, Bits(0, 4) & ~uint64_t{4});
  const auto frames = test::WallFrames(352, 288, 1, 1);
  for (int t : {1, 2, 5}) {
    SamplePtr s = test::WallSample(test::WallVideoPacket(frames[0], 0x80 | 9, 7));
    EXPECT_TRUE(OnTileVideoPacket(&grid, 0, s, MEDIA_VIDEO_FRAME, t));
  }
  EXPECT_EQ(grid.GetTile(1)->PaintedFrames(), 1u);
  EXPECT_EQ(grid.GetTile(2)->PaintedFrames(), 0u);
  EXPECT_EQ(grid.GetTile(5)->PaintedFrames(), 0u);
}

}  // namespace
}  // namespace orva
