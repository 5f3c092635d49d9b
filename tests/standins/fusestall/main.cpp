// fusestall [--writable[=noflags|norename]] SOURCE MOUNTPOINT [PIDFILE]:
// mounts SOURCE read-only at MOUNTPOINT through the kernel's FUSE device and
// answers its requests from this process (file data never cached), writing
// its pid to PIDFILE once the mount is up. Stopped (SIGSTOP), every read of
// the mount hangs, as a stick behind a FUSE driver whose process stalls;
// SIGCONT lets them go on. Needs root (or a private mount namespace of
// root's). --writable serves it writable (files made, written, truncated,
// renamed and removed in SOURCE); =noflags answers renames with flags as the
// FUSE drivers of NTFS, FAT32 and exFAT sticks do (the kernel then gives
// EINVAL), =norename refuses every rename (EPERM).
#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The /dev/fuse descriptor that main opens and mounts with. Serve reads requests from it and Reply
// writes the answers to it, so it has to be valid before either runs.
int g_fd = -1;
// Node id to path below the source. The root is the empty string and other paths start with a
// slash, so g_source plus a path needs no separator. g_ids is the reverse map, and the two must
// change together.
std::map<uint64_t, std::string> g_paths{{FUSE_ROOT_ID, ""}};
std::map<std::string, uint64_t> g_ids{{"", FUSE_ROOT_ID}};
// Next id to hand out. The root's id, FUSE_ROOT_ID, is 1, so new nodes start at 2.
uint64_t g_next = 2;
std::string g_source;
bool g_writable = false;
// kAll passes rename flags through to renameat2; the other two modes are turned away before the
// source is touched.
enum class RenameMode { kAll, kNoFlags, kNone } g_rename = RenameMode::kAll;

// Sends one answer as a single write of header plus payload, because the device takes each write
// as one complete reply. error is a positive errno that goes out negated, and the payload is then
// left out, so h.len covers the header alone.
void Reply(uint64_t unique, int error, const void* data = nullptr, size_t size = 0) {
  fuse_out_header h{};
  h.len = static_cast<uint32_t>(sizeof h + (error ? 0 : size));
  h.error = -error;
  h.unique = unique;
  std::vector<char> out(h.len);
  std::memcpy(out.data(), &h, sizeof h);
  if (!error && size) std::memcpy(out.data() + sizeof h, data, size);
  // ENOENT means the kernel no longer waits for this request, for example because the caller was
  // interrupted, so it is not reported.
  if (::write(g_fd, out.data(), out.size()) < 0 && errno != ENOENT) std::perror("fusestall: reply");
}

// Fills the attributes from the real file but with our node id as inode number. Owner, group and
// nanoseconds stay zero from the memset, so files show as root's. Without --writable the write
// bits go: 0644 is shown as 0444.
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
  a->blksize = 4096;
}

// The id must come from IdOf or be the root's: operator[] would add an empty path for an unknown
// one, and that stands for the source directory itself.
std::string Real(uint64_t id) { return g_source + g_paths[id]; }

// Returns the id already given to a path, or records a new one in both maps. Repeated lookups of a
// path therefore name the same node.
uint64_t IdOf(const std::string& rel) {
  auto it = g_ids.find(rel);
  if (it != g_ids.end()) return it->second;
  g_paths[g_next] = rel;
  g_ids[rel] = g_next;
  return g_next++;
}

// Handles requests one at a time in a single thread, so a call that blocks in here holds up the
// whole mount. Each request gets one Reply carrying its unique number, except the forget messages.
void Serve() {
  // 1048576 + 4096 bytes. The kernel refuses a read into a buffer too small for its largest
  // request, so this must stay well above the max_write granted in FUSE_INIT plus the headers.
  std::vector<char> buf(1 << 20 | 4096);
  for (;;) {
    const ssize_t n = ::read(g_fd, buf.data(), buf.size());
    if (n < 0) {
      // ENOENT here means a request was withdrawn before it could be read, so the next one is
      // fetched.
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
        // Settles on the lower of the two minor versions, so neither side uses messages the other
        // does not know.
        o.minor = i->minor < FUSE_KERNEL_MINOR_VERSION ? i->minor : FUSE_KERNEL_MINOR_VERSION;
        o.max_readahead = 0;
        o.max_write = 65536;
        o.max_background = 16;
        o.congestion_threshold = 12;
        // flock() reaches this process, which takes it on the real file: a
        // recorder writing the source holds its lock against the mount's readers.
        o.flags = g_writable ? i->flags & FUSE_FLOCK_LOCKS : 0;
        Reply(in->unique, 0, &o, sizeof o);
        break;
      }
      case FUSE_LOOKUP: {
        // The payload of a lookup is the bare name, ending in NUL. For name a.txt in the root this
        // gives "" + "/" + "a.txt", which is /a.txt.
        const std::string rel = g_paths[in->nodeid] + "/" + arg;
        struct stat st;
        if (::lstat((g_source + rel).c_str(), &st) != 0) {
          Reply(in->unique, errno);
          break;
        }
        fuse_entry_out o{};
        o.nodeid = IdOf(rel);
        // What is written changes: nothing of it is kept by the kernel.
        o.entry_valid = o.attr_valid = g_writable ? 0 : 3600;
        Attr(st, o.nodeid, &o.attr);
        Reply(in->unique, 0, &o, sizeof o);
        break;
      }
      case FUSE_GETATTR: {
        struct stat st;
        if (::lstat(Real(in->nodeid).c_str(), &st) != 0) {
          Reply(in->unique, errno);
          break;
        }
        fuse_attr_out o{};
        // Read-only, the kernel may answer from its own copy of the attributes for 3600 seconds,
        // so a stat can succeed even while this process is stopped.
        o.attr_valid = g_writable ? 0 : 3600;
        Attr(st, in->nodeid, &o.attr);
        Reply(in->unique, 0, &o, sizeof o);
        break;
      }
      case FUSE_OPEN: {
        const auto* oi = reinterpret_cast<const fuse_open_in*>(arg);
        // Only the access mode is kept from the caller's flags. O_NONBLOCK is added below so that
        // an open that would have to wait does not stall the loop.
        const int mode = g_writable ? (oi->flags & O_ACCMODE) : O_RDONLY;
        const int fd = ::open(Real(in->nodeid).c_str(), mode | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
          Reply(in->unique, errno);
          break;
        }
        fuse_open_out o{};
        // The real descriptor serves as the file handle. READ, WRITE, SETLK and RELEASE get it
        // back in fh and use it without a lookup.
        o.fh = static_cast<uint64_t>(fd);
        // Direct I/O bypasses the page cache, so even data read before has to be fetched from this
        // process again.
        o.open_flags = FOPEN_DIRECT_IO;  // every read comes here
        Reply(in->unique, 0, &o, sizeof o);
        break;
      }
      case FUSE_READ: {
        const auto* r = reinterpret_cast<const fuse_read_in*>(arg);
        std::vector<char> data(r->size);
        // pread takes the offset from the request, so no file position is kept between reads. At
        // the end of the file it gives 0, and the empty answer tells the kernel so.
        const ssize_t got = ::pread(static_cast<int>(r->fh), data.data(), r->size, static_cast<off_t>(r->offset));
        if (got < 0) Reply(in->unique, errno);
        else Reply(in->unique, 0, data.data(), static_cast<size_t>(got));
        break;
      }
      case FUSE_RELEASE: {
        ::close(static_cast<int>(reinterpret_cast<const fuse_release_in*>(arg)->fh));
        Reply(in->unique, 0);
        break;
      }
      case FUSE_OPENDIR: {
        // The handle stays 0: READDIR opens the directory anew by its path each time, so nothing
        // has to be kept open between calls.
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
          // The offset is the number of entries already delivered. With offset 3 the first three
          // are skipped and the fourth goes out with off 4, from where the next request continues.
          if (index <= r->offset) continue;
          const size_t len = std::strlen(e->d_name);
          // Each record is padded to a multiple of 8 bytes. With the name at offset 24, a 5-letter
          // name needs 29 bytes and takes 32.
          const size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + len);
          // An entry that does not fit is left for the next request. An empty answer ends the
          // listing.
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
      // Nothing is held back here: WRITE hands its data to pwrite before answering, and READDIR
      // closes its directory itself.
      case FUSE_RELEASEDIR:
      case FUSE_FLUSH:
      case FUSE_FSYNC:
        Reply(in->unique, 0);
        break;
      case FUSE_CREATE: {
        if (!g_writable) {
          Reply(in->unique, EROFS);
          break;
        }
        const auto* c = reinterpret_cast<const fuse_create_in*>(arg);
        // The name follows the fixed fuse_create_in struct, unlike in LOOKUP, where it is the
        // whole payload.
        const std::string rel = g_paths[in->nodeid] + "/" + (arg + sizeof *c);
        const int fd = ::open((g_source + rel).c_str(), (c->flags & ~O_NONBLOCK) | O_CLOEXEC, c->mode & 07777);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0) {
          // The answer goes out before the close, which could overwrite errno.
          Reply(in->unique, errno);
          if (fd >= 0) ::close(fd);
          break;
        }
        // The kernel expects the entry and the open result back to back in one answer, in this
        // order.
        struct {
          fuse_entry_out e;
          fuse_open_out o;
        } o{};
        o.e.nodeid = IdOf(rel);
        o.e.entry_valid = o.e.attr_valid = 0;
        Attr(st, o.e.nodeid, &o.e.attr);
        o.o.fh = static_cast<uint64_t>(fd);
        o.o.open_flags = FOPEN_DIRECT_IO;
        Reply(in->unique, 0, &o, sizeof o);
        break;
      }
      case FUSE_WRITE: {
        const auto* w = reinterpret_cast<const fuse_write_in*>(arg);
        // There is no g_writable test because OPEN then gives only read-only descriptors, on which
        // pwrite fails. A short write is reported through o.size.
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
      case FUSE_SETATTR: {
        const auto* a = reinterpret_cast<const fuse_setattr_in*>(arg);
        // Of the requested changes only a new size is carried out. The answer then carries the
        // attributes as read back from the real file.
        if ((a->valid & FATTR_SIZE) && ::truncate(Real(in->nodeid).c_str(), static_cast<off_t>(a->size)) != 0) {
          Reply(in->unique, errno);
          break;
        }
        struct stat st;
        if (::lstat(Real(in->nodeid).c_str(), &st) != 0) {
          Reply(in->unique, errno);
          break;
        }
        fuse_attr_out o{};
        Attr(st, in->nodeid, &o.attr);
        Reply(in->unique, 0, &o, sizeof o);
        break;
      }
      case FUSE_UNLINK: {
        const std::string rel = g_paths[in->nodeid] + "/" + arg;
        if (!g_writable) Reply(in->unique, EROFS);
        else Reply(in->unique, ::unlink((g_source + rel).c_str()) == 0 ? 0 : errno);
        break;
      }
      case FUSE_RENAME:
      case FUSE_RENAME2: {
        // FUSE_RENAME2 comes only for renames with flags.
        if (in->opcode == FUSE_RENAME2 && g_rename == RenameMode::kNoFlags) {
          Reply(in->unique, ENOSYS);
          break;
        }
        if (!g_writable || g_rename == RenameMode::kNone) {
          Reply(in->unique, g_writable ? EPERM : EROFS);
          break;
        }
        uint64_t newdir = 0;
        unsigned flags = 0;
        // Both requests end in two NUL-terminated names, old then new, but the struct before them
        // differs in size, so names is moved past whichever one came.
        const char* names = arg;
        if (in->opcode == FUSE_RENAME2) {
          const auto* r = reinterpret_cast<const fuse_rename2_in*>(arg);
          newdir = r->newdir;
          flags = r->flags;
          names += sizeof *r;
        } else {
          newdir = reinterpret_cast<const fuse_rename_in*>(arg)->newdir;
          names += sizeof(fuse_rename_in);
        }
        const std::string from = g_paths[in->nodeid] + "/" + names;
        // Skips the old name and its NUL: for "a", NUL, "b" the new name starts at names + 2.
        const std::string to = g_paths[newdir] + "/" + (names + std::strlen(names) + 1);
        if (::renameat2(AT_FDCWD, (g_source + from).c_str(), AT_FDCWD, (g_source + to).c_str(), flags) != 0) {
          Reply(in->unique, errno);
          break;
        }
        // The kernel goes on using the same node id after a rename, so the id moves to the new
        // path. A source path that was never looked up has no id to move.
        auto it = g_ids.find(from);
        if (it != g_ids.end()) {
          const uint64_t id = it->second;
          g_ids.erase(it);
          g_paths[id] = to;
          g_ids[to] = id;
        }
        Reply(in->unique, 0);
        break;
      }
      case FUSE_STATFS: {
        // The block and file counts stay zero; only the block size and name length are filled in.
        fuse_statfs_out o{};
        o.st.bsize = o.st.frsize = 4096;
        o.st.namelen = 255;
        Reply(in->unique, 0, &o, sizeof o);
        break;
      }
      // The maps keep their entries, so an id stays valid for as long as this process runs.
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
        break;  // no answer
      case FUSE_ACCESS:
        Reply(in->unique, 0);
        break;
      default:
        // ENOSYS tells the kernel that the operation is not implemented here.
        Reply(in->unique, ENOSYS);
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strncmp(argv[1], "--writable", 10) == 0) {
    g_writable = true;
    // What follows the 10 characters of --writable picks the rename mode. Nothing after it leaves
    // kAll.
    const std::string mode = argv[1] + 10;
    if (mode == "=noflags") g_rename = RenameMode::kNoFlags;
    else if (mode == "=norename") g_rename = RenameMode::kNone;
    else if (!mode.empty()) {
      std::fprintf(stderr, "fusestall: unknown %s\n", argv[1]);
      return 2;
    }
    // Drops the option, so that argv[1] is SOURCE in both forms of the call.
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: fusestall [--writable[=noflags|norename]] SOURCE MOUNTPOINT [PIDFILE]\n");
    return 2;
  }
  // Trailing slashes are cut because the stored paths bring their own: /src/ becomes /src.
  g_source = argv[1];
  while (!g_source.empty() && g_source.back() == '/') g_source.pop_back();
  g_fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (g_fd < 0) {
    std::perror("fusestall: /dev/fuse");
    return 1;
  }
  char options[128];
  // rootmode is octal and marks the root as a directory. allow_other admits users other than the
  // one who mounted.
  std::snprintf(options, sizeof options, "fd=%d,rootmode=40000,user_id=0,group_id=0,allow_other", g_fd);
  if (::mount("fusestall", argv[2], "fuse.fusestall", MS_NOSUID | MS_NODEV | (g_writable ? 0 : MS_RDONLY),
              options) != 0) {
    std::perror("fusestall: mount");
    return 1;
  }
  if (argc > 3) {
    // Written under a temporary name and then renamed, so whoever waits for PIDFILE never finds it
    // half written. Requests that arrive before Serve starts wait in the kernel.
    const std::string tmp = std::string(argv[3]) + ".tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "w")) {
      std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
      std::fclose(f);
      std::rename(tmp.c_str(), argv[3]);
    }
  }
  Serve();
  return 0;
}
