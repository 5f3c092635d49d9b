/*
 * Runs the simulator as a child process and drives a scripted login against it. Spawn forks a
 * program with its output on pipes; SimProcess reads one line from that pipe to learn the port,
 * while RunSimToEnd gathers standard error until the child is done. LoginClient dials a port twice
 * through the splitter and carries the login forward from Receive, where a reply triggers the next
 * send. Packets reach the test through vectors guarded by m; events and atomics tell it when to
 * look.
 */
#include "tests/e2e/support/sim_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/protocol/login_text.h"
#include "core/protocol/packet.h"
#include "tests/platform/support/wait_for.h"

namespace orva::e2e {

namespace {
// A non-empty ORVA_BIN_DIR in the environment wins over the macro of the same name set at build
// time.
std::string ProgramPath(const std::string& program) {
  const char* dir = std::getenv("ORVA_BIN_DIR");
  return std::string(dir && *dir ? dir : ORVA_BIN_DIR) + "/" + program;
}

// Without errFd the simulator writes its standard error (its sanitizer
// reports among it) to the test's own.
pid_t Spawn(const std::vector<std::string>& args, int* outFd, int* errFd, const std::string& program = "dvrsim") {
  int out[2], err[2] = {-1, -1};
  // Close-on-exec keeps these ends out of executed programs. dup2 clears the flag on descriptors 1
  // and 2, so just those copies survive in the child.
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  if (errFd && pipe2(err, O_CLOEXEC) != 0) return -1;
  // Made before the fork: the child of a process with threads may not allocate.
  std::vector<std::string> all{ProgramPath(program)};
  all.insert(all.end(), args.begin(), args.end());
  // These pointers lead into the strings of all, which must not change from here until execv.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    if (errFd) dup2(err[1], 2);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
    // otherwise be flushed twice.
    _exit(127);
  }
  // With the parent's write end left open, a reader would never see end of file after the child
  // exits.
  close(out[1]);
  *outFd = out[0];
  if (errFd) {
    close(err[1]);
    *errFd = err[0];
  }
  return pid;
}
}  // namespace

// Reads byte by byte, so nothing after the newline is consumed. The time limit restarts for each
// byte. After a failed read or parse, pid and out_ stay set, and Stop or the destructor still ends
// the child.
bool SimProcess::Start(const std::vector<std::string>& args, std::string* firstLine, int timeoutMs,
                       const std::string& program) {
  pid = Spawn(args, &out_, nullptr, program);
  if (pid < 0) return false;
  std::string line;
  while (line.empty() || line.back() != '\n') {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs * orva::testing::kWaitScale) <= 0) return false;
    char c;
    if (read(out_, &c, 1) != 1) return false;
    line.push_back(c);
  }
  line.pop_back();
  // Handed over before the port is parsed, so the caller can show an unexpected line even when
  // Start returns false.
  if (firstLine) *firstLine = line;
  unsigned p = 0;
  // The range is checked before narrowing to 16 bits: 70000 would otherwise become port 4464.
  if (std::sscanf(line.c_str(), "listening on 127.0.0.1:%u", &p) != 1 || p == 0 || p > 65535) return false;
  port = static_cast<uint16_t>(p);
  return true;
}

// Waits without a limit for the child to go. Clearing pid makes a second call, such as the
// destructor's, return -1 at once. A child that dies of SIGTERM (15) gives 143.
int SimProcess::Stop() {
  if (pid <= 0) return -1;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  pid = -1;
  if (out_ >= 0) close(out_);
  out_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Unlike Stop, a death by signal gives -1 here, not 128 + signal.
int RunSimToEnd(const std::vector<std::string>& args, std::string* errorText) {
  int out = -1, err = -1;
  pid_t pid = Spawn(args, &out, &err);
  if (pid < 0) return -1;
  char buf[512];
  ssize_t n;
  while ((n = read(err, buf, sizeof buf)) > 0)
    if (errorText) errorText->append(buf, static_cast<size_t>(n));
  int status = 0;
  waitpid(pid, &status, 0);
  close(out);
  close(err);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

LoginClient::LoginClient(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {
  type = MEDIA_FILTER_TRANSFORM;
  acceptMask = 15;
  splitter_ = std::make_unique<CTavDVRSplitter>();
  splitter_->AddSink(this, true);
  splitter_->SetStateCallback(&LoginClient::OnState, this);
}

LoginClient::~LoginClient() {
  splitter_->CloseLinks();
  splitter_.reset();  // joins both link threads before this sink goes away
}

// True means that both links opened and the login text was handed over, not that the login
// succeeded: wait for sessionReady or pairCodeAck for that. The data link stays quiet here because
// its text needs the pair code.
bool LoginClient::Connect(uint16_t port) {
  if (!splitter_->ConnectLink("127.0.0.1", port, CTavDVRSplitter::kCommandLink)) return false;
  if (!splitter_->ConnectLink("127.0.0.1", port, CTavDVRSplitter::kDataLink)) return false;
  const std::string login = BuildLoginText(user_, password_);
  return splitter_->SendCopyOnLink(CTavDVRSplitter::kCommandLink, login.data(), login.size(), false) == 0;
}

int LoginClient::SendCommand(uint16_t code, uint8_t sub, int32_t param, bool urgent) {
  auto b = BuildCommand(code, sub, 0, param);
  return splitter_->SendCopyOnLink(CTavDVRSplitter::kCommandLink, b.data(), b.size(), urgent);
}

bool LoginClient::Receive(SamplePtr& sample, int mediaType) {
  // Taking the sample over releases it on every return path; the bytes are copied first for the
  // test.
  SamplePtr s = std::move(sample);
  std::vector<uint8_t> bytes(s->data, s->data + s->length);
  if (mediaType == MEDIA_STREAM_PACKET) {
    {
      // The lock ends before the event is set, so a woken test can take m at once.
      std::lock_guard<std::mutex> g(m);
      streamPackets.push_back(std::move(bytes));
    }
    streamPacket.Set();
    return true;
  }
  CommandHeader h;
  const bool isCommand = ParseCommand(s->data, s->length, &h, nullptr, nullptr);
  {
    std::lock_guard<std::mutex> g(m);
    // Kept even when it does not parse as a command; such a packet just gets no reply.
    commandPackets.push_back(std::move(bytes));
  }
  if (!isCommand) return true;
  if (h.code == cmd::TA_CMDPKG_SESSIONREADY) {
    ++sessionReadyCount;
    SendCommand(cmd::TA_CMDPKG_QUERYDEVINFO, 13, 0);
    SendCommand(cmd::TA_CMDPKG_QUERYPAIRCODE, 0, 0);
    sessionReady.Set();
  } else if (h.code == cmd::TA_CMDPKG_QUERYPAIRCODEACK && h.result == 1) {
    // Stored before pairCodeAck is set, so a test woken by that event reads the new code.
    pairCode = h.param;
    const std::string text = BuildDataLinkText(h.param, user_, password_);
    splitter_->SendCopyOnLink(CTavDVRSplitter::kDataLink, text.data(), text.size(), false);
    pairCodeAck.Set();
  }
  return true;
}

// The state value is ignored: whatever it is, the callback is counted and sets linkClosed.
void LoginClient::OnState(void* context, int32_t) {
  auto* self = static_cast<LoginClient*>(context);
  ++self->stateCallbacks;
  self->linkClosed.Set();
}

}  // namespace orva::e2e
