#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pki/algorithms/AlgorithmId.h"
#include "pki/asn1/Der.h"
#include "pki/asn1/Tlv.h"
#include "pki/cms/Pkcs7.h"
#include "pki/cms/Pkcs9Attributes.h"
#include "pki/x509/X509.h"

// Messages of many parts made in memory, for the tests and benchmarks of reading them: small
// certificates that only need to be looked up (their signatures are not valid), SignerInfos with a
// messageDigest of their own, and SignedData whose certificates stand in the order given.
namespace largemsg {

inline ByteVector name(const std::string& commonName)
{
    const ByteVector attribute = der::encode(der::ItemList{der::encode(ObjectIdentifier("2.5.4.3")), der::encode(commonName)});
    return der::encode(der::ItemList{der::encode(der::ItemSet{attribute})});
}

inline ByteVector serialBytes(std::uint64_t serial) { return conv::int_to_binary(serial); }

// A version 3 certificate with that issuer, serial and subject and a GOST R 34.10-2012 key of zeros.
inline X509 certificate(const std::string& issuer, const ByteVector& serial, const std::string& subject)
{
    const ByteVector algorithm = der::encode(der::ItemList{der::encode(ObjectIdentifier("1.2.643.7.1.1.3.2"))});
    const ByteVector validity = der::encode(der::ItemList{der::encodeString(0x17, "250101000000Z"),
                                                          der::encodeString(0x17, "350101000000Z")});
    const ByteVector keyAlgorithm = der::encode(der::ItemList{
        der::encode(ObjectIdentifier("1.2.643.7.1.1.1.1")),
        der::encode(der::ItemList{der::encode(ObjectIdentifier("1.2.643.2.2.35.1"))})});
    const ByteVector key = der::encode(der::ItemList{keyAlgorithm, der::encode(der::encode(ByteVector(64, 0)), 0)});
    const ByteVector tbs = der::encode(der::ItemList{der::encodeExplicit(der::encode(der::ItemList{der::encode(std::uint64_t{2})})),
                                                     der::encodeBinaryInt(serial), algorithm, name(issuer), validity,
                                                     name(subject), key});
    return X509(der::encode(der::ItemList{tbs, algorithm, der::encode(ByteVector(64, 0x5A), 0)}));
}

// A messageDigest value that tells the signers apart.
inline ByteVector digestOf(std::uint32_t mark)
{
    ByteVector digest(32, 0xD1);
    for (int i = 0; i < 4; ++i) digest[i] = static_cast<std::uint8_t>(mark >> (8 * (3 - i)));
    return digest;
}

// One SignerInfo naming the issuer Name (DER) and serial, signed attributes holding digestOf(mark).
inline ByteVector signerInfo(const ByteVector& issuerName, const ByteVector& serial, std::uint32_t mark)
{
    pkcs9::Attributes attributes;
    attributes.insert(pkcs9::oid::MESSAGE_DIGEST, der::encode(digestOf(mark)));
    return der::encode(der::ItemList{der::encode(std::uint64_t{1}),
                                     der::encode(der::ItemList{issuerName, der::encodeBinaryInt(serial)}),
                                     GOST_R_3411_2012_256.derEncoding(false), der::encodeExplicit(attributes.derEncoding()),
                                     GOST_R_3410_2012_256.derEncoding(false), der::encode(ByteVector(64, 0x33))});
}

// A ContentInfo with SignedData over attached content, the certificates in the order given.
inline ByteVector signedData(const std::vector<ByteVector>& signers, const std::vector<ByteVector>& certificates,
                             const ByteVector& content = ByteVector{'x'})
{
    ByteVector certificateBytes;
    for (const ByteVector& certificate : certificates)
        certificateBytes.insert(certificateBytes.end(), certificate.begin(), certificate.end());
    const der::ItemList encapsulated{der::encode(pkcs9::oid::DATA),
                                     der::encodeExplicit(der::encode(der::ItemList{der::encode(content)}))};
    der::ItemList body{der::encode(std::uint64_t{1}), der::encode(der::ItemSet{GOST_R_3411_2012_256.derEncoding(false)}),
                       der::encode(encapsulated)};
    if (!certificates.empty()) body.push_back(Tlv(der::TAG_CONTEXT_0, certificateBytes).data());
    body.push_back(der::encode(der::ItemSet(signers.begin(), signers.end())));
    return der::encode(der::ItemList{der::encode(SIGNED_DATA_OID), der::encodeExplicit(der::encode(der::ItemList{der::encode(body)}))});
}

// A SignedData of about `bytes` bytes, half signers and half small certificates, each signer's own
// certificate among them.
inline ByteVector manySignersAndCertificates(std::size_t bytes)
{
    std::vector<ByteVector> signers;
    std::vector<ByteVector> certificates;
    std::size_t size = 0;
    for (std::uint32_t i = 0; size < bytes; ++i) {
        const X509 own = certificate("Issuer " + std::to_string(i % 7), serialBytes(0x10000 + i), "Signer " + std::to_string(i));
        signers.push_back(signerInfo(own.issuer(), own.serial(), i));
        certificates.push_back(own.data());
        size += signers.back().size() + certificates.back().size();
    }
    return signedData(signers, certificates);
}

}  // namespace largemsg
