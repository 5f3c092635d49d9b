// What the file readers' fuzz targets share: a private scratch folder, and
// inputs written there as files, for readers that take a path.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace orva::fuzz {

// A failed check ends the run as a crash does.
inline void Check(bool ok) {
  if (!ok) std::abort();
}

// A folder of this process's own, made once; removed at exit.
inline const std::string& ScratchFolder() {
  // Never destroyed: the exit handler still needs it.
  static const std::string* folder = [] {
    const char* base = std::getenv("TMPDIR");
    auto* t = new std::string(std::string(base && *base ? base : "/tmp") + "/orva-fuzz.XXXXXX");
    if (!::mkdtemp(t->data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*folder, ec);
    });
    return t;
  }();
  return *folder;
}

// Writes bytes to the file at path, replacing it.
inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// Points the install folder at install (made, with webfiles/ under it, when
// empty: the scratch folder's own) and the registry and settings into the
// scratch folder, so a reader finds its files and writes nothing elsewhere.
inline void UseScratchEnvironment(std::string install = {}) {
  if (install.empty()) {
    install = ScratchFolder() + "/install/";
    std::filesystem::create_directories(install + "webfiles");
  }
  ::setenv("ORVA_INSTALL_DIR", install.c_str(), 1);
  ::setenv("ORVA_REGISTRY_DIR", (ScratchFolder() + "/reg").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (ScratchFolder() + "/config").c_str(), 1);
}

// Empties the scratch folder (what a reader wrote beside its input).
inline void ClearScratch() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(ScratchFolder(), ec))
    std::filesystem::remove_all(e.path(), ec);
}

// Splits an input into parts: each part but the last is preceded by its
// 16-bit length (little-endian), cut to what is left.
class Parts {
 public:
  Parts(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  bool Next(const uint8_t** data, size_t* size, bool last = false) {
    if (last) {
      *data = p_;
      *size = n_;
      p_ += n_;
      n_ = 0;
      return true;
    }
    if (n_ < 2) return false;
    size_t len = static_cast<size_t>(p_[0] | p_[1] << 8);
    p_ += 2;
    n_ -= 2;
    if (len > n_) len = n_;
    *data = p_;
    *size = len;
    p_ += len;
    n_ -= len;
    return true;
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

}  // namespace orva::fuzz
