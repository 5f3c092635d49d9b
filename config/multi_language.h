// Numbered interface texts in the selected language.
#pragma once

#include <atomic>

namespace orva {

class IMultiLanguage {
 public:
  virtual ~IMultiLanguage() = default;
  // Stores the index only.
  virtual void SetLanguage(int index) { language_ = index; }
  // Text number id of the selected language into buffer (length units);
  // returns the characters copied.
  virtual int GetString(int id, char16_t* buffer, int length) = 0;
  int language() const { return language_.load(); }

 protected:
  std::atomic<int> language_{0};
};

class CTAVQELSetting;

// The process-wide store through which every window reaches the settings;
// null until the main window publishes it.
void PublishSettingStore(CTAVQELSetting* store);
CTAVQELSetting* GetSettingStore();

// Text number id of the selected language in a 260-unit buffer owned by the
// calling thread (cleared before each lookup, valid until the thread's next
// call); null when no store is published.
const char16_t* GetLangText(int id);

}  // namespace orva
