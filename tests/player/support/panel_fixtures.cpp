/*
 * Builds a player panel on a 720 x 542 surface with a host that answers its choosers from a queue,
 * and measures the pictures drawn. A test queues answers, clicks, and then checks the host's
 * messages, the event log's lines or the pixels. The log is set up before the panel is made, so
 * what the panel logs from the start can be read back.
 */
#include "tests/player/support/panel_fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "player/event_log.h"

namespace orva::player::test {

void RecordingHost::ShowMessage(const QString& text, const QString& caption) {
  messages.push_back((caption + u'|' + text).toStdString());
}

bool RecordingHost::ChooseOpenFile(const QString&, std::string* path) {
  ++choosers;
  // An empty queue acts as a cancel, just like a queued empty optional; choosers counts both.
  if (answers.empty()) return false;
  const std::optional<std::string> a = answers.front();
  answers.pop_front();
  if (!a) return false;
  *path = *a;
  return true;
}

bool RecordingHost::ChooseFolder(const QString& title, std::string* path) {
  return ChooseOpenFile(title, path);
}

std::vector<uint8_t> HeaderRecord(uint8_t channels, uint8_t maxChannels) {
  std::vector<uint8_t> r(16, 0);
  r[0] = 'Q';
  r[1] = 'F';
  r[2] = 'H';
  r[3] = 0xFF;
  r[4] = 16;
  r[14] = channels;
  r[15] = maxChannels;
  return r;
}

PanelFixture::PanelFixture() {
  logPath = scratch.File("events.log");
  EventLog::OpenFile(logPath);
  surface.Create(nullptr, 720, 542);
  pictures = LoadPanelPictures();
  panel = std::make_unique<CTavUIFilePlayer>();
  panel->CreatePanelControls(&pictures, kPictureCount, RECT{0, 0, 720, 542}, &surface, 4, 0xFFFF, true);
  panel->SetHost(&host);
}

PanelFixture::~PanelFixture() {
  // The panel goes first, while the host, the surface and the log file it was given are still
  // there.
  panel.reset();
  EventLog::OpenFile({});
}

std::vector<std::string> PanelFixture::LogLines(const std::string& prefix) const {
  std::ifstream in(logPath);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

void PanelFixture::Click(int x, int y) {
  panel->OnLButtonDown(x, y);
  panel->OnLButtonUp(x, y);
}

QImage StatusLine(const QImage& pic) { return pic.convertToFormat(QImage::Format_RGB32).copy(0, 480, 600, 16); }

QImage StatusLineAlone(const QString& text) {
  PanelFixture alone;
  alone.panel->DrawStatus(text);
  QImage picture;
  if (!alone.surface.RenderToLayer({}, &picture)) return {};
  return StatusLine(picture);
}

int DifferingPixels(const QImage& a, const QImage& b) {
  // Pictures of unlike size count all pixels of both, so the empty picture of a failed
  // StatusLineAlone() differs from a 600 x 16 line by 9,600 and cannot pass as equal.
  if (a.size() != b.size()) return a.width() * a.height() + b.width() * b.height();
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      // The channel that differs most decides: a difference of 40 is not counted, 41 is.
      n += std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))}) > 40;
    }
  return n;
}

int LitPixels(const QImage& pic) {
  int n = 0;
  for (int y = 0; y < pic.height(); ++y)
    for (int x = 0; x < pic.width(); ++x) n += qGray(pic.pixel(x, y)) > 128;
  return n;
}

}  // namespace orva::player::test
