#pragma once

#include "pki/asn1/ByteVector.h"
#include "provider/keys/KeyRecord.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tinyxml2
{
class XMLElement;
}

// A token's own numbers for GOST R 34.10 parameter sets, and their OID texts.
using ParamCodeMap = std::map<std::uint8_t, std::string>;

// The layout that TokenKeyRecord::data writes: the key-info record, or the record followed by one
// sign-algorithm index byte (the MAC-token form).
enum FORMAT_VERSION : int {
    FORMAT_VERSION_1 = 1,
    FORMAT_VERSION_2 = 2,
};

// The sign algorithms that the index byte of the second format names, in index order.
const std::vector<AlgorithmId>& signAlgorithmsByIndex();

// A key whose description the system keeps beside it on a token: the key-info record (system id,
// external id, parameter-set code, compressed Windows-1251 alias) or, for the oldest layout, an XML
// element.
class TokenKeyRecord : public KeyRecord
{
  public:
    // Reads a key-info record (std::invalid_argument below 12 bytes). With forceGost2001 the algorithm is
    // GOST R 34.10-2001 whatever the code; otherwise the code's parameter set names it
    // (UnsupportedAlgorithm when the code is not in the map).
    TokenKeyRecord(std::uint8_t deviceId, const ByteVector& record, const ParamCodeMap& codes,
                   std::string_view cryptoType, bool forceGost2001);
    // Reads the second format: the record, then the sign-algorithm index (UnknownAlgorithm above 2).
    TokenKeyRecord(const ByteVector& record, const ParamCodeMap& codes, std::string_view cryptoType);
    // A new key, or one found on the token. Gost3410ECParamsUnsupported when the set has no code.
    TokenKeyRecord(std::string_view alias, std::uint16_t systemId, std::uint64_t externalId,
                   const AlgorithmId& signAlgorithm, std::string_view algParamsOid, const ParamCodeMap& codes,
                   std::uint8_t deviceId, std::string_view cryptoType);
    // Reads the old key description (the element that carries "ALIAS").
    explicit TokenKeyRecord(const tinyxml2::XMLElement* keyElement);

    std::uint8_t paramsCode() const { return paramsCode_; }
    ByteVector data(FORMAT_VERSION version) const;

  private:
    void readOldKeyChild(const tinyxml2::XMLElement* child);

    std::uint8_t paramsCode_ = 0;
};

// The password as UTF-16 big-endian code units, no terminator: what token drivers hash.
ByteVector getPasswordData(std::wstring_view password);
