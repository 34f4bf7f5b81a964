#include "pkcs11/binding/EnsureSuccess.h"

#include "provider/errors/ProviderErrors.h"

namespace pkcs11
{

namespace
{

// A vendor value some modules give for a token that is not the expected device.
constexpr CK_RV kInvalidDeviceValue = 0x1B6;

} // namespace

void ENSURE_SUCCESS(CK_RV rv)
{
    switch (rv) {
    case CKR_OK:
        return;
    case CKR_CANCEL:
    case CKR_FUNCTION_CANCELED:
        throw FunctionCanceled();
    case CKR_FUNCTION_NOT_SUPPORTED:
        throw FunctionNotImplemented();
    case CKR_PIN_LEN_RANGE:
        throw PinLengthRange();
    case CKR_PIN_LOCKED:
        throw PinBlocked();
    case CKR_TOKEN_NOT_PRESENT:
        throw DeviceNotFound("");
    case kInvalidDeviceValue:
        throw InvalidDevice();
    default:
        throw Exception(static_cast<std::uint32_t>(rv));
    }
}

} // namespace pkcs11
