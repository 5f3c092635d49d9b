#include <gtest/gtest.h>

#include <string>

#include "core/p2p/p2p_key_text.h"

using namespace orva;

TEST(P2PKeyText, UnscrambleVectors) {
  struct Case {
    const char* scrambled;
    bool swapPairs;
    const char* plain;
  } cases[] = {
      // odd identifiers: neighbouring pairs swap, an odd last character stays
      {"BADCFE", true, "ABCDEF"},
      {"BADCE=", true, "ABCDE="},
      {"VUFVEWZFDN4cQO==", true, "UVVFWEFZNDc4OQ=="},
      {"x", true, "x"},
      // even identifiers: the part before "=" is reversed
      {"FEDCBA", false, "ABCDEF"},
      {"EDCBA=", false, "ABCDE="},
      {"QO4cDNZFEWFVVU==", false, "UVVFWEFZNDc4OQ=="},
      // the padding and anything after the first "=" stay in place
      {"abc=d=e", false, "cba=d=e"},
      {"=abc", true, "=abc"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnscrambleKeyText(c.scrambled, c.swapPairs), c.plain)
        << c.scrambled << (c.swapPairs ? " swap" : " reverse");
  }
}

TEST(P2PKeyText, FormBodyCarriesIdentifierOnly) {
  EXPECT_EQ(KeyQueryFormBody("A1b2C3d4"), "key1=A1b2C3d4&odm=1");
  // Characters that would change the form are encoded.
  EXPECT_EQ(KeyQueryFormBody("ab&odm=2 x"), "key1=ab%26odm%3D2%20x&odm=1");
  EXPECT_EQ(KeyQueryFormBody(""), "key1=&odm=1");
}

TEST(P2PKeyText, ReadKeyMember) {
  struct Case {
    const char* reply;
    bool parses;
    const char* key1;
  } cases[] = {
      {R"({"key1":"QUJD=","other":1})", true, "QUJD="},
      {R"({"other":"x"})", true, ""},
      {R"({"key1":{"a":1}})", true, ""},
      {R"([1,2])", true, ""},
      {R"({"key1": "x" /* note */})", true, "x"},
      {"<html>busy</html>", false, ""},
      {R"({"key1":"QU)", false, ""},
  };
  for (const Case& c : cases) {
    std::string key1 = "stale";
    EXPECT_EQ(ReadKeyMember(c.reply, std::string(c.reply).size(), key1), c.parses) << c.reply;
    EXPECT_EQ(key1, c.key1) << c.reply;
  }
  std::string key1;
  EXPECT_FALSE(ReadKeyMember(nullptr, 0, key1));
}
