// The settings writers by storage fault: orvaconfig's writers run on a
// read-only, full or size-limited folder, or with the settings database held
// by another program. Each cell checks the exit status and standard error
// against what a separate reader finds afterwards: a writer that failed says
// so with the path and the reason, and leaves everything as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/config/support/settings_fixture.h"
#include "tests/platform/support/wait_for.h"

using namespace orva;
using orva::testing::SettingsTest;

namespace {

using ShellRun = orva::testing::ProgramRun;

// Runs a bash script with stdout and stderr captured.
ShellRun Bash(const std::string& script) { return orva::testing::RunProgram({"/bin/bash", "-c", script}, true); }

// Single-quoted for the shell.
std::string Q(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Another program holding the whole file under an exclusive lock until the
// holder goes out of scope.
class LockHolder {
 public:
  explicit LockHolder(const std::string& file) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      int fd = ::open(file.c_str(), O_RDWR);
      struct flock l {};
      l.l_type = F_WRLCK;
      l.l_whence = SEEK_SET;
      if (fd < 0 || ::fcntl(fd, F_SETLKW, &l) != 0) ::_exit(1);
      char c = 1;
      if (::write(ready[1], &c, 1) != 1) ::_exit(1);
      ::read(release_[0], &c, 1);  // until the test lets go
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char c = 0;
    locked_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() {
    ::close(release_[1]);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool locked_ = false;
};

enum class Fault { kReadOnlyConfig, kReadOnlyRegistry, kFullConfig, kFullRegistry, kFileSizeLimit, kLocked };

const char* Name(Fault f) {
  switch (f) {
    case Fault::kReadOnlyConfig: return "read-only config folder";
    case Fault::kReadOnlyRegistry: return "read-only registry folder";
    case Fault::kFullConfig: return "full config folder";
    case Fault::kFullRegistry: return "full registry folder";
    case Fault::kFileSizeLimit: return "file-size limit";
    case Fault::kLocked: return "database locked by another program";
  }
  return "";
}

struct Writer {
  const char* name;
  std::vector<std::string> args;
};

class WriterFaultTable : public SettingsTest {
 protected:
  orva::testing::ScopedEnv installHere{"ORVA_INSTALL_DIR", ORVA_BIN_DIR};
  const std::string tool = std::string(ORVA_BIN_DIR) + "/orvaconfig";

  std::string Env() const {
    std::string env;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "ORVA_DATA_DIR", "ORVA_REGISTRY_DIR",
                             "ORVA_INSTALL_DIR", "ORVA_VOLUME_TAG"})
      env += std::string("export ") + name + "=" + Q(std::getenv(name)) + "; ";
    return env + "T=" + Q(tool) + "; CFG=" + Q(dir.File("config/oRVA")) + "; REG=" + Q(dir.File("registry")) + "; ";
  }

  std::string Command(const std::vector<std::string>& args) const {
    std::string c = "\"$T\"";
    for (const auto& a : args) c += " " + Q(a);
    return c;
  }

  // What a separate reader finds: the list files' bytes and the registry's values.
  static std::string StateScript() {
    return "echo @state; cat \"$CFG/DVRSetting.ini\" \"$CFG/Group.ini\" | cksum; \"$T\" --reg-dump 2>&1 | cksum; ";
  }

  // The fault made in a private mount namespace, then the writer, then the reader.
  std::string Script(Fault f, const std::vector<std::string>& args) const {
    std::string s = Env() + "mount --make-rprivate / || exit 97; ";
    const auto full = [](const char* folder) {
      // A small file system over the folder holding a copy of it, filled up.
      return std::string("cp -a \"$") + folder + "\" /tmp/seed.$$ && mount -t tmpfs -o size=256k tmpfs \"$" + folder +
             "\" && cp -a /tmp/seed.$$/. \"$" + folder + "\"/ && rm -rf /tmp/seed.$$ && "
             "{ dd if=/dev/zero of=\"$" + folder + "/.fill\" bs=4k >/dev/null 2>&1; true; } || exit 98; ";
    };
    switch (f) {
      case Fault::kReadOnlyConfig:
        s += "mount --bind \"$CFG\" \"$CFG\" && mount -o remount,ro,bind \"$CFG\" || exit 98; ";
        break;
      case Fault::kReadOnlyRegistry:
        s += "mount --bind \"$REG\" \"$REG\" && mount -o remount,ro,bind \"$REG\" || exit 98; ";
        break;
      case Fault::kFullConfig: s += full("CFG"); break;
      case Fault::kFullRegistry: s += full("REG"); break;
      case Fault::kFileSizeLimit: break;
      case Fault::kLocked: break;
    }
    // 40 KB: room for the database's journal, none for the padded DVR list.
    if (f == Fault::kFileSizeLimit) s += "( ulimit -f 40; " + Command(args) + " ); ";
    else s += Command(args) + "; ";
    s += "echo \"@status=$?\"; ";
    // The reader runs where the writer ran, with the lock let go first when there was one.
    // A full folder's files are read where the reader has room (the database's journal needs some).
    if (f == Fault::kFullRegistry)
      s += "mkdir /tmp/after.$$ && cp -a \"$REG\"/. /tmp/after.$$/ && rm -f /tmp/after.$$/.fill && umount \"$REG\" && "
           "mount --bind /tmp/after.$$ \"$REG\" || exit 96; ";
    if (f != Fault::kLocked) s += StateScript();
    if (f == Fault::kFullRegistry) s += "umount \"$REG\"; rm -rf /tmp/after.$$; ";
    return s;
  }

  std::string State() { return Bash(Env() + StateScript()).out; }

  static int StatusOf(const std::string& out) {
    const size_t at = out.find("@status=");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 8);
  }
};

// Every writer, every fault: either it reports done and a separate reader
// finds the new entry, or it exits 1 naming the file and the reason and the
// reader finds everything as it was.
TEST_F(WriterFaultTable, EachWriterSaysWhatItWroteOrNamesTheFileAndTheReason) {
  if (::geteuid() != 0 || Bash("unshare -m true").status != 0) GTEST_SKIP() << "needs mount namespaces";
  // Settings to start from: DVRs, groups, accounts, a password key; a DVR list
  // padded past the file-size limit.
  std::string seed = Env();
  for (int i = 0; i < 3; ++i)
    seed += Command({"--dvr-add", "Dvr" + std::to_string(i), "10.0.0." + std::to_string(i + 1), "80", "admin",
                     "pw", "16"}) + " >/dev/null && ";
  for (int i = 0; i < 3; ++i) seed += Command({"--group-add", "Group" + std::to_string(i)}) + " >/dev/null && ";
  seed += Command({"--account-add", "op", "secret", "3"}) + " && cp -a \"$CFG\" \"$CFG.seed\" && cp -a \"$REG\" \"$REG.seed\" && echo seeded";
  std::string padding = "\r\n[Pad]\r\nK=" + std::string(48000, 'x') + "\r\n";
  seed = seed.substr(0, seed.find(" && cp -a")) + " && printf '%s' " + Q(padding) +
         " | iconv -f UTF-8 -t UTF-16LE >> \"$CFG/DVRSetting.ini\"" + seed.substr(seed.find(" && cp -a"));
  ASSERT_NE(Bash(seed).out.find("seeded"), std::string::npos);
  ASSERT_GT(std::filesystem::file_size(SettingsFile("DVRSetting.ini")), 41u * 1024);
  const std::string before = State();
  ASSERT_NE(before.find("@state"), std::string::npos);

  const Writer writers[] = {
      {"dvr-add", {"--dvr-add", "Door", "10.0.0.99", "8000", "guard", "pw2", "4"}},
      {"group-add", {"--group-add", "Yard"}},
      {"account-add", {"--account-add", "night", "watch", "1"}},
      {"auto-connect", {"--auto-connect", "2"}},
  };
  struct Expect {
    Fault fault;
    const char* writer;
    int status;              // 0: stored; 1: refused
    const char* file;        // named on standard error
    const char* reason;      // the system's words
  };
  const Expect cells[] = {
      {Fault::kReadOnlyConfig, "dvr-add", 1, "DVRSetting.ini", "Read-only file system"},
      {Fault::kReadOnlyConfig, "group-add", 1, "Group.ini", "Read-only file system"},
      {Fault::kReadOnlyConfig, "account-add", 0, "", ""},
      {Fault::kReadOnlyConfig, "auto-connect", 0, "", ""},
      {Fault::kReadOnlyRegistry, "dvr-add", 1, "user.db", "read-only"},
      {Fault::kReadOnlyRegistry, "group-add", 0, "", ""},
      {Fault::kReadOnlyRegistry, "account-add", 1, "user.db", "read-only"},
      {Fault::kReadOnlyRegistry, "auto-connect", 1, "user.db", "read-only"},
      {Fault::kFullConfig, "dvr-add", 1, "DVRSetting.ini", "No space left on device"},
      {Fault::kFullConfig, "group-add", 1, "Group.ini", "No space left on device"},
      {Fault::kFullRegistry, "dvr-add", 1, "user.db", ""},
      {Fault::kFullRegistry, "account-add", 1, "user.db", ""},
      {Fault::kFileSizeLimit, "dvr-add", 1, "DVRSetting.ini", "File too large"},
      {Fault::kFileSizeLimit, "group-add", 0, "", ""},  // a file within the limit
      {Fault::kLocked, "dvr-add", 1, "user.db", "busy: it is in use by another program (locked)"},
      {Fault::kLocked, "account-add", 1, "user.db", "busy: it is in use by another program (locked)"},
  };
  for (const Expect& c : cells) {
    const Writer* w = nullptr;
    for (const Writer& candidate : writers)
      if (std::string(candidate.name) == c.writer) w = &candidate;
    ASSERT_NE(w, nullptr);
    const std::string cell = std::string(Name(c.fault)) + " / " + c.writer;
    const std::string script = Script(c.fault, w->args);
    ShellRun r;
    if (c.fault == Fault::kLocked) {
      LockHolder holder(dir.File("registry/user.db"));
      ASSERT_TRUE(holder.locked()) << cell;
      r = Bash("unshare -m bash -c " + Q(script));
    } else {
      r = Bash("unshare -m bash -c " + Q(script));
    }
    ASSERT_NE(r.out.find("@status="), std::string::npos) << cell << "\n" << r.out;
    // The table's results, for the record.
    std::printf("%-40s exit %d  %s\n", cell.c_str(), StatusOf(r.out),
                r.out.substr(0, r.out.find('\n')).c_str());
    EXPECT_EQ(StatusOf(r.out), c.status) << cell << "\n" << r.out;
    // Told within seconds, never as damage.
    EXPECT_LT(r.took, std::chrono::seconds(10) * orva::testing::kWaitScale) << cell;
    EXPECT_EQ(r.out.find("damaged"), std::string::npos) << cell << "\n" << r.out;
    const std::string after = c.fault == Fault::kLocked ? State() : r.out.substr(r.out.find("@state"));
    if (c.status != 0) {
      EXPECT_NE(r.out.find(dir.File("")), std::string::npos) << cell << ": no path\n" << r.out;
      EXPECT_NE(r.out.find(c.file), std::string::npos) << cell << "\n" << r.out;
      EXPECT_NE(r.out.find(c.reason), std::string::npos) << cell << "\n" << r.out;
      EXPECT_EQ(after, before.substr(before.find("@state"))) << cell << ": changed although refused\n" << r.out;
    } else {
      EXPECT_NE(after, before.substr(before.find("@state"))) << cell << ": reported done, nothing changed";
    }
    // Each cell starts from the same settings.
    Bash(Env() + "rm -rf \"$CFG\" \"$REG\" && cp -a \"$CFG.seed\" \"$CFG\" && cp -a \"$REG.seed\" \"$REG\"");
    ASSERT_EQ(State(), before) << cell;
  }
}

}  // namespace
