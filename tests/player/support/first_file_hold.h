// The first file a program makes in a folder, seen as it is made. Where the
// test may (CAP_SYS_ADMIN), the file's open waits on a fanotify permission
// until Release(): however late the test wakes, the program has gone no
// further than that open. Elsewhere the file is only seen made (inotify).
#pragma once

#include <string>
#include <vector>

namespace orva::player::test {

class FirstFileHold {
 public:
  explicit FirstFileHold(const std::string& folder);
  ~FirstFileHold();  // releases
  FirstFileHold(const FirstFileHold&) = delete;
  FirstFileHold& operator=(const FirstFileHold&) = delete;

  bool watching() const { return fd_ >= 0; }
  // Waits up to timeoutMs for a file to be made; true once one was.
  bool Wait(int timeoutMs);
  // Lets every held open go on; nothing is held afterwards.
  void Release();

 private:
  int fd_ = -1;
  bool holding_ = false;
  std::vector<int> held_;
};

}  // namespace orva::player::test
