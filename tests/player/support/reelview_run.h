// Runs build/bin/reelview as users do and reads what it leaves behind:
// its event log, its snapshots, its exit status.
#pragma once

#include <sys/types.h>

#include <map>
#include <span>
#include <string>
#include <vector>

#include <QImage>

#include "tests/e2e/support/wait_child.h"

namespace orva::player::test {

// The script that opens DVR Disk, takes `folder` for its backup, calculates
// and starts the backup of the first day.
std::string DiskBackupScript(const std::string& folder);

struct ReelviewRun {
  std::vector<std::string> args;
  std::string cwd;                 // folder to run in
  bool removeCwd = false;          // the folder is removed once the program runs in it
  std::string script;              // REELVIEW_SCRIPT text (see ScaledScript); empty: none
  std::string display;             // DISPLAY for an X server; empty: offscreen
  int timeoutMs = 60000;
  // A program and its first arguments that start reelview (its path and
  // arguments follow them), e.g. a shell that mounts a folder first.
  std::vector<std::string> wrapper;
};

struct ReelviewResult {
  int status = -1;  // exit status, 128 + signal, -1 when killed at the time limit
  std::vector<std::string> log;
};

// The script with its quit stretched by the sanitizer factor: a slower player
// takes longer to finish what the script asked. The other lines keep their
// times, moments of a playback that runs in real time.
std::string ScaledScript(const std::string& script);
// A script that pauses at pauseMs (command 3), presses the buttons (command
// numbers) from 3 s on, one every 1.5 s, and quits 3 s after the last press
// (all of it slower by the sanitizer factor in a sanitizer build).
std::string PauseThenPressScript(int pauseMs, std::span<const int> presses);
// Starts reelview; the log goes to logPath. Returns the child's pid.
pid_t StartReelview(const ReelviewRun& run, const std::string& logPath);
// The process that runs the player behind the reelview started as pid (the
// started one only launches it and waits), once it is there (up to 20 s);
// -1 when none comes. For what concerns the player's own process: its
// memory, its time, stopping it.
pid_t PlayerProcess(pid_t started);
// Waits for the child; -1 (and the child killed) after timeoutMs (stretched by kWaitScale).
using orva::e2e::WaitChild;
ReelviewResult RunReelview(const ReelviewRun& run, const std::string& logPath);
std::vector<std::string> ReadLines(const std::string& path);

// One QVR packet of a recording.
struct FilePacket {
  int channel = 0;
  uint32_t seconds = 0, stamp = 0;
  bool key = false;
  int file = 0;
};
// The QVR packets of the files, in file order.
std::vector<FilePacket> VideoPackets(const std::vector<std::string>& files);

// A "video" log line.
struct VideoLine {
  int channel = 0;
  uint32_t seconds = 0, stamp = 0;
  bool key = false, shown = false;
  std::string size;
};
std::vector<VideoLine> VideoLines(const std::vector<std::string>& log);

// Largest difference of the colour channels.
int Distance(QRgb a, int r, int g, int b);
// White caption pixels in a 60 x 22 box whose top edge centre is (x, y).
int CaptionPixels(const QImage& pic, int x, int y);

}  // namespace orva::player::test
