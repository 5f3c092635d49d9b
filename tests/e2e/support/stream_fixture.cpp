/*
 * Supplies the recording tests with a media simulator, child programs run under a time limit, and
 * .rvw files cut into records. RunProgram does the work for RunProbe too, collecting both outputs
 * until they close or time runs out; SpawnProbe returns at once and leaves the child to its
 * caller. ReadRecords walks a file from packet header to packet header, and ReadVideoFrames and
 * ExpectWholeRecordings build on its result. CaptureSink gathers pushed packets under a lock until
 * Take hands them over.
 */
#include "tests/e2e/support/stream_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "core/protocol/packet.h"
#include "tests/platform/support/wait_for.h"

namespace orva::e2e {

namespace fs = std::filesystem;

StreamSim::StreamSim(dvrsim::SimConfig config, dvrsim::MediaOptions media)
    : sim(std::move(config)), session(sim) {
  // Registered before Start, so the first connection already finds the media handlers.
  dvrsim::RegisterMediaHandlers(sim, media);
  sim.Start();
}

// Looks at this folder alone, not those below it. Directory order is unspecified, hence the sort;
// a name such as a.rvw.tmp has another extension and is left out.
std::vector<std::string> TempDir::Files() const {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(path))
    if (e.path().extension() == ".rvw") out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

namespace {
std::string ProgramPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;  // a path of its own
  const char* dir = std::getenv("ORVA_BIN_DIR");
  return std::string(dir && *dir ? dir : ORVA_BIN_DIR) + "/" + name;
}
std::string ProbePath() { return ProgramPath("dvrprobe"); }

// The result borrows the characters of program and args, so both must outlive it. Callers build it
// before fork to spare the child the allocation; execv does not write to the strings, which makes
// the casts sound.
std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> v;
  v.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

// Turns a raw wait status into one number: exit 2 gives 2, death by SIGKILL (9) gives 137.
int Status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}
}  // namespace

ProbeResult RunProbe(const std::vector<std::string>& args, int timeoutMs, long fileSizeLimit) {
  return RunProgram("dvrprobe", args, timeoutMs, {}, fileSizeLimit);
}

// One poll loop drains both pipes, so a child that writes much to one of them cannot block while
// the other is being read. If the pipes cannot be made, status stays -1; a child killed for time
// keeps the output read so far.
ProbeResult RunProgram(const std::string& name, const std::vector<std::string>& args, int timeoutMs,
                       const std::function<void(const std::string&)>& onOutput, long fileSizeLimit) {
  ProbeResult r;
  const std::string program = ProgramPath(name);
  auto argv = Argv(program, args);
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Set between fork and exec, the limit binds the child and not the test process.
    if (fileSizeLimit > 0) {
      rlimit lim{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs) * orva::testing::kWaitScale;
  bool outOpen = true, errOpen = true;
  char buf[4096];
  while (outOpen || errOpen) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      // The loop is left, not the function: the waitpid below still has to reap the killed child.
      kill(pid, SIGKILL);
      break;
    }
    // poll skips a negative descriptor. A closed pipe left in the set would report its hang-up on
    // every pass and turn the loop into a spin.
    pollfd p[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    if (poll(p, 2, static_cast<int>(std::min<long>(left, 200))) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up can come without readable data; the read then returns 0 and marks that stream
      // closed.
      if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
        // The callback gets the whole text so far, so a line split over two reads can still be
        // matched. Its own running time counts against the limit.
        if (i == 0 && onOutput) onOutput(r.out);
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int raw = 0;
  waitpid(pid, &raw, 0);
  r.status = Status(raw);
  return r;
}

// The caller owns the returned pid and must wait for it; -1 means that fork failed.
pid_t SpawnProbe(const std::vector<std::string>& args) {
  const std::string program = ProbePath();
  auto argv = Argv(program, args);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

std::vector<std::string> ProbeLogin(uint16_t port, const std::string& user,
                                    const std::string& password) {
  return {"--host", "127.0.0.1", "--port", std::to_string(port), "--user", user, "--password",
          password};
}

// The port is left at 0, so the kernel picks a free one and getsockname writes it into *addr, in
// network byte order.
int ListenOnLoopback(int backlog, sockaddr_in* addr) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  *addr = sockaddr_in{};
  addr->sin_family = AF_INET;
  addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof *addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(addr), sizeof *addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(addr), &len) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Stops at the first record that is not whole. With 100 bytes holding records of 24 and 40 and
// then a header claiming 60, the walk stops at 64, since 64 + 60 > 100, and the tail is 36. A file
// that cannot be opened gives no records and a tail of 0.
std::vector<Record> ReadRecords(const std::string& path, uint64_t* tail) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<Record> out;
  uint64_t at = 0;
  while (at + 8 <= all.size()) {
    const int kind = GetPacketKind(all.data() + at);
    const uint32_t length = PacketLength(all.data() + at);
    // Refusing lengths under 8 also keeps the walk moving: a length of 0 would loop forever.
    if (kind == PKT_NONE || length < 8 || at + length > all.size()) break;
    Record r;
    r.offset = at;
    r.kind = kind;
    r.bytes.assign(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + length));
    out.push_back(std::move(r));
    at += length;
  }
  if (tail) *tail = all.size() - at;
  return out;
}

// The stamp ends at byte 24, so shorter video records are passed over.
std::vector<VideoFrame> ReadVideoFrames(const std::vector<std::string>& files) {
  std::vector<VideoFrame> out;
  for (const auto& f : files)
    for (const Record& r : ReadRecords(f))
      if (r.kind == PKT_QVR && r.bytes.size() >= 24)
        out.push_back({r.bytes[9], GetLe32(r.bytes.data() + 16), GetLe32(r.bytes.data() + 20)});
  return out;
}

// minRecords must be at least 2, since the first two records are looked at. A failed ASSERT leaves
// this function, not the calling test.
void ExpectWholeRecordings(const std::vector<std::string>& files, size_t minRecords) {
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    uint64_t tail = 0;
    const auto records = ReadRecords(f, &tail);
    EXPECT_EQ(tail, 0u) << f;
    ASSERT_GE(records.size(), minRecords) << f;
    EXPECT_EQ(records[0].kind, PKT_QFH) << f;
    EXPECT_EQ(records[1].kind, PKT_QCI) << f;
  }
}

// Answering true goes with taking the sample; a null sample or another media type is declined and
// left untouched.
bool CaptureSink::Receive(SamplePtr& sample, int mediaType) {
  if (!sample || mediaType != MEDIA_STREAM_PACKET) return false;
  std::lock_guard<std::mutex> g(m_);
  packets_.emplace_back(sample->data, sample->data + sample->length);
  sample.reset();
  return true;
}

// Moving out empties the store, so the next call returns just what arrived since.
std::vector<std::vector<uint8_t>> CaptureSink::Take() {
  std::lock_guard<std::mutex> g(m_);
  return std::move(packets_);
}

}  // namespace orva::e2e
