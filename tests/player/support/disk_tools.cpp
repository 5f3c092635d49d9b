/*
 * Runs programs as child processes with their output captured under a time limit, and gives the
 * tests disk options, expected byte counts and a sink for packets. RunTool and RunSystem share
 * Spawn, the first with a full path and the second with a search of PATH. PacketSink guards its
 * packets and its pending answers with one mutex, so packets can arrive while a test takes or
 * counts them.
 */
#include "tests/player/support/disk_tools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/protocol/packet.h"

extern char** environ;

namespace orva::testing {

uint64_t SpanBytes(const diskgen::Options& o, uint32_t mask, uint32_t start, uint32_t end) {
  const int a = diskgen::AudioChannels(o);
  // Keeps only the channels that have sound: with 4 of them the limit is (1 << 4) - 1 = 0xF, so
  // mask 0x13 becomes 0x3. From 16 on the limit is fixed, which also keeps the shift within the
  // width of the type.
  const uint16_t audio = static_cast<uint16_t>(mask & (a >= 16 ? 0xFFFFu : (1u << a) - 1));
  uint64_t n = 0;
  for (const auto& seg : o.segments) {
    for (uint32_t t = seg.start; t < seg.start + seg.seconds; ++t) {
      // The end second is included, so start equal to end counts one second.
      if (t < start || t > end) continue;
      for (int ch = 0; ch < o.channels && ch < 16; ++ch) {
        if (!(mask >> ch & 1)) continue;
        for (int f = 0; f < o.fps; ++f) n += diskgen::FrameData(o, ch, t, f).size();
      }
      for (const auto& e : diskgen::AudioEntries(audio, t)) n += e.blocks.size();
    }
  }
  return n;
}

std::string BinPath(const std::string& program) {
  const char* dir = std::getenv("ORVA_BIN_DIR");
  return std::string(dir && *dir ? dir : ORVA_BIN_DIR) + "/" + program;
}

namespace {

ToolResult Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                 bool search, int timeoutMs) {
  ToolResult r;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return r;
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const auto& x : extraEnv) {
      const size_t eq = x.find('=');
      // The '=' is part of the comparison, so "A=1" replaces A but leaves AB alone. Each extra
      // entry needs its '=': without one, eq + 1 wraps to 0 and every inherited entry would match.
      if (std::strncmp(*e, x.c_str(), eq + 1) == 0) replaced = true;
    }
    if (!replaced) envStore.emplace_back(*e);
  }
  for (const auto& x : extraEnv) envStore.push_back(x);
  std::vector<char*> envp, args;
  // Pointers are taken only now that envStore is complete, since a vector that grows moves its
  // strings.
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore = argv;
  for (auto& a : argStore) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // A program that reads its input gets the end at once instead of waiting on the test's own
  // input.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid;
  const int rc = search ? posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data())
                        : posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  // The child has its own copies of the write ends by now. They are closed here, or the reads
  // below would never see the end of either stream.
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    // The status stays -1, which tells this apart from a program that ran and failed.
    r.err = "cannot start " + argv[0];
    return r;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  bool killed = false;
  // Runs until both streams end, not until the child exits. Reading both as they fill keeps a
  // child from blocking on one full pipe while the other is awaited.
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // An interrupted poll simply goes round again; the deadline is checked first each time.
    if (::poll(fds, 2, static_cast<int>(left > 200 ? 200 : left)) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll passes over negative descriptors, so the other stream goes on alone, and the
        // closing loop below skips this one.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  // wait4 reaps the child and reports the usage of that child alone; Linux gives ru_maxrss in KiB,
  // as peakKb wants it.
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  r.peakKb = static_cast<uint64_t>(usage.ru_maxrss);
  // A child ended by the SIGKILL above gives 128 + 9 = 137.
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) r.status = 128 + WTERMSIG(status);
  if (killed) r.err += "\n(killed after the time limit)";
  return r;
}

}  // namespace

ToolResult RunTool(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, int timeoutMs) {
  std::vector<std::string> argv = {BinPath(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  return Spawn(argv, env, false, timeoutMs);
}

ToolResult RunSystem(const std::vector<std::string>& argv, int timeoutMs) {
  return Spawn(argv, {}, true, timeoutMs);
}

uint32_t DiskTime(const char* text) {
  uint32_t t = 0;
  diskgen::ParseDiskTime(text, &t);
  return t;
}

std::string TodayAtTen() {
  time_t now = time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0: 125, 0 and 5 give 2025-01-05T10:00:00.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT10:00:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

diskgen::Options DiskOptions(const std::string& out, const char* start, uint32_t seconds,
                             int channels, int fps) {
  diskgen::Options o;
  o.out = out;
  o.segments.push_back({DiskTime(start), seconds});
  o.channels = channels;
  o.fps = fps;
  return o;
}

// A refused sample stays with the caller; an accepted one is copied and then released through s.
bool PacketSink::Receive(SamplePtr& s, int mediaType) {
  if (mediaType != MEDIA_STREAM_PACKET || !s || !s->data) return false;
  IMediaFilter* source = nullptr;
  PlaybackCommand next;
  {
    std::lock_guard<std::mutex> g(m_);
    packets_.emplace_back(s->data, s->data + s->length);
    // Only a play-control packet uses up an answer. With answers set to 2, the third such packet
    // is just kept.
    if (GetPacketKind(s->data) == PKT_QJF && GetLe16(s->data + 8) == cmd::TA_CMDPKG_PLAYCTRL &&
        answers_ > 0 && source_) {
      --answers_;
      source = source_;
      next = next_;
    }
  }
  // The command is sent after the lock is let go: a source that delivers a packet from within
  // Command() would otherwise block on m_ in this same thread.
  if (source) {
    CommandPtr c = MakeCommand(next.command, next.speed, next.direction, 0);
    source->Command(c);
  }
  s.reset();
  return true;
}

// The source is not owned and must stay alive while answers remain. A new call replaces the
// earlier source, command and count.
void PacketSink::AnswerControl(IMediaFilter* source, PlaybackCommand next, int answers) {
  std::lock_guard<std::mutex> g(m_);
  source_ = source;
  next_ = next;
  answers_ = answers;
}

std::vector<std::vector<uint8_t>> PacketSink::Take() {
  std::lock_guard<std::mutex> g(m_);
  // The move empties the list, so the next Take() gives only what has arrived since.
  return std::move(packets_);
}

size_t PacketSink::Count() {
  std::lock_guard<std::mutex> g(m_);
  return packets_.size();
}

std::vector<std::vector<uint8_t>> OfKind(const std::vector<std::vector<uint8_t>>& packets, int kind) {
  std::vector<std::vector<uint8_t>> out;
  // Packets under four bytes are passed over before their kind is read.
  for (const auto& p : packets)
    if (p.size() >= 4 && GetPacketKind(p.data()) == kind) out.push_back(p);
  return out;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace orva::testing
