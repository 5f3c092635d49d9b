#include "platform/off_process.h"

#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/trace.h"

#if !defined(__x86_64__) && !defined(__aarch64__)
#define ORVA_OFF_PROCESS_IN_PLACE 1
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVA_OFF_PROCESS_IN_PLACE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define ORVA_OFF_PROCESS_IN_PLACE 1
#endif
#endif

namespace orva {

namespace {

// The helper's stack: reserved, touched only as far as a call goes.
constexpr size_t kStackBytes = 1u << 20;
constexpr size_t kGuardBytes = 64u << 10;

enum : uint32_t { kIdle = 0, kAsked = 1, kDone = 2, kQuit = 3 };

// The futex call without glibc's wrapper: the thread and its helper share
// errno, so neither may write it while the other may run (the wrapper sets it
// on a timeout, a changed word or a signal). Returns the kernel's result (a
// negative error number on failure).
#if defined(__x86_64__)
#define ORVA_OFF_PROCESS_RAW_FUTEX 1
long Futex(void* word, int op, uint32_t value, const timespec* timeout) {
  long ret = 0;
  register long r10 __asm__("r10") = reinterpret_cast<long>(timeout);
  __asm__ volatile("syscall"
                   : "=a"(ret)
                   : "0"(static_cast<long>(SYS_futex)), "D"(word), "S"(static_cast<long>(op)),
                     "d"(static_cast<long>(value)), "r"(r10)
                   : "rcx", "r11", "memory");
  return ret;
}
#elif defined(__aarch64__)
#define ORVA_OFF_PROCESS_RAW_FUTEX 1
long Futex(void* word, int op, uint32_t value, const timespec* timeout) {
  register long x8 __asm__("x8") = SYS_futex;
  register long x0 __asm__("x0") = reinterpret_cast<long>(word);
  register long x1 __asm__("x1") = op;
  register long x2 __asm__("x2") = static_cast<long>(value);
  register long x3 __asm__("x3") = reinterpret_cast<long>(timeout);
  __asm__ volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory", "cc");
  return x0;
}
#else
// No raw call here: calls run in place.
long Futex(void*, int, uint32_t, const timespec*) { return -ENOSYS; }
#endif

// One thread's helper. The thread posts a call and waits; the helper runs it
// with the thread's thread-local state (errno included) and posts it done.
// Each side writes that state only while the other waits (the futex calls on
// both sides are raw and leave errno alone), so the thread's errno is the
// call's.
struct Helper {
  std::atomic<uint32_t> state{kIdle};
  void (*call)(void*) = nullptr;
  void* context = nullptr;
  int error = 0;
  pid_t parent = 0;
  // The helper's id while it lives; the kernel clears it when it ends.
  pid_t alive = 0;
  pid_t pid = 0;
  void* stack = nullptr;
  bool failed = false;  // none could be made: calls run in place
  bool busy = false;    // a call runs (an inner one runs in place)

  ~Helper() { End(); }

  void End() {
    if (pid <= 0) return;
    state.store(kQuit, std::memory_order_release);
    Futex(&state, FUTEX_WAKE_PRIVATE, 1, nullptr);
    int status = 0;
    while (::waitpid(pid, &status, __WALL) < 0 && errno == EINTR) {}
    ::munmap(stack, kStackBytes);
    pid = 0;
    stack = nullptr;
  }

  bool Alive() const { return __atomic_load_n(&alive, __ATOMIC_ACQUIRE) != 0; }

  bool Start();
};

thread_local Helper t_helper;
std::atomic<bool> g_allowed{false};

// The limits a write or an open meets are the process's, set since the
// helper was made included.
void FollowLimits(pid_t parent) {
  for (const int which : {RLIMIT_FSIZE, RLIMIT_NOFILE}) {
    struct rlimit theirs {
    }, mine{};
    if (::prlimit(parent, static_cast<__rlimit_resource>(which), nullptr, &theirs) != 0 ||
        ::prlimit(0, static_cast<__rlimit_resource>(which), nullptr, &mine) != 0)
      continue;
    if (theirs.rlim_cur != mine.rlim_cur || theirs.rlim_max != mine.rlim_max)
      ::prlimit(0, static_cast<__rlimit_resource>(which), &theirs, nullptr);
  }
}

int HelperMain(void* arg) {
  auto* h = static_cast<Helper*>(arg);
  // Signals are the thread's and the process's: none is taken here.
  uint64_t all = ~uint64_t{0};
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, nullptr, sizeof all);
  // Ends with the thread that made it (and so with the process).
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != h->parent) return 0;
  ::prctl(PR_SET_NAME, "orva-disk");
  for (;;) {
    const uint32_t s = h->state.load(std::memory_order_acquire);
    if (s == kQuit) return 0;
    if (s != kAsked) {
      Futex(&h->state, FUTEX_WAIT_PRIVATE, s, nullptr);
      continue;
    }
    FollowLimits(h->parent);
    h->call(h->context);
    h->error = errno;
    h->state.store(kDone, std::memory_order_release);
    Futex(&h->state, FUTEX_WAKE_PRIVATE, 1, nullptr);
  }
}

bool Helper::Start() {
  void* mem = ::mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
  if (mem == MAP_FAILED) return false;
  ::mprotect(mem, kGuardBytes, PROT_NONE);
  parent = ::getpid();
  state.store(kIdle, std::memory_order_relaxed);
  // Memory, open files and working folder shared; its end is told to no one
  // by a signal (the thread reaps it).
  const int flags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;
  const int saved = errno;
  const pid_t p = ::clone(HelperMain, static_cast<char*>(mem) + kStackBytes, flags, this, &alive,
                          nullptr, &alive);
  if (p <= 0) {
    ORVA_TRACE("off-process: no helper process can be made (%d): disk calls run in place", errno);
    ::munmap(mem, kStackBytes);
    errno = saved;
    return false;
  }
  pid = p;
  stack = mem;
  return true;
}

}  // namespace

namespace off_process_detail {

void Run(void (*call)(void*), void* context) {
#ifdef ORVA_OFF_PROCESS_IN_PLACE
  call(context);
#else
  Helper& h = t_helper;
  // An inner call (this runs in the helper already).
  if (h.busy || !g_allowed.load(std::memory_order_relaxed)) {
    call(context);
    return;
  }
  if (h.pid > 0 && h.parent != ::getpid()) {
    // A child this thread forked: the helper is its parent's.
    h.pid = 0;
    h.stack = nullptr;
    h.failed = false;
  }
  if (h.failed) {
    call(context);
    return;
  }
  if (h.pid > 0 && !h.Alive()) {
    // Ended between calls (killed from outside): a new one.
    h.End();
  }
  if (h.pid <= 0 && !h.Start()) {
    h.failed = true;
    call(context);
    return;
  }
  h.call = call;
  h.context = context;
  h.busy = true;
  h.state.store(kAsked, std::memory_order_release);
  Futex(&h.state, FUTEX_WAKE_PRIVATE, 1, nullptr);
  for (;;) {
    const uint32_t s = h.state.load(std::memory_order_acquire);
    if (s == kDone) break;
    // Interruptible: an exit of the process ends this wait at once.
    const timespec second{1, 0};
    Futex(&h.state, FUTEX_WAIT_PRIVATE, s, &second);
    if (!h.Alive() && h.state.load(std::memory_order_acquire) != kDone) {
      ORVA_TRACE("off-process: the helper process %d ended inside a call", static_cast<int>(h.pid));
      std::abort();
    }
  }
  h.busy = false;
  errno = h.error;
#endif
}

}  // namespace off_process_detail

void AllowOffProcess() { g_allowed.store(true, std::memory_order_relaxed); }

bool OffProcessActive() {
#ifdef ORVA_OFF_PROCESS_IN_PLACE
  return false;
#else
  return g_allowed.load(std::memory_order_relaxed) && !t_helper.failed;
#endif
}

int OffProcessHelperPid() { return t_helper.pid; }

}  // namespace orva
