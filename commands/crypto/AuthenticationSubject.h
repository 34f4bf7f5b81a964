#pragma once

#include "dialogs/auth/DialogTypes.h"
#include "provider/types/ValueTypes.h"

// What a PIN dialog shows about a key store: "short name (id)", or the id alone when the store has no
// short name; and the site (the session's origin) whose command asks.
AuthenticationInfo getPinAuthenticationInfo(const KeyStoreInfo& store, const std::string& site);
