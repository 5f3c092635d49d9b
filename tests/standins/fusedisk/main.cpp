// fuseslow SOURCE MOUNTPOINT PIDFILE [--rate BYTES] [--paced] [--no-chmod]:
// mounts SOURCE read-write at MOUNTPOINT through the kernel's FUSE device and
// answers every request from this one process, writing its pid to PIDFILE
// once the mount is up. Paced (from the start with --paced, or from SIGUSR1
// on; SIGUSR2 ends it), every write waits as long as BYTES a second allow
// (default 100000): a slow USB stick, a share over a poor link. Requests are
// answered one at a time, so what is asked behind a paced write waits too,
// as on such a disk. --no-chmod refuses every change of a file's mode or
// owner with ENOSYS, as a FAT driver through FUSE does. Needs root (or a
// private mount namespace of root's).
#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <signal.h>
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
  if (::write(g_fd, out.data(), out.size()) < 0 && errno != ENOENT) std::perror("fuseslow: reply");
}

void Attr(const struct stat& st, uint64_t id, fuse_attr* a) {
  std::memset(a, 0, sizeof *a);
  a->ino = id;
  a->size = static_cast<uint64_t>(st.st_size);
  a->blocks = static_cast<uint64_t>(st.st_blocks);
  a->mtime = static_cast<uint64_t>(st.st_mtime);
  a->ctime = static_cast<uint64_t>(st.st_ctime);
  a->atime = static_cast<uint64_t>(st.st_atime);
  a->mode = st.st_mode;
  a->nlink = static_cast<uint32_t>(st.st_nlink);
  a->uid = st.st_uid;
  a->gid = st.st_gid;
  a->blksize = 4096;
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
  o.entry_valid = o.attr_valid = 1;
  Attr(st, o.nodeid, &o.attr);
  Reply(unique, 0, &o, sizeof o);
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
        o.flags = i->flags & FUSE_BIG_WRITES;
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
        if (rc != 0) {
          Reply(in->unique, errno);
          break;
        }
        fuse_attr_out o{};
        o.attr_valid = 1;
        Attr(st, in->nodeid, &o.attr);
        Reply(in->unique, 0, &o, sizeof o);
        break;
      }
      case FUSE_SETATTR: {
        const auto* s = reinterpret_cast<const fuse_setattr_in*>(arg);
        const std::string real = Real(in->nodeid);
        const bool byFh = s->valid & FATTR_FH;
        const int fh = static_cast<int>(s->fh);
        int err = 0;
        if ((s->valid & (FATTR_MODE | FATTR_UID | FATTR_GID)) && g_noChmod) err = ENOSYS;
        if (!err && (s->valid & FATTR_MODE) && (byFh ? ::fchmod(fh, s->mode & 07777) : ::chmod(real.c_str(), s->mode & 07777)) != 0)
          err = errno;
        if (!err && (s->valid & (FATTR_UID | FATTR_GID))) {
          const uid_t uid = (s->valid & FATTR_UID) ? s->uid : static_cast<uid_t>(-1);
          const gid_t gid = (s->valid & FATTR_GID) ? s->gid : static_cast<gid_t>(-1);
          if ((byFh ? ::fchown(fh, uid, gid) : ::lchown(real.c_str(), uid, gid)) != 0) err = errno;
        }
        if (!err && (s->valid & FATTR_SIZE) &&
            (byFh ? ::ftruncate(fh, static_cast<off_t>(s->size)) : ::truncate(real.c_str(), static_cast<off_t>(s->size))) != 0)
          err = errno;
        if (!err && (s->valid & (FATTR_ATIME | FATTR_MTIME | FATTR_ATIME_NOW | FATTR_MTIME_NOW))) {
          timespec t[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
          if (s->valid & FATTR_ATIME_NOW) t[0].tv_nsec = UTIME_NOW;
          else if (s->valid & FATTR_ATIME) t[0] = {static_cast<time_t>(s->atime), static_cast<long>(s->atimensec)};
          if (s->valid & FATTR_MTIME_NOW) t[1].tv_nsec = UTIME_NOW;
          else if (s->valid & FATTR_MTIME) t[1] = {static_cast<time_t>(s->mtime), static_cast<long>(s->mtimensec)};
          if ((byFh ? ::futimens(fh, t) : ::utimensat(AT_FDCWD, real.c_str(), t, AT_SYMLINK_NOFOLLOW)) != 0) err = errno;
        }
        struct stat st;
        if (!err && (byFh ? ::fstat(fh, &st) : ::lstat(real.c_str(), &st)) != 0) err = errno;
        if (err) {
          Reply(in->unique, err);
          break;
        }
        fuse_attr_out o{};
        o.attr_valid = 1;
        Attr(st, in->nodeid, &o.attr);
        Reply(in->unique, 0, &o, sizeof o);
        break;
      }
      case FUSE_OPEN: {
        const auto* o_in = reinterpret_cast<const fuse_open_in*>(arg);
        const int flags = static_cast<int>(o_in->flags) & ~(O_CREAT | O_EXCL | O_NOCTTY);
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
        const auto* c = reinterpret_cast<const fuse_create_in*>(arg);
        const char* name = arg + sizeof *c;
        const std::string rel = g_paths[in->nodeid] + "/" + name;
        const int fd = ::open((g_source + rel).c_str(), static_cast<int>(c->flags) | O_CREAT | O_CLOEXEC,
                              c->mode & ~c->umask & 07777);
        if (fd < 0) {
          Reply(in->unique, errno);
          break;
        }
        struct stat st;
        ::fstat(fd, &st);
        struct {
          fuse_entry_out e;
          fuse_open_out o;
        } out{};
        out.e.nodeid = IdOf(rel);
        out.e.entry_valid = out.e.attr_valid = 1;
        Attr(st, out.e.nodeid, &out.e.attr);
        out.o.fh = static_cast<uint64_t>(fd);
        out.o.open_flags = FOPEN_DIRECT_IO;
        Reply(in->unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_MKDIR: {
        const auto* m = reinterpret_cast<const fuse_mkdir_in*>(arg);
        const std::string rel = g_paths[in->nodeid] + "/" + (arg + sizeof *m);
        if (::mkdir((g_source + rel).c_str(), m->mode & ~m->umask & 07777) != 0) {
          Reply(in->unique, errno);
          break;
        }
        Entry(in->unique, rel);
        break;
      }
      case FUSE_UNLINK:
      case FUSE_RMDIR: {
        const std::string rel = g_paths[in->nodeid] + "/" + arg;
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
      case FUSE_RENAME2: {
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
        const int rc = flags ? ::renameat2(AT_FDCWD, (g_source + from).c_str(), AT_FDCWD, (g_source + to).c_str(), flags)
                             : ::rename((g_source + from).c_str(), (g_source + to).c_str());
        if (rc != 0) {
          Reply(in->unique, errno);
          break;
        }
        Gone(to);
        Moved(from, to);
        Reply(in->unique, 0);
        break;
      }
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
      case FUSE_READDIR: {
        const auto* r = reinterpret_cast<const fuse_read_in*>(arg);
        std::vector<char> out;
        DIR* d = ::opendir(Real(in->nodeid).c_str());
        if (!d) {
          Reply(in->unique, errno);
          break;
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
        Reply(in->unique, 0, out.data(), out.size());
        break;
      }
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: fuseslow SOURCE MOUNTPOINT PIDFILE [--rate BYTES] [--paced] [--no-chmod]\n");
    return 2;
  }
  g_source = argv[1];
  while (!g_source.empty() && g_source.back() == '/') g_source.pop_back();
  for (int i = 4; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rate" && i + 1 < argc) {
      char* end = nullptr;
      g_rate = std::strtod(argv[++i], &end);
      if (!end || *end || g_rate <= 0) {
        std::fprintf(stderr, "fuseslow: --rate takes bytes a second above 0\n");
        return 2;
      }
    } else if (a == "--paced") {
      g_paced = 1;
    } else if (a == "--no-chmod") {
      g_noChmod = true;
    } else {
      std::fprintf(stderr, "fuseslow: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  struct sigaction sa{};
  sa.sa_handler = OnPace;
  ::sigaction(SIGUSR1, &sa, nullptr);
  sa.sa_handler = OnFull;
  ::sigaction(SIGUSR2, &sa, nullptr);
  g_fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (g_fd < 0) {
    std::perror("fuseslow: /dev/fuse");
    return 1;
  }
  char options[128];
  std::snprintf(options, sizeof options, "fd=%d,rootmode=40000,user_id=0,group_id=0,allow_other", g_fd);
  if (::mount("fuseslow", argv[2], "fuse.fuseslow", MS_NOSUID | MS_NODEV, options) != 0) {
    std::perror("fuseslow: mount");
    return 1;
  }
  const std::string tmp = std::string(argv[3]) + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "w")) {
    std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
    std::fclose(f);
    std::rename(tmp.c_str(), argv[3]);
  }
  Serve();
  return 0;
}
