#include "commands/crypto/AuthenticationSubject.h"

AuthenticationInfo getPinAuthenticationInfo(const KeyStoreInfo& store, const std::string& site)
{
    return {store.shortName, store.shortName.empty() ? store.id : store.shortName + " (" + store.id + ")", site};
}
