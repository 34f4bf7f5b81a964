#include "devices/token/TransportFailure.h"

#include "provider/errors/ProviderErrors.h"

bool isTransportFailure(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DeviceNotFound&) {
        return true;
    } catch (const ScardNoService&) {
        return true;
    } catch (const ScardException&) {
        return true;
    } catch (...) {
        return false;
    }
}
