#pragma once

#include "pki/algorithms/Gost3410Params.h"
#include "provider/engines/StandartCrypto.h"
#include "provider/testing/StubKeyStore.h"

#include <string>

// A stub store whose one key "soft" really signs: GOST R 34.10-2001 on CryptoPro A in the software
// holder, hashes by the store's digest. It counts what the provider asks of it.
class SoftwareStore : public StubKeyStore
{
  public:
    explicit SoftwareStore(std::string id = "software") : StubKeyStore(std::move(id), 0, "std")
    {
        StandartCrypto::instance()->setKey(
            "soft",
            PrivateKeyInfo{ByteVector{0x1F, 0x2E, 0x3D, 0x4C, 0x5B, 0x6A, 0x79, 0x88, 0x01, 0x02, 0x03,
                                      0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
                                      0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18},
                           GOST_R_3410_2001, crypto_pro_param::A});
        // The record names the signature algorithm with its digest, as OpenSSL pairs them.
        auto key = std::make_shared<KeyRecord>("soft", GOST_R_3410_2001_GOST_R_3411_1994, crypto_pro_param::A,
                                               "std", X509());
        key->setExternalId(0x0102);
        key->setIsChangeable(true);
        onDevice["soft"] = key;
    }

    // The GOST R 34.11-94 hash (parameter set by the endian flag) as the core's number, signed r then s.
    std::vector<ByteVector> sign(const KeyRecord&, const std::vector<ByteVector>& data, bool endian) override
    {
        std::vector<ByteVector> signatures;
        for (const auto& item : data)
            signatures.push_back(StandartCrypto::instance()->sign(
                digest(item, GOST_R_3411_1994, ENDIAN_1, gost3411::paramSet(endian))));
        return signatures;
    }
    ByteVector getPublicKey(const KeyRecord&) override { return StandartCrypto::instance()->getPublicKey(); }

    X509 findCertificateByKey(const KeyRecord&) override
    {
        ++certificateLookups;
        if (issued.empty())
            throw CertificateNotFound();
        return issued;
    }
    std::shared_ptr<KeyRecord> findKeyByCertificate(const ByteVector& id, bool useCache) override
    {
        if (!ownsIssuedKey || id != issued.id())
            throw KeyNotFound();
        return findKeyByAlias("soft", useCache);
    }
    std::vector<Pkcs7> signByCert(const X509& certificate, const std::vector<pkcs9::Attributes>& attributes,
                                  bool endian) override
    {
        ++signedByCertificate;
        KeyRecord key("soft", GOST_R_3410_2001_GOST_R_3411_1994, crypto_pro_param::A, "std", certificate);
        return cmsSign(key, attributes, endian);
    }
    ByteVector importUserCertificate(const KeyRecord&, const ByteVector&) override { return X509::DEFAULT_CERT_ID; }
    void deleteUserCertificate(const KeyRecord&) override { ++userCertificateDeletions; }
    void importCertificateCrl(const ByteVector& crl) override { crls.push_back(crl); }

    // The store's certificate for its key (what findCertificateByKey finds) and whether it holds the key.
    X509 issued;
    bool ownsIssuedKey = true;
    int certificateLookups = 0;
    int signedByCertificate = 0;
    int userCertificateDeletions = 0;
    std::vector<ByteVector> crls;
};
