/*
 * Protects stored passwords with two levels of keys. Init loads the RSA base key from its file, or
 * makes one; that key wraps the session key for storage, and the session key in turn gives the RC4
 * key of each password. A caller therefore runs Init first, then GenerateSessionKey or
 * ImportSessionKey, and after that Encrypt and Decrypt. Binary results are escaped into text
 * without zero bytes, and the volume tag helpers append a 32-bit tag to such text and read it
 * back. Failures are reported as false or an empty string, many with a trace line.
 */
#include "config/credential_cipher.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/atomic_file.h"
#include "platform/trace.h"
#include "platform/xdg_paths.h"

namespace orva {

namespace {

constexpr uint32_t kCalgRc4 = 0x6801;
constexpr uint32_t kCalgRsaKeyx = 0xA400;
constexpr uint8_t kSimpleBlob = 1;
constexpr uint8_t kPrivateKeyBlob = 7;
constexpr uint8_t kBlobVersion = 2;
// A 512-bit modulus takes 64 bytes; its two primes, and the CRT values derived from them, take
// half of that each.
constexpr int kModulusBytes = 64;
constexpr int kHalfBytes = 32;

// The library context of the password cipher: RC4 lives in the legacy provider.
OSSL_LIB_CTX* LibContext() {
  // Built once, on first use, and kept for the life of the process. The default provider is loaded
  // by name as well, because an explicit load of another provider turns off its automatic loading
  // in this context. A provider that does not load is only traced here; the operations needing it
  // fail later.
  static OSSL_LIB_CTX* ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    if (!c) return c;
    if (!OSSL_PROVIDER_load(c, "legacy")) ORVA_TRACE("cipher: legacy provider not loaded");
    if (!OSSL_PROVIDER_load(c, "default")) ORVA_TRACE("cipher: default provider not loaded");
    return c;
  }();
  return ctx;
}

// Lowest byte first: 0x6801 becomes 01 68 00 00.
void PutLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The caller makes sure that four bytes exist at the offset. The cast through uint8_t keeps bytes
// of 0x80 and above from being sign-extended into the higher bits.
uint32_t GetLe32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
  return v;
}

// BLOBHEADER: type, version, reserved word, algorithm.
void PutBlobHeader(std::string& out, uint8_t type, uint32_t alg) {
  out += static_cast<char>(type);
  out += static_cast<char>(kBlobVersion);
  out += '\0';
  out += '\0';
  PutLe32(out, alg);
}

// The size test comes first so that the reads after it stay inside the string. The reserved word
// is not compared.
bool CheckBlobHeader(const std::string& b, uint8_t type, uint32_t alg) {
  return b.size() >= 8 && static_cast<uint8_t>(b[0]) == type &&
         static_cast<uint8_t>(b[1]) == kBlobVersion && GetLe32(b, 4) == alg;
}

// Clears the number's memory before freeing it, since most of these numbers are private parts of
// the key.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Appends one number of the key in exactly width bytes, zero-padded at the high end. A number too
// large for the width makes the conversion fail, and out is then left unchanged.
bool PutBn(std::string& out, EVP_PKEY* key, const char* name, int width) {
  BIGNUM* raw = nullptr;
  if (!EVP_PKEY_get_bn_param(key, name, &raw)) return false;
  Bn bn(raw);
  std::string part(static_cast<size_t>(width), '\0');
  if (BN_bn2lebinpad(bn.get(), reinterpret_cast<unsigned char*>(part.data()), width) != width) {
    return false;
  }
  out += part;
  return true;
}

// The PRIVATEKEYBLOB of a 512-bit RSA key: header, RSAPUBKEY, then n, p, q,
// dP, dQ, qInv and d, little-endian.
std::string ToPrivateKeyBlob(EVP_PKEY* key) {
  std::string b;
  PutBlobHeader(b, kPrivateKeyBlob, kCalgRsaKeyx);
  b += "RSA2";
  PutLe32(b, kModulusBytes * 8);
  BIGNUM* raw = nullptr;
  // With raw null, OpenSSL allocates the number, so it is handed to a Bn at once to be freed on
  // every return.
  if (!EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &raw)) return {};
  Bn e(raw);
  // The exponent has a field of four bytes; 65537, for example, needs three.
  if (BN_num_bytes(e.get()) > 4) return {};
  PutLe32(b, static_cast<uint32_t>(BN_get_word(e.get())));
  bool ok = PutBn(b, key, OSSL_PKEY_PARAM_RSA_N, kModulusBytes) &&
            PutBn(b, key, OSSL_PKEY_PARAM_RSA_FACTOR1, kHalfBytes) &&
            PutBn(b, key, OSSL_PKEY_PARAM_RSA_FACTOR2, kHalfBytes) &&
            PutBn(b, key, OSSL_PKEY_PARAM_RSA_EXPONENT1, kHalfBytes) &&
            PutBn(b, key, OSSL_PKEY_PARAM_RSA_EXPONENT2, kHalfBytes) &&
            PutBn(b, key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, kHalfBytes) &&
            PutBn(b, key, OSSL_PKEY_PARAM_RSA_D, kModulusBytes);
  // Header 8, magic 4, bit length 4 and exponent 4 make 20 bytes; the numbers add 64 + 5 * 32 +
  // 64, for 308 in all.
  if (!ok || b.size() != kPrivateKeyBlobSize) return {};
  return b;
}

// Rebuilds the key from the layout ToPrivateKeyBlob writes; null when the blob does not fit it.
// The exact size is tested first, so the fixed offsets below need no further range checks.
Pkey FromPrivateKeyBlob(const std::string& b) {
  if (b.size() != kPrivateKeyBlobSize || !CheckBlobHeader(b, kPrivateKeyBlob, kCalgRsaKeyx) ||
      b.compare(8, 4, "RSA2") != 0 || GetLe32(b, 12) != kModulusBytes * 8) {
    return nullptr;
  }
  auto bn = [&](size_t at, int width) {
    return Bn(BN_lebin2bn(reinterpret_cast<const unsigned char*>(b.data() + at), width, nullptr));
  };
  Bn e(BN_new());
  if (!e || !BN_set_word(e.get(), GetLe32(b, 16))) return nullptr;
  // The numbers follow the 20 leading bytes without gaps: n at 20, p at 84, q at 116, dP at 148,
  // dQ at 180, qInv at 212 and d at 244.
  size_t at = 20;
  Bn n = bn(at, kModulusBytes);
  at += kModulusBytes;
  Bn p = bn(at, kHalfBytes);
  at += kHalfBytes;
  Bn q = bn(at, kHalfBytes);
  at += kHalfBytes;
  Bn dp = bn(at, kHalfBytes);
  at += kHalfBytes;
  Bn dq = bn(at, kHalfBytes);
  at += kHalfBytes;
  Bn qinv = bn(at, kHalfBytes);
  at += kHalfBytes;
  Bn d = bn(at, kModulusBytes);
  if (!n || !p || !q || !dp || !dq || !qinv || !d) return nullptr;
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  if (!bld) return nullptr;
  // The builder keeps pointers to these numbers until the parameters are made, so the Bn objects
  // must live at least until then.
  bool ok = OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n.get()) &&
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e.get()) &&
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d.get()) &&
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) &&
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) &&
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) &&
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) &&
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get());
  // The parameter array has its own copy of the values, so the builder can be freed right away,
  // whether or not the pushes succeeded.
  OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(bld) : nullptr;
  OSSL_PARAM_BLD_free(bld);
  if (!params) return nullptr;
  EVP_PKEY* key = nullptr;
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(LibContext(), "RSA", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params) <= 0) {
    // A failed step ends in a null Pkey, after the parameters are freed below.
    key = nullptr;
  }
  OSSL_PARAM_free(params);
  return Pkey(key);
}

Pkey GenerateRsaKey() {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(LibContext(), "RSA", nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), kModulusBytes * 8) <= 0) {
    return nullptr;
  }
  // Both primes must fill their 32-byte fields of the blob.
  for (int tries = 0; tries < 8; ++tries) {
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &key) <= 0) return nullptr;
    Pkey k(key);
    // An empty blob means that the key does not fit the stored layout. It is freed with k and
    // another one is made; after eight such keys the result is null.
    if (!ToPrivateKeyBlob(k.get()).empty()) return k;
  }
  return nullptr;
}

// Writes a new key file with mode 0600 from the start; an existing file wins.
bool CreateKeyFile(const std::string& path, const std::string& data) {
  std::string folder = ParentFolder(path);
  if (!MakeFolders(folder, 0700)) return false;
  // The temporary file sits in the target's folder because a hard link cannot cross file systems.
  std::string tmp = folder + "/.credential.key.XXXXXX";
  int fd = ::mkstemp(tmp.data());  // mode 0600
  if (fd < 0) return false;
  // A short write counts as a failure. The data is flushed before the file gets its final name, so
  // that name does not come to stand for unwritten content.
  bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
            ::fsync(fd) == 0;
  ::close(fd);
  // link fails when the path already exists, where rename would replace it. Of two processes
  // starting together, one creates the key and the other gets false here and reads that key in
  // Init.
  ok = ok && ::link(tmp.c_str(), path.c_str()) == 0;
  ::unlink(tmp.c_str());
  return ok;
}

// Enciphers and deciphers alike, since RC4 combines the data with a key stream by XOR. The result
// is as long as the data, or empty on failure, which callers detect by comparing lengths.
std::string Rc4(const std::string& key, std::string_view data) {
  EVP_CIPHER* rc4 = EVP_CIPHER_fetch(LibContext(), "RC4", nullptr);
  if (!rc4) return {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(data.size(), '\0');
  int n = 0, m = 0;
  // The first init selects the cipher without a key, because the key length has to be set before
  // the key itself is given.
  bool ok = ctx && EVP_EncryptInit_ex2(ctx, rc4, nullptr, nullptr, nullptr) > 0 &&
            EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) > 0 &&
            EVP_EncryptInit_ex2(ctx, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                nullptr, nullptr) > 0 &&
            EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                              reinterpret_cast<const unsigned char*>(data.data()),
                              static_cast<int>(data.size())) > 0 &&
            EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m) > 0;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(rc4);
  if (!ok) {
    ORVA_TRACE("cipher: RC4 not available");
    return {};
  }
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// The RC4 key of one stored value.
std::string ValueKey(const std::string& sessionKey, std::string_view salt) {
  // HMAC-SHA256 of the salt under the session key, cut to the session key's length. A new salt
  // gives a new RC4 key, so equal passwords are stored as different bytes. Empty on failure.
  unsigned char mac[32];
  size_t len = 0;
  if (!EVP_Q_mac(LibContext(), "HMAC", nullptr, "SHA256", nullptr, sessionKey.data(),
                 sessionKey.size(), reinterpret_cast<const unsigned char*>(salt.data()), salt.size(),
                 mac, sizeof(mac), &len) ||
      len != sizeof(mac)) {
    return {};
  }
  return std::string(reinterpret_cast<char*>(mac), kSessionKeySize);
}

}  // namespace

// Turns bytes into text without zeros: 0 becomes z 01, the markers z and y are preceded by z, and
// 0x80 to 0xFF become y with 0x01 to 0x80. The bytes 00 7A 41 FF thus give z 01 z z A y 80.
std::string EscapeBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char ch : bytes) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (c == 0) {
      out += 'z';
      out += '\x01';
    } else if (c == 'z' || c == 'y') {
      out += 'z';
      out += static_cast<char>(c);
    } else if (c >= 0x80) {
      out += 'y';
      out += static_cast<char>(c - 0x7F);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Reverses EscapeBytes and refuses pairs it does not write. The result is built in r, so the
// caller's string is unchanged on failure.
bool UnescapeBytes(std::string_view text, std::string* out) {
  std::string r;
  r.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    if (c != 'z' && c != 'y') {
      r += static_cast<char>(c);
      continue;
    }
    if (i + 1 >= text.size()) return false;  // a pair cut short
    uint8_t n = static_cast<uint8_t>(text[++i]);
    if (c == 'y') {
      // Adding 0x7F maps 0x01 to 0x80 and 0x80 to 0xFF; a value outside that range would not give
      // a byte of the upper half.
      if (n == 0 || n > 0x80) return false;
      r += static_cast<char>(n + 0x7F);
    } else if (n == 0x01) {
      r += '\0';
    } else if (n == 'z' || n == 'y') {
      r += static_cast<char>(n);
    } else {
      return false;
    }
  }
  *out = std::move(r);
  return true;
}

uint32_t CurrentVolumeTag() {
  // A non-empty variable replaces the file system's id and is read as hexadecimal; text without
  // hex digits at its start gives 0.
  if (const char* v = std::getenv("ORVA_VOLUME_TAG"); v && *v) {
    return static_cast<uint32_t>(std::strtoul(v, nullptr, 16));
  }
  std::string folder = ConfigHome() + "/oRVA";
  struct statvfs st {};
  // The program's folder may not exist yet, so its parent is asked next. When both fail, the tag
  // is 0.
  if (::statvfs(folder.c_str(), &st) != 0 && ::statvfs(ConfigHome().c_str(), &st) != 0) return 0;
  uint64_t fsid = st.f_fsid;
  // Folds both halves of the id into 32 bits: 0x0000000100000002 gives 3.
  return static_cast<uint32_t>(fsid ^ (fsid >> 32));
}

// The tag takes 4 to 8 characters, as each of its bytes escapes to one or two. Tag 1 is the bytes
// 01 00 00 00 and takes 7.
std::string AppendVolumeTag(std::string_view text, uint32_t tag) {
  std::string raw;
  PutLe32(raw, tag);
  return std::string(text) + EscapeBytes(raw);
}

// The escaped tag varies in length, so the whole text is unescaped and the last four raw bytes are
// taken. Escaping them again tells how many characters the tag fills at the end, which lets a
// caller cut it off.
bool ReadVolumeTag(std::string_view text, uint32_t* storedTag, size_t* tagLength) {
  std::string raw;
  if (!UnescapeBytes(text, &raw) || raw.size() < 4) return false;
  std::string tag = raw.substr(raw.size() - 4);
  *storedTag = GetLe32(tag, 0);
  *tagLength = EscapeBytes(tag).size();
  return true;
}

std::string BaseKeyFilePath() { return ConfigHome() + "/oRVA/credential.key"; }

// An empty sessionKey means that there is none. The base key is needed to make, export or import a
// session key; enciphering and deciphering use the session key alone.
struct CredentialCipher::State {
  Pkey baseKey;
  std::string sessionKey;
};

CredentialCipher::CredentialCipher() : s_(std::make_unique<State>()) {}

// Release wipes the session key before the string's memory is given back.
CredentialCipher::~CredentialCipher() { Release(); }

// Drops both keys first, so a failed Init leaves the object without any. The session key has to be
// generated or imported again even after a successful one.
bool CredentialCipher::Init(const std::string& keyFile) {
  Release();
  if (!LibContext()) return false;
  std::string blob;
  if (!ReadWholeFile(keyFile, &blob)) {
    // A file that exists but cannot be read is an error, not a reason to make a new key: session
    // keys exported under the old base key could not be imported with another one.
    if (::access(keyFile.c_str(), F_OK) == 0) {
      ORVA_TRACE("cipher: key file %s cannot be read", keyFile.c_str());
      return false;
    }
    Pkey key = GenerateRsaKey();
    if (!key) {
      ORVA_TRACE("cipher: no base key could be made");
      return false;
    }
    std::string made = ToPrivateKeyBlob(key.get());
    // The new key is taken into use once its file is in place, so a key in use can be loaded again
    // at the next start.
    if (CreateKeyFile(keyFile, made)) {
      s_->baseKey = std::move(key);
      return true;
    }
    // Another process made it first: use that one.
    if (!ReadWholeFile(keyFile, &blob)) {
      ORVA_TRACE("cipher: key file %s cannot be written", keyFile.c_str());
      return false;
    }
  }
  // Reached with a blob read from the file, either at the start or after losing the race to create
  // it. A damaged file is left as it is.
  s_->baseKey = FromPrivateKeyBlob(blob);
  if (!s_->baseKey) ORVA_TRACE("cipher: key file %s is damaged", keyFile.c_str());
  return s_->baseKey != nullptr;
}

void CredentialCipher::Release() {
  if (!s_) return;
  s_->baseKey.reset();
  // OPENSSL_cleanse is not optimized away, as a plain memset before clear could be.
  OPENSSL_cleanse(s_->sessionKey.data(), s_->sessionKey.size());
  s_->sessionKey.clear();
}

bool CredentialCipher::HasBaseKey() const { return s_->baseKey != nullptr; }

bool CredentialCipher::HasSessionKey() const { return !s_->sessionKey.empty(); }

bool CredentialCipher::GenerateSessionKey() {
  // The old key goes first, so a failure leaves no session key. A base key is required because the
  // new key could not be exported without one.
  s_->sessionKey.clear();
  if (!s_->baseKey) {
    ORVA_TRACE("cipher: no base key");
    return false;
  }
  std::string key(kSessionKeySize, '\0');
  if (RAND_bytes_ex(LibContext(), reinterpret_cast<unsigned char*>(key.data()), key.size(), 0) <= 0) {
    return false;
  }
  s_->sessionKey = std::move(key);
  return true;
}

// Wraps the session key with the base key's public part: 8 bytes of header, 4 for the algorithm
// and 64 of RSA output, then escaped. The padding is random, so exporting one key twice gives
// different texts, and both import to the same key.
std::string CredentialCipher::ExportSessionKey() const {
  if (s_->sessionKey.empty() || !s_->baseKey) return {};
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(LibContext(), s_->baseKey.get(), nullptr));
  unsigned char wrapped[kModulusBytes];
  size_t len = sizeof(wrapped);
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_encrypt(ctx.get(), wrapped, &len,
                       reinterpret_cast<const unsigned char*>(s_->sessionKey.data()),
                       s_->sessionKey.size()) <= 0 ||
      len != sizeof(wrapped)) {
    ORVA_TRACE("cipher: session key not exported");
    return {};
  }
  std::string blob;
  PutBlobHeader(blob, kSimpleBlob, kCalgRc4);
  PutLe32(blob, kCalgRsaKeyx);
  // OpenSSL gives the number highest byte first, so it is appended from its end. The test runs
  // before the decrement, so index 0 is included and the unsigned counter ends the loop correctly.
  for (size_t i = len; i-- > 0;) blob += static_cast<char>(wrapped[i]);  // little-endian
  return EscapeBytes(blob);
}

bool CredentialCipher::ImportSessionKey(std::string_view escaped) {
  // A failed import leaves no session key, not the previous one.
  s_->sessionKey.clear();
  if (!s_->baseKey) return false;
  std::string blob;
  // The exact size is confirmed before the algorithm at offset 8 and the 64 wrapped bytes from
  // offset 12 are read.
  if (!UnescapeBytes(escaped, &blob) || blob.size() != kSimpleBlobSize ||
      !CheckBlobHeader(blob, kSimpleBlob, kCalgRc4) || GetLe32(blob, 8) != kCalgRsaKeyx) {
    ORVA_TRACE("cipher: ImportKey fail! (damaged blob)");
    return false;
  }
  unsigned char wrapped[kModulusBytes];
  // Back to highest byte first, as OpenSSL expects: wrapped[0] comes from blob[75] and wrapped[63]
  // from blob[12].
  for (int i = 0; i < kModulusBytes; ++i) wrapped[i] = static_cast<uint8_t>(blob[12 + kModulusBytes - 1 - i]);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(LibContext(), s_->baseKey.get(), nullptr));
  // As large as the modulus, the most that decryption can ask for, though the session key itself
  // is shorter.
  unsigned char plain[kModulusBytes];
  size_t len = sizeof(plain);
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_decrypt(ctx.get(), plain, &len, wrapped, sizeof(wrapped)) <= 0 ||
      len != kSessionKeySize) {
    ORVA_TRACE("cipher: ImportKey fail!");
    return false;
  }
  s_->sessionKey.assign(reinterpret_cast<char*>(plain), len);
  // The key now lives in State, where Release wipes it, so the copy on the stack is cleared.
  OPENSSL_cleanse(plain, sizeof(plain));
  return true;
}

bool CredentialCipher::Encrypt(std::string_view plain, std::string* escaped) const {
  if (s_->sessionKey.empty()) return false;
  // An empty password is stored as empty text, without a salt; DecryptStored turns it back into an
  // empty password.
  if (plain.empty()) {
    escaped->clear();
    return true;
  }
  std::string salt(kPasswordSaltSize, '\0');
  if (RAND_bytes_ex(LibContext(), reinterpret_cast<unsigned char*>(salt.data()), salt.size(), 0) <= 0) {
    return false;
  }
  // The salt is drawn anew for each call and stored in front of the body, from where Decrypt takes
  // it to derive the same key.
  std::string key = ValueKey(s_->sessionKey, salt);
  if (key.empty()) return false;
  std::string body = Rc4(key, plain);
  OPENSSL_cleanse(key.data(), key.size());
  // plain is not empty here, so the empty result of a failed Rc4 differs in length and is caught.
  if (body.size() != plain.size()) return false;
  *escaped = EscapeBytes(salt + body);
  return true;
}

namespace {

// The steps every stored value goes through before its body is deciphered: no session key
// fails, a bad escape fails, an empty value stands for an empty password.
template <typename Decipher>
bool DecryptStored(const std::string& sessionKey, std::string_view escaped, std::string* plain,
                   Decipher decipher) {
  if (sessionKey.empty()) return false;
  std::string raw;
  if (!UnescapeBytes(escaped, &raw)) return false;
  if (raw.empty()) {
    plain->clear();
    return true;
  }
  // raw has at least one byte here, which the length checks in both callers' lambdas rely on to
  // notice a failed Rc4.
  return decipher(raw);
}

}  // namespace

bool CredentialCipher::Decrypt(std::string_view escaped, std::string* plain) const {
  return DecryptStored(s_->sessionKey, escaped, plain, [&](const std::string& raw) {
    // A salt with nothing after it is refused too, since Encrypt stores an empty password without
    // one.
    if (raw.size() <= kPasswordSaltSize) return false;
    std::string key = ValueKey(s_->sessionKey, std::string_view(raw).substr(0, kPasswordSaltSize));
    if (key.empty()) return false;
    std::string body = Rc4(key, std::string_view(raw).substr(kPasswordSaltSize));
    OPENSSL_cleanse(key.data(), key.size());
    if (body.size() != raw.size() - kPasswordSaltSize) return false;
    *plain = std::move(body);
    return true;
  });
}

// Reads values whose bytes are all body, enciphered directly under the session key. Encrypt does
// not write this form, and the text does not tell the two apart, so the caller must know which one
// it holds.
bool CredentialCipher::DecryptUnsalted(std::string_view escaped, std::string* plain) const {
  return DecryptStored(s_->sessionKey, escaped, plain, [&](const std::string& raw) {
    std::string body = Rc4(s_->sessionKey, raw);
    if (body.size() != raw.size()) return false;
    *plain = std::move(body);
    return true;
  });
}

// Returns a copy, which Release does not wipe; it is empty without a session key.
std::string CredentialCipher::SessionKeyBytes() const { return s_->sessionKey; }

// Gives the same layout that Init stores in the key file, private numbers included, or an empty
// string without a base key.
std::string CredentialCipher::BaseKeyBlob() const {
  return s_->baseKey ? ToPrivateKeyBlob(s_->baseKey.get()) : std::string();
}

}  // namespace orva
