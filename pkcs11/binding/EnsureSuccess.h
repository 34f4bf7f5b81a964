#pragma once

#include "pkcs11/binding/Pkcs11Types.h"

namespace pkcs11
{

// Returns for CKR_OK; turns the return values the system reacts to into the provider's exceptions and
// every other value into pkcs11::Exception.
void ENSURE_SUCCESS(CK_RV rv);

} // namespace pkcs11
