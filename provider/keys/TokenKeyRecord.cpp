/*
 * Turns token key descriptions into KeyRecord fields and back. The binary form is a fixed 11-byte
 * head followed by the alias, and its second version adds one algorithm index byte; the
 * constructors read what data() writes. The old XML form is only read, child element by child
 * element. The parameter-set code is kept next to the OID text because data() writes the code, not
 * the OID.
 */
#include "provider/keys/TokenKeyRecord.h"

#include "base/text/Encoding.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/x509/X509Errors.h"
#include "provider/keys/AliasCompression.h"
#include "provider/keys/KeyXml.h"
#include "provider/registry/CryptoTypes.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include <tinyxml2.h>

namespace
{

// Two bytes of system id, eight of external id and one parameter-set code; the alias starts at
// offset 11.
constexpr std::size_t HEADER_SIZE = 11;

// The caller must have checked that offset + size lies within the bytes. The first byte ends up
// highest: 01 02 gives 258.
std::uint64_t readBigEndian(const ByteVector& bytes, std::size_t offset, std::size_t size)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value = (value << 8) | bytes[offset + i];
    return value;
}

void writeBigEndian(ByteVector& out, std::uint64_t value, std::size_t size)
{
    // Counts down from the highest byte, so 258 in two bytes is written as 01 02. Bits above the
    // given size are dropped.
    for (std::size_t i = size; i-- > 0;)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The parameter sets the old key description names, with the codes the card applet gives them.
struct OldParamSet {
    const char* name;
    const std::string& oid;
    std::uint8_t code;
};

// Compares the whole name and returns null for an unknown one. The table is static, so the
// returned pointer stays valid.
const OldParamSet* findOldParamSet(std::string_view name)
{
    static const OldParamSet sets[] = {
        {"id-GostR3410-2001-CryptoPro-B-ParamSet", crypto_pro_param::B, 1},
        {"id-GostR3410-2001-CryptoPro-A-ParamSet", crypto_pro_param::A, 2},
        {"id-GostR3410-2001-CryptoPro-C-ParamSet", crypto_pro_param::C, 3},
        {"id-GostR3410-2001-TestParamSet", crypto_pro_param::TEST, 4},
    };
    for (const auto& set : sets)
        if (name == set.name)
            return &set;
    return nullptr;
}

// A decimal attribute: std::invalid_argument when missing or not a number, std::out_of_range when it
// does not fit.
std::uint64_t decimalAttribute(const std::map<std::string, std::string>& attributes, const char* name,
                               std::uint64_t max)
{
    const auto found = attributes.find(name);
    // A missing attribute becomes empty text, which std::stoull rejects with
    // std::invalid_argument.
    const std::string text = found == attributes.end() ? std::string() : found->second;
    const std::uint64_t value = std::stoull(text);
    // Checked before the caller narrows the value: a system id of 65536 is refused here instead of
    // turning into 0.
    if (value > max)
        throw std::out_of_range(name);
    return value;
}

} // namespace

const std::vector<AlgorithmId>& signAlgorithmsByIndex()
{
    // data() stores the position in this list, 0 to 2, so entries may only be added at the end;
    // otherwise records already written would name another algorithm.
    static const std::vector<AlgorithmId> algorithms{GOST_R_3410_2001,
                                                     GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN,
                                                     GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN};
    return algorithms;
}

TokenKeyRecord::TokenKeyRecord(std::uint8_t deviceId, const ByteVector& record, const ParamCodeMap& codes,
                               std::string_view cryptoType, bool forceGost2001)
{
    // The head plus at least one alias byte, so the fixed offsets read below are all in range.
    if (record.size() < HEADER_SIZE + 1)
        throw std::invalid_argument("Размер данных ключа слишком мал");
    std::string alias(record.begin() + HEADER_SIZE, record.end());
    // Decompression works on Windows-1251 bytes, so it must come before the conversion to UTF-8,
    // which would turn the code bytes into other sequences.
    decodeAlias(alias);
    setAlias(encoding::cp1251_to_utf8(alias));
    setSystemId(static_cast<std::uint16_t>(readBigEndian(record, 0, 2)));
    setExternalId(readBigEndian(record, 2, 8));
    setId(deviceId);
    paramsCode_ = record[10];
    const auto found = codes.find(paramsCode_);
    // An unlisted code leaves the OID empty. With forceGost2001 the record still loads and check()
    // can refuse it later; without it the algorithm lookup below throws.
    if (found != codes.end())
        setAlgParamsOid(found->second);
    // Must follow setAlgParamsOid, since the lookup reads the OID stored there.
    setSignAlgorithm(forceGost2001 ? GOST_R_3410_2001 : findSignAlgorithmIdByParamsId(algParamsOid()));
    setCryptoType(cryptoType);
}

// Strips the trailing index byte and lets the first constructor read the rest, so the shortest
// accepted input is 13 bytes. GOST R 34.10-2001 is forced only as a provisional value: it keeps an
// unlisted parameter code from throwing before the index byte names the real algorithm.
TokenKeyRecord::TokenKeyRecord(const ByteVector& record, const ParamCodeMap& codes,
                               std::string_view cryptoType)
    : TokenKeyRecord(NO_DEVICE_ID, ByteVector(record.begin(), record.end() - (record.empty() ? 0 : 1)), codes,
                     cryptoType, true)
{
    // Empty input never gets here, because the delegated constructor has already thrown on its
    // size.
    const std::uint8_t index = record.back();
    if (index >= signAlgorithmsByIndex().size())
        throw UnknownAlgorithm();
    setSignAlgorithm(signAlgorithmsByIndex()[index]);
}

// The code is looked up in the initializer, so a parameter set the token has no number for fails
// before any field is set.
TokenKeyRecord::TokenKeyRecord(std::string_view alias, std::uint16_t systemId, std::uint64_t externalId,
                               const AlgorithmId& signAlgorithm, std::string_view algParamsOid,
                               const ParamCodeMap& codes, std::uint8_t deviceId, std::string_view cryptoType)
    : paramsCode_(getGost3410AlgParamsId(algParamsOid, codes))
{
    setAlias(alias);
    setSystemId(systemId);
    setExternalId(externalId);
    setId(deviceId);
    setSignAlgorithm(signAlgorithm);
    setAlgParamsOid(algParamsOid);
    setCryptoType(cryptoType);
}

// A null element gives a record with an empty alias and only the crypto type set. Child elements
// may come in any order, as each fills its own fields.
TokenKeyRecord::TokenKeyRecord(const tinyxml2::XMLElement* keyElement)
{
    const auto attributes = getXMLAttributes(keyElement);
    const auto alias = attributes.find("ALIAS");
    setAlias(alias == attributes.end() ? std::string() : alias->second);
    setCryptoType(crypto_types::PELMO2KEY);
    if (keyElement == nullptr)
        return;
    // Comments and text between the elements carry nothing; only elements describe the key.
    for (auto* child = keyElement->FirstChildElement(); child != nullptr; child = child->NextSiblingElement())
        readOldKeyChild(child);
}

// Handles one child of the old description; elements other than "System" and "Key" are ignored.
void TokenKeyRecord::readOldKeyChild(const tinyxml2::XMLElement* child)
{
    const std::string_view name = child->Name();
    const auto attributes = getXMLAttributes(child);
    if (name == "System") {
        setSystemId(static_cast<std::uint16_t>(
            decimalAttribute(attributes, "ID", std::numeric_limits<std::uint16_t>::max())));
    } else if (name == "Key") {
        setExternalId(decimalAttribute(attributes, "ID", std::numeric_limits<std::uint64_t>::max()));
        setId(static_cast<std::uint8_t>(
            decimalAttribute(attributes, "EXT_ID", std::numeric_limits<std::uint64_t>::max())));
        // A key without an algorithm element keeps no algorithm; check() then refuses it.
        const tinyxml2::XMLNode* first = child->FirstChild();
        const tinyxml2::XMLElement* algorithm = first == nullptr ? nullptr : first->ToElement();
        if (algorithm == nullptr || std::string_view(algorithm->Name()) != "algorithm")
            return;
        // Set for whatever algorithm element is found; the element itself only chooses the
        // parameter set.
        setSignAlgorithm(GOST_R_3410_2001);
        const auto paramsName = getXMLAttributes(algorithm);
        const auto found = paramsName.find("PARAMS_NAME");
        const OldParamSet* set = found == paramsName.end() ? nullptr : findOldParamSet(found->second);
        // An unknown or missing name clears both the OID and the code, so the two stay in step.
        // The CryptoPro-A name, for example, gives its OID and code 2.
        setAlgParamsOid(set == nullptr ? std::string() : set->oid);
        paramsCode_ = set == nullptr ? 0 : set->code;
    }
}

// Mirrors the reading constructors. The alias "Key 1" does not compress, so it gives 11 + 5 = 16
// bytes in the first format and 17 in the second. The alias should be non-empty: a bare head of 11
// bytes is too short to be read back.
ByteVector TokenKeyRecord::data(FORMAT_VERSION version) const
{
    ByteVector out;
    writeBigEndian(out, systemId(), 2);
    writeBigEndian(out, externalId(), 8);
    out.push_back(paramsCode_);
    // The reverse of reading: first to Windows-1251, then compressed in place.
    std::string alias = encoding::utf8_to_cp1251(this->alias());
    encodeAlias(alias);
    out.insert(out.end(), alias.begin(), alias.end());
    if (version == FORMAT_VERSION_2) {
        const auto& algorithms = signAlgorithmsByIndex();
        const auto found = std::find(algorithms.begin(), algorithms.end(), signAlgorithm());
        // The second format can hold only the listed algorithms; the first one does not store the
        // algorithm, so it has no such limit.
        if (found == algorithms.end())
            throw UnsupportedAlgorithm(signAlgorithm().name());
        out.push_back(static_cast<std::uint8_t>(found - algorithms.begin()));
    }
    return out;
}

ByteVector getPasswordData(std::wstring_view password)
{
    ByteVector out;
    out.reserve(password.size() * 2);
    for (const wchar_t c : password) {
        // High byte first: U+041A becomes 04 1A, and a Latin "A" becomes 00 41.
        out.push_back(static_cast<std::uint8_t>((static_cast<std::uint32_t>(c) >> 8) & 0xFF));
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(c) & 0xFF));
    }
    return out;
}
