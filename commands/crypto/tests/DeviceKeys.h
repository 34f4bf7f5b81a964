#pragma once

// Keys made on a device through the provider, with certificates from the test authority.
#include "commands/testing/TestPki.h"

#include "pki/algorithms/AlgorithmId.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/pkcs10/Extensions.h"
#include "pki/pkcs10/SubjectDN.h"
#include "provider/facade/ICryptoProvider.h"

#include <string>

namespace device_keys
{

// A key made on the device (store kind 0), current with its password, and its certificate from the test
// authority written beside it; the certificate (DER).
inline cryptotest::Bytes certifiedKey(ICryptoProvider& provider, testpki::TestPki& pki, const std::string& storeId,
                                      const std::string& cryptoType, const std::string& alias, KeyInfo key,
                                      const AlgorithmId& digest)
{
    provider.selectKeyStore(0, storeId, false);
    key.keyAlias = alias;
    key.cryptoType = cryptoType;
    provider.createNewKey(key, L"pw");
    provider.setKey(alias);
    provider.setKeyPassword(L"pw");
    SubjectDN subject;
    subject.commonName = alias + " on " + storeId;
    Extensions extensions;
    const cryptotest::Bytes certificate = pki.issue(provider.createPkcs10(subject, extensions, true, digest));
    provider.importCertificate(certificate, 1);
    return certificate;
}

// The same with a GOST R 34.10-2012 256-bit key of parameter set A.
inline cryptotest::Bytes certifiedGostKey(ICryptoProvider& provider, testpki::TestPki& pki, const std::string& storeId,
                                          const std::string& cryptoType, const std::string& alias)
{
    KeyInfo shape;
    shape.signAlgorithmOid = GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN.oid().toString();
    shape.oid = crypto_pro_param::A;
    return certifiedKey(provider, pki, storeId, cryptoType, alias, shape, GOST_R_3411_2012_256);
}

} // namespace device_keys
