// Shared set-up of the dialog tests: a scratch settings folder with the built language
// files, a published store with its key, a stand-in main window that records the
// messages posted to it, and message boxes answered without showing.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/tavqel_setting.h"
#include "platform/qt/message_box.h"
#include "platform/qt/window_messages.h"
#include "tests/platform/support/scratch_folder.h"

namespace orva::testing {

struct PostedMessage {
  uint32_t msg;
  WPARAM wParam;
  LPARAM lParam;
};

class StandInMainWindow : public MessageWindow<QWidget> {
 public:
  std::vector<PostedMessage> posted;
  // Messages of that number, after the queued ones were delivered.
  std::vector<PostedMessage> Of(uint32_t msg);

 protected:
  LRESULT OnMessage(uint32_t msg, WPARAM w, LPARAM l) override {
    posted.push_back({msg, w, l});
    return 0;
  }
};

// The settings environment of one test: folders, registry, install folder, key.
class SettingsEnvironment {
 public:
  SettingsEnvironment();
  ~SettingsEnvironment();
  CTAVQELSetting& store() { return *store_; }
  std::string File(const std::string& name) const { return dir_.File(name); }
  std::string SettingsFile(const std::string& name) const;
  // Makes a new store over the same folders (a new run of the program).
  void Reopen();

 private:
  ScratchFolder dir_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::unique_ptr<CTAVQELSetting> store_;
};

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The boxes shown since the last call.
  std::vector<MessageBoxRecord> Boxes() { return TakeMessageBoxRecords(); }
  // The store's DVR list in order, by position.
  std::vector<DvrEntry> StoredDvrs();
  DvrEntry NewDvr(const QString& name, const QString& address, uint16_t port = 80,
                  const QString& user = "admin", const QString& password = "", int channels = 16);
  // Adds straight to the store; returns its number.
  int AddStoredDvr(const DvrEntry& e);

  std::unique_ptr<SettingsEnvironment> env;
  std::unique_ptr<StandInMainWindow> mainWindow;
};

// Runs act on the next modal widget of type T as soon as it is active.
void WhenModal(std::function<bool(QWidget*)> act);
// Answers the next file dialog with the path (typed into its name field and confirmed).
void AnswerFileDialog(const QString& path);
// Processes events until cond holds or the limit passes.
bool PumpUntil(const std::function<bool()>& cond, int ms = 5000);
// The whole file's bytes.
std::string ReadBytes(const std::string& path);
// The text of a UTF-16LE file with a byte-order mark, as UTF-8.
std::string ReadUtf16File(const std::string& path);

QString Q16(const char16_t* field);

}  // namespace orva::testing
