#pragma once

#include "pkcs11/binding/Pkcs11Types.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>

// The extended token information of the Rutoken library: 240 bytes, of which the system reads four
// fields at fixed offsets.
namespace rutoken_info
{
constexpr std::size_t SIZE = 240;
constexpr std::size_t SIZE_OFFSET = 0;
constexpr std::size_t FLAGS_OFFSET = 40;
constexpr std::size_t SERIAL_OFFSET = 116;
constexpr std::size_t TOKEN_CLASS_OFFSET = 208;
constexpr CK_ULONG TOKEN_CLASS_ECP = 1;
} // namespace rutoken_info

constexpr std::size_t JC_MODEL_CRYPTOTOKEN_2_LEN = 16;

using RutokenExtendedInfo = std::array<unsigned char, rutoken_info::SIZE>;
// A word of the extended token information.
CK_ULONG rutokenInfoWord(const RutokenExtendedInfo& info, std::size_t offset);
// Asks the Rutoken library for the extended information of each slot with a token, in slot order, until
// match accepts one; that slot, or nothing. A failing call ends the search with its exception.
std::optional<CK_SLOT_ID> findRutokenSlot(const std::function<bool(const RutokenExtendedInfo&)>& match);

// The slot of the first Rutoken ECP token in the Rutoken library; DeviceNotFound when none.
CK_SLOT_ID findRutokenEcp();
// The slot of the first JaCarta GOST 2.0 token in the JaCarta library; DeviceNotFound when none.
CK_SLOT_ID findCryptoTokenEP2();
