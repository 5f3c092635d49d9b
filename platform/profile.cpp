/*
 * Reads and writes INI files through functions shaped like the Windows profile calls. A file is
 * parsed into a Profile, a list of lines that the section and key helpers search and edit, and
 * Serialize turns it back into bytes. Reads go through LoadShared, which looks in the thread's
 * open batch, then in the shared cache, then on disk. A write outside a batch reads, edits and
 * replaces the file under its folder's locks; inside one it edits a copy in memory, which Commit
 * writes later. Cached profiles are shared between threads and must not be changed, so editing
 * starts from a copy.
 */
#include "platform/profile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <list>
#include <map>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/text_codec.h"
#include "platform/trace.h"

namespace orva {

namespace {

enum class Encoding { kAnsi, kUtf8Bom, kUtf16Le, kUtf16Be };

// One line of the file without its line end. Lines of 8-bit files keep their
// original bytes, so lines that a write does not touch come back unchanged.
struct Line {
  std::u16string text;
  std::string raw;
  // Needed besides raw, since an empty line of an 8-bit file has an empty raw as well. A line made
  // by an edit leaves it false, and Serialize then encodes text.
  bool hasRaw = false;
};

// Header line of each section (first of its name, folded), for files read
// through the cache; every edit drops it.
using SectionIndex = std::unordered_map<std::u16string, size_t>;

struct Profile {
  Encoding encoding = Encoding::kAnsi;
  std::vector<Line> lines;
  std::shared_ptr<SectionIndex> index;  // shared with copies until one edits
};

// The index for an edit: a copy of its own when others share it.
SectionIndex* OwnIndex(Profile& p) {
  // A batch's copy may share its index with the cached profile that other threads are reading, so
  // the index is duplicated before the first change. The result is null for a profile without an
  // index.
  if (p.index && p.index.use_count() > 1) p.index = std::make_shared<SectionIndex>(*p.index);
  return p.index.get();
}

constexpr size_t kNone = static_cast<size_t>(-1);

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\f' || c == u'\v'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool HasLineBreak(std::u16string_view s) {
  return s.find(u'\r') != s.npos || s.find(u'\n') != s.npos;
}

// Splits at CR LF, CR, LF and zero characters; the piece after a final line end
// is not a line.
template <typename Unit, typename Emit>
void SplitLines(const Unit* data, size_t n, Emit emit) {
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    Unit c = data[i];
    // CR LF counts as one end: "a\r\nb" emits the ranges 0-1 and 3-4. Two ends in a row emit an
    // empty range, so blank lines survive.
    if (c == Unit('\r') || c == Unit('\n') || c == Unit(0)) {
      emit(start, i);
      if (c == Unit('\r') && i + 1 < n && data[i + 1] == Unit('\n')) ++i;
      start = i + 1;
    }
  }
  if (start < n) emit(start, n);
}

Profile Parse(const std::string& bytes) {
  Profile p;
  auto u8 = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && ((u8(0) == 0xFF && u8(1) == 0xFE) || (u8(0) == 0xFE && u8(1) == 0xFF))) {
    bool le = u8(0) == 0xFF;
    p.encoding = le ? Encoding::kUtf16Le : Encoding::kUtf16Be;
    std::u16string units;
    units.reserve((bytes.size() - 2) / 2);
    // Stops before an odd last byte, which cannot form a unit and is dropped.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      units += le ? static_cast<char16_t>(u8(i) | (u8(i + 1) << 8))
                  : static_cast<char16_t>((u8(i) << 8) | u8(i + 1));
    }
    SplitLines(units.data(), units.size(), [&](size_t a, size_t b) {
      p.lines.push_back(Line{units.substr(a, b - a), {}, false});
    });
    return p;
  }
  size_t skip = 0;
  unsigned codePage = kCodePageAnsi;
  if (bytes.size() >= 3 && u8(0) == 0xEF && u8(1) == 0xBB && u8(2) == 0xBF) {
    p.encoding = Encoding::kUtf8Bom;
    skip = 3;
    codePage = kCodePageUtf8;
  }
  SplitLines(bytes.data() + skip, bytes.size() - skip, [&](size_t a, size_t b) {
    std::string raw = bytes.substr(skip + a, b - a);
    p.lines.push_back(Line{DecodeCodePage(raw, codePage), raw, true});
  });
  return p;
}

std::string Serialize(const Profile& p) {
  std::string out;
  auto putUnit = [&](char16_t c) {
    if (p.encoding == Encoding::kUtf16Le) {
      out += static_cast<char>(c & 0xFF);
      out += static_cast<char>(c >> 8);
    } else {
      out += static_cast<char>(c >> 8);
      out += static_cast<char>(c & 0xFF);
    }
  };
  switch (p.encoding) {
    case Encoding::kUtf16Le:
    case Encoding::kUtf16Be:
      putUnit(0xFEFF);
      for (const Line& l : p.lines) {
        for (char16_t c : l.text) putUnit(c);
        putUnit(u'\r');
        putUnit(u'\n');
      }
      break;
    case Encoding::kUtf8Bom:
    case Encoding::kAnsi: {
      unsigned codePage = kCodePageAnsi;
      if (p.encoding == Encoding::kUtf8Bom) {
        out += "\xEF\xBB\xBF";
        codePage = kCodePageUtf8;
      }
      for (const Line& l : p.lines) {
        out += l.hasRaw ? l.raw : EncodeCodePage(l.text, codePage);
        // Every line gets CR LF, whatever ended it in the source. Untouched 8-bit lines therefore
        // keep their content bytes, but not necessarily their line ends.
        out += "\r\n";
      }
      break;
    }
  }
  return out;
}

// A section header "[name]": the name runs to the last ']' (or the line end).
bool HeaderName(const std::u16string& text, std::u16string_view* name) {
  std::u16string_view t = Trim(text);
  if (t.empty() || t.front() != u'[') return false;
  t.remove_prefix(1);
  // Searching from the back lets a name contain brackets: "[a]b]" is the section a]b. Text after
  // the last ']' is ignored, and "[a" is accepted as a.
  size_t close = t.rfind(u']');
  if (close != t.npos) t = t.substr(0, close);
  *name = Trim(t);
  return true;
}

bool KeyValue(const std::u16string& text, std::u16string_view* key, std::u16string_view* value) {
  std::u16string_view t = text;
  std::u16string_view lead = Trim(t);
  if (!lead.empty() && lead.front() == u'[') return false;
  size_t eq = t.find(u'=');
  if (eq == t.npos) return false;
  *key = Trim(t.substr(0, eq));
  *value = Trim(t.substr(eq + 1));
  return true;
}

size_t FindSection(const Profile& p, std::u16string_view name, size_t from = 0) {
  // The index knows only the first header of a name, so it can answer only a search from the top.
  // Its keys are folded and trimmed; callers pass a trimmed name.
  if (p.index && from == 0) {
    auto it = p.index->find(FoldCase(name));
    return it == p.index->end() ? kNone : it->second;
  }
  for (size_t i = from; i < p.lines.size(); ++i) {
    std::u16string_view n;
    if (HeaderName(p.lines[i].text, &n) && EqualsNoCase(n, name)) return i;
  }
  return kNone;
}

size_t SectionEnd(const Profile& p, size_t header) {
  std::u16string_view n;
  // Any header ends the section, even one that repeats its name, so lookups see only the first of
  // several sections with the same name.
  for (size_t i = header + 1; i < p.lines.size(); ++i) {
    if (HeaderName(p.lines[i].text, &n)) return i;
  }
  return p.lines.size();
}

// What tells one state of a file from another: a replaced file has a new
// inode, a file edited in place a new size or change time.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  // Catches an edit that keeps the size and sets the modification time back, since that still
  // moves the change time.
  int64_t ctimeNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

bool IdentityOf(const std::string& path, FileIdentity* id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *id = FileIdentity{st.st_dev, st.st_ino, st.st_size,
                     static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                     static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
  return true;
}

using ProfilePtr = std::shared_ptr<const Profile>;

// Parsed files by path, kept while their identity holds.
class ReadCache {
 public:
  // The list is ordered by last use, newest first. The mutex guards only the list: a returned
  // profile is constant and counted, so the caller may go on using it after the entry is evicted.
  ProfilePtr Find(const std::string& path, const FileIdentity& id) {
    std::lock_guard<std::mutex> g(m_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->path == path) {
        if (!(it->id == id)) {
          entries_.erase(it);
          return nullptr;
        }
        entries_.splice(entries_.begin(), entries_, it);
        return entries_.front().profile;
      }
    }
    return nullptr;
  }
  void Erase(const std::string& path) {
    std::lock_guard<std::mutex> g(m_);
    entries_.remove_if([&](const Entry& e) { return e.path == path; });
  }
  void Put(const std::string& path, const FileIdentity& id, ProfilePtr profile) {
    std::lock_guard<std::mutex> g(m_);
    entries_.remove_if([&](const Entry& e) { return e.path == path; });
    entries_.push_front(Entry{path, id, std::move(profile)});
    if (entries_.size() > kEntries) entries_.pop_back();
  }

 private:
  static constexpr size_t kEntries = 16;
  struct Entry {
    std::string path;
    FileIdentity id;
    ProfilePtr profile;
  };
  std::mutex m_;
  std::list<Entry> entries_;
};

// The shared state below is never destroyed: a thread that writes a side file
// may still run while the program ends.
ReadCache& Cache() {
  static ReadCache* c = new ReadCache;
  return *c;
}

std::atomic<bool> g_cacheOn{true};

// The writes of a thread's open batch, by path.
struct PendingFiles {
  // The flag stays false when the edits changed nothing, and Commit then leaves the file alone.
  std::map<std::string, std::pair<std::shared_ptr<Profile>, bool>> files;  // profile, changed
  bool refused = false;  // a write could not be taken (its file there but unreadable)
};
thread_local PendingFiles* t_batch = nullptr;

// Each line of a parsed file is held apart: a file of many short lines (a
// damaged one) would take far more memory than its bytes.
bool TooManyLines(const std::string& bytes) {
  return static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) > kMaxProfileLines;
}

// The file as it stands (or as this thread's batch holds it); null when it
// does not exist or cannot be read.
ProfilePtr LoadShared(const std::string& path) {
  // The batch comes first so that a thread reads back its own unwritten edits; other threads see
  // the file on disk until Commit.
  if (t_batch) {
    auto it = t_batch->files.find(path);
    if (it != t_batch->files.end()) return it->second.first;
  }
  FileIdentity id;
  // Taken before the read and compared again after it. Otherwise old content could be cached under
  // the identity of a newer file.
  if (!IdentityOf(path, &id)) return nullptr;
  bool cached = g_cacheOn.load(std::memory_order_relaxed);
  if (cached) {
    if (ProfilePtr hit = Cache().Find(path, id)) return hit;
  }
  std::string bytes;
  if (!ReadWholeFile(path, &bytes, kMaxProfileFileBytes)) {
    if (errno == EFBIG) ORVA_TRACE("profile: %s is larger than %llu bytes: not read", path.c_str(),
                                   static_cast<unsigned long long>(kMaxProfileFileBytes));
    return nullptr;
  }
  if (TooManyLines(bytes)) {
    ORVA_TRACE("profile: %s holds more than %zu lines: not read", path.c_str(), kMaxProfileLines);
    return nullptr;
  }
  auto p = std::make_shared<Profile>(Parse(bytes));
  if (!cached) return p;
  auto index = std::make_shared<SectionIndex>();
  std::u16string_view name;
  for (size_t i = 0; i < p->lines.size(); ++i) {
    // emplace keeps the first entry for a name, which matches what FindSection finds when it scans
    // the lines.
    if (HeaderName(p->lines[i].text, &name)) index->emplace(FoldCase(name), i);
  }
  p->index = std::move(index);
  FileIdentity after;
  // Only a file that did not change while it was read is kept.
  if (IdentityOf(path, &after) && after == id) Cache().Put(path, id, p);
  return p;
}

// Loads the file; false when it does not exist or cannot be read.
bool Load(const char16_t* file, ProfilePtr* p) {
  if (!file) return false;
  *p = LoadShared(ToUtf8(U16View(file)));
  return *p != nullptr;
}

const Profile& Empty() {
  static const Profile* e = new Profile;
  return *e;
}

uint32_t CopyText(std::u16string_view s, char16_t* buffer, uint32_t size) {
  // The size must be at least 1, or size - 1 wraps around; the callers check this. "hello" with
  // size 4 is cut to "hel" plus the zero, and 3 is returned.
  size_t n = std::min<size_t>(s.size(), size - 1);
  s.copy(buffer, n);
  buffer[n] = 0;
  return static_cast<uint32_t>(n);
}

uint32_t CopyList(const std::vector<std::u16string_view>& names, char16_t* buffer, uint32_t size) {
  std::u16string list;
  for (auto n : names) {
    list.append(n);
    list += u'\0';
  }
  // An empty list still ends in two zeros. The names ab and c give "ab\0c\0\0", 6 units, and the
  // result is 5: all but the final zero. With no names the 2 units give 0.
  if (list.empty()) list += u'\0';
  list += u'\0';
  if (list.size() <= size) {
    list.copy(buffer, list.size());
    return static_cast<uint32_t>(list.size() - 1) - (names.empty() ? 1 : 0);
  }
  if (size < 2) {
    buffer[0] = 0;
    return 0;
  }
  // Cut to leave room for both closing zeros, possibly in mid-name: with size 4 the list above
  // becomes "ab\0\0" and returns 2.
  list.copy(buffer, size - 2);
  buffer[size - 2] = 0;
  buffer[size - 1] = 0;
  return size - 2;
}

std::vector<std::u16string_view> SectionNames(const Profile& p) {
  std::vector<std::u16string_view> names;
  std::u16string_view n;
  for (const Line& l : p.lines) {
    if (HeaderName(l.text, &n)) names.push_back(n);
  }
  return names;
}

bool FindValue(const Profile& p, std::u16string_view section, std::u16string_view key,
               std::u16string_view* value) {
  size_t h = FindSection(p, section);
  if (h == kNone) return false;
  size_t end = SectionEnd(p, h);
  for (size_t i = h + 1; i < end; ++i) {
    std::u16string_view k, v;
    if (KeyValue(p.lines[i].text, &k, &v) && EqualsNoCase(k, key)) {
      // One matching pair of quotes is removed, which is how a value keeps blanks at its ends. The
      // length test leaves a lone quote as it is.
      if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
      }
      *value = v;
      return true;
    }
  }
  return false;
}

// Each edit answers whether it changed anything.
bool SetKey(Profile& p, std::u16string_view section, std::u16string_view key, std::u16string_view text) {
  size_t h = FindSection(p, section);
  if (h == kNone) {
    // Must come before the lines are added, while lines.size() is still the position of the new
    // header. Appending at the end shifts no other section.
    if (SectionIndex* index = OwnIndex(p)) index->emplace(FoldCase(Trim(section)), p.lines.size());
    p.lines.push_back(Line{u"[" + std::u16string(section) + u"]", {}, false});
    p.lines.push_back(Line{std::u16string(key) + u"=" + std::u16string(text), {}, false});
    return true;
  }
  size_t end = SectionEnd(p, h);
  // Starts at the header, so the first key of an empty section goes right below it. Otherwise a
  // new key follows the last one, above any trailing blank lines.
  size_t last = h;
  for (size_t i = h + 1; i < end; ++i) {
    std::u16string_view k, v;
    if (!KeyValue(p.lines[i].text, &k, &v)) continue;
    if (EqualsNoCase(k, key)) {
      // Keep the key's spelling as stored.
      std::u16string line = std::u16string(k) + u"=" + std::u16string(text);
      // The whole line is compared: setting a to 1 over "a = 1" counts as a change and stores
      // "a=1". Replacing a line moves nothing, so the index stays valid.
      if (line == p.lines[i].text) return false;
      p.lines[i] = Line{std::move(line), {}, false};
      return true;
    }
    last = i;
  }
  p.lines.insert(p.lines.begin() + static_cast<std::ptrdiff_t>(last + 1),
                 Line{std::u16string(key) + u"=" + std::u16string(text), {}, false});
  if (SectionIndex* index = OwnIndex(p)) {
    for (auto& entry : *index) {
      if (entry.second > last) ++entry.second;
    }
  }
  return true;
}

bool DeleteKey(Profile& p, std::u16string_view section, std::u16string_view key) {
  // Erasing lines would leave wrong positions in the index, so it is dropped and FindSection
  // scans. Only this profile's pointer is reset; a cached profile sharing the index keeps it.
  p.index.reset();
  size_t h = FindSection(p, section);
  if (h == kNone) return false;
  bool changed = false;
  size_t end = SectionEnd(p, h);
  // Runs backwards so that an erase does not shift lines still to be visited. With h = 2 and end =
  // 5 it visits 4 and 3, and removes every duplicate of the key.
  for (size_t i = end; i-- > h + 1;) {
    std::u16string_view k, v;
    if (KeyValue(p.lines[i].text, &k, &v) && EqualsNoCase(k, key)) {
      p.lines.erase(p.lines.begin() + static_cast<std::ptrdiff_t>(i));
      changed = true;
    }
  }
  return changed;
}

bool DeleteSection(Profile& p, std::u16string_view section) {
  p.index.reset();
  bool changed = false;
  size_t h;
  // Removes all sections of that name, each with its comments and blank lines. Each pass erases at
  // least the header, so the loop ends.
  while ((h = FindSection(p, section)) != kNone) {
    size_t end = SectionEnd(p, h);
    p.lines.erase(p.lines.begin() + static_cast<std::ptrdiff_t>(h),
                  p.lines.begin() + static_cast<std::ptrdiff_t>(end));
    changed = true;
  }
  return changed;
}

// One writer at a time in a folder: a disk that does not answer holds up
// only the writers of its own folders (a recording's side files), never the
// settings' elsewhere.
std::mutex& WriteMutex(const std::string& folder) {
  static std::mutex* guard = new std::mutex;
  static auto* of = new std::map<std::string, std::unique_ptr<std::mutex>>;
  std::lock_guard<std::mutex> g(*guard);
  // guard covers only this lookup, not the caller's use of the result. Entries are never removed,
  // so the returned reference stays valid for the life of the process.
  std::unique_ptr<std::mutex>& m = (*of)[folder];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

}  // namespace

uint32_t GetPrivateProfileStringW(const char16_t* section, const char16_t* key,
                                  const char16_t* def, char16_t* buffer, uint32_t size,
                                  const char16_t* file) {
  if (!buffer || size == 0) return 0;
  // Owns the profile for the whole call: the names and values below are views into its lines, even
  // if the cache drops it meanwhile.
  ProfilePtr loaded;
  Load(file, &loaded);
  const Profile& p = loaded ? *loaded : Empty();
  if (!section) return CopyList(SectionNames(p), buffer, size);
  std::u16string_view sec = Trim(U16View(section));
  if (!key) {
    std::vector<std::u16string_view> keys;
    size_t h = FindSection(p, sec);
    if (h != kNone) {
      size_t end = SectionEnd(p, h);
      for (size_t i = h + 1; i < end; ++i) {
        std::u16string_view k, v;
        if (KeyValue(p.lines[i].text, &k, &v)) keys.push_back(k);
      }
    }
    return CopyList(keys, buffer, size);
  }
  std::u16string_view value;
  // A key that is present but empty returns an empty string; the default serves only a missing
  // key, section or file.
  if (FindValue(p, sec, Trim(U16View(key)), &value)) return CopyText(value, buffer, size);
  std::u16string_view d = U16View(def);
  while (!d.empty() && d.back() == u' ') d.remove_suffix(1);
  return CopyText(d, buffer, size);
}

uint32_t GetPrivateProfileIntW(const char16_t* section, const char16_t* key, int32_t def,
                               const char16_t* file) {
  ProfilePtr p;
  std::u16string_view v;
  if (!section || !key || !Load(file, &p) || !FindValue(*p, Trim(U16View(section)), Trim(U16View(key)), &v) ||
      v.empty()) {
    return static_cast<uint32_t>(def);
  }
  // The value was trimmed outside its quotes, so blanks may still lead here, as in " 7" with the
  // quotes. Text without digits gives 0, not def, and "12abc" gives 12.
  size_t i = 0;
  while (i < v.size() && IsBlank(v[i])) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == u'-' || v[i] == u'+')) negative = v[i++] == u'-';
  uint32_t n = 0;
  // Unsigned arithmetic wraps instead of overflowing: 4294967297 gives 1. A negative number comes
  // back as its two's complement, so -5 is returned as 4294967291.
  for (; i < v.size() && v[i] >= u'0' && v[i] <= u'9'; ++i) n = n * 10u + static_cast<uint32_t>(v[i] - u'0');
  return negative ? 0u - n : n;
}

uint32_t GetPrivateProfileSectionNamesW(char16_t* buffer, uint32_t size, const char16_t* file) {
  if (!buffer || size == 0) return 0;
  ProfilePtr p;
  Load(file, &p);
  return CopyList(SectionNames(p ? *p : Empty()), buffer, size);
}

// Why a file that is there is not written: it could not be read whole first.
static std::string NotReadReason(const std::string& path) {
  std::string why = ProfileRefusal(FromUtf8(path).c_str());
  if (why.empty()) {
    std::string bytes;
    // ProfileRefusal found no lasting obstacle, so the read is tried again. If it works now, the
    // earlier failure has passed; if not, errno still holds the reason.
    why = ReadWholeFile(path, &bytes, kMaxProfileFileBytes) ? "it changed while it was read"
                                                             : std::string(std::strerror(errno));
  }
  return "not written, it could not be read first: " + why;
}

bool WritePrivateProfileStringW(const char16_t* section, const char16_t* key,
                                const char16_t* text, const char16_t* file) {
  if (!section || !file) return false;
  std::u16string_view sec = Trim(U16View(section));
  std::u16string_view k = Trim(U16View(key));
  std::u16string_view t = U16View(text);
  // Line breaks would let a name or value add sections or keys of its own.
  const std::string path = ToUtf8(U16View(file));
  // A key starting with '[' is refused as well, because its line would be read back as a section
  // header.
  if (HasLineBreak(sec) || HasLineBreak(k) || HasLineBreak(t) || (!k.empty() && k.front() == u'[')) {
    ORVA_TRACE("WritePrivateProfileString: refused a name or value with a line break");
    NoteWriteFault(path, "a name or value with a line break is not written");
    return false;
  }
  auto edit = [&](Profile& p) {
    return !key ? DeleteSection(p, sec) : !text ? DeleteKey(p, sec, k) : SetKey(p, sec, k, t);
  };
  if (t_batch) {
    auto it = t_batch->files.find(path);
    if (it == t_batch->files.end()) {
      struct stat st {};
      ProfilePtr now = LoadShared(path);
      // A missing file starts out empty, but one that exists and cannot be read must not: Commit
      // would replace its content with the new keys alone.
      if (!now && ::stat(path.c_str(), &st) == 0) {  // there but unreadable
        t_batch->refused = true;
        NoteWriteFault(path, NotReadReason(path));
        return false;
      }
      // Copied because the loaded profile may be the cached one that other threads hold.
      auto copy = std::make_shared<Profile>(now ? *now : Profile());
      it = t_batch->files.emplace(path, std::make_pair(std::move(copy), false)).first;
    }
    if (edit(*it->second.first)) it->second.second = true;
    return true;
  }
  // Held from the read to the write. Two threads setting different keys could otherwise each write
  // back a file that lacks the other's change.
  std::lock_guard<std::mutex> guard(WriteMutex(ParentFolder(path)));
  FolderLock folderLock(ParentFolder(path));
  std::string old;
  bool exists = ReadWholeFile(path, &old, kMaxProfileFileBytes);
  struct stat st {};
  if ((exists && TooManyLines(old)) || (!exists && ::stat(path.c_str(), &st) == 0)) {  // there but unreadable
    NoteWriteFault(path, NotReadReason(path));
    return false;
  }
  Profile p = Parse(old);
  // Nothing changed, so the file is not rewritten and its cached parse stays valid.
  if (!edit(p)) return true;
  // A new file may take the inode of one replaced moments ago: forget it here.
  Cache().Erase(path);
  bool ok = WriteFileAtomic(path, Serialize(p));
  // Erased a second time because a reader may have cached the old content between the first erase
  // and the write.
  Cache().Erase(path);
  return ok;
}

void SetProfileReadCache(bool on) { g_cacheOn.store(on); }

std::string ProfileRefusal(const char16_t* file) {
  if (!file) return {};
  struct stat st {};
  if (::stat(ToUtf8(U16View(file)).c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) return "it is no regular file";
  if (static_cast<uint64_t>(st.st_size) > kMaxProfileFileBytes)
    return "it holds " + std::to_string(st.st_size) + " bytes, more than the " +
           std::to_string(kMaxProfileFileBytes >> 20) + " MB such a file may hold";
  // The line limit can be tested only by reading the file. A failed read falls through to the
  // empty result, and NotReadReason then reports errno.
  std::string bytes;
  if (ReadWholeFile(ToUtf8(U16View(file)), &bytes, kMaxProfileFileBytes) && TooManyLines(bytes))
    return "it holds more than the " + std::to_string(kMaxProfileLines) + " lines such a file may hold";
  return {};
}

ProfileWriteBatch::ProfileWriteBatch() {
  if (!t_batch) {
    t_batch = new PendingFiles;
    // Only the outermost batch of a thread owns the pending files. Writes in a nested one join
    // them, and its Commit does nothing and returns true.
    owner_ = true;
  }
}

// Does nothing after an explicit Commit. The result is lost here, so a caller that must know of a
// failed write has to call Commit itself.
ProfileWriteBatch::~ProfileWriteBatch() { Commit(); }

bool ProfileWriteBatch::Create(const char16_t* file, std::string_view bytes) {
  if (!t_batch || !file) return false;
  const std::string path = ToUtf8(U16View(file));
  if (t_batch->files.count(path)) return true;
  struct stat st {};
  // Only a file known to be missing is created. Any other failure of stat counts as a file that is
  // there, which is left alone.
  if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) return true;
  // Marked as changed from the start, so the file is written even if no key is set afterwards. A
  // byte order mark in bytes decides its encoding.
  t_batch->files.emplace(path, std::make_pair(std::make_shared<Profile>(Parse(std::string(bytes))), true));
  return true;
}

bool ProfileWriteBatch::Commit() {
  if (!owner_) return true;
  owner_ = false;
  std::unique_ptr<PendingFiles> pending(t_batch);
  // The thread's batch is closed before anything is written, so later reads and writes on this
  // thread go to the file again.
  t_batch = nullptr;
  // A write the batch could not take makes it fail, whatever else is written.
  bool ok = !pending->refused;
  if (!ok) ORVA_TRACE("ini batch: a file that cannot be read was not written");
  // Both locks are taken and released for each file, so no two folders are held at once. A file
  // that fails does not stop the others; it only turns the result false.
  for (auto& [path, entry] : pending->files) {
    if (!entry.second) continue;
    std::lock_guard<std::mutex> guard(WriteMutex(ParentFolder(path)));
    FolderLock folderLock(ParentFolder(path));
    Cache().Erase(path);
    if (!WriteFileAtomic(path, Serialize(*entry.first))) {
      ORVA_TRACE("ini batch: %s not written", path.c_str());
      ok = false;
    }
    Cache().Erase(path);
  }
  return ok;
}

}  // namespace orva
