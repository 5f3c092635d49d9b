/*
 * Converts text between UTF-16 and 8-bit charsets and folds letter case one unit at a time.
 * DecodeCodePage and EncodeCodePage first turn the page number into a charset name; a UTF-8 name,
 * or one iconv cannot open, goes to the hand-written UTF-8 routines, and the rest runs through an
 * iconv descriptor opened for that call. Input that does not convert is replaced and passed over,
 * so callers get text back and no error code. The one state kept between calls is the folding
 * locale.
 */
#include "platform/text_codec.h"

#include <errno.h>
#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orva {

// The iconv loops below pass char16_t buffers as raw bytes under the name "UTF-16LE", which
// matches their memory layout only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "UTF-16LE is the host order");

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Ignores case, '-' and '_', so "utf-8", "UTF8" and "Utf_8" all match. The cast to unsigned char
// is needed because toupper is undefined for negative values other than EOF.
bool IsUtf8Name(const std::string& name) {
  std::string n;
  for (char c : name) {
    if (c != '-' && c != '_') n += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return n == "UTF8";
}

// Owns one conversion descriptor. Copying is deleted because two owners would close it twice;
// check ok() before get(), since iconv_open reports failure as -1 and not as null.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Must use the same thresholds as AppendUtf8: EncodeUtf8 relies on it to know a character's length
// before writing it.
size_t Utf8Size(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Encodes to UTF-8 natively, stopping at a character boundary within maxBytes.
std::string EncodeUtf8(std::u16string_view text, size_t maxBytes) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = text[i];
    size_t used = 1;
    // A valid pair is joined into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. A half without its partner becomes U+FFFD and uses up one unit.
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      used = 2;
    } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
      cp = kReplacement;
    }
    // Tested before anything is written, so no partial sequence is left behind. With maxBytes 5,
    // two 3-byte characters yield only the first, as 3 + 3 > 5.
    if (out.size() + Utf8Size(cp) > maxBytes) break;
    AppendUtf8(out, cp);
    i += used;
  }
  return out;
}

locale_t FoldLocale() {
  // Created once, on first use, and kept for the life of the process. If newlocale fails it stays
  // null, and FoldChar then folds ASCII letters only.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

}  // namespace

std::string CharsetForCodePage(unsigned codePage) {
  switch (codePage) {
    case kCodePageAnsi:
    case kCodePageOem:
    case 2:  // CP_MACCP
    case kCodePageThreadAnsi: {
      const char* set = std::getenv("ORVA_ANSI_CHARSET");
      // Read from the environment on every call; a variable that is set but empty counts as unset.
      return set && *set ? set : "UTF-8";
    }
    case kCodePageUtf8:
      return "UTF-8";
    case 20127:
      return "ASCII";
    case 28591:
      return "ISO-8859-1";
    default:
      // The name is not checked here: 1252 gives "CP1252", and whether iconv knows it shows only
      // when the descriptor is opened.
      return "CP" + std::to_string(codePage);
  }
}

std::u16string FromUtf8(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    size_t need = 0;
    uint32_t cp = 0, min = 0;
    // C0, C1 and F5 to FF fall through to the replacement branch, as they can't begin a valid
    // sequence. min is the smallest code point that needs this length. E2 82 AC runs cp through
    // 0x2, 0x82 and 0x20AC.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, cp = b & 0x07, min = 0x10000;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j <= need && i + j < s.size(); ++j) {
      unsigned char c = static_cast<unsigned char>(s[i + j]);
      if ((c & 0xC0) != 0x80) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects cut, overlong, out-of-range and surrogate sequences with one U+FFFD each. For E2 82
    // 41, j stops at 2, so the 41 is still decoded as 'A'.
    if (j <= need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += kReplacement;
      i += j;  // skip the lead and the continuation bytes that belonged to it
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += need + 1;
  }
  return out;
}

std::string ToUtf8(std::u16string_view text) {
  return EncodeUtf8(text, std::numeric_limits<size_t>::max());
}

std::u16string FromUtf16Le(const uint8_t* bytes, size_t size) {
  std::u16string out;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

std::u16string DecodeCodePage(std::string_view bytes, unsigned codePage) {
  const std::string set = CharsetForCodePage(codePage);
  if (IsUtf8Name(set)) return FromUtf8(bytes);
  Iconv cd("UTF-16LE", set.c_str());
  if (!cd.ok()) return FromUtf8(bytes);
  std::u16string out;
  std::vector<char16_t> chunk(bytes.size() * 2 + 8);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* o = reinterpret_cast<char*>(chunk.data());
    size_t oLeft = chunk.size() * sizeof(char16_t);
    size_t r = iconv(cd.get(), &in, &inLeft, &o, &oLeft);
    // Saved at once, because the append below may allocate and change errno.
    const int err = errno;
    out.append(chunk.data(), (chunk.size() * sizeof(char16_t) - oLeft) / sizeof(char16_t));
    if (r != static_cast<size_t>(-1)) break;
    // Only the output chunk was full; iconv has advanced in and inLeft, so the next pass resumes
    // there.
    if (err == E2BIG) continue;
    out += kReplacement;  // EILSEQ: skip one byte; EINVAL: a cut sequence at the end
    if (err == EINVAL) break;
    ++in;
    --inLeft;
  }
  return out;
}

std::string EncodeCodePage(std::u16string_view text, unsigned codePage, size_t maxBytes) {
  const std::string set = CharsetForCodePage(codePage);
  if (IsUtf8Name(set)) return EncodeUtf8(text, maxBytes);
  Iconv cd(set.c_str(), "UTF-16LE");
  if (!cd.ok()) return EncodeUtf8(text, maxBytes);
  std::string out;
  char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
  size_t inLeft = text.size() * sizeof(char16_t);
  std::vector<char> chunk(256);
  while (inLeft > 0 && out.size() < maxBytes) {
    // Never hand iconv more room than is left, so it stops at a character boundary.
    size_t room = std::min(chunk.size(), maxBytes - out.size());
    char* o = chunk.data();
    size_t oLeft = room;
    size_t r = iconv(cd.get(), &in, &inLeft, &o, &oLeft);
    const int err = errno;
    out.append(chunk.data(), room - oLeft);
    if (r != static_cast<size_t>(-1)) break;
    if (err == E2BIG) {
      // Room below the chunk size means maxBytes, not the chunk, stopped iconv. With maxBytes 300
      // and a single-byte set, the first pass writes 256 bytes and the second has room for 44,
      // then ends here.
      if (room < chunk.size()) break;  // the limit was reached
      continue;
    }
    // A character the set lacks, or a broken surrogate: one '?'.
    if (out.size() + 1 > maxBytes) break;
    out += '?';
    size_t skip = 2;
    const char16_t* u = reinterpret_cast<const char16_t*>(in);
    // A whole surrogate pair is skipped as 4 bytes, so it costs one '?' and not two.
    if (inLeft >= 4 && IsHighSurrogate(u[0]) && IsLowSurrogate(u[1])) skip = 4;
    if (err == EINVAL || skip > inLeft) break;
    in += skip;
    inLeft -= skip;
  }
  // Close any shift state the set may have.
  char tail[16];
  char* o = tail;
  size_t oLeft = sizeof(tail);
  // A null input makes iconv write the bytes that return a stateful set to its initial state. They
  // are added only if they fit as a whole.
  if (iconv(cd.get(), nullptr, nullptr, &o, &oLeft) != static_cast<size_t>(-1) &&
      out.size() + (sizeof(tail) - oLeft) <= maxBytes) {
    out.append(tail, sizeof(tail) - oLeft);
  }
  return out;
}

size_t U16Len(const char16_t* text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

char16_t FoldChar(char16_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + 32) : c;
  if (IsHighSurrogate(c) || IsLowSurrogate(c)) return c;
  locale_t loc = FoldLocale();
  if (!loc) return c;
  wint_t f = towlower_l(static_cast<wint_t>(c), loc);
  // A lower-case form beyond 16 bits would not fit in one unit, so c is kept.
  return f <= 0xFFFF ? static_cast<char16_t>(f) : c;
}

std::u16string FoldCase(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = FoldChar(c);
  return out;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  // Folding maps one unit to one unit and never changes the length, so texts of different sizes
  // can't be equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && FoldChar(a[i]) != FoldChar(b[i])) return false;
  }
  return true;
}

}  // namespace orva
