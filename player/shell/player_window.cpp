#include "player/shell/player_window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <sstream>
#include <thread>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyleHints>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "media/render/fonts.h"
#include "platform/launcher.h"
#include "platform/qt/close_signals.h"
#include "platform/qt/display_loss.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/message_box.h"
#include "player/event_log.h"
#include "player/file_association.h"
#include "player/panel/avi_conversion.h"
#include "player/panel/disk_panes.h"
#include "player/panel/panel_texts.h"

namespace orva::player {

namespace {

const char* const kTitle = "Reelviewer  V2.4.1.4378";

bool ToInt(const std::string& s, int* out) {
  try {
    size_t used = 0;
    const int v = std::stoi(s, &used);
    if (used != s.size()) return false;
    *out = v;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::vector<ScriptStep> ParseScript(const std::string& text, std::vector<std::string>* errors) {
  static const struct {
    const char* action;
    int args;  // -1: one or more
  } kActions[] = {{"click", 2}, {"dblclick", 2}, {"move", 2}, {"cmd", 1},
                  {"answer", -1}, {"resize", 2}, {"quit", 0}};
  std::vector<ScriptStep> steps;
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream words(line);
    std::string ms;
    if (!(words >> ms) || ms[0] == '#') continue;
    ScriptStep step;
    auto bad = [&](const std::string& why) {
      if (errors) errors->push_back("line " + std::to_string(number) + ": " + why);
    };
    if (!ToInt(ms, &step.ms) || step.ms < 0) {
      bad("the time is not a number of milliseconds");
      continue;
    }
    if (!(words >> step.action)) {
      bad("no action");
      continue;
    }
    std::string rest;
    std::getline(words, rest);
    const size_t start = rest.find_first_not_of(" \t");
    rest = start == std::string::npos ? std::string() : rest.substr(start);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ')) rest.pop_back();
    int expected = -2;
    for (const auto& a : kActions)
      if (step.action == a.action) expected = a.args;
    if (expected == -2) {
      bad("unknown action " + step.action);
      continue;
    }
    if (expected == -1) {
      // answer takes the rest of the line: a path may hold blanks.
      if (rest.empty()) {
        bad("answer needs a path or cancel");
        continue;
      }
      step.args.push_back(rest);
    } else {
      std::istringstream a(rest);
      std::string w;
      bool ok = true;
      while (a >> w) {
        int v;
        if (!ToInt(w, &v)) ok = false;
        step.args.push_back(w);
      }
      if (!ok || static_cast<int>(step.args.size()) != expected) {
        bad(step.action + " takes " + std::to_string(expected) + " numbers");
        continue;
      }
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

CPlayerWindow::CPlayerWindow(std::string commandLine, std::vector<ScriptStep> script, bool scripted)
    : commandLine_(std::move(commandLine)), script_(std::move(script)), scripted_(scripted) {
  setTitle(QString::fromLatin1(kTitle));
  resize(kDesignWidth, kDesignHeight);
  pictures_ = LoadPanelPictures();
  // Icons 107 (large) and 108 (small).
  QIcon icon;
  for (int id : {107, 108}) {
    QImage image;
    if (image.loadFromData(FindResourceBytes(ReelviewSkinModule(), id, ResourceType("ICON"))))
      icon.addPixmap(QPixmap::fromImage(image));
  }
  setIcon(icon);
  menu_ = std::make_unique<AssociationMenu>();
  menu_->onToggled = [](int checked) {
    if (EventLog::Enabled()) EventLog::Write("assoc %d", checked);
  };
  surface_ = std::make_unique<CLayerDrawDx>();
  // The surface type is fixed before the window is shown: OpenGL when a
  // context can be made here, else raster for the GDI composition.
  std::string why;
  const char* forced = std::getenv("ORVA_FORCE_GDI");
  if (!(forced && *forced && *forced != '0') && CDx9Render::Probe(&why)) {
    QSurfaceFormat format = requestedFormat();
    format.setDepthBufferSize(16);
    format.setSwapInterval(0);
    setFormat(format);
    setSurfaceType(QSurface::OpenGLSurface);
  } else {
    setSurfaceType(QSurface::RasterSurface);
  }
}

CPlayerWindow::~CPlayerWindow() {
  Shutdown();
  surface_.reset();
}

void CPlayerWindow::RunOnGuiThread(std::function<void()> fn) {
  Touch();
  // What the panel's workers hand over is for the panel: nothing of it runs
  // once the panel has gone with the close.
  if (orva::IsGuiThread()) {
    if (panel_) fn();
    return;
  }
  orva::RunOnGuiThread(
      [this, fn = std::move(fn)] {
        if (panel_) fn();
      },
      this);
}

void CPlayerWindow::ShowMessage(const QString& text, const QString& caption) {
  if (EventLog::Enabled())
    EventLog::Write("msg %s|%s", caption.toUtf8().constData(), text.toUtf8().constData());
  if (scripted_) return;  // answered OK
  ShowMessageBox(nullptr, text, caption, MB_OK);
}

bool CPlayerWindow::ChooseOpenFile(const QString& filter, std::string* path) {
  if (scripted_) {
    if (answers_.empty()) return false;
    std::optional<std::string> a = answers_.front();
    answers_.pop_front();
    if (!a) return false;
    *path = *a;
    return true;
  }
  const QString chosen = QFileDialog::getOpenFileName(nullptr, QString(), QStringLiteral("./"), filter);
  if (chosen.isEmpty()) return false;
  *path = chosen.toLocal8Bit().toStdString();
  return true;
}

bool CPlayerWindow::ChooseFolder(const QString& title, std::string* path) {
  if (scripted_) return ChooseOpenFile(QString(), path);
  const QString chosen = QFileDialog::getExistingDirectory(nullptr, title);
  if (chosen.isEmpty()) return false;
  *path = chosen.toLocal8Bit().toStdString();
  return true;
}

POINT CPlayerWindow::ToDesign(double x, double y) const {
  int px = static_cast<int>(x), py = static_cast<int>(y);
  CLayerDrawDx::ScalePoint(&px, &py, RECT{0, 0, kDesignWidth, kDesignHeight},
                           RECT{0, 0, clientWidth_, clientHeight_});
  return POINT{px, py};
}

void CPlayerWindow::exposeEvent(QExposeEvent* e) {
  QWindow::exposeEvent(e);
  if (!isExposed() || surfaceBuilt_ || closing_) return;
  surfaceBuilt_ = true;
  BuildSurface();
  StartScript();
  if (!commandLine_.empty()) panel_->OpenCommandLineFile(commandLine_);
}

void CPlayerWindow::BuildSurface() {
  surface_->Create(this, kDesignWidth, kDesignHeight);
  surface_->SetSurfaceColor(MakeRgb(100, 100, 100));
  surface_->SetSnapshotOverlayInset(kDesignHeight - 480);
  BuildPlayerUI();
  render_.Start([this] { RenderPass(); }, [s = surface_.get()] { s->Renderer().ReleaseContext(); });
  // A disk read that hangs is told (the GUI thread looks, twice a second).
  auto* stall = new QTimer(this);
  QObject::connect(stall, &QTimer::timeout, this, [this] {
    if (panel_ && !closing_) {
      panel_->CheckStalledDisk();
      panel_->FollowShownRecording();
    }
  });
  stall->start(500);
}

void CPlayerWindow::BuildPlayerUI() {
  panel_ = std::make_unique<CTavUIFilePlayer>();
  panel_->CreatePanelControls(&pictures_, kPictureCount, RECT{0, 0, kDesignWidth, kDesignHeight},
                              surface_.get(), 4, 0xFFFF, true);
  panel_->SetHost(this);
}

void CPlayerWindow::RenderPass() {
  // While nothing happens (no picture, no input, no progress shown, no work
  // handed to the window) nothing needs drawing: the surface is drawn again
  // only every 5 s.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  const uint64_t touches = touches_, deliveries = panel_ ? panel_->Deliveries() : 0;
  const bool progress = panel_ && panel_->ProgressBox() && panel_->ProgressBox()->IsVisible();
  if (touches != seenTouches_ || deliveries != seenDeliveries_ || progress) {
    seenTouches_ = touches;
    seenDeliveries_ = deliveries;
    busyUntil_ = now + std::chrono::milliseconds(250);
  }
  if (now >= busyUntil_ && now - drawn_ < std::chrono::seconds(5)) return;
  drawn_ = now;
  CLayerDrawDx* surface = surface_.get();
  const RECT client{0, 0, clientWidth_, clientHeight_};
  if (surface->IsDirect3D()) {
    surface->RenderD3D(client);
    return;
  }
  // GDI composition draws the video at the client's scale: the GUI thread
  // lays the channel view out again for a new video-area size.
  RECT area{0, 0, 720, 480};
  if (client.Width() > 0 && client.Height() > 0)
    area = CLayerDrawDx::ScaleRect(area, client, RECT{0, 0, kDesignWidth, kDesignHeight});
  if (area.Width() != areaWidth_ || area.Height() != areaHeight_) {
    areaWidth_ = area.Width();
    areaHeight_ = area.Height();
    const int aw = area.Width(), ah = area.Height();
    orva::RunOnGuiThread(
        [this, aw, ah] {
          if (panel_) panel_->AdaptVideoArea(aw, ah);
        },
        this);
  }
  surface->RenderGdi(client);
}

void CPlayerWindow::CloseOnDisplayLoss() {
  // Boxes may run on the stack below: the jobs end as on a close (what they
  // wrote kept whole or under cut names), then the program ends here, never
  // going back into an event loop that would meet the lost display again.
  if (!closing_) {
    Shutdown();
  } else {
    // A close under way when the display went: its end is done here.
    render_.Stop();
    panel_.reset();
  }
  std::fflush(nullptr);
  orva::ExitLeavingThreads(CloseExitStatus());
}

void CPlayerWindow::Shutdown() {
  if (closing_) return;
  closing_ = true;
  // A thread blocked in a read of storage that hangs (a stalled stick)
  // cannot be joined: the program still ends when asked, leaving the read
  // behind, rather than wait for the storage to answer; the launcher ends
  // at once with it.
  static std::atomic<bool> released{false};
  std::thread([] {
    // A copy of a cut file onto storage that refused its rename moves on:
    // that is no hang.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    uint64_t copied = CutCopyProgress();
    while (!released && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (CutCopyProgress() != copied) {
        copied = CutCopyProgress();
        until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
      }
    }
    if (released) return;
    if (EventLog::Enabled()) EventLog::Write("quit with a blocked read left behind");
    orva::ExitLeavingThreads(CloseExitStatus());
  }).detach();
  render_.Stop();
  // The window goes from the screen at once, whatever the teardown waits for
  // (a lost display has nothing left to show or take from).
  if (!DisplayLost()) {
    hide();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  std::vector<CutNaming> notes;
  const bool zh = panel_ && panel_->Chinese();
  if (panel_) {
    panel_->StopJobs();
    notes = std::move(panel_->cutNotes);
  }
  panel_.reset();
  released = true;
  // Files cut short whose rename the storage refused: what became of them.
  if (!notes.empty()) {
    QString text;
    for (const CutNaming& n : notes) {
      const QString line = CutNamingText(zh, n);
      std::fprintf(stderr, "reelview: %s\n", line.toLocal8Bit().constData());
      text += (text.isEmpty() ? "" : "\n") + line;
    }
    // Told in a box when the user closed the window; a signal or the
    // display's end has nobody at the window.
    if (!CloseSignalled() && !DisplayLost()) ShowMessage(text, QStringLiteral("Error!"));
    else if (EventLog::Enabled()) EventLog::Write("status %s", text.toUtf8().constData());
  }
  QCoreApplication::exit(CloseExitStatus());
}

bool CPlayerWindow::MayClose() {
  if (closing_ || !panel_) return true;
  const bool converting = AviConversionRunning(panel_.get());
  const bool backingUp = DiskBackupRunning(panel_.get());
  if (!converting && !backingUp) return true;
  if (CloseSignalled()) return true;  // a close from outside asks nothing
  const bool zh = panel_->Chinese();
  const QString text =
      converting
          ? (zh ? QString::fromUtf8("AVI 轉檔尚未完成。要停止轉檔並關閉嗎? 已轉換的部分保留在名稱以 .cut.avi 結尾的檔案中。")
                : QStringLiteral("The AVI conversion has not finished. Stop it and close? What was converted is "
                                 "kept in files whose names end in .cut.avi."))
          : (zh ? QString::fromUtf8("資料匯出尚未完成。要停止匯出並關閉嗎? 正在寫入的檔案保留在名稱以 .cut.rvw 結尾的檔案中。")
                : QStringLiteral("The Disk Backup has not finished. Stop it and close? The file being written is "
                                 "kept under a name ending in .cut.rvw."));
  const QString caption = QString::fromLatin1(kTitle);
  if (EventLog::Enabled())
    EventLog::Write("ask %s|%s", caption.toUtf8().constData(), text.toUtf8().constData());
  if (scripted_) return true;  // answered Yes
  const int answer = ShowMessageBox(nullptr, text, caption, MB_YESNO | MB_ICONQUESTION);
  // A signal while it asked closes; so does Yes, even if the work ended meanwhile.
  return CloseSignalled() || answer == IDYES;
}

void CPlayerWindow::CloseFromOutside() {
  if (closing_) return;
  // The boxes open end as cancelled; the close runs once their loops are
  // left, with nothing of the panel on the stack.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
  // The timers hold the closure; it holds itself only weakly, so it ends
  // with the last timer.
  auto closeWhenBack = std::make_shared<std::function<void()>>();
  *closeWhenBack = [this, again = std::weak_ptr<std::function<void()>>(closeWhenBack)] {
    if (closing_) return;
    if (QThread::currentThread()->loopLevel() > 1) {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
      if (auto next = again.lock()) QTimer::singleShot(10, this, [next] { (*next)(); });
      return;
    }
    if (MayClose()) Shutdown();
  };
  QTimer::singleShot(0, this, [closeWhenBack] { (*closeWhenBack)(); });
}

void CPlayerWindow::OnCommand(int id) {
  Touch();
  if (id == kCmdAbout) ShowAbout();
  else if (id == kCmdExit) Shutdown();
  else if (id == kCmdFileAssociation) menu_->Toggle();
  else if (panel_) CTavUIFilePlayer::DispatchPanelCommand(panel_.get(), id);
}

void CPlayerWindow::ShowAbout() {
  QDialog about;
  about.setWindowTitle(QString::fromUtf8("關於 Reelview"));
  about.setFont(MakeUiFont(QString::fromUtf8("新細明體"), 12, false));
  auto* layout = new QVBoxLayout(&about);
  layout->addWidget(new QLabel(QStringLiteral("RVW File Player V2.3.5.4248")));
  layout->addWidget(new QLabel(QString::fromUtf8("DVR 錄影檔播放程式")));
  auto* ok = new QPushButton(QString::fromUtf8("確定"));
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, &about, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignRight);
  about.exec();
}

void CPlayerWindow::resizeEvent(QResizeEvent* e) {
  Touch();
  QWindow::resizeEvent(e);
  clientWidth_ = width();
  clientHeight_ = height();
}

void CPlayerWindow::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    menu_->Popup(e->globalPosition().toPoint());
    return;
  }
  if (e->button() != Qt::LeftButton || !panel_) return;
  // The second press of a double click arrives as the double click alone.
  const QStyleHints* hints = QGuiApplication::styleHints();
  const bool second = !lastPressStartedDouble_ && lastPressTime_ != 0 &&
                      e->timestamp() - lastPressTime_ < static_cast<ulong>(hints->mouseDoubleClickInterval()) &&
                      (e->position() - lastPressPos_).manhattanLength() <= hints->mouseDoubleClickDistance();
  lastPressStartedDouble_ = second;
  lastPressTime_ = e->timestamp();
  lastPressPos_ = e->position();
  if (second) return;
  const POINT p = ToDesign(e->position().x(), e->position().y());
  panel_->OnLButtonDown(p.x, p.y);
}

void CPlayerWindow::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !panel_) return;
  const POINT p = ToDesign(e->position().x(), e->position().y());
  panel_->OnLButtonUp(p.x, p.y);
}

void CPlayerWindow::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !panel_) return;
  const POINT p = ToDesign(e->position().x(), e->position().y());
  panel_->OnVideoDoubleClick(p.x, p.y);
}

void CPlayerWindow::mouseMoveEvent(QMouseEvent* e) {
  if (!panel_) return;
  const POINT p = ToDesign(e->position().x(), e->position().y());
  panel_->OnMouseMove(p.x, p.y);
}

void CPlayerWindow::keyPressEvent(QKeyEvent* e) {
  // Alt+? and Alt+/ open the About box; no other key does anything.
  if ((e->modifiers() & Qt::AltModifier) &&
      (e->key() == Qt::Key_Question || e->key() == Qt::Key_Slash || e->text() == u"?" ||
       e->text() == u"/")) {
    OnCommand(kCmdAbout);
    return;
  }
  QWindow::keyPressEvent(e);
}

bool CPlayerWindow::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::Expose:
    case QEvent::Leave:
      Touch();
      break;
    default:
      break;
  }
  if (e->type() == QEvent::Close) {
    if (!MayClose()) {
      e->ignore();
      return true;
    }
    // The window stays until the program ends: the surface's context goes
    // before the window it drew on.
    Shutdown();
    e->accept();
    return true;
  }
  if (e->type() == QEvent::Leave) {
    if (panel_) panel_->OnMouseLeave();
  }
  return QWindow::event(e);
}

void CPlayerWindow::SendMouse(QEvent::Type type, int x, int y) {
  const QPointF local(x, y);
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease || type == QEvent::MouseMove
                                       ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent ev(type, local, mapToGlobal(local), button, buttons, Qt::NoModifier);
  // Script clicks never pair into double clicks by themselves.
  lastPressTime_ = 0;
  QCoreApplication::sendEvent(this, &ev);
}

void CPlayerWindow::StartScript() {
  // Steps run in the order of their times (the order written for equal ones).
  std::stable_sort(script_.begin(), script_.end(),
                   [](const ScriptStep& a, const ScriptStep& b) { return a.ms < b.ms; });
  scriptStart_ = std::chrono::steady_clock::now();
  nextStep_ = 0;
  // Not before the start finishes: a recording of the command line opens first.
  QTimer::singleShot(0, Qt::PreciseTimer, this, [this] { RunDueSteps(); });
}

void CPlayerWindow::RunDueSteps() {
  while (nextStep_ < script_.size() && !closing_) {
    const auto due = scriptStart_ + std::chrono::milliseconds(script_[nextStep_].ms);
    const auto now = std::chrono::steady_clock::now();
    if (due > now) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
      QTimer::singleShot(static_cast<int>(wait), Qt::PreciseTimer, this, [this] { RunDueSteps(); });
      return;
    }
    const ScriptStep step = script_[nextStep_++];
    RunStep(step);
  }
}

void CPlayerWindow::RunStep(const ScriptStep& step) {
  if (closing_) return;
  Touch();
  auto arg = [&](size_t i) { return std::stoi(step.args[i]); };
  if (step.action == "click") {
    SendMouse(QEvent::MouseButtonPress, arg(0), arg(1));
    SendMouse(QEvent::MouseButtonRelease, arg(0), arg(1));
  } else if (step.action == "dblclick") {
    // As the window gets it: down, up, double click, up.
    SendMouse(QEvent::MouseButtonPress, arg(0), arg(1));
    SendMouse(QEvent::MouseButtonRelease, arg(0), arg(1));
    SendMouse(QEvent::MouseButtonDblClick, arg(0), arg(1));
    SendMouse(QEvent::MouseButtonRelease, arg(0), arg(1));
  } else if (step.action == "move") {
    SendMouse(QEvent::MouseMove, arg(0), arg(1));
  } else if (step.action == "cmd") {
    OnCommand(arg(0));
  } else if (step.action == "answer") {
    if (step.args[0] == "cancel") answers_.push_back(std::nullopt);
    else answers_.push_back(step.args[0]);
  } else if (step.action == "resize") {
    resize(arg(0), arg(1));
  } else if (step.action == "quit") {
    Shutdown();
  }
}

}  // namespace orva::player
