// The player's one window: a client area that is always the 720 x 542
// design surface, the render worker that presents it every 30 ms, mouse
// input scaled to design coordinates, the About box, and the test hooks.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWindow>

#include "media/render/layer_draw_dx.h"
#include "media/render/render_worker.h"
#include "player/association_menu.h"
#include "player/panel/file_player.h"
#include "player/panel/panel_host.h"

namespace orva::player {

constexpr int kDesignWidth = 720;
constexpr int kDesignHeight = 542;
constexpr int kCmdAbout = 104;
constexpr int kCmdExit = 105;

// One line of a REELVIEW_SCRIPT file: "MS ACTION [ARGS]".
struct ScriptStep {
  int ms = 0;
  std::string action;
  std::vector<std::string> args;
};
// Parses a script; bad lines are reported in *errors and skipped.
std::vector<ScriptStep> ParseScript(const std::string& text, std::vector<std::string>* errors);

class CPlayerWindow : public QWindow, public IPanelHost {
 public:
  // commandLine: the recording to play at start, empty for none.
  CPlayerWindow(std::string commandLine, std::vector<ScriptStep> script, bool scripted);
  ~CPlayerWindow() override;

  // IPanelHost.
  void ShowMessage(const QString& text, const QString& caption) override;
  bool ChooseOpenFile(const QString& filter, std::string* path) override;
  bool ChooseFolder(const QString& title, std::string* path) override;
  void RunOnGuiThread(std::function<void()> fn) override;

  // Panel commands and the window's own (104 About, 105 exit).
  void OnCommand(int id);
  CTavUIFilePlayer* Panel() const { return panel_.get(); }
  AssociationMenu* ContextMenu() const { return menu_.get(); }
  CLayerDrawDx* Surface() const { return surface_.get(); }
  // Design coordinates of a client point.
  POINT ToDesign(double x, double y) const;
  // SIGTERM, SIGINT, SIGHUP or SIGQUIT: the open boxes end as cancelled, then
  // the window closes as its close box does, asking nothing.
  void CloseFromOutside();
  // The X display went away (on the GUI thread): the jobs stop as on a close,
  // asking nothing, and the program ends at once (exit 0).
  [[noreturn]] void CloseOnDisplayLoss();

 protected:
  void exposeEvent(QExposeEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool event(QEvent* e) override;

 private:
  void BuildSurface();
  void BuildPlayerUI();
  void Shutdown();
  // Whether the window may close: while a ToAVI conversion or a Disk Backup
  // runs the user is asked (a close from outside asks nothing).
  bool MayClose();
  void StartScript();
  // Runs the script's steps that are due, in their order, and waits for the
  // next one: every line runs, in order, however close their times.
  void RunDueSteps();
  void RunStep(const ScriptStep& step);
  void SendMouse(QEvent::Type type, int x, int y);
  void ShowAbout();
  // One pass of the render worker.
  void RenderPass();
  // Something the user may see changed: the render worker draws every pass
  // for a while.
  void Touch() { touches_++; }

  std::string commandLine_;
  std::vector<ScriptStep> script_;
  size_t nextStep_ = 0;
  std::chrono::steady_clock::time_point scriptStart_;
  bool scripted_;
  std::deque<std::optional<std::string>> answers_;
  std::unique_ptr<CLayerDrawDx> surface_;
  PanelPictures pictures_;
  std::unique_ptr<CTavUIFilePlayer> panel_;
  // The right-button menu with the file association item (command 32772).
  std::unique_ptr<AssociationMenu> menu_;
  bool surfaceBuilt_ = false;
  bool closing_ = false;
  CRenderWorker render_{std::chrono::milliseconds(30)};
  std::atomic<int> clientWidth_{kDesignWidth};
  std::atomic<int> clientHeight_{kDesignHeight};
  std::atomic<uint64_t> touches_{0};
  // The render worker's own: what it saw last, when it was last busy and
  // when it last drew.
  uint64_t seenTouches_ = 0, seenDeliveries_ = 0;
  std::chrono::steady_clock::time_point busyUntil_{}, drawn_{};
  // Last video-area size the render worker handed over (GDI composition).
  int areaWidth_ = 720, areaHeight_ = 480;
  // Double-click detection of real presses: the second press of a double
  // click does not reach the panel.
  ulong lastPressTime_ = 0;
  QPointF lastPressPos_;
  bool lastPressStartedDouble_ = false;
};

}  // namespace orva::player
