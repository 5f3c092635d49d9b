// orva on a record disk of its own: started in a private mount namespace
// whose first step mounts an ext4 image at the record path, the namespace
// kept by a process that outlives orva, so that the test reads the disk
// through /proc/KEEPER/root and fails it as an operator or the hardware
// would (NsDisk: filled, pulled, mounted again).
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/app/support/loop_disk.h"
#include "tests/app/support/x_session.h"

namespace orva::testing {

struct OrvaOnDisk {
  pid_t orva = -1;
  pid_t keeper = -1;
  std::string mnt;  // the record path, in orva's namespace

  // Why a cell of the disk cannot run here (not root, a tool missing, no
  // private mount namespace); empty when it can.
  static std::string CannotRun();
  // orva started on image mounted at mnt; false with why.
  bool Start(XSession& x, const std::string& program, const std::string& image, const std::string& mountPoint,
             std::string* why);
  NsDisk Disk() const { return {keeper, mnt}; }
  // A path under the record path as the test reaches it.
  std::string Seen(const std::string& under = "") const { return Disk().Seen() + under; }
  // The bytes a writer other than root may still take on the disk.
  uint64_t AvailableBytes() const;
  // The keeper ended (orva is the caller's to end first).
  void EndKeeper();
  ~OrvaOnDisk() { EndKeeper(); }
};

}  // namespace orva::testing
