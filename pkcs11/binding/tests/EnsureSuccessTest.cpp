/*
 * Checks which exception a module's return value turns into: a few codes have types of their own,
 * the rest become pkcs11::Exception and keep their code.
 */
#include "pkcs11/binding/EnsureSuccess.h"

#include "provider/errors/ProviderErrors.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

// Wraps the check in one common function type, so that each table row can expect a different
// exception class. A wrong exception, or none, gives false and fails its row instead of ending the
// test.
template <class E> std::function<bool()> raises(CK_RV rv)
{
    return [rv] {
        try {
            pkcs11::ENSURE_SUCCESS(rv);
        } catch (const E&) {
            return true;
        } catch (...) {
        }
        return false;
    };
}

TEST(EnsureSuccess, MapsTheValuesTheSystemReactsTo)
{
    EXPECT_NO_THROW(pkcs11::ENSURE_SUCCESS(CKR_OK));
    struct Case {
        CK_RV rv;
        std::function<bool()> raisesExpected;
    };
    const Case cases[] = {
        {CKR_CANCEL, raises<FunctionCanceled>(CKR_CANCEL)},
        {CKR_FUNCTION_CANCELED, raises<FunctionCanceled>(CKR_FUNCTION_CANCELED)},
        {CKR_FUNCTION_NOT_SUPPORTED, raises<FunctionNotImplemented>(CKR_FUNCTION_NOT_SUPPORTED)},
        {CKR_PIN_LEN_RANGE, raises<PinLengthRange>(CKR_PIN_LEN_RANGE)},
        {CKR_PIN_LOCKED, raises<PinBlocked>(CKR_PIN_LOCKED)},
        {CKR_TOKEN_NOT_PRESENT, raises<DeviceNotFound>(CKR_TOKEN_NOT_PRESENT)},
        {0x1B6, raises<InvalidDevice>(0x1B6)},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(c.raisesExpected()) << std::hex << c.rv;

    try {
        pkcs11::ENSURE_SUCCESS(CKR_CANCEL);
    } catch (const FunctionCanceled& error) {
        EXPECT_STREQ(error.what(), FunctionCanceled().what());
    }
    try {
        pkcs11::ENSURE_SUCCESS(CKR_TOKEN_NOT_PRESENT);
    } catch (const DeviceNotFound& error) {
        EXPECT_EQ(error.serial(), "");
    }
}

TEST(EnsureSuccess, EveryOtherValueBecomesPkcs11ExceptionWithItsCode)
{
    // Several values sit right beside mapped ones: 0xA3 between the PIN codes 0xA2 and 0xA4, and
    // 0x1B5 and 0x1B7 around 0x1B6. A mapping by range instead of by exact value would fail here.
    for (const CK_RV rv : {CK_RV(0x2), CK_RV(0x5), CK_RV(0x6), CK_RV(0x31), CK_RV(0xA0), CK_RV(0xA3), CK_RV(0xB3),
                           CK_RV(0x191), CK_RV(0x1B5), CK_RV(0x1B7), CK_RV(0x80009108), CK_RV(0xA3A00002)}) {
        try {
            pkcs11::ENSURE_SUCCESS(rv);
            ADD_FAILURE() << "no exception for " << std::hex << rv;
        } catch (const pkcs11::Exception& error) {
            EXPECT_EQ(error.code(), rv);
        }
    }
}

} // namespace
