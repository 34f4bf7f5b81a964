/*
 * Narrows the shared token code to GOST R 34.10-2001: keys are listed with that choice forced, and
 * a signature algorithm other than it is refused. Reading the token, PIN handling and hashing stay
 * with the base class, and the three session-key and cipher operations throw at once without
 * touching the token.
 */
#include "pkcs11/rutoken/RuTokenView.h"

#include "pki/algorithms/Gost3410Params.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"

namespace pkcs11
{

RuToken::RuToken(const std::string& readerName) : RuTokenEcp(readerName)
{
}

// The caller's third argument is dropped and true passed instead, so a caller asking for false
// still gets a GOST R 34.10-2001 record.
void RuToken::addKeyToList(std::uint8_t id, const ByteVector& keyInfo, bool, bool hasPassword, bool isChangeable)
{
    AbstractToken::addKeyToList(id, keyInfo, true, hasPassword, isChangeable);
}

void RuToken::addKeyToList(const ByteVector& keyId, const ByteVector& recordData, bool hasPassword,
                           bool isChangeable, const X509& certificate, const ByteVector& publicValue)
{
    addKeyRecordToList(keyId, recordData, hasPassword, isChangeable, certificate, publicValue, true);
}

ParamCodeMap RuToken::getGost3410AlgParams() const
{
    // Maps the device's parameter codes to the three parameter sets; 0x30, for example, stands for
    // set B.
    return {{0x20, crypto_pro_param::A}, {0x30, crypto_pro_param::B}, {0x40, crypto_pro_param::C}};
}

CK_MECHANISM_TYPE RuToken::signAlgorithm(const AlgorithmId& algorithm)
{
    // An unsupported algorithm ends in an exception carrying its name, so no caller receives a
    // mechanism that does not fit the key.
    if (isGost2001(algorithm))
        return CKM_GOSTR3410;
    throw UnsupportedAlgorithm(algorithm.name());
}

CK_OBJECT_HANDLE RuToken::createSessionKey(CK_OBJECT_HANDLE, EncryptionInfo&, const ByteVector&, const AlgorithmId&,
                                           bool)
{
    throw FunctionNotImplemented();
}

ByteVector RuToken::encrypt(CK_OBJECT_HANDLE, const ByteVector&, ByteVector&, const AlgorithmId&)
{
    throw FunctionNotImplemented();
}

ByteVector RuToken::decrypt(CK_OBJECT_HANDLE, const ByteVector&, ByteVector&, const AlgorithmId&)
{
    throw FunctionNotImplemented();
}

} // namespace pkcs11
