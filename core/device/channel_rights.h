// The cut of the channel masks to what a DVR's own user table allows a user.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/protocol/sysenv_store.h"

namespace orva {

// "admin" in any letter case.
bool IsAdminUser(std::string_view user);

// The channel mask of TA_CMDPKG_SETVIDEOCHANNELS / TA_CMDPKG_SETAUDIOCHANNELS cut
// for user: unchanged for admin; 0 for a user the table lacks; otherwise only
// channels whose flag (parameter 2752) is set and that the low 16 bits of the
// user's rights word do not deny, in both halves.
uint32_t CutChannelMask(uint32_t mask, std::string_view user, const SysEnvChannelRights& rights);

}  // namespace orva
