#pragma once

#include "provider/types/KeyStoreType.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The crypto-type registry: display names, key-store kinds, protocols and chip texts of every crypto
// type. Crypto types are compared as exact byte strings.
namespace crypto
{

// The 23 crypto types that are known and allowed by default, in their fixed order.
const std::vector<std::string>& defaultAllowed();

// True for the crypto types of devices in PC/SC readers.
bool isHardwareCrypto(std::string_view cryptoType);

// CryptoTypeNotAllowed when the list is not empty and does not hold the type.
void checkAllowed(std::string_view cryptoType, const std::vector<std::string>& allowed);
// UnknownCryptoType when the type is not one of the default list.
void checkKnown(std::string_view cryptoType);

// Full and short display names in UTF-8 ("std" gives the empty text); UnknownCryptoType without a row.
std::string getName(std::string_view cryptoType);
std::string getShortName(std::string_view cryptoType);

// 2 -> "cryptopro", 3 -> "omt"; FunctionNotImplemented for any other kind.
std::string getTypeByKeyStoreType(KeyStoreType type);
// [0] for hardware types, [2] for "cryptopro", [3] for "omt", else empty.
std::vector<KeyStoreType> getKeyStoreTypesByCrypto(std::string_view cryptoType);
// 0 for hardware types and "omt", 2 for the CSP types, else -1.
std::int32_t getKeyStoreProtocol(std::string_view cryptoType);
// Chip and package of a hardware type as "CHIP-NNN"; empty for other types and for "pelmo2key".
std::string getChipTypeByCrypto(std::string_view cryptoType);
// chip + "-" + the package left-padded with zeros to three digits; empty for an empty chip.
std::string makeChipTypeInfo(std::string_view chip, std::int32_t package);

} // namespace crypto
