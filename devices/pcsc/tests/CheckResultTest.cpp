/*
 * Checks how SCardProvider::checkResult turns a PC/SC result code into nothing or an exception.
 * Success passes, a missing reader or card gives DeviceNotFound, a stopped service gives
 * ScardNoService, and the other codes tried give a ScardException that keeps the code. No card or
 * fake service is needed, since the function is static and takes just the number.
 */
#include "devices/pcsc/SCardProvider.h"

#include "provider/errors/ProviderErrors.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(CheckResult, SuccessPasses)
{
    EXPECT_NO_THROW(SCardProvider::checkResult(SCARD_S_SUCCESS));
}

TEST(CheckResult, MissingDeviceResults)
{
    for (LONG result : {SCARD_E_INVALID_HANDLE, SCARD_E_UNKNOWN_READER, SCARD_E_READER_UNAVAILABLE,
                        SCARD_W_REMOVED_CARD}) {
        try {
            SCardProvider::checkResult(static_cast<std::uint32_t>(result));
            ADD_FAILURE() << std::hex << result << " passed";
        } catch (const DeviceNotFound& e) {
            // A bare result code does not tell which device is missing, so the serial stays empty.
            EXPECT_TRUE(e.serial().empty());
        }
    }
}

TEST(CheckResult, StoppedService)
{
    EXPECT_THROW(SCardProvider::checkResult(static_cast<std::uint32_t>(SCARD_E_NO_SERVICE)), ScardNoService);
}

TEST(CheckResult, EveryOtherResultCarriesItsCodeAndTheFrameworkText)
{
    // The plain 1 stands for a code outside the named ones; it too must raise, not pass.
    for (LONG result : {SCARD_W_RESET_CARD, SCARD_E_INSUFFICIENT_BUFFER, SCARD_F_INTERNAL_ERROR, SCARD_E_NO_SMARTCARD,
                        SCARD_E_PROTO_MISMATCH, SCARD_E_SHARING_VIOLATION, SCARD_E_NOT_TRANSACTED, LONG{1}}) {
        try {
            SCardProvider::checkResult(static_cast<std::uint32_t>(result));
            ADD_FAILURE() << std::hex << result << " passed";
        } catch (const ScardException& e) {
            EXPECT_EQ(e.code(), static_cast<std::uint32_t>(result));
            EXPECT_EQ(std::string(e.what()), pcsc_stringify_error(result));
        }
    }
}

} // namespace
