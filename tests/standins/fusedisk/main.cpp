// fusedisk shared|private SOURCE MOUNTPOINT [PIDFILE] [--writable[=noflags|norename]]
//          [--rate BYTES] [--paced] [--no-chmod]:
// mounts SOURCE at MOUNTPOINT through the kernel's FUSE device and answers
// every request from this one process, one at a time (file data never
// cached), writing its pid to PIDFILE once the mount is up. Stopped
// (SIGSTOP), every request that reaches it hangs, as behind a FUSE driver
// whose process stalls; SIGCONT lets them go on. Needs root (or a private
// mount namespace of root's).
//
// shared: SOURCE may change beside the mount (a writer records into it).
//   Read-only unless --writable. The kernel keeps nothing of a writable
//   mount, and an hour of a read-only one (so that, stopped, only its reads
//   hang); flock() on a writable one is taken on SOURCE's file, where the
//   writer beside the mount locks it.
// private: only the mount changes SOURCE: read-write, attributes kept for a
//   second, locks kept by the kernel.
//
// --writable=noflags answers renames with flags as the FUSE drivers of NTFS,
// FAT32 and exFAT sticks do (the kernel then gives EINVAL); =norename refuses
// every rename (EPERM). Paced (from the start with --paced, or from SIGUSR1
// on; SIGUSR2 ends it), every write waits as long as --rate BYTES a second
// allow (default 100000): a slow USB stick, a share over a poor link; what
// is asked behind a paced write waits too, as on such a disk. --no-chmod
// refuses every change of a file's mode or owner with ENOSYS, as a FAT
// driver through FUSE does.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

int g_fd = -1;
std::map<uint64_t, std::string> g_paths{{FUSE_ROOT_ID, ""}};
std::map<std::string, uint64_t> g_ids{{"", FUSE_ROOT_ID}};
uint64_t g_next = 2;
std::string g_source;
bool g_writable = false;
bool g_serveLocks = false;   // flock() taken on SOURCE's files
uint64_t g_keepSeconds = 1;  // how long the kernel keeps names and attributes
enum class RenameMode { kAll, kNoFlags, kNone } g_rename = RenameMode::kAll;
double g_rate = 100000;
bool g_noChmod = false;
volatile sig_atomic_t g_paced = 0;

void OnPace(int) { g_paced = 1; }
void OnFull(int) { g_paced = 0; }

void Reply(uint64_t unique, int error, const void* data = nullptr, size_t size = 0) {
  fuse_out_header h{};
  h.len = static_cast<uint32_t>(sizeof h + (error ? 0 : size));
  h.error = -error;
  h.unique = unique;
  std::vector<char> out(h.len);
  std::memcpy(out.data(), &h, sizeof h);
  if (!error && size) std::memcpy(out.data() + sizeof h, data, size);
  if (::write(g_fd, out.data(), out.size()) < 0 && errno != ENOENT) std::perror("fusedisk: reply");
}

void Attr(const struct stat& st, uint64_t id, fuse_attr* a) {
  std::memset(a, 0, sizeof *a);
  a->ino = id;
  a->size = static_cast<uint64_t>(st.st_size);
  a->blocks = static_cast<uint64_t>(st.st_blocks);
  a->mtime = static_cast<uint64_t>(st.st_mtime);
  a->ctime = static_cast<uint64_t>(st.st_ctime);
  a->atime = static_cast<uint64_t>(st.st_atime);
  a->mode = g_writable ? st.st_mode : st.st_mode & ~0222u;
  a->nlink = static_cast<uint32_t>(st.st_nlink);
  a->uid = st.st_uid;
  a->gid = st.st_gid;
  a->blksize = 4096;
}

void ReplyAttr(uint64_t unique, uint64_t id, const struct stat& st) {
  fuse_attr_out o{};
  o.attr_valid = g_keepSeconds;
  Attr(st, id, &o.attr);
  Reply(unique, 0, &o, sizeof o);
}

std::string Real(uint64_t id) { return g_source + g_paths[id]; }

uint64_t IdOf(const std::string& rel) {
  auto it = g_ids.find(rel);
  if (it != g_ids.end()) return it->second;
  g_paths[g_next] = rel;
  g_ids[rel] = g_next;
  return g_next++;
}

// A path renamed: its node and every node below it follow.
void Moved(const std::string& from, const std::string& to) {
  std::vector<std::pair<std::string, uint64_t>> moved;
  for (auto it = g_ids.begin(); it != g_ids.end();) {
    if (it->first == from || it->first.rfind(from + "/", 0) == 0) {
      moved.emplace_back(to + it->first.substr(from.size()), it->second);
      it = g_ids.erase(it);
    } else {
      ++it;
    }
  }
  // What stood at the new name is replaced.
  if (auto old = g_ids.find(to); old != g_ids.end()) g_ids.erase(old);
  for (auto& [path, id] : moved) {
    g_ids[path] = id;
    g_paths[id] = path;
  }
}

void Gone(const std::string& rel) {
  if (auto it = g_ids.find(rel); it != g_ids.end()) {
    g_paths[it->second] = rel + "\x01gone";  // its open handles keep working
    g_ids.erase(it);
  }
}

// Waits as long as the rate allows for bytes, while paced.
void Pace(size_t bytes) {
  if (!g_paced || g_rate <= 0) return;
  const double seconds = static_cast<double>(bytes) / g_rate;
  timespec left{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR && g_paced) {
  }
}

void Entry(uint64_t unique, const std::string& rel) {
  struct stat st;
  if (::lstat((g_source + rel).c_str(), &st) != 0) {
    Reply(unique, errno);
    return;
  }
  fuse_entry_out o{};
  o.nodeid = IdOf(rel);
  o.entry_valid = o.attr_valid = g_keepSeconds;
  Attr(st, o.nodeid, &o.attr);
  Reply(unique, 0, &o, sizeof o);
}

// The answer to a change of attributes; 0 when it was made.
int SetAttr(uint64_t id, const fuse_setattr_in* s, struct stat* st) {
  const std::string real = Real(id);
  const bool byFh = s->valid & FATTR_FH;
  const int fh = static_cast<int>(s->fh);
  if ((s->valid & (FATTR_MODE | FATTR_UID | FATTR_GID)) && g_noChmod) return ENOSYS;
  if ((s->valid & FATTR_MODE) && (byFh ? ::fchmod(fh, s->mode & 07777) : ::chmod(real.c_str(), s->mode & 07777)) != 0)
    return errno;
  if (s->valid & (FATTR_UID | FATTR_GID)) {
    const uid_t uid = (s->valid & FATTR_UID) ? s->uid : static_cast<uid_t>(-1);
    const gid_t gid = (s->valid & FATTR_GID) ? s->gid : static_cast<gid_t>(-1);
    if ((byFh ? ::fchown(fh, uid, gid) : ::lchown(real.c_str(), uid, gid)) != 0) return errno;
  }
  if ((s->valid & FATTR_SIZE) &&
      (byFh ? ::ftruncate(fh, static_cast<off_t>(s->size)) : ::truncate(real.c_str(), static_cast<off_t>(s->size))) != 0)
    return errno;
  if (s->valid & (FATTR_ATIME | FATTR_MTIME | FATTR_ATIME_NOW | FATTR_MTIME_NOW)) {
    timespec t[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (s->valid & FATTR_ATIME_NOW) t[0].tv_nsec = UTIME_NOW;
    else if (s->valid & FATTR_ATIME) t[0] = {static_cast<time_t>(s->atime), static_cast<long>(s->atimensec)};
    if (s->valid & FATTR_MTIME_NOW) t[1].tv_nsec = UTIME_NOW;
    else if (s->valid & FATTR_MTIME) t[1] = {static_cast<time_t>(s->mtime), static_cast<long>(s->mtimensec)};
    if ((byFh ? ::futimens(fh, t) : ::utimensat(AT_FDCWD, real.c_str(), t, AT_SYMLINK_NOFOLLOW)) != 0) return errno;
  }
  return (byFh ? ::fstat(fh, st) : ::lstat(real.c_str(), st)) == 0 ? 0 : errno;
}

// The answer to a rename; 0 when it was made.
int Rename(const fuse_in_header* in, const char* arg) {
  // FUSE_RENAME2 comes only for renames with flags.
  if (in->opcode == FUSE_RENAME2 && g_rename == RenameMode::kNoFlags) return ENOSYS;
  if (g_rename == RenameMode::kNone) return EPERM;
  uint64_t newdir = 0;
  unsigned flags = 0;
  const char* names = arg;
  if (in->opcode == FUSE_RENAME) {
    newdir = reinterpret_cast<const fuse_rename_in*>(arg)->newdir;
    names += sizeof(fuse_rename_in);
  } else {
    const auto* r = reinterpret_cast<const fuse_rename2_in*>(arg);
    newdir = r->newdir;
    flags = r->flags;
    names += sizeof(fuse_rename2_in);
  }
  const std::string from = g_paths[in->nodeid] + "/" + names;
  const std::string to = g_paths[newdir] + "/" + (names + std::strlen(names) + 1);
  if (::renameat2(AT_FDCWD, (g_source + from).c_str(), AT_FDCWD, (g_source + to).c_str(), flags) != 0) return errno;
  Gone(to);
  Moved(from, to);
  return 0;
}

void ReadDir(uint64_t unique, uint64_t id, const fuse_read_in* r) {
  std::vector<char> out;
  DIR* d = ::opendir(Real(id).c_str());
  if (!d) {
    Reply(unique, errno);
    return;
  }
  uint64_t index = 0;
  while (dirent* e = ::readdir(d)) {
    ++index;
    if (index <= r->offset) continue;
    const size_t len = std::strlen(e->d_name);
    const size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + len);
    if (out.size() + size > r->size) break;
    std::vector<char> ent(size, 0);
    auto* de = reinterpret_cast<fuse_dirent*>(ent.data());
    de->ino = e->d_ino;
    de->off = index;
    de->namelen = static_cast<uint32_t>(len);
    de->type = e->d_type;
    std::memcpy(ent.data() + FUSE_NAME_OFFSET, e->d_name, len);
    out.insert(out.end(), ent.begin(), ent.end());
  }
  ::closedir(d);
  Reply(unique, 0, out.data(), out.size());
}

void Serve() {
  std::vector<char> buf(1 << 20 | 4096);
  for (;;) {
    const ssize_t n = ::read(g_fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR || errno == ENOENT || errno == EAGAIN) continue;
      return;  // unmounted
    }
    if (static_cast<size_t>(n) < sizeof(fuse_in_header)) continue;
    const auto* in = reinterpret_cast<const fuse_in_header*>(buf.data());
    const char* arg = buf.data() + sizeof *in;
    switch (in->opcode) {
      case FUSE_INIT: {
        const auto* i = reinterpret_cast<const fuse_init_in*>(arg);
        fuse_init_out o{};
        o.major = FUSE_KERNEL_VERSION;
        o.minor = i->minor < FUSE_KERNEL_MINOR_VERSION ? i->minor : FUSE_KERNEL_MINOR_VERSION;
        o.max_readahead = i->max_readahead;
        o.flags = i->flags & (FUSE_BIG_WRITES | (g_serveLocks ? FUSE_FLOCK_LOCKS : 0));
        o.max_write = 65536;
        o.max_background = 16;
        o.congestion_threshold = 12;
        Reply(in->unique, 0, &o, sizeof o);
        break;
      }
      case FUSE_LOOKUP:
        Entry(in->unique, g_paths[in->nodeid] + "/" + arg);
        break;
      case FUSE_GETATTR: {
        const auto* g = reinterpret_cast<const fuse_getattr_in*>(arg);
        struct stat st;
        const int rc = (g->getattr_flags & FUSE_GETATTR_FH) ? ::fstat(static_cast<int>(g->fh), &st)
                                                            : ::lstat(Real(in->nodeid).c_str(), &st);
        if (rc != 0) Reply(in->unique, errno);
        else ReplyAttr(in->unique, in->nodeid, st);
        break;
      }
      case FUSE_SETATTR: {
        struct stat st;
        const int err = g_writable ? SetAttr(in->nodeid, reinterpret_cast<const fuse_setattr_in*>(arg), &st) : EROFS;
        if (err) Reply(in->unique, err);
        else ReplyAttr(in->unique, in->nodeid, st);
        break;
      }
      case FUSE_OPEN: {
        const auto* o_in = reinterpret_cast<const fuse_open_in*>(arg);
        const int flags = g_writable ? static_cast<int>(o_in->flags) & ~(O_CREAT | O_EXCL | O_NOCTTY) : O_RDONLY;
        const int fd = ::open(Real(in->nodeid).c_str(), flags | O_CLOEXEC);
        if (fd < 0) {
          Reply(in->unique, errno);
          break;
        }
        fuse_open_out o{};
        o.fh = static_cast<uint64_t>(fd);
        o.open_flags = FOPEN_DIRECT_IO;  // every read and write comes here
        Reply(in->unique, 0, &o, sizeof o);
        break;
      }
      case FUSE_CREATE: {
        if (!g_writable) {
          Reply(in->unique, EROFS);
          break;
        }
        const auto* c = reinterpret_cast<const fuse_create_in*>(arg);
        const std::string rel = g_paths[in->nodeid] + "/" + (arg + sizeof *c);
        const int fd = ::open((g_source + rel).c_str(), static_cast<int>(c->flags) | O_CREAT | O_CLOEXEC,
                              c->mode & ~c->umask & 07777);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0) {
          Reply(in->unique, errno);
          if (fd >= 0) ::close(fd);
          break;
        }
        struct {
          fuse_entry_out e;
          fuse_open_out o;
        } out{};
        out.e.nodeid = IdOf(rel);
        out.e.entry_valid = out.e.attr_valid = g_keepSeconds;
        Attr(st, out.e.nodeid, &out.e.attr);
        out.o.fh = static_cast<uint64_t>(fd);
        out.o.open_flags = FOPEN_DIRECT_IO;
        Reply(in->unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_MKDIR: {
        const auto* m = reinterpret_cast<const fuse_mkdir_in*>(arg);
        const std::string rel = g_paths[in->nodeid] + "/" + (arg + sizeof *m);
        if (!g_writable) Reply(in->unique, EROFS);
        else if (::mkdir((g_source + rel).c_str(), m->mode & ~m->umask & 07777) != 0) Reply(in->unique, errno);
        else Entry(in->unique, rel);
        break;
      }
      case FUSE_UNLINK:
      case FUSE_RMDIR: {
        const std::string rel = g_paths[in->nodeid] + "/" + arg;
        if (!g_writable) {
          Reply(in->unique, EROFS);
          break;
        }
        const int rc = in->opcode == FUSE_UNLINK ? ::unlink((g_source + rel).c_str()) : ::rmdir((g_source + rel).c_str());
        if (rc != 0) {
          Reply(in->unique, errno);
          break;
        }
        Gone(rel);
        Reply(in->unique, 0);
        break;
      }
      case FUSE_RENAME:
      case FUSE_RENAME2:
        Reply(in->unique, g_writable ? Rename(in, arg) : EROFS);
        break;
      case FUSE_READ: {
        const auto* r = reinterpret_cast<const fuse_read_in*>(arg);
        std::vector<char> data(r->size);
        const ssize_t got = ::pread(static_cast<int>(r->fh), data.data(), r->size, static_cast<off_t>(r->offset));
        if (got < 0) Reply(in->unique, errno);
        else Reply(in->unique, 0, data.data(), static_cast<size_t>(got));
        break;
      }
      case FUSE_WRITE: {
        const auto* w = reinterpret_cast<const fuse_write_in*>(arg);
        Pace(w->size);
        const ssize_t put = ::pwrite(static_cast<int>(w->fh), arg + sizeof *w, w->size, static_cast<off_t>(w->offset));
        if (put < 0) {
          Reply(in->unique, errno);
          break;
        }
        fuse_write_out o{};
        o.size = static_cast<uint32_t>(put);
        Reply(in->unique, 0, &o, sizeof o);
        break;
      }
      case FUSE_FSYNC: {
        const auto* f = reinterpret_cast<const fuse_fsync_in*>(arg);
        Reply(in->unique, ::fsync(static_cast<int>(f->fh)) == 0 ? 0 : errno);
        break;
      }
      case FUSE_SETLK:
      case FUSE_SETLKW: {
        const auto* l = reinterpret_cast<const fuse_lk_in*>(arg);
        if (!(l->lk_flags & FUSE_LK_FLOCK)) {
          Reply(in->unique, ENOSYS);
          break;
        }
        // Only the answer that takes no wait: a wait would hold every request.
        const int op = (l->lk.type == F_RDLCK ? LOCK_SH : l->lk.type == F_WRLCK ? LOCK_EX : LOCK_UN) | LOCK_NB;
        Reply(in->unique, ::flock(static_cast<int>(l->fh), op) == 0 ? 0 : errno);
        break;
      }
      case FUSE_RELEASE: {
        ::close(static_cast<int>(reinterpret_cast<const fuse_release_in*>(arg)->fh));
        Reply(in->unique, 0);
        break;
      }
      case FUSE_OPENDIR: {
        fuse_open_out o{};
        Reply(in->unique, 0, &o, sizeof o);
        break;
      }
      case FUSE_READDIR:
        ReadDir(in->unique, in->nodeid, reinterpret_cast<const fuse_read_in*>(arg));
        break;
      case FUSE_RELEASEDIR:
      case FUSE_FLUSH:
      case FUSE_FSYNCDIR:
      case FUSE_ACCESS:
        Reply(in->unique, 0);
        break;
      case FUSE_STATFS: {
        struct statvfs v;
        if (::statvfs(g_source.c_str(), &v) != 0) {
          Reply(in->unique, errno);
          break;
        }
        fuse_statfs_out o{};
        o.st.blocks = v.f_blocks;
        o.st.bfree = v.f_bfree;
        o.st.bavail = v.f_bavail;
        o.st.files = v.f_files;
        o.st.ffree = v.f_ffree;
        o.st.bsize = static_cast<uint32_t>(v.f_bsize);
        o.st.frsize = static_cast<uint32_t>(v.f_frsize);
        o.st.namelen = static_cast<uint32_t>(v.f_namemax);
        Reply(in->unique, 0, &o, sizeof o);
        break;
      }
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
      case FUSE_INTERRUPT:
        break;  // no answer
      case FUSE_DESTROY:
        Reply(in->unique, 0);
        return;
      default:
        Reply(in->unique, ENOSYS);
        break;
    }
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: fusedisk shared|private SOURCE MOUNTPOINT [PIDFILE] [--writable[=noflags|norename]]"
               " [--rate BYTES] [--paced] [--no-chmod]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  if (mode == "private") {
    g_writable = true;
  } else if (mode == "shared") {
    g_serveLocks = true;
  } else {
    return Usage();
  }
  std::vector<std::string> places;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--writable", 0) == 0) {
      g_writable = true;
      if (a == "--writable=noflags") g_rename = RenameMode::kNoFlags;
      else if (a == "--writable=norename") g_rename = RenameMode::kNone;
      else if (a != "--writable") {
        std::fprintf(stderr, "fusedisk: unknown %s\n", a.c_str());
        return 2;
      }
    } else if (a == "--rate" && i + 1 < argc) {
      char* end = nullptr;
      g_rate = std::strtod(argv[++i], &end);
      if (!end || *end || g_rate <= 0) {
        std::fprintf(stderr, "fusedisk: --rate takes bytes a second above 0\n");
        return 2;
      }
    } else if (a == "--paced") {
      g_paced = 1;
    } else if (a == "--no-chmod") {
      g_noChmod = true;
    } else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "fusedisk: unknown option %s\n", a.c_str());
      return 2;
    } else {
      places.push_back(a);
    }
  }
  if (places.size() < 2 || places.size() > 3) return Usage();
  // A shared source changes beside the mount: a writable mount keeps nothing
  // of it; a read-only one keeps it all, so that, stopped, only reads hang.
  if (mode == "shared") g_keepSeconds = g_writable ? 0 : 3600;
  else g_serveLocks = false;
  g_source = places[0];
  while (!g_source.empty() && g_source.back() == '/') g_source.pop_back();
  struct sigaction sa{};
  sa.sa_handler = OnPace;
  ::sigaction(SIGUSR1, &sa, nullptr);
  sa.sa_handler = OnFull;
  ::sigaction(SIGUSR2, &sa, nullptr);
  g_fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (g_fd < 0) {
    std::perror("fusedisk: /dev/fuse");
    return 1;
  }
  char options[128];
  std::snprintf(options, sizeof options, "fd=%d,rootmode=40000,user_id=0,group_id=0,allow_other", g_fd);
  if (::mount("fusedisk", places[1].c_str(), "fuse.fusedisk", MS_NOSUID | MS_NODEV | (g_writable ? 0 : MS_RDONLY),
              options) != 0) {
    std::perror("fusedisk: mount");
    return 1;
  }
  if (places.size() > 2) {
    const std::string tmp = places[2] + ".tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "w")) {
      std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
      std::fclose(f);
      std::rename(tmp.c_str(), places[2].c_str());
    }
  }
  Serve();
  return 0;
}
