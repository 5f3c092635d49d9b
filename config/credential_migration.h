// Re-keying of stored passwords at start-up.
#pragma once

#include "config/tavqel_setting.h"

namespace orva {

// Writes the first-run accounts when there are none; then, for settings of
// version 68 or lower, re-encrypts the stored DVR passwords (the [MAP]
// sections' "DVR%d") and account passwords ("PW00" to "PW31") under a new
// session key, stores that key and sets "Version" 70. A key made on another
// file system carries the account passwords and deletes the DVR passwords; an
// old key that does not load empties every password and rewrites the account
// check sums and "Check". Returns what happened to the key; LoadCipherKey
// reports it afterwards.
KeyStatus MigrateStoredCredentials(CTAVQELSetting& store);

}  // namespace orva
