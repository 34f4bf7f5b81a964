#include "devices/token/TransportFailure.h"

#include "devices/pcsc/SCardProvider.h"
#include "provider/errors/ProviderErrors.h"

#include <winscard.h>

bool isTransportFailure(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DeviceNotFound&) {
        return true;
    } catch (const CardNotAnswering&) {
        return true;
    } catch (const ScardNoService&) {
        return true;
    } catch (const ScardException& error) {
        // An answer longer than the receive buffer is that one answer's failure; the card is still there.
        return error.code() != static_cast<std::uint32_t>(SCARD_E_INSUFFICIENT_BUFFER);
    } catch (...) {
        return false;
    }
}
