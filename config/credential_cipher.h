// Protection of stored passwords: an RC4 session key wrapped by a per-user RSA
// key-exchange pair (the base key, a file beside the settings), the escaping
// that keeps every stored form a zero-free 8-bit string, and the volume tag
// that binds a stored key to the settings' file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orva {

// Escaping: 00 -> 'z' 01, 'z' -> 'z' 'z', 'y' -> 'z' 'y', 80..FF -> 'y' (b - 0x7F).
std::string EscapeBytes(std::string_view bytes);
// False on damage: 'z' before a byte other than 01, 'z', 'y', or a trailing
// 'z' or 'y'; out is then unchanged.
bool UnescapeBytes(std::string_view text, std::string* out);

// The 32-bit tag of the file system holding the settings folder (low XOR high
// half of its f_fsid); $ORVA_VOLUME_TAG (hex) overrides it; 0 when unreadable.
uint32_t CurrentVolumeTag();
// text + the escaped 4-byte tag (little-endian).
std::string AppendVolumeTag(std::string_view text, uint32_t tag);
// The tag stored at the end of an "Info" text and its escaped length there
// (the key blob is the text before it). False when the text is damaged or
// holds fewer than 4 bytes.
bool ReadVolumeTag(std::string_view text, uint32_t* storedTag, size_t* tagLength);

// Sizes of the stored blob forms.
constexpr size_t kPrivateKeyBlobSize = 308;  // 512-bit RSA PRIVATEKEYBLOB
constexpr size_t kSimpleBlobSize = 76;       // RC4 key under CALG_RSA_KEYX
constexpr size_t kSessionKeySize = 16;
constexpr size_t kPasswordSaltSize = 8;

// The base key file, beside the ini files: $XDG_CONFIG_HOME/oRVA/credential.key.
std::string BaseKeyFilePath();

class CredentialCipher {
 public:
  CredentialCipher();
  ~CredentialCipher();
  CredentialCipher(const CredentialCipher&) = delete;
  CredentialCipher& operator=(const CredentialCipher&) = delete;

  // Sets up the crypto library context (legacy and default providers) and
  // loads the base key from keyFile, making a new one there (mode 0600, race
  // free) when the file does not exist. False when no base key could be had.
  bool Init(const std::string& keyFile = BaseKeyFilePath());
  void Release();

  bool HasBaseKey() const;
  bool HasSessionKey() const;

  // A new random 16-byte session key.
  bool GenerateSessionKey();
  // The session key as an escaped SIMPLEBLOB wrapped by the base key; empty
  // without a session key.
  std::string ExportSessionKey() const;
  // Unescapes and unwraps a SIMPLEBLOB; a blob that is damaged or does not
  // unwrap to 16 bytes fails and leaves no session key.
  bool ImportSessionKey(std::string_view escaped);

  // Password bytes -> escaped stored value: 8 random salt bytes, then RC4
  // under the first 16 bytes of HMAC-SHA-256(session key, salt). An empty
  // input gives an empty value. False without a session key.
  bool Encrypt(std::string_view plain, std::string* escaped) const;
  // The reverse. False without a session key, or on a damaged value.
  bool Decrypt(std::string_view escaped, std::string* plain) const;

  // The stored form of older settings: plain RC4 under the session key.
  bool DecryptUnsalted(std::string_view escaped, std::string* plain) const;

  // Raw forms for tests and the migration.
  std::string SessionKeyBytes() const;
  std::string BaseKeyBlob() const;  // the PRIVATEKEYBLOB

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace orva
