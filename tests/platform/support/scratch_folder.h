// A temporary folder removed with its contents at the end of a test.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/text_codec.h"

namespace orva::testing {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/orva-test-XXXXXX";
    // mkdtemp replaces the X's in place, so tmpl then holds the real name. On failure path_ stays
    // empty.
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~ScratchFolder() {
    std::error_code ec;
    // An empty path means no folder was made. The error_code form keeps a failed removal from
    // throwing out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same folder a second time, while the other object still uses it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::u16string File16(const std::string& name) const { return FromUtf8(File(name)); }

 private:
  std::string path_;
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = ::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) ::setenv(name_, old_.c_str(), 1); else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  std::string old_;
  // Tells a variable that was unset from one that was empty, so the destructor can restore either.
  bool had_ = false;
};

}  // namespace orva::testing
