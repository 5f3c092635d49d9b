#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "media/render/dx9_render.h"

namespace orva {
namespace {

uint32_t Pixel(const std::vector<uint8_t>& picture, size_t i) {
  return reinterpret_cast<const uint32_t*>(picture.data())[i];
}

TEST(RenderTexturePictures, MadeOnFirstUseAndBlack) {
  CDx9Texture t;
  ASSERT_TRUE(t.Init(0, false));
  EXPECT_TRUE(t.Front().empty());  // no 1024 x 1024 pictures before they are needed
  t.Resize(3, 2);
  ASSERT_EQ(t.Front().size(), 3u * 2 * 4);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(Pixel(t.Front(), i), 0u);

  // A texture never resized still uploads a black picture of its nominal size.
  CDx9Texture never;
  ASSERT_TRUE(never.Init(1, true));
  std::vector<uint8_t> out;
  int w = 0, h = 0;
  uint64_t serial = 0;
  ASSERT_TRUE(never.CopyFrontIfNewer(0, out, &w, &h, &serial));
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 1024);
  EXPECT_EQ(out.size(), 1024u * 1024 * 4);
  EXPECT_EQ(Pixel(out, 12345), 0u);
}

TEST(RenderTexturePictures, PaintFlipAndResizeKeepWhatWasDrawn) {
  CDx9Texture t;
  ASSERT_TRUE(t.Init(0, false));
  t.Resize(2, 2);
  int w = 0, h = 0, pitch = 0;
  uint8_t* bits = t.LockBack(&w, &h, &pitch);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(pitch, 8);
  for (int i = 0; i < 4; ++i) reinterpret_cast<uint32_t*>(bits)[i] = 0xFF000010u + i;
  t.UnlockBack();
  EXPECT_EQ(Pixel(t.Front(), 0), 0u);  // not shown before the flip
  t.Flip();
  EXPECT_EQ(Pixel(t.Front(), 3), 0xFF000013u);

  // A flip without a painted back picture shows black, as a fresh back picture.
  t.Flip();
  EXPECT_EQ(Pixel(t.Front(), 3), 0u);
  t.Flip();
  EXPECT_EQ(Pixel(t.Front(), 3), 0xFF000013u);

  // A new size starts black, and the next painter gets a back picture of it.
  t.Resize(4, 1);
  EXPECT_EQ(t.Front().size(), 16u);
  EXPECT_EQ(Pixel(t.Front(), 3), 0u);
  bits = t.LockBack(&w, &h, &pitch);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 1);
  reinterpret_cast<uint32_t*>(bits)[3] = 0xFFABCDEFu;
  t.UnlockBack();
  t.Flip();
  EXPECT_EQ(Pixel(t.Front(), 3), 0xFFABCDEFu);
}

TEST(RenderTexturePictures, RenderThreadCopiesWhileAPainterWrites) {
  CDx9Texture t;
  ASSERT_TRUE(t.Init(0, false));
  t.Resize(2, 1);
  int w = 0, h = 0, pitch = 0;
  ASSERT_NE(t.LockBack(&w, &h, &pitch), nullptr);  // a painter converting into the back picture
  auto copy = std::async(std::launch::async, [&t] {
    std::vector<uint8_t> out;
    int cw = 0, ch = 0;
    uint64_t serial = 0;
    return t.CopyFrontIfNewer(0, out, &cw, &ch, &serial) && cw == 2 && ch == 1;
  });
  const bool done = copy.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  t.UnlockBack();
  ASSERT_TRUE(done) << "the render thread waited for the painter";
  EXPECT_TRUE(copy.get());

}

}  // namespace
}  // namespace orva
