/*
 * Sets up what a test of the main window needs: a simulated DVR, a profile in scratch folders, and
 * the window itself with its dialogs answered by code. ShellProfile points the environment at its
 * folders and fills the profile by running the real orvaconfig, which inherits that environment.
 * ShellWindow then installs its hooks in process-wide places, creates the dialog and pumps events
 * until the login has ended. Because those hooks are shared and refer to the ShellWindow, two of
 * them must not be alive at once.
 */
#include "tests/app/support/shell_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <QImage>
#include <QPainter>

#include "app/devctl/device_controls.h"
#include "controls/color_ref.h"
#include "controls/x_list_ctrl.h"
#include "core/protocol/packet.h"
#include "tests/standins/dvrsim/sim_media.h"

extern char** environ;

namespace orva::testing {

namespace {

// build/bin/orvaconfig with the arguments; its exit status.
int RunOrvaConfig(std::vector<std::string> args) {
  const std::string program = std::string(ORVA_BIN_DIR) + "/orvaconfig";
  // The program name goes in before the pointers are taken, since an insertion can move the
  // strings that argv points into.
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // Passing environ hands the child the variables that ShellProfile has set, so it works on the
  // scratch profile.
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // -1 stands both for a program that could not be started and for one ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

SimDvr::SimDvr(dvrsim::SimConfig config) : sim(std::move(config)) {
  // The session and the media handlers are attached before the simulator starts.
  session = std::make_unique<dvrsim::SessionSim>(sim);
  dvrsim::RegisterMediaHandlers(sim);
  sim.Start();
}

// The body runs before the members are destroyed, so the simulator stops while the session still
// exists.
SimDvr::~SimDvr() { sim.Stop(); }

std::vector<dvrsim::LoggedCommand> SimDvr::Logged(uint16_t code) const {
  std::vector<dvrsim::LoggedCommand> out;
  // Keeps the order of the log and leaves out commands that came over a data link.
  for (auto& c : sim.Commands())
    if (c.code == code && !c.dataLink) out.push_back(c);
  return out;
}

int64_t LastVideoRequest(const SimDvr& dvr) {
  auto v = dvr.Logged(cmd::TA_CMDPKG_SETVIDEOCHANNELS);
  // Going through uint32_t keeps a mask with its top bit set positive: 0xFFFFFFFF comes back as
  // 4294967295, so -1 can only mean that no request was logged.
  return v.empty() ? -1 : static_cast<int64_t>(static_cast<uint32_t>(v.back().param));
}

ShellProfile::ShellProfile() {
  const std::string root = scratch_.path();
  // The folders exist before any variable names them. The install folder is the one set below that
  // lies outside the scratch root, at the built programs.
  for (const char* d : {"/config", "/data", "/tmp", "/reg"}) std::filesystem::create_directories(root + d);
  env_.push_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", root + "/config"));
  env_.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", root + "/data"));
  env_.push_back(std::make_unique<ScopedEnv>("ORVA_TEMP_DIR", root + "/tmp"));
  env_.push_back(std::make_unique<ScopedEnv>("ORVA_REGISTRY_DIR", root + "/reg"));
  env_.push_back(std::make_unique<ScopedEnv>("ORVA_INSTALL_DIR", ORVA_BIN_DIR));
}

ShellProfile::~ShellProfile() = default;

int ShellProfile::AddDvr(const std::string& name, const std::string& host, uint16_t port,
                         const std::string& user, const std::string& password, int channels, bool hq,
                         bool lowBandwidth) {
  std::vector<std::string> args = {"--dvr-add", name, host, std::to_string(port), user, password,
                                   std::to_string(channels)};
  if (hq) args.push_back("--hq");
  if (lowBandwidth) args.push_back("--low-bandwidth");
  return RunOrvaConfig(args);
}

int ShellProfile::AddGroupOfAll(const std::string& name) { return RunOrvaConfig({"--group-add", name}); }
void ShellProfile::SetAutoConnect(int number) { RunOrvaConfig({"--auto-connect", std::to_string(number)}); }
void ShellProfile::AddAccount(const std::string& name, const std::string& password, uint32_t rights) {
  RunOrvaConfig({"--account-add", name, password, std::to_string(rights)});
}
void ShellProfile::SetOption(const std::string& assignment) { RunOrvaConfig({"--option", assignment}); }
void ShellProfile::SetLoginEnable(int on) { RunOrvaConfig({"--login-enable", std::to_string(on)}); }

ShellWindow::ShellWindow(std::u16string loginName, std::u16string loginPassword,
                         const std::function<void(ShellNeighbours&)>& plug) {
  // Each message box is recorded and answered at once with ClosedBoxAnswer for its buttons, so a
  // test reads it later through Boxes.
  SetMessageBoxResponder([this](const MessageBoxRecord& r) {
    boxes_.push_back(r);
    return ClosedBoxAnswer(r.buttons);
  });
  DefaultShellNeighbours() = ShellNeighbours{};
  DefaultShellNeighbours().wallControls = &MakeDeviceControls;
  // The name and password are captured by copy because the dialog can ask for them long after the
  // constructor has returned.
  DefaultShellNeighbours().login = [this, loginName, loginPassword](QWidget*, std::u16string* n,
                                                                   std::u16string* p) {
    ++loginDialogRuns;
    *n = loginName;
    *p = loginPassword;
  };
  // Runs after the defaults are set, so a test can replace any of them, the login included, and
  // before the dialog is created.
  if (plug) plug(DefaultShellNeighbours());
  dlg_ = std::make_unique<CTAVQELDlg>();
}

ShellWindow::~ShellWindow() {
  // The dialog closes and goes away while the hooks are still in place. Only then are they
  // cleared, since their lambdas hold this object's address.
  if (dlg_) dlg_->OnClose();
  dlg_.reset();
  DefaultShellNeighbours() = ShellNeighbours{};
  SetMessageBoxResponder(nullptr);
}

bool ShellWindow::Start(QSize size) {
  dlg_->EnsureInitialized();
  dlg_->resize(size);
  // True means only that the login ended, whether it failed or succeeded; a caller that cares must
  // ask the dialog which.
  dlg_->show();
  // The first paint posts the login request.
  return PumpUntil([&] { return dlg_->DeviceList() && (dlg_->LoginFailed() || dlg_->LoginDone()); });
}

std::vector<MessageBoxRecord> ShellWindow::Boxes() {
  // Lets pending events run first, so that a box already on its way is in the copy returned.
  Pump(std::chrono::milliseconds(1));
  return boxes_;
}

// Tells whether an empty list shows the text by drawing the expected picture with the list's own
// font and colours and comparing every pixel. Any difference in wording, position or colour gives
// false.
bool EmptyListSays(const QString& text) {
  CXListCtrl list;
  list.resize(400, 120);
  list.InsertColumn(0, QStringLiteral("ID"), Qt::AlignLeft, 100);
  list.show();
  Pump(std::chrono::milliseconds(20));
  const QImage shown = list.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The top 10 pixels are left out of the comparison, and the expected text starts right below
  // them.
  const QRect area = list.viewport()->rect().adjusted(0, 10, 0, 0);
  QImage drawn(list.viewport()->size(), QImage::Format_RGB32);
  drawn.fill(Qt::black);
  {
    // The inner block ends the painter before the image is read.
    QPainter p(&drawn);
    p.fillRect(area, FromColorRef(list.windowColor));
    p.setPen(FromColorRef(list.windowTextColor));
    p.setFont(list.font());
    p.drawText(area, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
  }
  return shown.copy(area) == drawn.copy(area);
}

}  // namespace orva::testing
