// What the panel needs of its window: message boxes, choosers and the GUI
// thread. The shell implements it; tests give their own.
#pragma once

#include <functional>
#include <string>

#include <QString>

namespace orva::player {

class IPanelHost {
 public:
  virtual ~IPanelHost() = default;

  // A message box with an OK button, owned by the window.
  virtual void ShowMessage(const QString& text, const QString& caption) = 0;
  // The open-file chooser; filter in Qt's form ("RVW Files(*.rvw);;All Files(*.*)").
  virtual bool ChooseOpenFile(const QString& filter, std::string* path) = 0;
  // The folder chooser; an empty title is the system's.
  virtual bool ChooseFolder(const QString& title, std::string* path) = 0;
  // Runs fn on the GUI thread: at once when called there, else posted.
  virtual void RunOnGuiThread(std::function<void()> fn) = 0;
};

}  // namespace orva::player
