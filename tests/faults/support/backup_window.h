// A backup of a DVR's recordings from playback by time's Backup window, as a
// user starts one: the window's tool-row button, the DVR of the drop-down,
// the Backup button, the folder and the times typed, Start pressed.
#pragma once

#include <QPoint>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/record_files.h"

namespace orva::testing {

// Today's span a backup asks for, on the DVR's clock.
struct BackupSpan {
  int fromHour = 0, fromMinute = 0, toHour = 1, toMinute = 0;
};

class BackupWindowTest : public OrvaOnXTest {
 protected:
  // Opens playback by time with the tool-row button at `tool`, picks the DVR
  // at `position` (from 1) of its drop-down until `picked` tells the window
  // is ready with it (playback by time: the DVR's settings read), opens the
  // Backup window and starts a backup of today's span into folder (orva's path).
  void StartBackup(QPoint tool, int position, const std::function<bool(QPoint dialog)>& picked,
                   const std::string& folder, BackupSpan span) {
    using namespace std::chrono_literals;
    const std::string title = "Playback by time";
    QPoint dialog;
    ASSERT_TRUE(WaitFor([&] {
      if (WindowAt(title, &dialog)) return true;
      Click(tool);
      return false;
    }, 60s)) << "no playback dialog";
    ASSERT_TRUE(WaitFor([&] {
      if (!WindowAt(title, &dialog)) return false;
      Click(dialog + QPoint(70, 22));
      std::this_thread::sleep_for(400ms);
      // From the list's first entry (the list may open on another).
      std::vector<std::string> keys = {"key", "Home"};
      keys.insert(keys.end(), static_cast<size_t>(position - 1), "Down");
      keys.push_back("Return");
      x.XdoTool(keys);
      return WaitFor([&] { return picked(dialog); }, 5s);
    }, 60s)) << "the DVR was not selected";
    ASSERT_TRUE(WaitFor([&] {
      if (FindWindow("^Backup$", &backupId, &backupAt)) return true;
      Click(dialog + QPoint(60, 600 - 26));  // the dialog's backup button
      return false;
    }, 30s)) << "no Backup window";
    auto typeInto = [&](QPoint p, const std::string& text) {
      Click(p);
      x.XdoTool({"key", "ctrl+a"});
      x.XdoTool({"type", "--delay", "20", text});
    };
    typeInto(backupAt + QPoint(104 + 130, 82 + 12), folder);
    typeInto(backupAt + QPoint(286 + 15, 14 + 12), std::to_string(span.fromHour));
    typeInto(backupAt + QPoint(340 + 15, 14 + 12), std::to_string(span.fromMinute));
    typeInto(backupAt + QPoint(394 + 15, 14 + 12), "0");
    typeInto(backupAt + QPoint(286 + 15, 48 + 12), std::to_string(span.toHour));
    typeInto(backupAt + QPoint(340 + 15, 48 + 12), std::to_string(span.toMinute));
    typeInto(backupAt + QPoint(394 + 15, 48 + 12), "0");
    Click(backupAt + QPoint(372 + 48, 214 + 14));  // Start
  }
  // True once the backup's first file under seen (the folder as the test
  // sees it) grew after it was first seen; call it until then.
  bool BackupGrows(const std::string& seen) {
    const auto files = RvwSizes(seen);
    if (files.empty()) return false;
    if (firstBackupSize && files.begin()->second > firstBackupSize) return true;
    firstBackupSize = std::max<uintmax_t>(files.begin()->second, 1);
    return false;
  }

  std::string backupId;  // the Backup window
  QPoint backupAt;
  uintmax_t firstBackupSize = 0;
  // The first row of playback by time's list of the picked day's hours.
  static QPoint FirstHourRow() { return QPoint(60, 245 + 27); }
};

}  // namespace orva::testing
