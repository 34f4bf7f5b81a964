/*
 * Builds the records of keys that live behind a PKCS#11 module and casts provider records back to
 * them. Both constructors pass the base a short id derived from the full CKA_ID and keep the full
 * value beside it, so the two agree from the start.
 */
#include "pkcs11/keys/Pkcs11KeyRecord.h"

#include "pki/x509/X509.h"

#include <stdexcept>

namespace pkcs11
{

KeyRecord::KeyRecord(std::string_view alias, std::uint16_t systemId, const AlgorithmId& signAlgorithm,
                     std::string_view algParamsOid, const ParamCodeMap& codes, std::string_view cryptoType,
                     const ByteVector& keyId)
    : TokenKeyRecord(alias, systemId, 0, signAlgorithm, algParamsOid, codes, getKeyIdByCertId(keyId), cryptoType),
      keyId_(keyId)
{
}

KeyRecord::KeyRecord(const ByteVector& keyId, const ByteVector& recordData, const ParamCodeMap& codes,
                     std::string_view cryptoType, bool hasPassword, bool changeable, bool forceGost2001)
    : TokenKeyRecord(getKeyIdByCertId(keyId), recordData, codes, cryptoType, forceGost2001), keyId_(keyId)
{
    setIsChangeable(changeable);
    // The flag is only ever cleared here; when a password is reported, the base's own setting
    // stands.
    if (!hasPassword)
        setHasPassword(false);
}

std::shared_ptr<KeyRecord> key(const std::shared_ptr<::KeyRecord>& record)
{
    auto pkcs11Record = std::dynamic_pointer_cast<KeyRecord>(record);
    if (!pkcs11Record)
        throw std::logic_error("not pkcs11 key");
    return pkcs11Record;
}

} // namespace pkcs11
