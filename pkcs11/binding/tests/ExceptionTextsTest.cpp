/*
 * Fixes the two texts a pkcs11::Exception finds for its code, a message from the catalogue and a
 * constant's name, and checks that the code itself is kept. Each lookup is tried on the listed
 * values and on the whole range from 0 to 0x300, so a surplus entry is noticed as well as a
 * missing one. The two sets differ: 53 codes have their own message and 87 have a name, so
 * CKR_GENERAL_ERROR (0x5) is named but gets the general library error text.
 */
#include "provider/errors/CpTexts.h"
#include "provider/errors/ProviderErrors.h"

#include <p11-kit/pkcs11.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace
{

// Expected messages are looked up by key, so rewording one in the catalogue needs no change here,
// while a code moved to a key with another text fails.
std::string catalogue(const char* key)
{
    return cp::localization().message(key);
}

TEST(Pkcs11Exception, TextOfEveryValue)
{
    // The values with a message of their own, with the key each takes.
    const std::map<std::uint32_t, const char*> own = {
        {0x2, "CP-017001"},   {0x3, "CP-017002"},   {0x6, "CP-017003"},   {0x7, "CP-017004"},
        {0x8, "CP-017005"},   {0xA, "CP-017006"},   {0x10, "CP-017007"},  {0x11, "CP-017008"},
        {0x12, "CP-017009"},  {0x13, "CP-017010"},  {0x30, "CP-017011"},  {0x31, "CP-017012"},
        {0x32, "CP-017013"},  {0x41, "CP-017014"},  {0x54, "CP-017015"},  {0x60, "CP-017016"},
        {0x62, "CP-017017"},  {0x63, "CP-017018"},  {0x68, "CP-017019"},  {0x69, "CP-017020"},
        {0x70, "CP-017021"},  {0x71, "CP-017022"},  {0x82, "CP-017023"},  {0x90, "CP-017024"},
        {0x91, "CP-017025"},  {0xA0, "CP-017026"},  {0xA1, "CP-017027"},  {0xA2, "CP-017028"},
        {0xA4, "CP-008030"},  {0xB0, "CP-017030"},  {0xB1, "CP-017031"},  {0xB3, "CP-017032"},
        {0xB4, "CP-017033"},  {0xB6, "CP-017034"},  {0xB7, "CP-017035"},  {0xB8, "CP-017036"},
        {0xC0, "CP-017037"},  {0xC1, "CP-017038"},  {0xD0, "CP-017039"},  {0xD1, "CP-017040"},
        {0xE0, "CP-017041"},  {0xE1, "CP-017042"},  {0xE2, "CP-017043"},  {0x100, "CP-017044"},
        {0x101, "CP-017045"}, {0x102, "CP-017046"}, {0x103, "CP-017047"}, {0x104, "CP-017048"},
        {0x150, "CP-017049"}, {0x170, "CP-017050"}, {0x190, "CP-017051"}, {0x191, "CP-017052"},
        {0x200, "CP-017053"}};
    // A map silently drops an entry whose key is already there, so a code listed twice would show
    // only in this count.
    ASSERT_EQ(own.size(), 53u);
    const std::string libraryError = catalogue("CP-017055");
    // Runs well past 0x200, the highest code with its own message. Codes in the gaps, such as 0x1
    // or 0x5, must fall back to the library error.
    for (std::uint32_t value = 0; value <= 0x300; ++value) {
        const auto found = own.find(value);
        const std::string expected = found == own.end() ? libraryError : catalogue(found->second);
        EXPECT_EQ(pkcs11::Exception(value).what(), expected) << std::hex << value;
    }
    // Codes with the top bit set lie outside the loop and must not be cut down to a small listed
    // value.
    for (const std::uint32_t value : {0x80000000u, 0x80009108u, 0xA3A00002u, 0xFFFFFFFFu})
        EXPECT_EQ(pkcs11::Exception(value).what(), libraryError) << std::hex << value;
    // If these two texts were equal, the loop could not tell the message of 0x191 from the
    // fallback.
    EXPECT_NE(catalogue("CP-017052"), libraryError);
}

// The # operator takes the argument as spelled, before expansion, while the first use expands to
// the header's number. Passing the constant through another macro first would turn the name into
// digits.
#define NAMED(constant) {constant, #constant}

TEST(Pkcs11Exception, NameOfTheVersionTwoTwentyValues)
{
    // Names and values checked against the PKCS#11 header's own constants.
    const std::map<std::uint32_t, std::string> names = {
        NAMED(CKR_OK), NAMED(CKR_CANCEL), NAMED(CKR_HOST_MEMORY), NAMED(CKR_SLOT_ID_INVALID),
        NAMED(CKR_GENERAL_ERROR), NAMED(CKR_FUNCTION_FAILED), NAMED(CKR_ARGUMENTS_BAD), NAMED(CKR_NO_EVENT),
        NAMED(CKR_NEED_TO_CREATE_THREADS), NAMED(CKR_CANT_LOCK), NAMED(CKR_ATTRIBUTE_READ_ONLY),
        NAMED(CKR_ATTRIBUTE_SENSITIVE), NAMED(CKR_ATTRIBUTE_TYPE_INVALID), NAMED(CKR_ATTRIBUTE_VALUE_INVALID),
        NAMED(CKR_DATA_INVALID), NAMED(CKR_DATA_LEN_RANGE), NAMED(CKR_DEVICE_ERROR), NAMED(CKR_DEVICE_MEMORY),
        NAMED(CKR_DEVICE_REMOVED), NAMED(CKR_ENCRYPTED_DATA_INVALID), NAMED(CKR_ENCRYPTED_DATA_LEN_RANGE),
        NAMED(CKR_FUNCTION_CANCELED), NAMED(CKR_FUNCTION_NOT_PARALLEL), NAMED(CKR_FUNCTION_NOT_SUPPORTED),
        NAMED(CKR_KEY_HANDLE_INVALID), NAMED(CKR_KEY_SIZE_RANGE), NAMED(CKR_KEY_TYPE_INCONSISTENT),
        NAMED(CKR_KEY_NOT_NEEDED), NAMED(CKR_KEY_CHANGED), NAMED(CKR_KEY_NEEDED), NAMED(CKR_KEY_INDIGESTIBLE),
        NAMED(CKR_KEY_FUNCTION_NOT_PERMITTED), NAMED(CKR_KEY_NOT_WRAPPABLE), NAMED(CKR_KEY_UNEXTRACTABLE),
        NAMED(CKR_MECHANISM_INVALID), NAMED(CKR_MECHANISM_PARAM_INVALID), NAMED(CKR_OBJECT_HANDLE_INVALID),
        NAMED(CKR_OPERATION_ACTIVE), NAMED(CKR_OPERATION_NOT_INITIALIZED), NAMED(CKR_PIN_INCORRECT),
        NAMED(CKR_PIN_INVALID), NAMED(CKR_PIN_LEN_RANGE), NAMED(CKR_PIN_EXPIRED), NAMED(CKR_PIN_LOCKED),
        NAMED(CKR_SESSION_CLOSED), NAMED(CKR_SESSION_COUNT), NAMED(CKR_SESSION_HANDLE_INVALID),
        NAMED(CKR_SESSION_PARALLEL_NOT_SUPPORTED), NAMED(CKR_SESSION_READ_ONLY), NAMED(CKR_SESSION_EXISTS),
        NAMED(CKR_SESSION_READ_ONLY_EXISTS), NAMED(CKR_SESSION_READ_WRITE_SO_EXISTS),
        NAMED(CKR_SIGNATURE_INVALID), NAMED(CKR_SIGNATURE_LEN_RANGE), NAMED(CKR_TEMPLATE_INCOMPLETE),
        NAMED(CKR_TEMPLATE_INCONSISTENT), NAMED(CKR_TOKEN_NOT_PRESENT), NAMED(CKR_TOKEN_NOT_RECOGNIZED),
        NAMED(CKR_TOKEN_WRITE_PROTECTED), NAMED(CKR_UNWRAPPING_KEY_HANDLE_INVALID),
        NAMED(CKR_UNWRAPPING_KEY_SIZE_RANGE), NAMED(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT),
        NAMED(CKR_USER_ALREADY_LOGGED_IN), NAMED(CKR_USER_NOT_LOGGED_IN), NAMED(CKR_USER_PIN_NOT_INITIALIZED),
        NAMED(CKR_USER_TYPE_INVALID), NAMED(CKR_USER_ANOTHER_ALREADY_LOGGED_IN), NAMED(CKR_USER_TOO_MANY_TYPES),
        NAMED(CKR_WRAPPED_KEY_INVALID), NAMED(CKR_WRAPPED_KEY_LEN_RANGE), NAMED(CKR_WRAPPING_KEY_HANDLE_INVALID),
        NAMED(CKR_WRAPPING_KEY_SIZE_RANGE), NAMED(CKR_WRAPPING_KEY_TYPE_INCONSISTENT),
        NAMED(CKR_RANDOM_SEED_NOT_SUPPORTED), NAMED(CKR_RANDOM_NO_RNG), NAMED(CKR_DOMAIN_PARAMS_INVALID),
        NAMED(CKR_BUFFER_TOO_SMALL), NAMED(CKR_SAVED_STATE_INVALID), NAMED(CKR_INFORMATION_SENSITIVE),
        NAMED(CKR_STATE_UNSAVEABLE), NAMED(CKR_CRYPTOKI_NOT_INITIALIZED), NAMED(CKR_CRYPTOKI_ALREADY_INITIALIZED),
        NAMED(CKR_MUTEX_BAD), NAMED(CKR_MUTEX_NOT_LOCKED), NAMED(CKR_FUNCTION_REJECTED)};
    // Two constants sharing one value would collapse into a single entry, and this count would
    // fall short.
    ASSERT_EQ(names.size(), 85u);
    for (const auto& [value, name] : names)
        EXPECT_EQ(pkcs11::Exception(value).name(), name);
    // These two are named as well but are given by number and kept out of the map, so the loop
    // below has to leave them out by hand.
    EXPECT_STREQ(pkcs11::Exception(0x1B0).name(), "CKR_NEW_PIN_MODE");
    EXPECT_STREQ(pkcs11::Exception(0x1B1).name(), "CKR_NEXT_OTP");

    // Everything else, later versions' values among them, has no name here.
    for (std::uint32_t value = 0; value <= 0x300; ++value) {
        // Skips the 85 mapped values and the two above; the remaining codes up to 0x300 must give
        // the placeholder name.
        if (names.count(value) == 0 && value != 0x1B0 && value != 0x1B1) {
            EXPECT_STREQ(pkcs11::Exception(value).name(), "UNKNOWN") << std::hex << value;
        }
    }
    // The header does define names such as CKR_PIN_TOO_WEAK, but the exception does not know them.
    // CKR_FUNCTION_REJECTED + 1 is the first code after the last named one. The casts give the
    // list a single element type, which the loop needs.
    for (const std::uint32_t value : {std::uint32_t(CKR_PIN_TOO_WEAK), std::uint32_t(CKR_PUBLIC_KEY_INVALID),
                                      std::uint32_t(CKR_FUNCTION_REJECTED + 1), std::uint32_t(CKR_VENDOR_DEFINED), 0x80000001u, 0xA3A00002u})
        EXPECT_STREQ(pkcs11::Exception(value).name(), "UNKNOWN") << std::hex << value;
}

// Uses a code with the top bit set, which a signed or narrower field would change.
TEST(Pkcs11Exception, KeepsTheCodeAsThirtyTwoBits)
{
    const pkcs11::Exception error(0xA3A00007u);
    EXPECT_EQ(error.code(), 0xA3A00007u);
    // Handlers that catch std::exception must see the same message, which holds because what() is
    // virtual.
    const std::exception& base = error;
    EXPECT_STREQ(base.what(), error.what());
}

} // namespace
