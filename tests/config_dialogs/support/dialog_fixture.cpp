/*
 * Gives each dialog test its own settings world and the means to drive modal windows.
 * SettingsEnvironment points the configuration, data and registry variables into a scratch folder
 * before it creates and publishes the store. DialogTest then registers the main window and a
 * message box answer, and TearDown undoes these steps in reverse order. WhenModal and
 * AnswerFileDialog work from a timer, so they are called before the blocking call they are to
 * answer.
 */
#include "tests/config_dialogs/support/dialog_fixture.h"

#include <QAbstractItemView>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <fstream>
#include <iterator>
#include <sstream>

#include "config/dialogs/store_access.h"

namespace orva::testing {

std::vector<PostedMessage> StandInMainWindow::Of(uint32_t msg) {
  // A command posted just before this call still waits in Qt's queue and would be missed without
  // this.
  QApplication::processEvents();
  std::vector<PostedMessage> out;
  for (const PostedMessage& m : posted)
    if (m.msg == msg) out.push_back(m);
  // The record is not emptied, so a later call returns earlier matches again, oldest first.
  return out;
}

SettingsEnvironment::SettingsEnvironment() {
  auto set = [&](const char* name, const std::string& value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, value));
  };
  set("XDG_CONFIG_HOME", dir_.File("config"));
  set("XDG_DATA_HOME", dir_.File("data"));
  set("ORVA_DATA_DIR", dir_.File("data/oRVA"));
  set("ORVA_REGISTRY_DIR", dir_.File("registry"));
  set("ORVA_TEMP_DIR", dir_.File("tmp"));
  set("ORVA_VOLUME_TAG", "1234abcd");
  set("HOME", dir_.File("home"));
  // A folder given in the environment wins over the one compiled in.
  const char* bin = std::getenv("ORVA_BIN_DIR");
  set("ORVA_INSTALL_DIR", std::string(bin ? bin : ORVA_BIN_DIR) + "/");
  // Comes last so that the store is created with all the variables in place.
  Reopen();
}

// The store goes first, while its folder is still there; the members left are then destroyed in
// reverse order, env_ before dir_.
SettingsEnvironment::~SettingsEnvironment() {
  PublishSettingStore(nullptr);
  store_.reset();
}

void SettingsEnvironment::Reopen() {
  // The pointer is withdrawn before the store dies, so no dialog can pick up a dangling one. The
  // old store is gone before the new one opens the same folders.
  PublishSettingStore(nullptr);
  store_.reset();
  store_ = std::make_unique<CTAVQELSetting>();
  // Defaults are written only when no account key exists, so a later Reopen keeps the accounts a
  // test has stored.
  if (!store_->HasAccountKey()) store_->WriteDefaultAccounts();
  store_->LoadCipherKey();
  PublishSettingStore(store_.get());
}

std::string SettingsEnvironment::SettingsFile(const std::string& name) const {
  return dir_.File("config/oRVA/" + name);
}

void DialogTest::SetUp() {
  env = std::make_unique<SettingsEnvironment>();
  mainWindow = std::make_unique<StandInMainWindow>();
  SetAppMainWindow(mainWindow.get());
  SetMessageBoxResponder([](const MessageBoxRecord&) { return IDOK; });
}

void DialogTest::TearDown() {
  SetMessageBoxResponder(nullptr);
  // Delivers what is still queued while the main window is alive and registered.
  QApplication::processEvents();
  SetAppMainWindow(nullptr);
  mainWindow.reset();
  env.reset();
}

std::vector<DvrEntry> DialogTest::StoredDvrs() {
  std::vector<DvrEntry> out;
  const int n = env->store().GetValue(SETTING_DVR_COUNT, 0, 0, nullptr);
  for (int p = 0; p < n; ++p) {
    DvrEntry e{};
    env->store().GetValue(SETTING_DVR, 0, p, &e);
    out.push_back(e);
  }
  return out;
}

DvrEntry DialogTest::NewDvr(const QString& name, const QString& address, uint16_t port,
                            const QString& user, const QString& password, int channels) {
  DvrEntry e{};
  PutField(e.Name, 128, name);
  PutField(e.Address, 255, address);
  PutField(e.Username, 9, user);
  PutField(e.Password, 16, password);
  e.Port = port;
  e.Channel = channels;
  return e;
}

int DialogTest::AddStoredDvr(const DvrEntry& e) {
  DvrEntry copy = e;
  // The store gets a copy it can write its own name into, and e stays unchanged. The number is
  // then read from that name after its first three characters; toInt gives 0 if no number follows.
  env->store().SetValue(SETTING_DVR_ADD, 0, 0, static_cast<const void*>(&copy));
  return QString::fromUtf16(copy.Name).mid(3).toInt();
}

void WhenModal(std::function<bool(QWidget*)> act) {
  // The timer outlives this function and deletes itself once act returns true. Until then it tries
  // again every 5 ms.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    QWidget* w = QApplication::activeModalWidget();
    if (w && w->isVisible() && act(w)) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(5);
}

void AnswerFileDialog(const QString& path) {
  WhenModal([path](QWidget* w) {
    auto* dlg = qobject_cast<QFileDialog*>(w);
    if (!dlg) return false;
    // QFileDialog prefers a selected row to the typed name, so a leftover selection would override
    // the path.
    for (auto* view : dlg->findChildren<QAbstractItemView*>())
      if (view->selectionModel()) view->selectionModel()->clearSelection();
    if (auto* edit = dlg->findChild<QLineEdit*>("fileNameEdit")) edit->setText(path);
    // done is protected in QFileDialog but public in QDialog, hence the cast; the virtual call
    // still reaches QFileDialog's version. Unlike accept, it does not check the path first.
    static_cast<QDialog*>(dlg)->done(QDialog::Accepted);
    return true;
  });
}

bool PumpUntil(const std::function<bool()>& cond, int ms) {
  QElapsedTimer t;
  t.start();
  // cond is tested before the clock, so a condition that already holds returns true without
  // processing events.
  while (!cond()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string ReadUtf16File(const std::string& path) {
  const std::string bytes = ReadBytes(path);
  // The marker text makes a missing, empty or differently encoded file fail a comparison visibly
  // instead of passing as empty text.
  if (bytes.size() < 2 || static_cast<uint8_t>(bytes[0]) != 0xFF || static_cast<uint8_t>(bytes[1]) != 0xFE)
    return "<not UTF-16>";
  std::u16string text;
  // The low byte comes first: 41 00 becomes 0x0041. The casts to uint8_t stop bytes from 0x80 up
  // from being sign-extended into the high half, and an odd last byte is dropped.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    text.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  return QString::fromStdU16String(text).toStdString();
}

QString Q16(const char16_t* field) { return QString::fromUtf16(field); }

}  // namespace orva::testing
