// Escaping, the base key file, the stored session key and password values.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <thread>
#include <vector>

#include "config/credential_cipher.h"
#include "platform/atomic_file.h"
#include "tests/config/support/settings_fixture.h"

using namespace orva;
using orva::testing::ScopedEnv;
using orva::testing::SettingsTest;

namespace {

// Tests how passwords are kept in the settings: bytes are escaped into text without zeros, a base
// key file protects a session key, and the session key encrypts the password values. The escape
// tests need no files; the cipher tests use the fixture's own folders. A cipher has to be
// initialised with the base key before it can generate, export or import a session key, and needs
// a session key before it encrypts. Two cipher objects on the same base key file can exchange an
// exported key. This helper builds byte strings from numbers, zeros included, which a plain
// literal would cut short.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

TEST(EscapeTest, PairsAndTheirReverse) {
  struct Row {
    std::string raw, escaped;
  } rows[] = {
      {B({0x00, 0x7A, 0x79, 0x80, 0xFF, 0x41}), B({0x7A, 0x01, 0x7A, 0x7A, 0x7A, 0x79, 0x79, 0x01, 0x79, 0x80, 0x41})},
      {"", ""},
      {"abc", "abc"},
      {B({0x7F, 0x81}), B({0x7F, 0x79, 0x02})},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(EscapeBytes(r.raw), r.escaped);
    std::string back = "x";
    ASSERT_TRUE(UnescapeBytes(r.escaped, &back));
    EXPECT_EQ(back, r.raw);
    // The escaped text is stored as a C string, where a zero would cut it off.
    EXPECT_EQ(EscapeBytes(r.raw).find('\0'), std::string::npos);
  }
}

TEST(EscapeTest, DamageIsRefused) {
  // In turn: 7A before a byte that forms no pair, a lone 7A at the end, a lone 79, 7A 02, and 79
  // with a second byte above 0x80. The output must stay untouched on failure.
  for (const std::string& bad : {B({0x7A, 0x41}), B({0x41, 0x7A}), B({0x79}), B({0x7A, 0x02}), B({0x79, 0x81})}) {
    std::string out = "kept";
    EXPECT_FALSE(UnescapeBytes(bad, &out));
    EXPECT_EQ(out, "kept");
  }
}

TEST(VolumeTagTest, AppendedAndReadBack) {
  // The first two tags contain bytes that need escaping, so the stored tag can be longer than four
  // characters. The reader therefore returns the length to cut off, and the text before it ends in
  // zz to show that those are not taken for part of the tag.
  for (uint32_t tag : {0u, 0x7A79807Fu, 0x12345678u}) {
    std::string info = AppendVolumeTag("blobzz", tag);
    uint32_t back = 1;
    size_t length = 0;
    ASSERT_TRUE(ReadVolumeTag(info, &back, &length));
    EXPECT_EQ(back, tag);
    EXPECT_EQ(info.substr(0, info.size() - length), "blobzz");
  }
  uint32_t t;
  size_t n;
  EXPECT_FALSE(ReadVolumeTag("abc", &t, &n));      // shorter than a tag
  EXPECT_FALSE(ReadVolumeTag("abcdez", &t, &n));   // damaged
  ScopedEnv env("ORVA_VOLUME_TAG", "c0ffee");
  EXPECT_EQ(CurrentVolumeTag(), 0xC0FFEEu);
}

class CipherTest : public SettingsTest {};

TEST_F(CipherTest, BaseKeyFileIsMadeOncePrivatelyAndKept) {
  CredentialCipher a;
  ASSERT_TRUE(a.Init());
  struct stat st {};
  ASSERT_EQ(::stat(BaseKeyFilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, static_cast<off_t>(kPrivateKeyBlobSize));
  std::string blob = a.BaseKeyBlob();
  EXPECT_EQ(blob.substr(0, 20), B({7, 2, 0, 0, 0, 0xA4, 0, 0, 'R', 'S', 'A', '2', 0, 2, 0, 0, 1, 0, 1, 0}));
  EXPECT_EQ(Bytes(BaseKeyFilePath()), blob);
  CredentialCipher b;
  ASSERT_TRUE(b.Init());
  EXPECT_EQ(b.BaseKeyBlob(), blob);
}

TEST_F(CipherTest, ThreadsStartingTogetherShareOneBaseKey) {
  // Sized before the threads start, so the references they hold stay valid. Each thread writes its
  // own element, and one whose Init fails leaves an empty string that shows up in the set below.
  std::vector<std::string> blobs(6);
  std::vector<std::thread> threads;
  for (auto& b : blobs) {
    threads.emplace_back([&b] {
      CredentialCipher c;
      if (c.Init()) b = c.BaseKeyBlob();
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(blobs.begin(), blobs.end());
  ASSERT_EQ(distinct.size(), 1u);
  EXPECT_EQ(*distinct.begin(), Bytes(BaseKeyFilePath()));
}

TEST_F(CipherTest, DamagedKeyFileGivesNoKeyAndStays) {
  // No Init has run yet, so the folder for the key file has to be made first.
  MakeFolders(dir.File("config/oRVA"));
  ASSERT_TRUE(WriteFileAtomic(BaseKeyFilePath(), "not a key"));
  CredentialCipher c;
  // A damaged file must not be replaced by a new key, since session keys stored under the old one
  // could then not be read even after the file is restored.
  EXPECT_FALSE(c.Init());
  EXPECT_FALSE(c.GenerateSessionKey());
  EXPECT_EQ(Bytes(BaseKeyFilePath()), "not a key");
}

TEST_F(CipherTest, SessionKeyTravelsAsASimpleBlob) {
  CredentialCipher a;
  ASSERT_TRUE(a.Init());
  ASSERT_TRUE(a.GenerateSessionKey());
  std::string escaped = a.ExportSessionKey();
  std::string blob;
  ASSERT_TRUE(UnescapeBytes(escaped, &blob));
  ASSERT_EQ(blob.size(), kSimpleBlobSize);
  EXPECT_EQ(blob.substr(0, 12), B({1, 2, 0, 0, 0x01, 0x68, 0, 0, 0, 0xA4, 0, 0}));
  CredentialCipher b;
  ASSERT_TRUE(b.Init());
  // This cipher loaded the same base key file, which is what lets it unwrap the exported key.
  ASSERT_TRUE(b.ImportSessionKey(escaped));
  EXPECT_EQ(b.SessionKeyBytes(), a.SessionKeyBytes());
  EXPECT_EQ(a.SessionKeyBytes().size(), kSessionKeySize);
}

TEST_F(CipherTest, PasswordValuesAreSaltedAndKeyed) {
  CredentialCipher a;
  ASSERT_TRUE(a.Init());
  std::string none;
  EXPECT_FALSE(a.Encrypt("secret", &none));  // no session key yet
  ASSERT_TRUE(a.GenerateSessionKey());
  std::string v1, v2, empty = "x";
  ASSERT_TRUE(a.Encrypt("secret", &v1));
  ASSERT_TRUE(a.Encrypt("secret", &v2));
  EXPECT_NE(v1, v2);  // no two values share a keystream
  std::string raw;
  ASSERT_TRUE(UnescapeBytes(v1, &raw));
  // The size is checked after unescaping, because escaping lengthens the text by a varying amount.
  // The cipher adds the salt and otherwise keeps the six bytes of the password.
  EXPECT_EQ(raw.size(), kPasswordSaltSize + 6);
  ASSERT_TRUE(a.Encrypt("", &empty));
  // An empty password is stored as an empty text without a salt, and reads back as empty.
  EXPECT_EQ(empty, "");
  std::string plain;
  ASSERT_TRUE(a.Decrypt(v2, &plain));
  EXPECT_EQ(plain, "secret");
  ASSERT_TRUE(a.Decrypt("", &plain));
  EXPECT_EQ(plain, "");
  EXPECT_FALSE(a.Decrypt("abc", &plain));  // shorter than its salt
  // Another session key reads other bytes.
  CredentialCipher b;
  ASSERT_TRUE(b.Init());
  ASSERT_TRUE(b.GenerateSessionKey());
  // Decrypt succeeds under the wrong key as well, so its result does not tell whether the key was
  // right.
  ASSERT_TRUE(b.Decrypt(v1, &plain));
  EXPECT_NE(plain, "secret");
}

TEST_F(CipherTest, ForeignBlobsDoNotImport) {
  CredentialCipher a;
  // Separate paths give the two ciphers different base keys.
  ASSERT_TRUE(a.Init(dir.File("one.key")));
  ASSERT_TRUE(a.GenerateSessionKey());
  std::string escaped = a.ExportSessionKey();
  CredentialCipher b;
  ASSERT_TRUE(b.Init(dir.File("two.key")));
  EXPECT_FALSE(b.ImportSessionKey(escaped));
  EXPECT_FALSE(b.HasSessionKey());
  EXPECT_FALSE(a.ImportSessionKey(escaped.substr(0, escaped.size() - 3)));
  // The failed import also drops the session key that this cipher held before, so a caller cannot
  // go on with the old one.
  EXPECT_FALSE(a.HasSessionKey());
}

}  // namespace
