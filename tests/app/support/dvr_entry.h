// A DVR added to a settings store, as the DVR dialog adds one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "config/setting_records.h"
#include "config/tavqel_setting.h"

namespace orva::testing {

inline void AddDvrEntry(CTAVQELSetting& store, std::u16string_view name, std::u16string_view address, uint16_t port,
                        int channels, std::u16string_view user = u"") {
  DvrEntry e{};
  // Each text kept within its field, its end zero.
  auto put = [](std::u16string_view text, char16_t* field, size_t width) {
    std::copy_n(text.begin(), std::min(text.size(), width - 1), field);
  };
  put(name, e.Name, std::size(e.Name));
  put(address, e.Address, std::size(e.Address));
  put(user, e.Username, std::size(e.Username));
  e.Port = port;
  e.Channel = channels;
  store.SetValue(SETTING_DVR_ADD, 0, 0, &e);
}

}  // namespace orva::testing
