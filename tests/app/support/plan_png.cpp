/*
 * Writes PNG files directly through zlib, draws the same plan as an image, and counts where two
 * pictures disagree. WritePlanPng and WritePngHeaderOnly both go through WriteHeader and
 * WriteChunk, so the signature, lengths and checksums are made in one place. PlanReference paints
 * the plan with QPainter at any size, and PlanMismatches compares a picture with such a reference.
 * The room's fractions stand both in Room and in PlanReference and must change together, or the
 * written and the drawn plan no longer agree.
 */
#include "tests/app/support/plan_png.h"

#include <zlib.h>

#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace orva::testing {

const QRgb kPlanPaper = qRgb(0xE4, 0xE8, 0xEC);
const QRgb kPlanRoom = qRgb(0x20, 0x40, 0x90);

namespace {

// The room, in fractions of the plan.
QRect Room(QSize size) {
  // QRect counts both corners as inside, hence the - 1: a plan 1000 wide has its room in columns
  // 100 to 399, 300 in all.
  return QRect(QPoint(size.width() / 10, size.height() * 2 / 10),
               QPoint(size.width() * 4 / 10 - 1, size.height() * 5 / 10 - 1));
}

void Put32(std::string* out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<char>((v >> s) & 0xFF));
}

bool WriteChunk(FILE* f, const char* type, const std::string& data) {
  std::string chunk;
  Put32(&chunk, static_cast<uint32_t>(data.size()));
  chunk.append(type, 4);
  chunk += data;
  // A PNG checksum covers the type and the data but not the length, so the first 4 bytes are
  // skipped.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(chunk.size() - 4));
  Put32(&chunk, static_cast<uint32_t>(crc));
  return std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size();
}

bool WriteHeader(FILE* f, int width, int height) {
  static const char kSignature[] = "\x89PNG\r\n\x1a\n";
  if (std::fwrite(kSignature, 1, 8, f) != 8) return false;
  std::string header;
  Put32(&header, static_cast<uint32_t>(width));
  Put32(&header, static_cast<uint32_t>(height));
  // The length is passed because the zero bytes would otherwise end the string after two.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  return WriteChunk(f, "IHDR", header);
}

}  // namespace

bool WritePngHeaderOnly(const std::string& path, int width, int height) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  // Its data is one empty row, so the header reads and the rest does not.
  static const unsigned char kRow[1] = {0};
  unsigned char data[64];
  uLongf size = sizeof data;
  // The file is tested first, so nothing is written through a null pointer. The final flush brings
  // out write errors, since the deleter's fclose result is lost.
  return f && WriteHeader(f.get(), width, height) && compress(data, &size, kRow, 1) == Z_OK &&
         WriteChunk(f.get(), "IDAT", std::string(reinterpret_cast<char*>(data), size)) &&
         WriteChunk(f.get(), "IEND", "") && std::fflush(f.get()) == 0;
}

bool WritePlanPng(const std::string& path, int width, int height) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f || !WriteHeader(f.get(), width, height)) return false;

  // Each row: filter 0, then RGB; a row with the room and one without.
  const QRect room = Room(QSize(width, height));
  auto row = [&](bool withRoom) {
    std::vector<unsigned char> r(1 + 3 * static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
      const QRgb c = withRoom && x >= room.left() && x <= room.right() ? kPlanRoom : kPlanPaper;
      r[1 + 3 * x] = static_cast<unsigned char>(qRed(c));
      r[2 + 3 * x] = static_cast<unsigned char>(qGreen(c));
      r[3 + 3 * x] = static_cast<unsigned char>(qBlue(c));
    }
    return r;
  };
  // Each kind of row is built once and fed to deflate for every line that needs it.
  const std::vector<unsigned char> plain = row(false), roomRow = row(true);
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15, 9, Z_RLE) != Z_OK) return false;
  std::vector<unsigned char> out(1 << 20);
  std::string idat;
  bool ok = true;
  // Runs once more than there are rows: for a height of 3, y 0 to 2 feed rows and y 3 feeds
  // nothing but ends the stream with Z_FINISH.
  for (int y = 0; y <= height && ok; ++y) {
    const bool last = y == height;
    const std::vector<unsigned char>& r = y >= room.top() && y <= room.bottom() ? roomRow : plain;
    z.next_in = last ? nullptr : const_cast<unsigned char*>(r.data());
    z.avail_in = last ? 0 : static_cast<uInt>(r.size());
    int rc;
    // A full buffer may mean that deflate holds more output, so it is called again. If nothing was
    // left, that call gives Z_BUF_ERROR, which is accepted below.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      idat.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0 && rc == Z_OK);
    ok = rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR;
    // A PNG reader joins the IDAT chunks into one stream, so it may be cut at any byte; this keeps
    // memory bounded for a large plan.
    if (idat.size() >= (1 << 20)) {
      ok = ok && WriteChunk(f.get(), "IDAT", idat);
      idat.clear();
    }
  }
  deflateEnd(&z);
  if (!ok || (!idat.empty() && !WriteChunk(f.get(), "IDAT", idat))) return false;
  return WriteChunk(f.get(), "IEND", "") && std::fflush(f.get()) == 0;
}

QImage PlanReference(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(kPlanPaper);
  // The room's edges at the same fractions of the scaled plan.
  const QRectF room(size.width() * 0.1, size.height() * 0.2, size.width() * 0.3, size.height() * 0.3);
  QPainter p(&image);
  // Rounds outward to whole pixels: at width 64 the room spans 6.4 to 25.6 and fills columns 6 to
  // 25.
  p.fillRect(room.toAlignedRect(), QColor(kPlanRoom));
  return image;
}

int PlanMismatches(const QImage& a, const QImage& b, int tolerance, int edge) {
  // One more than the highest count equal sizes can give, so a size mismatch exceeds any real
  // result: 101 for a 10 x 10 image a.
  if (a.size() != b.size()) return a.width() * a.height() + 1;
  const QImage ra = a.convertToFormat(QImage::Format_RGB32), rb = b.convertToFormat(QImage::Format_RGB32);
  auto far = [tolerance](QRgb p, QRgb q) {
    return std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
           std::abs(qBlue(p) - qBlue(q)) > tolerance;
  };
  int bad = 0;
  for (int y = 0; y < rb.height(); ++y)
    for (int x = 0; x < rb.width(); ++x) {
      if (!far(ra.pixel(x, y), rb.pixel(x, y))) continue;
      bool nearEdge = false;
      // Looks for another colour in b in the square around the pixel. With edge 2 and a change
      // between columns 99 and 100, columns 98 to 101 are forgiven.
      for (int dy = -edge; dy <= edge && !nearEdge; ++dy)
        for (int dx = -edge; dx <= edge && !nearEdge; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx >= 0 && ny >= 0 && nx < rb.width() && ny < rb.height() && rb.pixel(nx, ny) != rb.pixel(x, y))
            nearEdge = true;
        }
      if (!nearEdge) ++bad;
    }
  return bad;
}

}  // namespace orva::testing
