#include "commands/crypto/AuthenticationSubject.h"

AuthenticationInfo getPinAuthenticationInfo(const KeyStoreInfo& store)
{
    return {store.shortName, store.shortName.empty() ? store.id : store.shortName + " (" + store.id + ")"};
}
