#include "devices/pcsc/SCardProvider.h"

#include "provider/errors/ProviderErrors.h"

// The one place where a PC/SC result becomes the system's exception. pcsclite's results are
// 64-bit on this platform; the codes themselves fit in 32 bits.
void SCardProvider::checkResult(std::uint32_t result)
{
    switch (result) {
    case static_cast<std::uint32_t>(SCARD_S_SUCCESS):
        return;
    case static_cast<std::uint32_t>(SCARD_E_INVALID_HANDLE):
    case static_cast<std::uint32_t>(SCARD_E_UNKNOWN_READER):
    case static_cast<std::uint32_t>(SCARD_E_READER_UNAVAILABLE):
    case static_cast<std::uint32_t>(SCARD_W_REMOVED_CARD):
        throw DeviceNotFound();
    case static_cast<std::uint32_t>(SCARD_E_NO_SERVICE):
        throw ScardNoService();
    default:
        throw ScardException(result, pcsc_stringify_error(static_cast<LONG>(result)));
    }
}
