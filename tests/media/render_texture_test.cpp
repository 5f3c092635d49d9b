#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <future>

#include "media/render/dx9_render.h"

namespace orva {
namespace {

uint32_t Pixel(const std::vector<uint8_t>& picture, size_t i) {
  return reinterpret_cast<const uint32_t*>(picture.data())[i];
}

// What the render thread would upload now: the front picture and its size,
// or nothing when the serial is the one it has.
struct Uploaded {
  bool done = false;
  std::vector<uint8_t> bits;
  int w = 0, h = 0;
  uint64_t serial = 0;
};
Uploaded UploadFrom(CDx9Texture& t, uint64_t have = 0) {
  Uploaded u;
  u.done = t.UseFrontIfNewer(
      have,
      [&u](const uint8_t* bits, size_t bytes, int w, int h) {
        // The driver reads w x h packed pixels from the picture.
        EXPECT_EQ(bytes, static_cast<size_t>(w) * h * 4);
        u.bits.assign(bits, bits + std::min(bytes, static_cast<size_t>(w) * h * 4));
        u.w = w;
        u.h = h;
      },
      &u.serial);
  return u;
}

TEST(RenderTexturePictures, MadeOnFirstUseAndBlack) {
  CDx9Texture t;
  ASSERT_TRUE(t.Init(0, false));
  EXPECT_TRUE(t.Front().empty());  // no 1024 x 1024 pictures before they are needed
  t.Resize(3, 2);
  EXPECT_TRUE(t.Front().empty());  // nor one of the new size
  Uploaded u = UploadFrom(t);
  ASSERT_TRUE(u.done);
  EXPECT_EQ(u.w, 3);
  EXPECT_EQ(u.h, 2);
  ASSERT_EQ(u.bits.size(), 3u * 2 * 4);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(Pixel(u.bits, i), 0u);
  EXPECT_FALSE(UploadFrom(t, u.serial).done);  // unchanged since

  // A texture never resized still uploads a black picture of its nominal size.
  CDx9Texture never;
  ASSERT_TRUE(never.Init(1, true));
  u = UploadFrom(never);
  ASSERT_TRUE(u.done);
  EXPECT_EQ(u.w, 1024);
  EXPECT_EQ(u.h, 1024);
  EXPECT_EQ(u.bits.size(), 1024u * 1024 * 4);
  EXPECT_EQ(Pixel(u.bits, 12345), 0u);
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
  EXPECT_EQ(Pixel(UploadFrom(t).bits, 0), 0u);  // not shown before the flip
  t.Flip();
  EXPECT_EQ(Pixel(t.Front(), 3), 0xFF000013u);

  // A flip without a painted back picture shows black, as a fresh back picture.
  t.Flip();
  EXPECT_EQ(Pixel(t.Front(), 3), 0u);
  t.Flip();
  EXPECT_EQ(Pixel(t.Front(), 3), 0xFF000013u);

  // A new size starts black, and the next painter gets a back picture of it.
  t.Resize(4, 1);
  const Uploaded u = UploadFrom(t);
  ASSERT_EQ(u.bits.size(), 16u);
  EXPECT_EQ(Pixel(u.bits, 3), 0u);
  bits = t.LockBack(&w, &h, &pitch);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 1);
  reinterpret_cast<uint32_t*>(bits)[3] = 0xFFABCDEFu;
  t.UnlockBack();
  t.Flip();
  EXPECT_EQ(Pixel(t.Front(), 3), 0xFFABCDEFu);
}

void Paint(CDx9Texture& t, uint32_t colour) {
  int w = 0, h = 0, pitch = 0;
  uint8_t* bits = t.LockBack(&w, &h, &pitch);
  ASSERT_NE(bits, nullptr);
  for (int i = 0; i < w * h; ++i) reinterpret_cast<uint32_t*>(bits)[i] = colour;
  t.UnlockBack();
}

// Textures sharing spare pictures hold one picture each between paints: the
// picture a flip replaces goes spare and the next painter of that size takes it.
TEST(RenderTexturePictures, SparePicturesPassBetweenTexturesOfOneSize) {
  auto spare = std::make_shared<CSparePictures>();
  CDx9Texture a, b, other;
  for (CDx9Texture* t : {&a, &b, &other}) {
    ASSERT_TRUE(t->Init(0, false));
    t->SetSparePictures(spare);
    t->Resize(2, 1);
  }
  other.Resize(3, 1);
  Paint(a, 0xFF0000AAu);
  a.Flip();
  EXPECT_EQ(spare->Count(), 0u);  // nothing shown before: nothing replaced
  Paint(a, 0xFF0000BBu);
  a.Flip();
  EXPECT_EQ(spare->Count(), 1u);
  EXPECT_EQ(Pixel(UploadFrom(a).bits, 1), 0xFF0000BBu);

  Paint(b, 0xFF0000CCu);  // takes a's old picture
  EXPECT_EQ(spare->Count(), 0u);
  b.Flip();
  EXPECT_EQ(Pixel(UploadFrom(b).bits, 0), 0xFF0000CCu);
  EXPECT_EQ(Pixel(UploadFrom(a).bits, 0), 0xFF0000BBu);

  // A flip with nothing painted shows black, never another texture's picture.
  Paint(b, 0xFF0000DDu);
  b.Flip();
  ASSERT_EQ(spare->Count(), 1u);  // holds 0xCC
  a.Flip();
  EXPECT_EQ(Pixel(UploadFrom(a).bits, 0), 0u);

  // No spare of its size: a black picture is made and a spare of another size
  // is dropped; the spares never grow past their bound.
  const size_t before = spare->Count();
  int w = 0, h = 0, pitch = 0;
  uint8_t* bits = other.LockBack(&w, &h, &pitch);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(bits)[2], 0u);
  other.UnlockBack();
  EXPECT_EQ(spare->Count(), before - 1);
  for (int i = 0; i < 40; ++i) spare->Give(std::vector<uint8_t>(8, 1));
  EXPECT_LE(spare->Count(), 16u);
}

TEST(RenderTexturePictures, RenderThreadUploadsWhileAPainterWrites) {
  CDx9Texture t;
  ASSERT_TRUE(t.Init(0, false));
  t.Resize(2, 1);
  int w = 0, h = 0, pitch = 0;
  ASSERT_NE(t.LockBack(&w, &h, &pitch), nullptr);  // a painter converting into the back picture
  auto upload = std::async(std::launch::async, [&t] {
    const Uploaded u = UploadFrom(t);
    return u.done && u.w == 2 && u.h == 1;
  });
  const bool done = upload.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  t.UnlockBack();
  ASSERT_TRUE(done) << "the render thread waited for the painter";
  EXPECT_TRUE(upload.get());
}

}  // namespace
}  // namespace orva
