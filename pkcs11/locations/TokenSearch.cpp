/*
 * Finds the slot of a wanted token by asking a vendor's PKCS#11 library about each slot that holds
 * one. Rutoken tokens are told apart by a class word in the vendor's extended information, JaCarta
 * tokens by the model name in the standard token information.
 */
#include "pkcs11/locations/TokenSearch.h"

#include "pkcs11/binding/EnsureSuccess.h"
#include "pkcs11/binding/Pkcs11.h"
#include "pkcs11/locations/ModuleLocations.h"
#include "provider/errors/ProviderErrors.h"

#include <array>
#include <cstring>
#include <string_view>

namespace
{

using GetTokenInfoExtended = CK_RV (*)(CK_SLOT_ID, unsigned char*);

constexpr std::string_view kCryptoToken2Model = "JaCarta GOST 2.0";
// The model field of CK_TOKEN_INFO is 16 characters without a terminator, so the name has to fill
// it exactly for the memcmp below.
static_assert(kCryptoToken2Model.size() == JC_MODEL_CRYPTOTOKEN_2_LEN);

} // namespace

CK_ULONG rutokenInfoWord(const RutokenExtendedInfo& info, std::size_t offset)
{
    // Copied bytewise because an offset such as 116 is not a multiple of 8. The caller keeps
    // offset plus sizeof(CK_ULONG) within the 240 bytes.
    CK_ULONG value = 0;
    std::memcpy(&value, info.data() + offset, sizeof(value));
    return value;
}

std::optional<CK_SLOT_ID> findRutokenSlot(const std::function<bool(const RutokenExtendedInfo&)>& match)
{
    const auto module = Pkcs11::instance(pkcs11Rutoken(), true);
    auto getInfo = reinterpret_cast<GetTokenInfoExtended>(module->getFunction("C_EX_GetTokenInfoExtended"));
    for (const CK_SLOT_ID slot : module->slotList(true)) {
        RutokenExtendedInfo info{};
        const CK_ULONG size = rutoken_info::SIZE;
        // The structure carries its own size, which has to be set before the call.
        std::memcpy(info.data() + rutoken_info::SIZE_OFFSET, &size, sizeof(size));
        pkcs11::ENSURE_SUCCESS(getInfo(slot, info.data()));
        if (match(info))
            return slot;
    }
    return std::nullopt;
}

CK_SLOT_ID findRutokenEcp()
{
    const auto slot = findRutokenSlot([](const RutokenExtendedInfo& info) {
        return rutokenInfoWord(info, rutoken_info::TOKEN_CLASS_OFFSET) == rutoken_info::TOKEN_CLASS_ECP;
    });
    if (!slot)
        throw DeviceNotFound("");
    return *slot;
}

CK_SLOT_ID findCryptoTokenEP2()
{
    const auto module = Pkcs11::instance(pkcs11jcPKCS11(), true);
    for (const CK_SLOT_ID slot : module->slotList(true)) {
        CK_TOKEN_INFO info{};
        pkcs11::ENSURE_SUCCESS(module->get()->C_GetTokenInfo(slot, &info));
        if (std::memcmp(info.model, kCryptoToken2Model.data(), JC_MODEL_CRYPTOTOKEN_2_LEN) == 0)
            return slot;
    }
    throw DeviceNotFound("");
}
