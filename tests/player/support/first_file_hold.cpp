/*
 * Watches a folder through fanotify permission events, or through inotify where those are refused.
 * The constructor settles which, leaving fd_ at -1 if neither works. Wait() collects the
 * descriptors of held opens, and Release() answers them and ends the fanotify watch.
 */
#include "tests/player/support/first_file_hold.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace orva::player::test {

FirstFileHold::FirstFileHold(const std::string& folder) {
  fd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
  // FAN_EVENT_ON_CHILD extends the mark from the folder itself to the files directly in it.
  holding_ = fd_ >= 0 && fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                                       folder.c_str()) == 0;
  if (holding_) return;
  if (fd_ >= 0) ::close(fd_);
  fd_ = inotify_init1(IN_CLOEXEC);
  if (fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), IN_CREATE) < 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FirstFileHold::~FirstFileHold() {
  Release();
  if (fd_ >= 0) ::close(fd_);
}

bool FirstFileHold::Wait(int timeoutMs) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) != 1) return false;
  alignas(fanotify_event_metadata) char events[4096];
  ssize_t got = ::read(fd_, events, sizeof events);
  if (got <= 0) return false;
  if (!holding_) return true;
  // One read can bring several events. Each descriptor is kept open because the answer in
  // Release() names its event by that number.
  for (auto* e = reinterpret_cast<const fanotify_event_metadata*>(events); FAN_EVENT_OK(e, got);
       e = FAN_EVENT_NEXT(e, got))
    if (e->fd >= 0) held_.push_back(e->fd);
  return true;
}

void FirstFileHold::Release() {
  // The answer must be written before the descriptor is closed.
  for (int fd : held_) {
    fanotify_response allow{fd, FAN_ALLOW};
    (void)!::write(fd_, &allow, sizeof allow);
    ::close(fd);
  }
  held_.clear();
  if (holding_) {
    // Opens made after the first are not held either.
    ::close(fd_);
    fd_ = -1;
    holding_ = false;
  }
}

}  // namespace orva::player::test
