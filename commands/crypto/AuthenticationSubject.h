#pragma once

#include "dialogs/auth/DialogTypes.h"
#include "provider/types/ValueTypes.h"

// What a PIN dialog shows about a key store: "short name (id)", or the id alone when the store has no
// short name.
AuthenticationInfo getPinAuthenticationInfo(const KeyStoreInfo& store);
