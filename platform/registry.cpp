/*
 * Keeps a Windows-style registry in two SQLite files, one for each root, with keys as rows linked
 * by parent id and values as rows under a key's id. A typical call resolves its handle to a hive,
 * takes that hive's lock, gets the connection from Db, which opens and seeds the file on first
 * use, and then runs its statements. Names are matched by their folded form and kept beside it as
 * written. The checks at the end judge a file through a connection of their own, and a damaged
 * file is renamed so that the next use makes a new one.
 */
#include "platform/registry.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "platform/xdg_paths.h"

namespace orva {

namespace {

// Counted in UTF-16 units for one part of a path, not the whole; Walk answers
// ERROR_INVALID_PARAMETER for a longer part, even when it only opens.
constexpr size_t kMaxKeyName = 255;
// The row that kSchema inserts with parent 0 and an empty name; a walk from a root handle starts
// here.
constexpr int64_t kRootId = 1;
// Written in folded form because it is compared directly with RegKeyObject::path, which JoinPath
// folds.
constexpr char16_t kAppPathKey[] = u"software\\microsoft\\windows\\currentversion\\app paths\\orva";

// One database file and this process's connection to it. HiveFor sets file and machine once; db
// and pid change only under lock.
struct Hive {
  // Closed at exit; a connection inherited through fork is left alone.
  ~Hive() {
    if (db && pid == ::getpid()) sqlite3_close_v2(db);
  }
  std::mutex lock;
  std::string file;
  bool machine = false;
  sqlite3* db = nullptr;
  // The process that opened db. In a forked child it differs from getpid(), which tells Db and the
  // closing code that the connection is not theirs.
  pid_t pid = 0;
  // Opened for reading only: the file or its folder takes no writes.
  bool readOnly = false;
};

}  // namespace

// What an HKEY points to. It holds a row id and no connection, so it outlives a closed and
// reopened database. The path serves to recognise the App Paths key and to build the paths of keys
// opened below this one.
struct RegKeyObject {
  Hive* hive;
  int64_t id;
  std::u16string path;  // folded, relative to the hive root
  // The rights asked for at opening; the calls that read, write or enumerate test them later.
  uint32_t access;
};

namespace {

// The same text makes the table and, through kCatalogue, is compared with what SQLite stored.
// Changing even a space here makes files written earlier count as damaged.
#define ORVA_KEYS_TABLE                                                                    \
  "keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name BLOB NOT NULL, fold BLOB NOT NULL," \
  " written INTEGER NOT NULL, UNIQUE(parent, fold))"
// narrow marks a REG_SZ whose bytes are in the ANSI code page instead of UTF-16. The primary key
// allows one value for each folded name in a key.
#define ORVA_VALS_TABLE                                                                       \
  "vals(key INTEGER NOT NULL, name BLOB NOT NULL, fold BLOB NOT NULL, type INTEGER NOT NULL," \
  " narrow INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, fold))"

// Run in order at each read-write opening; IF NOT EXISTS and OR IGNORE leave the tables and root
// row of an existing file as they are.
const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS " ORVA_KEYS_TABLE,
    "CREATE TABLE IF NOT EXISTS " ORVA_VALS_TABLE,
    "INSERT OR IGNORE INTO keys(id, parent, name, fold, written) VALUES(1, 0, x'', x'', 0)",
};

// What the database's own catalogue holds once the tables are made (SQLite
// keeps the statement without "IF NOT EXISTS"), in name order: anything else
// is not a file this store made.
struct SchemaEntry {
  const char* type;
  const char* name;
  const char* table;
  const char* sql;  // null: none (the indexes of the keys)
};
// CheckCatalogue compares this row by row with a query ordered by name, so the order here matters.
// The two indexes are those SQLite makes by itself for UNIQUE(parent, fold) and PRIMARY KEY(key,
// fold).
const SchemaEntry kCatalogue[] = {
    {"table", "keys", "keys", "CREATE TABLE " ORVA_KEYS_TABLE},
    {"index", "sqlite_autoindex_keys_1", "keys", nullptr},
    {"index", "sqlite_autoindex_vals_1", "vals", nullptr},
    {"table", "vals", "vals", "CREATE TABLE " ORVA_VALS_TABLE},
};
#undef ORVA_KEYS_TABLE
#undef ORVA_VALS_TABLE

// Keys that exist on every installed system.
const char16_t* kUserSeed[] = {u"Software", u"Software\\Microsoft\\Windows\\CurrentVersion\\Run"};
// The second path folds to kAppPathKey, the key whose "path" value is answered from the install
// folder and not from the database.
const char16_t* kMachineSeed[] = {u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                                  u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\oRVA"};

// Gives Windows file time: 100-nanosecond steps since 1601. Microseconds are multiplied by 10 and
// the steps between 1601 and 1970 are added, so one second after the start of 1970 gives
// 116444736010000000.
uint64_t FileTimeNow() {
  using namespace std::chrono;
  auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<uint64_t>(us) * 10u + 116444736000000000ull;
}

// A row that can be a key's child: never the key itself, never the root. (A
// damaged row that is either would make a walk down the tree go round.)
#define ORVA_IS_CHILD "id <> parent AND id <> 1"

// Owns one prepared statement. When preparing fails, Bind does nothing and Step returns
// SQLITE_ERROR, so callers can chain the binds and test only the result of Step. Int and Blob have
// a meaning only after Step has returned SQLITE_ROW.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) s_ = nullptr;
  }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return s_ != nullptr; }
  sqlite3_stmt* raw() const { return s_; }
  Stmt& Bind(int i, int64_t v) {
    if (s_) sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Stmt& Bind(int i, const void* p, size_t n) {
    // A null pointer would bind SQL NULL, which the NOT NULL columns refuse, so empty input is
    // bound as "" with length 0. SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's
    // buffer may go away before Step.
    if (s_) sqlite3_bind_blob64(s_, i, n ? p : "", n, SQLITE_TRANSIENT);
    return *this;
  }
  // Names go in as raw UTF-16 units of two bytes each, which is why lengths read back from the
  // database are halved.
  Stmt& Bind(int i, std::u16string_view s) { return Bind(i, s.data(), s.size() * sizeof(char16_t)); }
  int Step() { return s_ ? sqlite3_step(s_) : SQLITE_ERROR; }
  int64_t Int(int c) { return sqlite3_column_int64(s_, c); }
  // SQLite returns a null pointer for an empty blob as well as for NULL, so both become an empty
  // string; CheckCatalogue asks for the column type where the difference counts.
  std::string Blob(int c) {
    const void* p = sqlite3_column_blob(s_, c);
    int n = sqlite3_column_bytes(s_, c);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

bool Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// How long a statement waits for another connection's lock: ORVA's own
// writes hold one for milliseconds; a file another program keeps locked is
// told as busy within seconds.
constexpr int kBusyWaitMs = 2000;

// The system's reason for a failed statement, in the words a box shows.
std::string FaultReason(sqlite3* db) {
  // Reports the connection's most recent error, so another call on the same connection can change
  // the answer.
  if (!db) return "it cannot be opened";
  // The low byte is the primary code whether or not extended codes are on: 1544 (0x608) masks to
  // 8, SQLITE_READONLY.
  switch (sqlite3_errcode(db) & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "it is in use by another program (locked)";
    case SQLITE_READONLY: return std::string("it is read-only (") + std::strerror(EROFS) + ")";
    case SQLITE_FULL: return std::strerror(ENOSPC);
    case SQLITE_PERM: return std::strerror(EACCES);
    default: break;
  }
  const int sys = sqlite3_system_errno(db);
  if (sys == EROFS) return std::string("it is read-only (") + std::strerror(EROFS) + ")";
  if (sys != 0) return std::string(sqlite3_errmsg(db)) + " (" + std::strerror(sys) + ")";
  return sqlite3_errmsg(db);
}

// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed.
class Transaction {
 public:
  // IMMEDIATE takes the write lock at once, so a busy or read-only file shows in ok() before the
  // first write instead of halfway through.
  explicit Transaction(sqlite3* db) : db_(db), open_(Exec(db, "BEGIN IMMEDIATE")) {}
  ~Transaction() {
    if (open_) Exec(db_, "ROLLBACK");
  }
  bool ok() const { return open_; }
  bool Commit() {
    if (!open_) return false;
    // Cleared before COMMIT so that the destructor does not roll back a transaction that is
    // already settled here.
    open_ = false;
    if (Exec(db_, "COMMIT")) return true;
    Exec(db_, "ROLLBACK");
    return false;
  }

 private:
  sqlite3* db_;
  bool open_;
};

// The parts are views into path, which must outlive them. Empty parts are dropped, so leading,
// doubled and trailing backslashes do not matter, and an empty path gives no parts.
std::vector<std::u16string_view> SplitPath(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  // Runs one step past the end so that the last part is closed without a backslash after it.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == u'\\') {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Finds (and with create, makes) path below start. Runs inside the caller's lock
// and, for create, inside its transaction.
LSTATUS Walk(sqlite3* db, int64_t start, std::u16string_view path, bool create, int64_t* id,
             bool* created) {
  // The row reached so far. An empty path leaves it at start, so opening an empty subkey gives the
  // same key again.
  int64_t cur = start;
  bool made = false;
  for (auto part : SplitPath(path)) {
    if (part.size() > kMaxKeyName) return ERROR_INVALID_PARAMETER;
    std::u16string fold = FoldCase(part);
    Stmt find(db, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2 AND " ORVA_IS_CHILD);
    find.Bind(1, cur).Bind(2, fold);
    int rc = find.Step();
    if (rc == SQLITE_ROW) {
      cur = find.Int(0);
      continue;
    }
    if (rc != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
    if (!create) return ERROR_FILE_NOT_FOUND;
    Stmt add(db, "INSERT INTO keys(parent, name, fold, written) VALUES(?1, ?2, ?3, ?4)");
    add.Bind(1, cur).Bind(2, part).Bind(3, fold).Bind(4, static_cast<int64_t>(FileTimeNow()));
    // Rows inserted for earlier parts are left for the caller's transaction to roll back; *id is
    // not set on a failure.
    if (add.Step() != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
    // The new row is the parent of the next part, so with A present and A\B\C asked for, B and C
    // are both made in this one walk.
    cur = sqlite3_last_insert_rowid(db);
    made = true;
  }
  *id = cur;
  if (created) *created = made;
  return ERROR_SUCCESS;
}

// The tables can be read: a hive that takes no writes is still read.
bool Readable(sqlite3* db) {
  // Opening a connection does not yet read the file; fetching the root row proves that it is a
  // database and that it has the keys table.
  Stmt q(db, "SELECT id FROM keys WHERE id = 1");
  return q.Step() == SQLITE_ROW;
}

// The hive read where nothing can be written: only a file whose journal
// holds nothing (none beside it) is read so, as it stands.
sqlite3* OpenReadOnly(const std::string& file, const std::string& folder) {
  struct stat st {};
  // immutable=1 below turns off locking and change detection, so it is kept for a file or folder
  // that refuses writes. If both are writable, the opening failed for another reason, such as a
  // lock, and is not retried this way.
  if (::access(folder.c_str(), W_OK) == 0 && ::access(file.c_str(), W_OK) == 0) return nullptr;
  // A write-ahead log with content may hold commits that the main file lacks, and an immutable
  // connection does not read it.
  if (::stat((file + "-wal").c_str(), &st) == 0 && st.st_size > 0) return nullptr;
  sqlite3* db = nullptr;
  std::string uri = "file:";
  for (char c : file) {
    // In a URI these would start an escape, the query or the fragment, and cut the file name
    // short; '#' becomes %23.
    if (c == '%' || c == '?' || c == '#') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      uri += hex;
    } else {
      uri += c;
    }
  }
  uri += "?immutable=1";
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr) !=
          SQLITE_OK ||
      !Readable(db)) {
    // SQLite can leave a handle even when opening fails, so it is closed on either failure;
    // closing null does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

// Leaves h->db set only on success. The caller holds the hive's lock.
bool OpenDatabase(Hive* h) {
  std::string folder = h->file.substr(0, h->file.find_last_of('/'));
  if (!MakeFolders(folder, 0700)) {
    // Saved first, because the tracing and string building that follow may change errno.
    const int err = errno;
    ORVA_TRACE("registry: cannot create %s", folder.c_str());
    NoteWriteFault(h->file, "its folder cannot be made: " + std::string(std::strerror(err)));
    return false;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(h->file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    ORVA_TRACE("registry: cannot open %s: %s", h->file.c_str(), db ? sqlite3_errmsg(db) : "");
    NoteWriteFault(h->file, FaultReason(db));
    sqlite3_close(db);
    return false;
  }
  ::chmod(h->file.c_str(), 0600);
  // Set before the first statement, so that two processes opening the file together wait for each
  // other instead of failing at once.
  sqlite3_busy_timeout(db, kBusyWaitMs);
  Exec(db, "PRAGMA journal_mode=WAL");  // a rollback journal is kept when WAL is refused
  Exec(db, "PRAGMA synchronous=FULL");
  bool ok = true;
  {
    // Tables, root row and seed keys are committed together, so another process never sees a
    // half-made hive. After the first failure ok stays false and skips the rest. The enclosing
    // block ends the transaction before the connection can be closed below.
    Transaction tx(db);
    ok = tx.ok();
    for (const char* sql : kSchema) ok = ok && Exec(db, sql);
    const char16_t* const* seed = h->machine ? kMachineSeed : kUserSeed;
    size_t count = h->machine ? std::size(kMachineSeed) : std::size(kUserSeed);
    for (size_t i = 0; ok && i < count; ++i) {
      int64_t id;
      // Walk inserts only the parts that are missing, so seeding an existing hive adds nothing.
      ok = Walk(db, kRootId, seed[i], true, &id, nullptr) == ERROR_SUCCESS;
    }
    ok = ok && tx.Commit();
  }
  h->readOnly = false;
  if (!ok) {
    const std::string why = FaultReason(db);
    ORVA_TRACE("registry: cannot set up %s: %s", h->file.c_str(), why.c_str());
    sqlite3_close(db);
    // A hive on a medium that takes no writes is still read (without the
    // journal's shared memory, which cannot be made there); its writes fail
    // as read-only. A busy one is tried again at the next use.
    db = OpenReadOnly(h->file, folder);
    if (!db) {
      NoteWriteFault(h->file, why);
      return false;
    }
    h->readOnly = true;
  }
  h->db = db;
  h->pid = ::getpid();
  return true;
}

// The hive's connection, opened on first use and again in a forked child (a
// connection must not cross fork; the parent's one is left alone there).
sqlite3* Db(Hive* h) {
  if (h->db && h->pid == ::getpid()) return h->db;
  // Stays null when the opening fails, so the next call tries again.
  h->db = nullptr;
  return OpenDatabase(h) ? h->db : nullptr;
}

// Guards g_handles and the map of hives. NewHandle takes it while a hive's lock is held, so code
// that holds this one must not go on to take a hive's lock, or two threads could deadlock.
std::mutex g_hivesLock;
// The handles now open. Resolve looks a pointer up here before reading through it, so an unknown
// one gives ERROR_INVALID_HANDLE.
std::unordered_set<RegKeyObject*> g_handles;

// Makes the Hive record without opening the database. The map is keyed by file name and no entry
// is erased while the program runs, so the raw pointers kept in handles stay valid.
Hive* HiveFor(HKEY root) {
  std::string file = RegistryFolder() + (root == HKEY_LOCAL_MACHINE ? "/machine.db" : "/user.db");
  static std::map<std::string, std::unique_ptr<Hive>> hives;
  std::lock_guard<std::mutex> g(g_hivesLock);
  auto& h = hives[file];
  if (!h) {
    h = std::make_unique<Hive>();
    h->file = file;
    h->machine = root == HKEY_LOCAL_MACHINE;
  }
  return h.get();
}

bool IsRoot(HKEY key) { return key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE; }

// Resolves a handle; roots become a temporary object with full access.
bool Resolve(HKEY key, RegKeyObject* tmp, RegKeyObject** out) {
  // For a root, *out points at tmp, so the caller must keep tmp alive as long as it uses *out.
  if (IsRoot(key)) {
    *tmp = RegKeyObject{HiveFor(key), kRootId, {}, KEY_ALL_ACCESS};
    *out = tmp;
    return true;
  }
  std::lock_guard<std::mutex> g(g_hivesLock);
  if (!g_handles.count(key)) return false;
  *out = key;
  return true;
}

// The handle belongs to whoever asked for it until RegCloseKey takes it out of g_handles and
// deletes it.
HKEY NewHandle(Hive* hive, int64_t id, std::u16string path, uint32_t access) {
  auto* k = new RegKeyObject{hive, id, std::move(path), access};
  std::lock_guard<std::mutex> g(g_hivesLock);
  g_handles.insert(k);
  return k;
}

// Splits as Walk does and folds each part, so different spellings of one path give the same text:
// "software" joined with "\Microsoft\" gives "software\microsoft". The base must be folded
// already.
std::u16string JoinPath(const std::u16string& base, std::u16string_view sub) {
  std::u16string path = base;
  for (auto part : SplitPath(sub)) {
    if (!path.empty()) path += u'\\';
    path += FoldCase(part);
  }
  return path;
}

LSTATUS OpenOrCreate(HKEY key, const char16_t* subKey, uint32_t access, bool create, HKEY* result,
                     uint32_t* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  RegKeyObject tmp, *k;
  if (!Resolve(key, &tmp, &k)) return ERROR_INVALID_HANDLE;
  std::u16string_view sub = U16View(subKey);
  std::lock_guard<std::mutex> g(k->hive->lock);
  sqlite3* db = Db(k->hive);
  if (!db) return ERROR_REGISTRY_IO_FAILED;
  int64_t id;
  bool created = false;
  LSTATUS rc;
  if (create) {
    // A key that is there already is opened without a write (a read-only hive is still read).
    rc = Walk(db, k->id, sub, false, &id, nullptr);
    if (rc == ERROR_FILE_NOT_FOUND) {
      Transaction tx(db);
      if (!tx.ok()) {
        NoteWriteFault(k->hive->file, FaultReason(db));
        return ERROR_REGISTRY_IO_FAILED;
      }
      // Walks again from the start, now holding the write lock: another process may have made the
      // key since the first walk, and then created stays false and the key is reported as opened.
      rc = Walk(db, k->id, sub, true, &id, &created);
      if (rc == ERROR_SUCCESS && !tx.Commit()) rc = ERROR_REGISTRY_IO_FAILED;
      if (rc == ERROR_REGISTRY_IO_FAILED) NoteWriteFault(k->hive->file, FaultReason(db));
    }
  } else {
    rc = Walk(db, k->id, sub, false, &id, nullptr);
  }
  if (rc != ERROR_SUCCESS) return rc;
  *result = NewHandle(k->hive, id, JoinPath(k->path, sub), access);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

// This one value is never taken from the database: ReadValue answers it with the install folder,
// and SetValue and DeleteValue refuse it. foldName must be folded by the caller.
bool IsAppPathValue(const RegKeyObject* k, std::u16string_view foldName) {
  return k->hive->machine && k->path == kAppPathKey && foldName == u"path";
}

std::string WideBytes(std::u16string_view s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(char16_t));
}

// An odd last byte is dropped: 5 bytes give 2 units.
std::u16string BytesToUnits(const std::string& b) {
  std::u16string u(b.size() / 2, u'\0');
  std::memcpy(u.data(), b.data(), u.size() * sizeof(char16_t));
  return u;
}

LSTATUS SetValue(HKEY key, std::u16string_view name, uint32_t type, const void* data, uint32_t size,
                 bool narrow) {
  RegKeyObject tmp, *k;
  if (!Resolve(key, &tmp, &k)) return ERROR_INVALID_HANDLE;
  if (!(k->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (size && !data) return ERROR_INVALID_PARAMETER;
  std::u16string fold = FoldCase(name);
  if (IsAppPathValue(k, fold)) return ERROR_ACCESS_DENIED;  // read only: the install folder
  // A null data pointer is allowed with size 0 and becomes an empty blob. The bytes are stored as
  // given; no terminating zero is added.
  std::string blob(static_cast<const char*>(data ? data : ""), size);
  // Only a REG_SZ depends on whether the A or the W call wrote it; other types are stored with
  // narrow 0 and returned as they are.
  bool isString = type == REG_SZ;
  {
    std::lock_guard<std::mutex> g(k->hive->lock);
    sqlite3* db = Db(k->hive);
    if (!db) return ERROR_REGISTRY_IO_FAILED;
    Transaction tx(db);
    // On a conflict the name column is not updated, so a value keeps its first spelling: writing
    // "PATH" over "Path" changes its type and data but not how it is listed.
    Stmt set(db,
             "INSERT INTO vals(key, name, fold, type, narrow, data) VALUES(?1, ?2, ?3, ?4, ?5, ?6)"
             " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, narrow = excluded.narrow,"
             " data = excluded.data");
    set.Bind(1, k->id).Bind(2, name).Bind(3, fold).Bind(4, type).Bind(5, narrow && isString ? 1 : 0);
    set.Bind(6, blob.data(), blob.size());
    Stmt touch(db, "UPDATE keys SET written = ?1 WHERE id = ?2");
    touch.Bind(1, static_cast<int64_t>(FileTimeNow())).Bind(2, k->id);
    // tx.ok() is tested first because without a transaction each statement would commit by itself.
    // The value and the key's written time go in together, and a failure keeps neither.
    if (!tx.ok() || set.Step() != SQLITE_DONE || touch.Step() != SQLITE_DONE || !tx.Commit()) {
      ORVA_TRACE("registry: write failed: %s", sqlite3_errmsg(db));
      NoteWriteFault(k->hive->file, FaultReason(db));
      return ERROR_REGISTRY_IO_FAILED;
    }
  }
  return ERROR_SUCCESS;
}

struct StoredValue {
  uint32_t type = REG_NONE;
  bool narrow = false;
  std::string data;
};

// Fetches the value as it was stored; turning a string into the caller's form is left to Shape.
LSTATUS ReadValue(HKEY key, std::u16string_view name, StoredValue* v) {
  RegKeyObject tmp, *k;
  if (!Resolve(key, &tmp, &k)) return ERROR_INVALID_HANDLE;
  if (!(k->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  std::u16string fold = FoldCase(name);
  if (IsAppPathValue(k, fold)) {
    std::u16string dir = FromUtf8(InstallFolder());
    // The terminating zero counts as data, so a folder of 6 units is answered with 14 bytes.
    dir += u'\0';
    *v = StoredValue{REG_SZ, false, WideBytes(dir)};
    return ERROR_SUCCESS;
  }
  std::lock_guard<std::mutex> g(k->hive->lock);
  sqlite3* db = Db(k->hive);
  if (!db) return ERROR_REGISTRY_IO_FAILED;
  Stmt q(db, "SELECT type, narrow, data FROM vals WHERE key = ?1 AND fold = ?2");
  q.Bind(1, k->id).Bind(2, fold);
  int rc = q.Step();
  if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW) return ERROR_REGISTRY_IO_FAILED;
  *v = StoredValue{static_cast<uint32_t>(q.Int(0)), q.Int(1) != 0, q.Blob(2)};
  return ERROR_SUCCESS;
}

// The value's bytes in the form the caller asked for.
std::string Shape(const StoredValue& v, bool wantNarrow) {
  // Converts only a REG_SZ written through one form and read through the other: "AB" stored narrow
  // as 2 bytes comes back as 4 to a wide reader.
  if (v.type != REG_SZ || v.narrow == wantNarrow) return v.data;
  if (wantNarrow) return EncodeCodePage(BytesToUnits(v.data), kCodePageAnsi);
  return WideBytes(DecodeCodePage(v.data, kCodePageAnsi));
}

LSTATUS QueryValue(HKEY key, std::u16string_view name, bool narrow, uint32_t* type, void* data,
                   uint32_t* size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  StoredValue v;
  LSTATUS rc = ReadValue(key, name, &v);
  if (rc != ERROR_SUCCESS) return rc;
  std::string bytes = Shape(v, narrow);
  if (type) *type = v.type;
  if (!size) return ERROR_SUCCESS;
  // The needed size is reported even when the buffer is too small: for 10 bytes and *size 4, *size
  // becomes 10, data is left alone and ERROR_MORE_DATA is returned. Null data just asks for the
  // size.
  uint32_t have = *size;
  *size = static_cast<uint32_t>(bytes.size());
  if (!data) return ERROR_SUCCESS;
  if (have < bytes.size()) return ERROR_MORE_DATA;
  std::memcpy(data, bytes.data(), bytes.size());
  return ERROR_SUCCESS;
}

LSTATUS DeleteValue(HKEY key, std::u16string_view name) {
  RegKeyObject tmp, *k;
  if (!Resolve(key, &tmp, &k)) return ERROR_INVALID_HANDLE;
  if (!(k->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::u16string fold = FoldCase(name);
  if (IsAppPathValue(k, fold)) return ERROR_ACCESS_DENIED;
  {
    std::lock_guard<std::mutex> g(k->hive->lock);
    sqlite3* db = Db(k->hive);
    if (!db) return ERROR_REGISTRY_IO_FAILED;
    Transaction tx(db);
    Stmt del(db, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
    del.Bind(1, k->id).Bind(2, fold);
    if (!tx.ok() || del.Step() != SQLITE_DONE) {
      NoteWriteFault(k->hive->file, FaultReason(db));
      return ERROR_REGISTRY_IO_FAILED;
    }
    // Must be read before the UPDATE below, which replaces the count. When nothing was deleted,
    // the early return rolls back and the key's written time stays as it was.
    if (sqlite3_changes(db) == 0) return ERROR_FILE_NOT_FOUND;
    Stmt touch(db, "UPDATE keys SET written = ?1 WHERE id = ?2");
    touch.Bind(1, static_cast<int64_t>(FileTimeNow())).Bind(2, k->id);
    if (touch.Step() != SQLITE_DONE || !tx.Commit()) {
      NoteWriteFault(k->hive->file, FaultReason(db));
      return ERROR_REGISTRY_IO_FAILED;
    }
  }
  return ERROR_SUCCESS;
}

// A null name means the value with the empty name.
std::u16string AnsiName(const char* name) {
  return name ? DecodeCodePage(name, kCodePageAnsi) : std::u16string();
}

// Reads row number index of an enumeration query (?1 = the key's id, ?2 = the offset) under the
// key's hive lock, once the key holds the access that enumeration needs; read takes the row.
template <typename Read>
LSTATUS EnumRow(HKEY key, uint32_t access, const char* sql, uint32_t index, Read read) {
  RegKeyObject tmp, *k;
  if (!Resolve(key, &tmp, &k)) return ERROR_INVALID_HANDLE;
  if (!(k->access & access)) return ERROR_ACCESS_DENIED;
  std::lock_guard<std::mutex> g(k->hive->lock);
  sqlite3* db = Db(k->hive);
  if (!db) return ERROR_REGISTRY_IO_FAILED;
  Stmt q(db, sql);
  // Each call runs the query anew, so index counts the rows as they stand now; adding or deleting
  // one between calls shifts those after it.
  q.Bind(1, k->id).Bind(2, static_cast<int64_t>(index));
  int rc = q.Step();
  if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (rc != SQLITE_ROW) return ERROR_REGISTRY_IO_FAILED;
  // Runs with the hive's lock held and the row still live, so it must copy what it needs and must
  // not call back into the same hive, which would deadlock.
  read(q);
  return ERROR_SUCCESS;
}

// kUnchecked means the file could not be judged, for example because it is locked. Only kDamaged
// leads to a file being moved.
enum class HiveState { kSound, kDamaged, kUnchecked };

// A file whose tables are not the ones this store makes (a changed column, a
// key without its id) is damaged: its rows cannot be trusted to form a tree.
// A database with no table yet is a new one.
HiveState CheckCatalogue(sqlite3* db, std::string* why) {
  Stmt q(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name");
  // Preparing already reads the schema, so a corrupt file can fail here. Other errors say nothing
  // about the content and leave the file unjudged.
  if (!q.ok()) {
    const int primary = sqlite3_errcode(db) & 0xFF;
    if (primary != SQLITE_NOTADB && primary != SQLITE_CORRUPT) return HiveState::kUnchecked;
    *why = sqlite3_errmsg(db);
    return HiveState::kDamaged;
  }
  size_t n = 0;
  bool same = true;
  int rc;
  while ((rc = q.Step()) == SQLITE_ROW) {
    const auto text = [&q](int c) { return q.Blob(c); };
    const bool sqlNull = sqlite3_column_type(q.raw(), 3) == SQLITE_NULL;
    // A difference only clears same; the loop goes on so that a read error further along is still
    // noticed.
    if (n < std::size(kCatalogue)) {
      const SchemaEntry& e = kCatalogue[n];
      same = same && text(0) == e.type && text(1) == e.name && text(2) == e.table &&
             (e.sql ? !sqlNull && text(3) == e.sql : sqlNull);
    } else {
      same = false;
    }
    ++n;
  }
  if (rc != SQLITE_DONE) {
    const int primary = rc & 0xFF;
    if (primary != SQLITE_NOTADB && primary != SQLITE_CORRUPT) return HiveState::kUnchecked;
    *why = sqlite3_errstr(rc);
    return HiveState::kDamaged;
  }
  // The count catches missing entries: three matching rows leave same true, but n is 3 and not 4.
  if (n == 0 || (same && n == std::size(kCatalogue))) return HiveState::kSound;
  *why = "its tables are not the ones ORVA makes";
  return HiveState::kDamaged;
}

// Reads the file as a database without changing it: a file that is no
// database, or fails the quick integrity check, is damaged.
HiveState CheckHiveFile(const std::string& file, std::string* why) {
  struct stat st {};
  // A missing file, or something that is not a regular file, passes as sound, so it is not moved.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return HiveState::kSound;
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE, a file that vanished after the stat is not made again by the
  // check.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return HiveState::kUnchecked;
  }
  sqlite3_busy_timeout(db, kBusyWaitMs);
  HiveState state = HiveState::kSound;
  sqlite3_stmt* q = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &q, nullptr);
  // One step is enough: an intact file gives the single row "ok", and otherwise the first row
  // already names a problem.
  if (rc == SQLITE_OK) rc = sqlite3_step(q);
  const int primary = rc & 0xFF;
  if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) {
    state = HiveState::kDamaged;
    *why = sqlite3_errstr(rc);
  } else if (rc == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(q, 0);
    const std::string answer = text ? reinterpret_cast<const char*>(text) : "";
    if (answer != "ok") {
      state = HiveState::kDamaged;
      *why = answer;
    }
  } else {
    state = HiveState::kUnchecked;
  }
  // Must come before sqlite3_close, which refuses to close a connection with an unfinished
  // statement.
  sqlite3_finalize(q);
  // The tables are compared only once the pages themselves have passed.
  if (state == HiveState::kSound) state = CheckCatalogue(db, why);
  sqlite3_close(db);
  return state;
}

// lstat does not follow links, so a dangling link counts as a name that is taken.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// "<file>.damaged-YYYYMMDD-HHMMSS", numbered when that name is taken.
std::string AsideName(const std::string& file) {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = file + ".damaged-" + stamp;
  std::string name = base;
  // The journals are renamed along with the file, so a name is free only if theirs are too. A
  // second file set aside within the same second ends in "-2".
  for (int n = 2; Exists(name) || Exists(name + "-wal") || Exists(name + "-journal"); ++n)
    name = base + "-" + std::to_string(n);
  return name;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, const char16_t* subKey, uint32_t, uint32_t access, HKEY* result) {
  return OpenOrCreate(key, subKey, access, false, result, nullptr);
}

LSTATUS RegCreateKeyExW(HKEY key, const char16_t* subKey, uint32_t access, HKEY* result,
                        uint32_t* disposition) {
  return OpenOrCreate(key, subKey, access, true, result, disposition);
}

LSTATUS RegCloseKey(HKEY key) {
  if (IsRoot(key)) return ERROR_SUCCESS;
  {
    std::lock_guard<std::mutex> g(g_hivesLock);
    // Erasing under the lock lets just one caller go on to the delete; closing the same handle
    // again gives ERROR_INVALID_HANDLE.
    if (!g_handles.erase(key)) return ERROR_INVALID_HANDLE;
  }
  delete key;
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY key, const char16_t* name, uint32_t type, const void* data, uint32_t size) {
  return SetValue(key, U16View(name), type, data, size, false);
}

// Only the name is decoded. The data keeps its bytes and a string is marked narrow, so
// RegQueryValueExA returns it byte for byte.
LSTATUS RegSetValueExA(HKEY key, const char* name, uint32_t type, const void* data, uint32_t size) {
  return SetValue(key, AnsiName(name), type, data, size, true);
}

LSTATUS RegQueryValueExW(HKEY key, const char16_t* name, uint32_t* type, void* data, uint32_t* size) {
  return QueryValue(key, U16View(name), false, type, data, size);
}

LSTATUS RegQueryValueExA(HKEY key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  return QueryValue(key, AnsiName(name), true, type, data, size);
}

LSTATUS RegDeleteValueW(HKEY key, const char16_t* name) { return DeleteValue(key, U16View(name)); }

LSTATUS RegDeleteValueA(HKEY key, const char* name) { return DeleteValue(key, AnsiName(name)); }

// Gives the data as stored, without Shape, so the caller must look at out->narrow to know how a
// REG_SZ is encoded.
LSTATUS RegEnumValue(HKEY key, uint32_t index, RegValueInfo* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  return EnumRow(key, KEY_QUERY_VALUE,
                 "SELECT name, type, narrow, data FROM vals WHERE key = ?1 ORDER BY fold LIMIT 1 OFFSET ?2",
                 index, [out](Stmt& q) {
                   out->name = BytesToUnits(q.Blob(0));
                   out->type = static_cast<uint32_t>(q.Int(1));
                   out->narrow = q.Int(2) != 0;
                   out->data = q.Blob(3);
                 });
}

LSTATUS RegEnumKey(HKEY key, uint32_t index, std::u16string* name) {
  if (!name) return ERROR_INVALID_PARAMETER;
  return EnumRow(key, KEY_ENUMERATE_SUB_KEYS,
                 "SELECT name FROM keys WHERE parent = ?1 AND " ORVA_IS_CHILD " ORDER BY fold LIMIT 1 OFFSET ?2", index,
                 [name](Stmt& q) { *name = BytesToUnits(q.Blob(0)); });
}

// Gathers all figures before it writes any output, so a failure leaves the caller's variables
// untouched. Name lengths are in UTF-16 units without a terminator; maxValueLength is in bytes, as
// a wide reader would get them.
LSTATUS RegQueryInfoKeyW(HKEY key, char16_t* className, uint32_t* classLength, uint32_t* subKeys,
                         uint32_t* maxSubKeyLength, uint32_t* maxClassLength, uint32_t* values,
                         uint32_t* maxValueNameLength, uint32_t* maxValueLength,
                         uint32_t* securityDescriptorSize, uint64_t* lastWriteTime) {
  RegKeyObject tmp, *k;
  if (!Resolve(key, &tmp, &k)) return ERROR_INVALID_HANDLE;
  if (!(k->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  std::lock_guard<std::mutex> g(k->hive->lock);
  sqlite3* db = Db(k->hive);
  if (!db) return ERROR_REGISTRY_IO_FAILED;
  uint32_t nKeys = 0, maxKey = 0, nValues = 0, maxName = 0, maxData = 0;
  uint64_t written = 0;
  // length() of a blob counts bytes, so a longest name of 8 bytes is reported as 4 units. With no
  // children max() is NULL, which coalesce turns into 0.
  Stmt keys(db, "SELECT count(*), coalesce(max(length(name)), 0) FROM keys WHERE parent = ?1 AND " ORVA_IS_CHILD);
  keys.Bind(1, k->id);
  if (keys.Step() != SQLITE_ROW) return ERROR_REGISTRY_IO_FAILED;
  nKeys = static_cast<uint32_t>(keys.Int(0));
  maxKey = static_cast<uint32_t>(keys.Int(1) / 2);
  Stmt vals(db, "SELECT name, type, narrow, data FROM vals WHERE key = ?1");
  vals.Bind(1, k->id);
  int rc;
  // Each value is read and shaped because a narrow string grows when widened; its stored length
  // would be too small for a wide reader's buffer.
  while ((rc = vals.Step()) == SQLITE_ROW) {
    ++nValues;
    maxName = std::max(maxName, static_cast<uint32_t>(vals.Blob(0).size() / 2));
    StoredValue v{static_cast<uint32_t>(vals.Int(1)), vals.Int(2) != 0, vals.Blob(3)};
    maxData = std::max(maxData, static_cast<uint32_t>(Shape(v, false).size()));
  }
  if (rc != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
  Stmt when(db, "SELECT written FROM keys WHERE id = ?1");
  when.Bind(1, k->id);
  if (when.Step() == SQLITE_ROW) written = static_cast<uint64_t>(when.Int(0));
  // Keys have no class here, so an empty one is reported.
  if (className && classLength && *classLength > 0) className[0] = 0;
  if (classLength) *classLength = 0;
  if (subKeys) *subKeys = nKeys;
  if (maxSubKeyLength) *maxSubKeyLength = maxKey;
  if (maxClassLength) *maxClassLength = 0;
  if (values) *values = nValues;
  if (maxValueNameLength) *maxValueNameLength = maxName;
  if (maxValueLength) *maxValueLength = maxData;
  if (securityDescriptorSize) *securityDescriptorSize = 0;
  if (lastWriteTime) *lastWriteTime = written;
  return ERROR_SUCCESS;
}

namespace {

// Goes depth first: a key's values, then each child with all below it. No lock is held between the
// registry calls, so the visitor may use the registry itself.
struct KeyWalk {
  const RegValueVisitor& value;
  std::set<std::u16string> seen;  // folded paths: each names one key
  uint32_t damaged = 0;
  std::u16string first;

  void Visit(HKEY key, const std::u16string& path, size_t depth) {
    RegValueInfo v;
    for (uint32_t i = 0; RegEnumValue(key, i, &v) == ERROR_SUCCESS; ++i) value(path, v);
    std::u16string sub;
    for (uint32_t i = 0; RegEnumKey(key, i, &sub) == ERROR_SUCCESS; ++i) {
      const std::u16string full = path + u"\\" + sub;
      // An empty name would open the key itself again and recurse without end, and a name with a
      // backslash would be split into several parts. Such children, those too deep and those whose
      // folded path was met before are counted as damaged and not entered.
      if (sub.empty() || sub.find(u'\\') != std::u16string::npos || depth + 1 > kMaxKeyDepth ||
          !seen.insert(FoldCase(full)).second) {
        if (damaged++ == 0) first = full;
        continue;
      }
      HKEY child = nullptr;
      // A child that cannot be opened is passed over without being counted as damaged.
      if (RegOpenKeyExW(key, sub.c_str(), 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
      Visit(child, full, depth + 1);
      RegCloseKey(child);
    }
  }
};

}  // namespace

uint32_t RegWalkKeys(HKEY key, const std::u16string& path, const RegValueVisitor& value,
                     std::u16string* firstDamaged) {
  KeyWalk walk{value, {}, 0, {}};
  walk.seen.insert(FoldCase(path));
  // Depth starts at the number of parts in path, so kMaxKeyDepth bounds the whole path and not
  // just the part below key; "Software\Microsoft" starts at 2.
  walk.Visit(key, path, SplitPath(path).size());
  if (firstDamaged) *firstDamaged = walk.first;
  return walk.damaged;
}

// Open handles stay usable, since they hold row ids and no connection; the next call reopens the
// database through Db.
void RegCloseHives() {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    Hive* h = HiveFor(root);
    std::lock_guard<std::mutex> g(h->lock);
    if (h->db && h->pid == ::getpid()) sqlite3_close_v2(h->db);
    h->db = nullptr;
  }
}

RegHiveStatus RegCheckHive(HKEY root) {
  // The test uses a connection of its own, so it neither takes the hive's lock nor opens the hive
  // itself. Where nothing is found wrong, status goes back as it was constructed, with the file
  // filled in.
  Hive* h = HiveFor(root);
  RegHiveStatus status;
  status.file = h->file;
  const std::string folder = h->file.substr(0, h->file.find_last_of('/'));
  const auto readOnly = [&status](const std::string& why) {
    status.use = RegHiveUse::kReadOnly;
    status.reason = why;
    return status;
  };
  struct stat st {};
  if (::stat(h->file.c_str(), &st) != 0) {
    // No file yet: it is made where the folder takes files.
    if (::stat(folder.c_str(), &st) == 0 && ::access(folder.c_str(), W_OK) != 0)
      return readOnly(std::strerror(errno));
    return status;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(h->file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // Read before the close, because the error belongs to the connection.
    const int sys = db ? sqlite3_system_errno(db) : 0;
    sqlite3_close(db);
    if (sys == EROFS || sys == EACCES) return readOnly(std::strerror(sys));
    return status;  // told by whatever uses it
  }
  sqlite3_busy_timeout(db, kBusyWaitMs);
  // A read, then a write transaction that is given up at once.
  rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  // Asking for the write lock shows a lock or a read-only file that the plain read before it would
  // not.
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  const int primary = rc & 0xFF;
  const int sys = sqlite3_system_errno(db);
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    status.use = RegHiveUse::kBusy;
    status.reason = "it is in use by another program (locked)";
  } else {
    // A read-only folder keeps the journal from being made: the file takes no writes either.
    const int folderErr = ::access(folder.c_str(), W_OK) != 0 ? errno : 0;
    if (primary == SQLITE_READONLY || sqlite3_db_readonly(db, "main") == 1 || sys == EROFS || folderErr) {
      status.use = RegHiveUse::kReadOnly;
      // An EROFS from SQLite comes first, then the folder's own error, such as EACCES where its
      // permissions forbid writing; otherwise EROFS stands for a file that is itself read-only.
      status.reason = std::strerror(sys == EROFS ? EROFS : folderErr ? folderErr : EROFS);
    } else if (primary != SQLITE_OK && primary != SQLITE_NOTADB && primary != SQLITE_CORRUPT) {
      // Neither read nor written (a full disk, a file system that refuses the journal's
      // shared memory): said with the system's reason. Damage is told where it is checked.
      status.use = RegHiveUse::kUnusable;
      status.reason = FaultReason(db);
    }
  }
  sqlite3_close(db);
  return status;
}

std::vector<RegistryHiveDamage> SetAsideDamagedHives() {
  std::vector<RegistryHiveDamage> found;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    Hive* h = HiveFor(root);
    // Held from the check to the rename, so no other thread of this process can open the file in
    // between.
    std::lock_guard<std::mutex> g(h->lock);
    std::string why;
    if (CheckHiveFile(h->file, &why) != HiveState::kDamaged) continue;
    // This process's connection goes; the next use opens the fresh file.
    if (h->db && h->pid == ::getpid()) sqlite3_close_v2(h->db);
    h->db = nullptr;
    RegistryHiveDamage d;
    d.file = h->file;
    const std::string aside = AsideName(h->file);
    if (::rename(h->file.c_str(), aside.c_str()) == 0) {
      d.movedTo = aside;
      // A log left under the old name would be taken for that of the fresh file, so the journals
      // move with the database they belong to.
      for (const char* journal : {"-wal", "-shm", "-journal"})
        if (Exists(h->file + journal)) ::rename((h->file + journal).c_str(), (aside + journal).c_str());
      ORVA_TRACE("registry: %s is damaged (%s), moved to %s", h->file.c_str(), why.c_str(), aside.c_str());
    } else {
      d.error = std::strerror(errno);
      ORVA_TRACE("registry: %s is damaged (%s), not moved: %s", h->file.c_str(), why.c_str(), d.error.c_str());
    }
    // Reported whether or not the move worked: movedTo is filled on success, error on failure.
    found.push_back(std::move(d));
  }
  return found;
}

}  // namespace orva
