// A panel on a GDI surface with a host that records what the panel asks.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/render/layer_draw_dx.h"
#include "player/panel/file_player.h"
#include "tests/platform/support/scratch_folder.h"

namespace orva::player::test {

class RecordingHost : public IPanelHost {
 public:
  void ShowMessage(const QString& text, const QString& caption) override;
  bool ChooseOpenFile(const QString& filter, std::string* path) override;
  bool ChooseFolder(const QString& title, std::string* path) override;
  void RunOnGuiThread(std::function<void()> fn) override { fn(); }

  std::vector<std::string> messages;           // "caption|text"
  std::deque<std::optional<std::string>> answers;  // next chooser: a path or cancel
  int choosers = 0;
};

// The 16 bytes of a recording header with the channel count (byte 14) and
// the maximum channel count (byte 15).
std::vector<uint8_t> HeaderRecord(uint8_t channels, uint8_t maxChannels);

class PanelFixture {
 public:
  PanelFixture();
  ~PanelFixture();
  // Lines of the event log that start with the prefix ("cmd", "msg" ...), in order.
  std::vector<std::string> LogLines(const std::string& prefix) const;
  void Click(int x, int y);

  orva::testing::ScratchFolder scratch;
  std::string logPath;
  RecordingHost host;
  CLayerDrawDx surface{true};
  PanelPictures pictures;
  std::unique_ptr<CTavUIFilePlayer> panel;
};

// The status line's words (0, 480, 600 x 16) in a picture of the player;
// the buttons below reach into the line's lowest rows.
QImage StatusLine(const QImage& pic);
// The status line with text drawn by a panel alone (32-bit RGB).
QImage StatusLineAlone(const QString& text);
// Pixels of two pictures of one size whose colours differ by more than 40.
int DifferingPixels(const QImage& a, const QImage& b);
// Pixels brighter than mid-grey: words drawn light on the line.
int LitPixels(const QImage& pic);

}  // namespace orva::player::test
