// dvrsim [--port P] [--user U] [--password W] [--channels 4|8|16]
//        [--firmware A.BB.CC.L] [--fps N] [--size WxH] [--video FILE.h264]
//        [--commands] [--record-days MASK[,EARLIEST]] [--files DIR]
//        [--rights HEX] [--ptz MASK] [--tone-base HZ]
//        [--clock YYYY-MM-DDTHH:MM:SS] [--time-scale X]
//        [--recorded YYYY-MM-DDTHH:MM:SS+SECONDS[,...]] [--backup-rate X]
// Prints "listening on 127.0.0.1:PORT" and serves until SIGTERM or SIGINT.
// With --commands, lines on standard input push what a DVR pushes
// (sim_commands.h); answers go to standard output.
// --record-days sets the record-days reply (with EARLIEST its 12-byte form);
// --files serves fetched tags from DIR/<tag less its trailing blank>.
// --clock sets the DVR clock at start; --time-scale makes live streams run X
// DVR seconds per second. --recorded gives the spans the DVR holds recordings
// of: backups send (and their sizes count) only these, and a play asked for a
// time outside them goes on from the next one. --backup-rate makes a backup
// send X DVR seconds per wall second (default: as fast as it is read).
// DVRSIM_LOG=1 in the environment logs every received command to stderr.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/protocol/packet.h"
#include "tests/standins/dvrsim/dvr_sim.h"
#include "tests/standins/dvrsim/session_answers.h"
#include "tests/standins/dvrsim/sim_commands.h"
#include "tests/standins/dvrsim/sim_media.h"
#include "tests/standins/serve_until_signal.h"

using orva::dvrsim::DvrSimulator;
using orva::dvrsim::SimConfig;

namespace {
int Usage(const char* why) {
  std::fprintf(stderr,
               "dvrsim: %s\nusage: dvrsim [--port P] [--user U] [--password W] [--channels 4|8|16] "
               "[--firmware A.BB.CC.L] [--fps N] [--size WxH] [--video FILE.h264] [--commands]\n"
               "       [--record-days MASK[,EARLIEST]] [--files DIR] [--rights HEX] [--ptz MASK]\n"
               "       [--tone-base HZ] [--clock YYYY-MM-DDTHH:MM:SS] [--time-scale X]\n"
               "       [--recorded YYYY-MM-DDTHH:MM:SS+SECONDS[,...]] [--backup-rate X]\n",
               why);
  return 2;
}

// A number in any base strtoul reads (0x for hexadecimal).
bool ParseMask(const char* s, unsigned long max, unsigned long* out) {
  char* end = nullptr;
  errno = 0;
  if (*s == '-' || *s == '+') return false;
  const unsigned long v = std::strtoul(s, &end, 0);
  if (end == s || *end || errno || v > max) return false;
  *out = v;
  return true;
}

bool ParseInt(const char* s, long lo, long hi, long* out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (end == s || *end || errno || v < lo || v > hi) return false;
  *out = v;
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  SimConfig cfg;
  orva::dvrsim::MediaOptions media;
  bool commands = false;
  std::string video, files;
  std::optional<uint32_t> dayMask, earliest;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--commands") {
      commands = true;
      continue;
    }
    if (i + 1 >= argc) return Usage(("missing value for " + opt).c_str());
    const char* v = argv[++i];
    long n = 0;
    if (opt == "--port") {
      if (!ParseInt(v, 0, 65535, &n)) return Usage("bad --port");
      cfg.port = static_cast<uint16_t>(n);
    } else if (opt == "--user") {
      cfg.user = v;
    } else if (opt == "--password") {
      cfg.password = v;
    } else if (opt == "--channels") {
      if (!ParseInt(v, 4, 16, &n) || (n != 4 && n != 8 && n != 16)) return Usage("--channels takes 4, 8 or 16");
      cfg.channels = static_cast<int>(n);
    } else if (opt == "--firmware") {
      int parts[4];
      if (!orva::dvrsim::ParseFirmware(v, parts)) return Usage("--firmware takes A.BB.CC.L");
      cfg.firmware = v;
    } else if (opt == "--fps") {
      if (!ParseInt(v, 1, 60, &n)) return Usage("--fps takes 1 to 60");
      cfg.fps = static_cast<int>(n);
    } else if (opt == "--size") {
      int w = 0, h = 0;
      char tail;
      if (std::sscanf(v, "%dx%d%c", &w, &h, &tail) != 2 || w <= 0 || h <= 0 || w > 8192 || h > 8192)
        return Usage("--size takes WxH");
      cfg.width = w;
      cfg.height = h;
    } else if (opt == "--rights") {
      // The rights word is hexadecimal with or without 0x.
      const std::string hex = (std::strncmp(v, "0x", 2) == 0 || std::strncmp(v, "0X", 2) == 0) ? v : std::string("0x") + v;
      unsigned long m = 0;
      if (!ParseMask(hex.c_str(), 0xFFFFFFFFul, &m)) return Usage("--rights takes a hexadecimal word");
      cfg.rights = static_cast<uint32_t>(m);
    } else if (opt == "--ptz") {
      unsigned long m = 0;
      if (!ParseMask(v, 0xFFFFul, &m)) return Usage("--ptz takes a channel mask of 16 bits");
      cfg.ptzMask = static_cast<uint16_t>(m);
    } else if (opt == "--tone-base") {
      if (!ParseInt(v, 50, 3000, &n)) return Usage("--tone-base takes 50 to 3000 Hz");
      cfg.toneBase = static_cast<int>(n);
    } else if (opt == "--record-days") {
      // MASK and EARLIEST in decimal or 0x hex.
      char* end = nullptr;
      errno = 0;
      const unsigned long long mask = std::strtoull(v, &end, 0);
      if (end == v || errno || mask > 0xFFFFFFFFull || (*end && *end != ','))
        return Usage("--record-days takes MASK[,EARLIEST]");
      dayMask = static_cast<uint32_t>(mask);
      if (*end == ',') {
        const char* e = end + 1;
        const unsigned long long t = std::strtoull(e, &end, 0);
        if (end == e || *end || errno || t > 0xFFFFFFFFull || *e == '-')
          return Usage("--record-days takes MASK[,EARLIEST]");
        earliest = static_cast<uint32_t>(t);
      }
      if (*v == '-') return Usage("--record-days takes MASK[,EARLIEST]");
    } else if (opt == "--clock") {
      int y, mo, d, h, mi, sec;
      char tail = 0;
      if (std::sscanf(v, "%d-%d-%dT%d:%d:%d%c", &y, &mo, &d, &h, &mi, &sec, &tail) != 6 || y < 1970 || y > 2105 ||
          mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59 || h < 0 || mi < 0 || sec < 0)
        return Usage("--clock takes YYYY-MM-DDTHH:MM:SS");
      media.clockStartMs = orva::MakeDvrTime(y, mo, d, h, mi, sec) * 1000;
    } else if (opt == "--time-scale") {
      char* end = nullptr;
      errno = 0;
      media.timeScale = std::strtod(v, &end);
      if (end == v || *end || errno || !(media.timeScale >= 0.1 && media.timeScale <= 1000))
        return Usage("--time-scale takes 0.1 to 1000");
    } else if (opt == "--backup-rate") {
      char* end = nullptr;
      errno = 0;
      media.backupRate = std::strtod(v, &end);
      if (end == v || *end || errno || !(media.backupRate >= 0.1 && media.backupRate <= 1000))
        return Usage("--backup-rate takes 0.1 to 1000");
    } else if (opt == "--recorded") {
      for (const char* at = v; *at;) {
        int y, mo, d, h, mi, sec, used = 0;
        long long seconds = 0;
        if (std::sscanf(at, "%d-%d-%dT%d:%d:%d+%lld%n", &y, &mo, &d, &h, &mi, &sec, &seconds, &used) != 7 ||
            y < 1970 || y > 2105 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
            sec < 0 || sec > 59 || seconds < 1 || seconds > 10 * 86400 || (at[used] && at[used] != ','))
          return Usage("--recorded takes YYYY-MM-DDTHH:MM:SS+SECONDS[,...]");
        const auto from = static_cast<uint32_t>(orva::MakeDvrTime(y, mo, d, h, mi, sec));
        media.recorded.emplace_back(from, from + static_cast<uint32_t>(seconds));
        at += used + (at[used] == ',' ? 1 : 0);
      }
    } else if (opt == "--files") {
      files = v;
    } else if (opt == "--video") {
      video = v;
    } else {
      return Usage(("unknown option " + opt).c_str());
    }
  }
  if (!video.empty()) {
    // Every channel loops the file's frames at --fps; the size is the file's.
    std::string why;
    cfg.videoLoop = orva::dvrsim::LoadVideoLoop(video, cfg.fps, &cfg.width, &cfg.height, &why);
    if (!cfg.videoLoop) {
      std::fprintf(stderr, "dvrsim: %s\n", why.c_str());
      return 1;
    }
  }
  const char* log = std::getenv("DVRSIM_LOG");
  cfg.logToStderr = log && *log && *log != '0';

  const sigset_t set = orva::standins::BlockCloseSignals();

  DvrSimulator sim(cfg);
  orva::dvrsim::SessionSim session(sim);
  if (dayMask) session.SetRecordDays(*dayMask, earliest);
  if (!files.empty()) session.SetFileFolder(files);
  orva::dvrsim::RegisterMediaHandlers(sim, media);  // streams replace the session's stream commands
  std::string error;
  if (!sim.Start(&error)) {
    std::fprintf(stderr, "dvrsim: %s\n", error.c_str());
    return 1;
  }
  std::printf("listening on 127.0.0.1:%u\n", sim.Port());
  std::fflush(stdout);

  orva::standins::ServeUntilSignal(
      set, commands,
      [&sim, &session](const std::string& line) {
        return orva::dvrsim::RunSimCommand(sim, session, line);
      },
      [&sim] { sim.Stop(); });
}
