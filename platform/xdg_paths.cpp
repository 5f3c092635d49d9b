/*
 * Resolves each folder from an environment override first, then from a path built on another of
 * these functions or on a fixed root. An override counts only when it is absolute; a relative one
 * acts as if unset. PrivateTempFolder also creates its folder through OwnPrivateFolder and
 * MakeFolders, and returns it only after type, owner and mode are checked.
 */
#include "platform/xdg_paths.h"

#include <errno.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace orva {

namespace {

// An environment value that is an absolute path, else "".
std::string AbsEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || v[0] != '/') return {};
  std::string s(v);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool OwnPrivateFolder(const std::string& path) {
  if (!MakeFolders(path, 0700)) return false;
  struct stat st {};
  // lstat does not follow a link in the last place, so a symbolic link is refused even when it
  // leads to a folder of this user.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return false;
  }
  // MakeFolders leaves the mode of an existing folder alone, so a 0755 one is narrowed to 0700
  // here.
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

}  // namespace

std::string HomeFolder() {
  std::string h = AbsEnv("HOME");
  if (!h.empty()) return h;
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* res = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir) {
    return res->pw_dir;
  }
  return "/tmp";
}

std::string ConfigHome() {
  std::string v = AbsEnv("XDG_CONFIG_HOME");
  return v.empty() ? HomeFolder() + "/.config" : v;
}

std::string DataHome() {
  std::string v = AbsEnv("XDG_DATA_HOME");
  return v.empty() ? HomeFolder() + "/.local/share" : v;
}

std::string AppDataFolder() {
  std::string v = AbsEnv("ORVA_DATA_DIR");
  return v.empty() ? DataHome() + "/oRVA" : v;
}

std::string AutostartFolder() { return ConfigHome() + "/autostart"; }

std::string RegistryFolder() {
  std::string v = AbsEnv("ORVA_REGISTRY_DIR");
  return v.empty() ? ConfigHome() + "/oRVA/registry" : v;
}

std::string PrivateTempFolder() {
  std::string v = AbsEnv("ORVA_TEMP_DIR");
  // An override that cannot be used ends the search with an empty string; the other places are not
  // tried.
  if (!v.empty()) return OwnPrivateFolder(v) ? v : std::string();
  std::string run = AbsEnv("XDG_RUNTIME_DIR");
  if (!run.empty() && OwnPrivateFolder(run + "/oRVA")) return run + "/oRVA";
  std::string tmp = "/tmp/orva-" + std::to_string(::getuid());
  return OwnPrivateFolder(tmp) ? tmp : std::string();
}

std::string InstallFolder() {
  std::string v = AbsEnv("ORVA_INSTALL_DIR");
  if (v.empty()) {
    char buf[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return {};
    std::string exe(buf, static_cast<size_t>(n));
    v = exe.substr(0, exe.find_last_of('/'));
  }
  if (v.empty() || v.back() != '/') v += '/';
  return v;
}

bool MakeFolders(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t pos = 0;
  // Starting at pos + 1 skips the leading slash: "/a/b/c" makes "/a" and "/a/b" here and the last
  // folder below. Parents get 0755 whatever the mode asked for.
  while ((pos = path.find('/', pos + 1)) != std::string::npos) {
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace orva
