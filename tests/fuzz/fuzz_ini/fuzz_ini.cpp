// Private-profile files of arbitrary bytes (UTF-16 with a byte-order mark, or
// 8-bit) through their readers: the profile functions themselves, a
// recording's side file, the DVR list and the group list as the settings
// store reads them, and the language list with a language file. Byte 0
// picks the file; the rest is its bytes (the language list and its file are
// two parts).
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "config/tavqel_setting.h"
#include "platform/profile.h"
#include "platform/text_codec.h"
#include "tests/fuzz/fuzz_common.h"

using namespace orva;

namespace {

using fuzz::Check;

std::string g_install, g_settings, g_input;

// A reply ends inside its buffer, terminated.
void CheckText(const char16_t* text, uint32_t copied, uint32_t size) {
  Check(copied < size && text[copied] == 0);
}

void Profile(const std::u16string& file, uint8_t steer) {
  char16_t buf[300];
  uint32_t n = GetPrivateProfileSectionNamesW(buf, 300, file.c_str());
  Check(n < 300);
  // Each name listed reads back as a section: its keys, then each key's value.
  for (const char16_t* name = buf; *name && name < buf + n; name += U16Len(name) + 1) {
    char16_t keys[300];
    const uint32_t k = GetPrivateProfileStringW(name, nullptr, u"", keys, 300, file.c_str());
    Check(k < 300);
    for (const char16_t* key = keys; *key && key < keys + k; key += U16Len(key) + 1) {
      char16_t value[64];
      CheckText(value, GetPrivateProfileStringW(name, key, u"d", value, 64, file.c_str()), 64);
      GetPrivateProfileIntW(name, key, -1, file.c_str());
    }
  }
  char16_t small[4];
  CheckText(small, GetPrivateProfileStringW(u"RecordData", u"StartTime", u"none", small, 4, file.c_str()), 4);
  if (steer & 0x80) {
    // A write keeps what it does not touch readable.
    WritePrivateProfileStringW(u"RecordData", u"EndTime", u"12345", file.c_str());
    char16_t v[16];
    GetPrivateProfileStringW(u"RecordData", u"EndTime", u"", v, 16, file.c_str());
    Check(std::u16string(v) == u"12345");
  }
}

void Lists(CTAVQELSetting& store) {
  store.CheckListFiles();
  const int dvrs = store.GetValue(SETTING_DVR_COUNT, 0, 0, nullptr);
  for (int p = 0; p < dvrs + 1; ++p) {
    DvrEntry e{};
    store.GetValue(SETTING_DVR, 0, p, &e);
    store.GetValue(SETTING_DVR_NUMBER, 0, p, nullptr);
    char16_t name[260];
    store.GetValue(SETTING_CAMERA_NAME, 0, p, name);
  }
  const int groups = store.GetValue(SETTING_GROUP_COUNT, 0, 0, nullptr);
  for (int g = 0; g < groups + 1; ++g) {
    char16_t text[260];
    store.GetValue(SETTING_GROUP_NAME, 0, g, text);
    store.GetValue(SETTING_GROUP_DVRS, 0, g, text);
    store.GetValue(SETTING_GROUP_MEMBER, 1, g, nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& root = fuzz::ScratchFolder();
  g_install = root + "/install/";
  g_settings = root + "/config/oRVA/";
  g_input = root + "/input/";
  for (const std::string& d : {g_install + "Language", g_settings, g_input, root + "/reg"})
    std::filesystem::create_directories(d);
  fuzz::UseScratchEnvironment(g_install);
  ::setenv("ORVA_DATA_DIR", (root + "/data").c_str(), 1);
  // Each input is a new file: nothing read before may stand for it.
  SetProfileReadCache(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static auto* store = new CTAVQELSetting;
  const uint8_t steer = data[0];
  const uint8_t* p = data + 1;
  const size_t n = size - 1;
  switch (steer % 5) {
    case 0: {
      const std::string file = g_input + "any.ini";
      fuzz::WriteFile(file, p, n);
      Profile(FromUtf8(file), steer);
      break;
    }
    case 1: {
      const std::string file = g_input + "1700000000.ini";
      fuzz::WriteFile(file, p, n);
      RecordInfo info{};
      CTAVQELSetting::ReadRecordFile(FromUtf8(file).c_str(), &info);
      break;
    }
    case 2:
    case 3: {
      const std::string file = g_settings + (steer % 5 == 2 ? "DVRSetting.ini" : "Group.ini");
      fuzz::WriteFile(file, p, n);
      Lists(*store);
      std::filesystem::remove(file);
      break;
    }
    case 4: {
      fuzz::Parts parts(p, n);
      const uint8_t *list, *texts;
      size_t listSize, textsSize;
      if (!parts.Next(&list, &listSize) || !parts.Next(&texts, &textsSize, true)) break;
      fuzz::WriteFile(g_install + "Language/Lang.ini", list, listSize);
      fuzz::WriteFile(g_install + "Language/English.ini", texts, textsSize);
      const int count = store->GetLanguageCount();
      char16_t text[260];
      // Callers hand it a cleared buffer: a text not found leaves it empty.
      for (int language = -1; language < 3; ++language) {
        for (int id : {1, 2, 159, 9900}) {
          std::fill(std::begin(text), std::end(text), u'\0');
          CheckText(text, static_cast<uint32_t>(store->GetLanguageText(language, id, text)), 260);
        }
      }
      (void)count;
      break;
    }
  }
  return 0;
}
