// playview: the remote playback windows of ORVA driven from the command line,
// for tests. Each mode opens its dialog on the DVR given with --dvr, drives
// its controls by id and prints what it shows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace orva {

class CTAVQELSetting;

// Exit status of every mode.
constexpr int kPlayviewDone = 0;
constexpr int kPlayviewConnectFailed = 1;  // connect or login failure
constexpr int kPlayviewBadArguments = 2;
constexpr int kPlayviewFailed = 3;         // backup or search failure

struct PlayviewContext {
  // --dvr HOST:PORT:USER:PASSWORD
  std::string host, user, password;
  uint16_t port = 0;
  bool offscreen = false;
  int seconds = -1;      // --seconds N; -1 when not given
  std::string snapshot;  // --snapshot FILE.png
  // The settings store of the environment, published, with the DVR in it.
  CTAVQELSetting* store = nullptr;
  int dvrPosition = -1;  // the DVR's list position
};

// Writes "playview: REASON" on standard error and returns code.
int PlayviewFail(int code, const std::string& reason);
// Prints a line on standard output at once.
void PlayviewPrint(const std::string& line);

// Runs the event loop until done() holds or timeoutMs passed; done()'s last value.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs);
// Runs the event loop for ms.
void PumpFor(int ms);

// A child widget of the dialog by control id, or null.
QWidget* ControlById(QWidget* dialog, int id);

// "YYYY-MM-DD" and "YYYY-MM-DD HH:MM:SS" as local calendar fields; empty, or
// why they are refused (malformed, or a field that does not exist, named as
// the windows name it).
std::string ParseDay(const std::string& text, int* year, int* month, int* day);
std::string ParseDayTime(const std::string& text, int* year, int* month, int* day, int* hour, int* minute,
                         int* second);

// The modes; args are the words after MODE. Each returns the exit status.
int RunTimeMode(PlayviewContext& context, const std::vector<std::string>& args);
int RunEventMode(PlayviewContext& context, const std::vector<std::string>& args);
int RunBackupMode(PlayviewContext& context, const std::vector<std::string>& args);
int RunSearchMode(PlayviewContext& context, const std::vector<std::string>& args);

}  // namespace orva
