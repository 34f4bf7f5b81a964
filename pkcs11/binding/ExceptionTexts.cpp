// The texts and constant names of pkcs11::Exception.
#include "provider/errors/CpTexts.h"
#include "provider/errors/ProviderErrors.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <utility>

namespace pkcs11
{

namespace
{

// The return values that have a message of their own, in ascending order; the n-th takes the n-th key
// from "CP-017001" on. The locked PIN takes the provider's own message and leaves its key unused.
constexpr std::array<std::uint32_t, 53> kValuesWithText = {
    0x2,   0x3,   0x6,   0x7,   0x8,   0xA,   0x10,  0x11,  0x12,  0x13,  0x30,  0x31,  0x32,  0x41,
    0x54,  0x60,  0x62,  0x63,  0x68,  0x69,  0x70,  0x71,  0x82,  0x90,  0x91,  0xA0,  0xA1,  0xA2,
    0xA4,  0xB0,  0xB1,  0xB3,  0xB4,  0xB6,  0xB7,  0xB8,  0xC0,  0xC1,  0xD0,  0xD1,  0xE0,  0xE1,
    0xE2,  0x100, 0x101, 0x102, 0x103, 0x104, 0x150, 0x170, 0x190, 0x191, 0x200};

constexpr std::uint32_t kPinLocked = 0xA4;

// Runs parallel to kValuesWithText: the key at an index belongs to the value at the same index, so
// a value added or removed there needs the same change here. For example 0x30 stands at index 10
// and takes "CP-017011". Index 28, the locked PIN, breaks the run with "CP-008030".
constexpr std::array<const char*, 53> kTextKeys = {
    "CP-017001", "CP-017002", "CP-017003", "CP-017004", "CP-017005", "CP-017006", "CP-017007", "CP-017008",
    "CP-017009", "CP-017010", "CP-017011", "CP-017012", "CP-017013", "CP-017014", "CP-017015", "CP-017016",
    "CP-017017", "CP-017018", "CP-017019", "CP-017020", "CP-017021", "CP-017022", "CP-017023", "CP-017024",
    "CP-017025", "CP-017026", "CP-017027", "CP-017028", "CP-008030", "CP-017030", "CP-017031", "CP-017032",
    "CP-017033", "CP-017034", "CP-017035", "CP-017036", "CP-017037", "CP-017038", "CP-017039", "CP-017040",
    "CP-017041", "CP-017042", "CP-017043", "CP-017044", "CP-017045", "CP-017046", "CP-017047", "CP-017048",
    "CP-017049", "CP-017050", "CP-017051", "CP-017052", "CP-017053"};

// Answers for codes without a text of their own, such as 0x5 or 0xA3.
constexpr const char* kLibraryErrorKey = "CP-017055";

// The return values that PKCS#11 v2.20 names, with the two one-time-password values of its amendment.
constexpr std::pair<std::uint32_t, const char*> kNames[] = {
    {0x0, "CKR_OK"},
    {0x1, "CKR_CANCEL"},
    {0x2, "CKR_HOST_MEMORY"},
    {0x3, "CKR_SLOT_ID_INVALID"},
    {0x5, "CKR_GENERAL_ERROR"},
    {0x6, "CKR_FUNCTION_FAILED"},
    {0x7, "CKR_ARGUMENTS_BAD"},
    {0x8, "CKR_NO_EVENT"},
    {0x9, "CKR_NEED_TO_CREATE_THREADS"},
    {0xA, "CKR_CANT_LOCK"},
    {0x10, "CKR_ATTRIBUTE_READ_ONLY"},
    {0x11, "CKR_ATTRIBUTE_SENSITIVE"},
    {0x12, "CKR_ATTRIBUTE_TYPE_INVALID"},
    {0x13, "CKR_ATTRIBUTE_VALUE_INVALID"},
    {0x20, "CKR_DATA_INVALID"},
    {0x21, "CKR_DATA_LEN_RANGE"},
    {0x30, "CKR_DEVICE_ERROR"},
    {0x31, "CKR_DEVICE_MEMORY"},
    {0x32, "CKR_DEVICE_REMOVED"},
    {0x40, "CKR_ENCRYPTED_DATA_INVALID"},
    {0x41, "CKR_ENCRYPTED_DATA_LEN_RANGE"},
    {0x50, "CKR_FUNCTION_CANCELED"},
    {0x51, "CKR_FUNCTION_NOT_PARALLEL"},
    {0x54, "CKR_FUNCTION_NOT_SUPPORTED"},
    {0x60, "CKR_KEY_HANDLE_INVALID"},
    {0x62, "CKR_KEY_SIZE_RANGE"},
    {0x63, "CKR_KEY_TYPE_INCONSISTENT"},
    {0x64, "CKR_KEY_NOT_NEEDED"},
    {0x65, "CKR_KEY_CHANGED"},
    {0x66, "CKR_KEY_NEEDED"},
    {0x67, "CKR_KEY_INDIGESTIBLE"},
    {0x68, "CKR_KEY_FUNCTION_NOT_PERMITTED"},
    {0x69, "CKR_KEY_NOT_WRAPPABLE"},
    {0x6A, "CKR_KEY_UNEXTRACTABLE"},
    {0x70, "CKR_MECHANISM_INVALID"},
    {0x71, "CKR_MECHANISM_PARAM_INVALID"},
    {0x82, "CKR_OBJECT_HANDLE_INVALID"},
    {0x90, "CKR_OPERATION_ACTIVE"},
    {0x91, "CKR_OPERATION_NOT_INITIALIZED"},
    {0xA0, "CKR_PIN_INCORRECT"},
    {0xA1, "CKR_PIN_INVALID"},
    {0xA2, "CKR_PIN_LEN_RANGE"},
    {0xA3, "CKR_PIN_EXPIRED"},
    {0xA4, "CKR_PIN_LOCKED"},
    {0xB0, "CKR_SESSION_CLOSED"},
    {0xB1, "CKR_SESSION_COUNT"},
    {0xB3, "CKR_SESSION_HANDLE_INVALID"},
    {0xB4, "CKR_SESSION_PARALLEL_NOT_SUPPORTED"},
    {0xB5, "CKR_SESSION_READ_ONLY"},
    {0xB6, "CKR_SESSION_EXISTS"},
    {0xB7, "CKR_SESSION_READ_ONLY_EXISTS"},
    {0xB8, "CKR_SESSION_READ_WRITE_SO_EXISTS"},
    {0xC0, "CKR_SIGNATURE_INVALID"},
    {0xC1, "CKR_SIGNATURE_LEN_RANGE"},
    {0xD0, "CKR_TEMPLATE_INCOMPLETE"},
    {0xD1, "CKR_TEMPLATE_INCONSISTENT"},
    {0xE0, "CKR_TOKEN_NOT_PRESENT"},
    {0xE1, "CKR_TOKEN_NOT_RECOGNIZED"},
    {0xE2, "CKR_TOKEN_WRITE_PROTECTED"},
    {0xF0, "CKR_UNWRAPPING_KEY_HANDLE_INVALID"},
    {0xF1, "CKR_UNWRAPPING_KEY_SIZE_RANGE"},
    {0xF2, "CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT"},
    {0x100, "CKR_USER_ALREADY_LOGGED_IN"},
    {0x101, "CKR_USER_NOT_LOGGED_IN"},
    {0x102, "CKR_USER_PIN_NOT_INITIALIZED"},
    {0x103, "CKR_USER_TYPE_INVALID"},
    {0x104, "CKR_USER_ANOTHER_ALREADY_LOGGED_IN"},
    {0x105, "CKR_USER_TOO_MANY_TYPES"},
    {0x110, "CKR_WRAPPED_KEY_INVALID"},
    {0x112, "CKR_WRAPPED_KEY_LEN_RANGE"},
    {0x113, "CKR_WRAPPING_KEY_HANDLE_INVALID"},
    {0x114, "CKR_WRAPPING_KEY_SIZE_RANGE"},
    {0x115, "CKR_WRAPPING_KEY_TYPE_INCONSISTENT"},
    {0x120, "CKR_RANDOM_SEED_NOT_SUPPORTED"},
    {0x121, "CKR_RANDOM_NO_RNG"},
    {0x130, "CKR_DOMAIN_PARAMS_INVALID"},
    {0x150, "CKR_BUFFER_TOO_SMALL"},
    {0x160, "CKR_SAVED_STATE_INVALID"},
    {0x170, "CKR_INFORMATION_SENSITIVE"},
    {0x180, "CKR_STATE_UNSAVEABLE"},
    {0x190, "CKR_CRYPTOKI_NOT_INITIALIZED"},
    {0x191, "CKR_CRYPTOKI_ALREADY_INITIALIZED"},
    {0x1A0, "CKR_MUTEX_BAD"},
    {0x1A1, "CKR_MUTEX_NOT_LOCKED"},
    {0x1B0, "CKR_NEW_PIN_MODE"},
    {0x1B1, "CKR_NEXT_OTP"},
    {0x200, "CKR_FUNCTION_REJECTED"},
};

// Guards against a row lost or added by accident; it checks the count alone, not the values or
// their names.
static_assert(std::size(kNames) == 85 + 2);

// Turns a return value into a message key. It never gives null, so what() has something to fall
// back on when the lookup of the text fails.
const char* textKey(std::uint32_t code)
{
    // The binary search needs kValuesWithText in ascending order; a value put in out of order
    // could be missed and fall to the library key.
    const auto* found = std::lower_bound(kValuesWithText.begin(), kValuesWithText.end(), code);
    // lower_bound stops at the first value not below the code, which need not be the code itself:
    // 0xA3 lands on 0xA4 and is turned away here. 0x201 lands on the end, which must be tested
    // before anything is read there.
    if (found == kValuesWithText.end() || *found != code)
        return kLibraryErrorKey;
    // Fails the build when an edit in front of 0xA4 shifts it away from the one key that is out of
    // sequence.
    static_assert(kValuesWithText[28] == kPinLocked);
    return kTextKeys[static_cast<std::size_t>(found - kValuesWithText.begin())];
}

} // namespace

const char* Exception::what() const noexcept
{
    const char* key = textKey(code_);
    try {
        return cp::localization().message(key);
    } catch (...) {
        // An exception leaving a noexcept function would end the process, so the bare key is given
        // instead; it is a string literal and stays valid.
        return key;
    }
}

// This error has one fixed key and no return value to look up, so it does not go through textKey;
// a failed lookup yields the key itself.
const char* CertificateChainLoop::what() const noexcept
{
    try {
        return cp::localization().message("CP-017062");
    } catch (...) {
        return "CP-017062";
    }
}

// Gives the constant's name for code_, for example "CKR_PIN_INCORRECT" for 0xA0. It does not
// depend on the message tables, so 0x5 has a name here though it has no text of its own.
const char* Exception::name() const noexcept
{
    for (const auto& [value, text] : kNames) {
        if (value == code_)
            return text;
    }
    // Reached for values that kNames does not list, such as the vendor value 0x1B6.
    return "UNKNOWN";
}

} // namespace pkcs11
