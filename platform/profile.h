// Private-profile (ini) files with the semantics of the Windows functions of the
// same names, on UTF-16LE files with a byte-order mark and on 8-bit files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orva {

// section null: the section names; key null: the key names of the section (both
// as zero-terminated names ending with an extra zero). Otherwise the value, with
// surrounding blanks and one pair of matching quotes removed, or def when the key
// is missing. Returns the characters copied, without the terminator; a list that
// does not fit returns size - 2, a value that does not fit size - 1.
uint32_t GetPrivateProfileStringW(const char16_t* section, const char16_t* key,
                                  const char16_t* def, char16_t* buffer, uint32_t size,
                                  const char16_t* file);

// The value as a signed decimal number (wrapping to 32 bits); def when the key is
// missing or its value is empty.
uint32_t GetPrivateProfileIntW(const char16_t* section, const char16_t* key, int32_t def,
                               const char16_t* file);

uint32_t GetPrivateProfileSectionNamesW(char16_t* buffer, uint32_t size, const char16_t* file);

// A profile file larger than this is neither read (it reads as empty) nor
// written: the largest ORVA writes (a full DVR list) is well below 1 MB.
constexpr uint64_t kMaxProfileFileBytes = 8ull << 20;
// Nor one of more lines than this (a full DVR list has about 15,000).
constexpr size_t kMaxProfileLines = 200000;
// Why the file is not read ("" when it is read or is not there).
std::string ProfileRefusal(const char16_t* file);

// key null: deletes the section; text null: deletes the key; otherwise sets the
// value (new keys at the end of their section, new sections at the end of the
// file). A missing file is created as an 8-bit file. The file is replaced whole.
// False on a null section, on names or text holding a line break, on a key that
// would read as a section header, or when the file cannot be written.
bool WritePrivateProfileStringW(const char16_t* section, const char16_t* key,
                                const char16_t* text, const char16_t* file);

// Parsed files are kept while the file's identity (device, inode, size,
// times) holds. Switched off, every read parses the file anew (benchmarks).
void SetProfileReadCache(bool on);

// Collects the ini writes of the calling thread in memory and writes each
// changed file once, at Commit or when the batch ends; the bytes are those
// that the same writes one by one would leave. Reads on that thread see the
// collected writes; other threads and processes see the files as they were
// until the commit. A batch opened inside another one joins it.
class ProfileWriteBatch {
 public:
  ProfileWriteBatch();
  ~ProfileWriteBatch();
  ProfileWriteBatch(const ProfileWriteBatch&) = delete;
  ProfileWriteBatch& operator=(const ProfileWriteBatch&) = delete;
  // A file that is not there starts as one holding bytes, made at the commit
  // whole with the writes into it (even when none changes it): until then no
  // other thread or process sees it, not even empty. A file that is there is
  // left to the writes. False once the batch is committed.
  bool Create(const char16_t* file, std::string_view bytes);
  // False when a file could not be written, or a write into a file that is
  // there but cannot be read was refused.
  bool Commit();

 private:
  bool owner_ = false;
};

}  // namespace orva
