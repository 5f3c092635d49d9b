// dvrdisk: the disk streamer and the disk backup without the player's window.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <signal.h>
#include <string>
#include <thread>

#include "core/protocol/packet.h"
#include "core/util/byte_reader.h"
#include "player/disk/disk_exporter.h"
#include "player/disk/disk_streamer.h"

using namespace orva;
using namespace orva::player;

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: dvrdisk [--root DIR] --list\n"
               "       dvrdisk [--root DIR] --measure START END --channels MASK\n"
               "       dvrdisk [--root DIR] --play START --commands N [--speed S] [--backward] [--step]\n"
               "       dvrdisk [--root DIR] --backup START END --channels MASK --out DIR\n"
               "times are YYYY-MM-DDTHH:MM:SS as shown: the DVR clock, one hour more while\n"
               "      this computer's zone keeps daylight saving\n"
               "exit: 0 done, 1 no disk or nothing recorded there, 2 bad arguments,\n"
               "      3 backup failed, 4 a damaged disk: a backup that passed over unreadable parts,\n"
               "      or nothing readable from the --play time on\n");
}

// Six conversions are the only accepted count: the trailing %c catches anything after the seconds,
// so "2024-05-01T10:00:00Z" converts seven items and is refused. *t is written only on success.
bool ParseTime(const char* s, uint32_t* t) {
  int y, mo, d, h, mi, se;
  char tail;
  if (std::sscanf(s, "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &se, &tail) != 6) return false;
  // Refused ahead of the conversion because the result ends up in an unsigned 32-bit count of
  // seconds.
  if (y < 1970) return false;
  // As every program shows DVR times; one that is never shown (the skipped
  // spring hour) is refused.
  int64_t v = 0;
  if (!DvrTimeOfShown(y, mo, d, h, mi, se, &v)) {
    std::fprintf(stderr, "dvrdisk: %s is no time of this zone's clock\n", s);
    return false;
  }
  *t = static_cast<uint32_t>(v);
  return true;
}

std::string Format(uint32_t t) { return FormatDvrTime(t, '-', 'T'); }

// Two lowercase digits per byte, high half first: 0x3F becomes "3f".
std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

std::string Json(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    // Without the cast, the bytes of a UTF-8 sequence would be negative where char is signed and
    // would be taken for control characters.
    if (static_cast<unsigned char>(c) < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// Prints a line per packet and answers each play-control packet at once with
// the next command, until the given number of commands was sent.
class PrintingSink : public IMediaFilter {
 public:
  // The source is borrowed and must outlive the sink's use of it. The count is what is left to
  // send after the first command, which main sends itself.
  PrintingSink(IMediaFilter* source, PlaybackCommand next, int commands)
      : source_(source), next_(next), left_(commands) {}
  // True means the packet was consumed and this reference to it released; false leaves the sample
  // with the caller. A video or audio packet whose header does not parse is refused without
  // printing a line.
  bool Receive(SamplePtr& s, int mediaType) override {
    if (mediaType != MEDIA_STREAM_PACKET || !s || s->length < 8) return false;
    const uint8_t* p = s->data;
    const uint32_t n = s->length;
    switch (GetPacketKind(p)) {
      case PKT_QFH:
        std::printf("QFH %s\n", Hex(p, n).c_str());
        break;
      case PKT_QCI:
        std::printf("QCI %s\n", Hex(p, n).c_str());
        break;
      case PKT_QVR: {
        VideoHeader h;
        if (!ParseVideo(p, n, &h)) return false;
        std::printf("QVR ch=%u t=%s ms=%u key=%d fps=%u size=%u ext=%u\n", h.channel,
                    Format(h.seconds).c_str(), h.stamp, h.keyFrame ? 1 : 0, h.fps, h.frameLen, h.ext);
        break;
      }
      case PKT_QAR: {
        AudioHeader h;
        if (!ParseAudio(p, n, &h)) return false;
        std::printf("QAR mask=%04x t=%s ms=%u block=%u size=%u\n", h.channelMask,
                    Format(h.seconds).c_str(), h.stamp, h.blockSize, h.blocksLen);
        break;
      }
      case PKT_QJF:
        std::printf("QJF %s code=%04x mode=%u\n", Hex(p, 16).c_str(), GetLe16(p + 8), p[10]);
        // The answer goes into the source's queue, from which main's loop takes it. It carries no
        // start time, so only the first command seeks. Once left_ is 0 nothing more is queued and
        // that loop runs dry.
        if (GetLe16(p + 8) == cmd::TA_CMDPKG_PLAYCTRL && left_ > 0) {
          --left_;
          CommandPtr c = MakeCommand(next_.command, next_.speed, next_.direction, 0);
          source_->Command(c);
        }
        break;
      default:
        std::printf("packet %s\n", Hex(p, 8).c_str());
        break;
    }
    s.reset();
    return true;
  }

 private:
  IMediaFilter* source_;
  PlaybackCommand next_;
  int left_;
};

void OnProgress(void*, int percent) { std::printf("progress %d\n", percent); }
// The context is the exporter handed to SetEndCallback, so the exporter has to live as long as the
// streamer can call this.
void OnDiskEnd(void* context) { static_cast<CTavDiskExporter*>(context)->SetDone(); }

}  // namespace

// Options are read in one pass and may come in any order; if several modes are given, the last one
// counts. Checks on combinations wait until the pass is over.
int main(int argc, char** argv) {
  std::string root, out, mode;
  uint32_t start = 0, end = 0, mask = 0xFFFF;
  int commands = 1, speed = 0;
  bool backward = false, step = false, haveMask = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the following argument and moves i past it, whatever it looks like. A missing value
    // ends the program with 2, so callers need no check for null.
    auto need = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "dvrdisk: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    auto time = [&](uint32_t* t) {
      const char* s = need();
      if (!ParseTime(s, t)) {
        std::fprintf(stderr, "dvrdisk: bad time %s\n", s);
        std::exit(2);
      }
    };
    if (a == "--root") {
      root = need();
    } else if (a == "--list") {
      mode = "list";
    } else if (a == "--measure" || a == "--backup") {
      // Drops the two dashes: "--backup" becomes "backup", the name the tests below compare with.
      mode = a.substr(2);
      time(&start);
      time(&end);
    } else if (a == "--play") {
      mode = "play";
      time(&start);
    } else if (a == "--commands") {
      // Text that is no number gives 0, which the check for fewer than one command refuses after
      // the loop.
      commands = std::atoi(need());
    } else if (a == "--speed") {
      speed = std::atoi(need());
    } else if (a == "--backward") {
      backward = true;
    } else if (a == "--step") {
      step = true;
    } else if (a == "--channels") {
      const char* s = need();
      char* e;
      // Base 0 takes decimal, 0x and leading-zero octal alike: 5 and 0x5 both select bits 0 and 2.
      // Anything left over after the number is refused.
      mask = static_cast<uint32_t>(std::strtoul(s, &e, 0));
      if (*e) {
        std::fprintf(stderr, "dvrdisk: bad mask %s\n", s);
        return 2;
      }
      haveMask = true;
    } else if (a == "--out") {
      out = need();
    } else {
      std::fprintf(stderr, "dvrdisk: unknown option %s\n", a.c_str());
      Usage();
      return 2;
    }
  }
  // Measuring and backing up need an explicit mask although one is preset, so that nobody gets all
  // channels by leaving the option out. Play and list do not use the mask.
  if (mode.empty() || ((mode == "measure" || mode == "backup") && !haveMask) ||
      (mode == "backup" && out.empty()) || commands < 1) {
    Usage();
    return 2;
  }
  // The limit matches the choice of command further down: a speed below 2 without --step would
  // turn into plain PBCMD_PLAY, here with the direction set backward.
  if (mode == "play" && backward && !step && speed < 2) {
    std::fprintf(stderr, "dvrdisk: --backward plays with --speed S (2 or more) or --step\n");
    return 2;
  }
  // Equal times are refused too, as such a range spans no time.
  if (mode == "backup" && start >= end) {
    std::fprintf(stderr, "dvrdisk: the backup's start %s is not before its end %s\n", Format(start).c_str(),
                 Format(end).c_str());
    return 2;
  }

  auto make = [&]() {
    return root.empty() ? std::make_unique<CTavDiskStreamer>()
                        : std::make_unique<CTavDiskStreamer>(std::vector<std::string>{root});
  };

  if (mode == "list") {
    auto s = make();
    std::string j = "{\"roots\":[";
    const auto& roots = s->disks().roots();
    for (size_t i = 0; i < roots.size(); ++i) j += (i ? "," : "") + Json(roots[i]);
    j += "],\"selected\":" + Json(s->diskRoot());
    // A start time of 0 means there is none and is shown as an empty string, not as a date in
    // 1970.
    j += ",\"disk_start\":" + Json(s->diskStartTime() ? Format(s->diskStartTime()) : "");
    j += ",\"months\":[";
    const auto& months = s->disks().months();
    for (size_t i = 0; i < months.size(); ++i) {
      j += (i ? "," : "") + std::string("{\"year\":") + std::to_string(months[i].year) +
           ",\"month\":" + std::to_string(months[i].month) + ",\"days\":[";
      bool first = true;
      // The bit number is the day printed: a mask of 0x28 has bits 3 and 5 set and gives
      // "days":[3,5].
      for (int d = 0; d < 32; ++d) {
        if (!((months[i].dayMask >> d) & 1)) continue;
        j += (first ? "" : ",") + std::to_string(d);
        first = false;
      }
      j += "]}";
    }
    j += "]}\n";
    std::fputs(j.c_str(), stdout);
    // The JSON is printed in full even when no disk was found; only the status tells the
    // difference.
    return s->diskCount() > 0 ? 0 : 1;
  }

  if (mode == "measure") {
    auto s = make();
    if (s->diskCount() == 0) {
      std::fprintf(stderr, "dvrdisk: no DVR disk found\n");
      return 1;
    }
    // A count of bytes, from the same call that the backup below uses to judge whether it wrote
    // everything.
    std::printf("%llu\n", static_cast<unsigned long long>(s->MeasureSpan(mask, start, end)));
    return 0;
  }

  // The streamer is not started here. This thread takes the commands from the queue and runs them
  // itself, so the output follows the order of the commands.
  if (mode == "play") {
    auto s = make();
    // Damage met while finding the disk's start is not this play's.
    const uint64_t damagedBefore = s->damaged();
    PlaybackCommand c;
    // --step wins over --speed: with both given, the speed is ignored and 1 is sent.
    if (step) {
      c.command = PBCMD_STEP;
      c.speed = 1;
    } else if (speed > 1) {
      c.command = PBCMD_SPEED;
      c.speed = speed;
    } else {
      c.command = PBCMD_PLAY;
      c.speed = 1;
    }
    c.direction = backward ? 0 : 1;
    // With --commands 3 the first command is sent below and the sink sends two more.
    PrintingSink sink(s.get(), c, commands - 1);
    s->SetSink(&sink);
    bool ended = false;
    s->SetEndCallback([](void* ended) { *static_cast<bool*>(ended) = true; }, &ended);
    CommandPtr first = MakeCommand(c.command, c.speed, c.direction, start);
    // This puts the first command into the queue; the loop below runs until the queue is empty,
    // while the sink refills it during playback.
    s->Command(first);
    while (CommandPtr next = s->PopCommand()) s->ExecuteCommand(std::move(next));
    if (ended) std::printf("end of disk\n");
    // Brings the packet lines out before the messages on standard error when both streams go to
    // the same place.
    std::fflush(stdout);
    // The sink is declared after the streamer and so is destroyed first; the streamer must not
    // keep a pointer to it.
    s->SetSink(nullptr);
    if (!s->refused().empty())
      std::fprintf(stderr, "dvrdisk: %s is no regular file: passed over\n", s->refused().c_str());
    if (const uint64_t damaged = s->damaged())
      std::fprintf(stderr, "dvrdisk: %llu damaged index records or unreadable frames passed over\n",
                   static_cast<unsigned long long>(damaged));
    if (s->diskCount() == 0) {
      std::fprintf(stderr, "dvrdisk: no DVR disk found\n");
      return 1;
    }
    if (s->lost()) {
      std::fprintf(stderr, "dvrdisk: the disk %s can no longer be read: play ended\n", s->diskRoot().c_str());
      return 4;
    }
    // Only forward play is judged this way; backward play that finds nothing still ends with 0.
    if (s->nothingAfterSeek() && c.direction == 1) {
      // Nothing readable is not nothing recorded when the play passed over
      // damage (a file that is no regular file, an unreadable index).
      if (s->damaged() > damagedBefore) {
        std::fprintf(stderr, "dvrdisk: the disk is damaged: nothing readable from %s on\n", Format(start).c_str());
        return 4;
      }
      std::fprintf(stderr, "dvrdisk: nothing is recorded from %s on\n", Format(start).c_str());
      return 1;
    }
    return 0;
  }

  // Backup, wired as the player's backup pane does it.
  signal(SIGXFSZ, SIG_IGN);  // an over-large file is a write error, not the end
  {
    std::error_code ec;
    // A folder that exists already is no error here. The error_code forms keep a failure from
    // throwing, so it ends as status 3 with a message.
    std::filesystem::create_directories(out, ec);
    if (ec || !std::filesystem::is_directory(out, ec)) {
      std::fprintf(stderr, "dvrdisk: cannot use %s as the output folder: %s\n", out.c_str(),
                   ec ? ec.message().c_str() : "not a folder");
      std::printf("Export failed!\n");
      return 3;
    }
  }
  // Created before the streamer, so that on every return the streamer, which holds pointers to it,
  // is destroyed first.
  auto exporter = std::make_unique<CTavDiskExporter>();
  if (!exporter->SetFolder(out)) {
    std::fprintf(stderr, "dvrdisk: the folder name is too long\n");
    std::printf("Export failed!\n");
    return 3;
  }
  exporter->SetProgressCallback(&OnProgress, nullptr);
  auto s = make();
  if (s->diskCount() == 0) {
    std::fprintf(stderr, "dvrdisk: no DVR disk found\n");
    return 1;
  }
  // What the range holds, to tell a whole backup from one that left some out.
  const uint64_t measured = s->MeasureSpan(mask, start, end);
  // Sink, end callback and channels are set before the streamer starts, so its first output
  // already finds them. The exporter gets its source afterwards and only then asks for the range.
  s->SetSink(exporter.get());
  s->SetEndCallback(&OnDiskEnd, exporter.get());
  s->SetChannelSelection(mask);
  s->Start();
  exporter->SetSource(s.get());
  // A refused start skips the wait below and is reported as a failed backup further down.
  const bool started = exporter->Start(start, end);
  while (started && !exporter->finished()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Stopped before the counters are read, so they are final. They are copied because the streamer
  // is gone by the time of the report.
  s->Stop();
  const uint64_t damaged = s->damaged();
  const auto videoDamage = s->videoDamage(), audioDamage = s->audioDamage();
  if (!s->refused().empty())
    std::fprintf(stderr, "dvrdisk: %s is no regular file: passed over\n", s->refused().c_str());
  const bool lost = s->lost();
  const std::string diskRoot = s->diskRoot();
  s.reset();
  const auto files = exporter->files();
  // Listed before the outcome is judged, so files kept from a failed backup are named as well.
  for (const auto& f : files) std::printf("file %s\n", f.c_str());
  // Only reports; the exit status comes from the checks that follow.
  if (lost) {
    if (files.empty() || !exporter->lastSecond())
      std::fprintf(stderr, "dvrdisk: the disk %s can no longer be read: nothing was exported\n", diskRoot.c_str());
    else
      std::fprintf(stderr, "dvrdisk: the disk %s can no longer be read: kept %s to %s in %zu files\n",
                   diskRoot.c_str(), Format(exporter->firstSecond()).c_str(), Format(exporter->lastSecond()).c_str(),
                   files.size());
  }
  // The first check that applies decides: failure gives 3, then damage 4, then no files 1, then
  // missing bytes 4, and only what passes them all gives 0.
  if (!started || exporter->failed()) {
    std::printf("Export failed!\n");
    if (files.empty() || !exporter->lastSecond())
      std::fprintf(stderr, "dvrdisk: backup failed: %s; nothing was exported\n", std::strerror(exporter->error()));
    else
      std::fprintf(stderr, "dvrdisk: backup failed: %s; kept %s to %s in %zu files\n",
                   std::strerror(exporter->error()), Format(exporter->firstSecond()).c_str(),
                   Format(exporter->lastSecond()).c_str(), files.size());
    return 3;
  }
  // Ends with 4 even if no file was written, which keeps an unreadable range apart from one where
  // nothing was recorded.
  if (damaged) {
    std::printf(files.empty() ? "Nothing exported!\n" : "Data exported with gaps!\n");
    if (exporter->lastSecond()) {
      std::fprintf(stderr,
                   "dvrdisk: the disk is damaged: %llu index records, index files or frames could not be "
                   "read and were passed over; the last second written is %s\n",
                   static_cast<unsigned long long>(damaged), Format(exporter->lastSecond()).c_str());
    } else {
      std::fprintf(stderr,
                   "dvrdisk: the disk is damaged: %llu index records, index files or frames could not be "
                   "read; nothing readable in the range\n",
                   static_cast<unsigned long long>(damaged));
    }
    // Where the damage lies, pictures and sound each.
    const std::pair<const char*, std::pair<uint32_t, uint32_t>> spans[] = {{"pictures", videoDamage},
                                                                          {"sound", audioDamage}};
    for (const auto& [what, span] : spans) {
      // A first second of 0 means no damage of this kind.
      if (span.first == 0) continue;
      std::fprintf(stderr, "dvrdisk: damaged %s passed over from %s to %s\n", what, Format(span.first).c_str(),
                   Format(span.second).c_str());
    }
    return 4;
  }
  if (files.empty()) {
    std::printf("Nothing exported!\n");
    std::fprintf(stderr, "dvrdisk: no recording in the range\n");
    return 1;
  }
  // Catches what went missing without being counted as damage: 900 bytes written of 1000 measured
  // is a gap, while 1000 or more counts as complete.
  if (exporter->writtenBytes() < measured) {
    std::printf("Data exported with gaps!\n");
    std::fprintf(stderr, "dvrdisk: %llu of the %llu bytes the range holds were written\n",
                 static_cast<unsigned long long>(exporter->writtenBytes()),
                 static_cast<unsigned long long>(measured));
    return 4;
  }
  std::printf("Data exported!\n");
  return 0;
}
