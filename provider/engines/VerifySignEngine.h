#pragma once

#include "crypto/gost/Endian.h"
#include "pki/algorithms/AlgorithmId.h"
#include "pki/asn1/ByteVector.h"
#include "pki/cms/SignerInfo.h"
#include "pki/x509/PublicKey.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class DigestEngine;
class HardwareDevice;

// Checks signatures without a private key. The base holds what every back-end shares: raw signatures
// with a given key, CMS signatures with a given key and CAdES signatures against the certificate each
// signer carries; a back-end supplies only the GOST and RSA primitives.
//
// endian is the session's internet-banking mode: with it set, host hashes use the GOST R 34.11-94 test
// set and come reversed, raw GOST signatures and GOST keys are taken as given; without it, raw
// signatures have their halves swapped and keys their coordinates byte-reversed first. CAdES checks
// always use the settings without it.
class VerifySignEngine
{
  public:
    explicit VerifySignEngine(std::shared_ptr<DigestEngine> digestEngine);
    virtual ~VerifySignEngine();
    VerifySignEngine(const VerifySignEngine&) = delete;
    VerifySignEngine& operator=(const VerifySignEngine&) = delete;

    // Every signer in order, each against its own certificate; the first failing one ends with false.
    // Between two signers it makes between_items::yield().
    virtual bool verifyCades(const ByteVector& data, const std::vector<SignerInfo>& signers);
    virtual bool verifyGostSign(const ByteVector& data, const ByteVector& signature, const ByteVector& publicKey,
                                const AlgorithmId& algorithm, std::string_view paramSetOid, bool endian) = 0;
    // FunctionNotImplemented unless the back-end verifies RSA.
    virtual bool verifyRsaSign(const ByteVector& data, const ByteVector& signature, const RsaPublicKey& key,
                               const AlgorithmId& digestAlgorithm);
    virtual bool verifyCadesSign(const SignerInfo& signer);

    bool verifyRawSign(const ByteVector& data, const ByteVector& signature, const PublicKey& key,
                       const AlgorithmId& algorithm, std::string_view paramSetOid, bool endian);
    // Dispatches on the key: GOST keys to verifyGostSign, RSA keys to verifyRsaSign.
    bool verifySign(const ByteVector& data, const ByteVector& signature, const PublicKey& key,
                    const AlgorithmId& algorithm, std::string_view paramSetOid, bool endian);
    // The one signer of a CMS without certificates, with the caller's key.
    bool verifyCmsSign(const ByteVector& data, const std::vector<SignerInfo>& signers, bool endian,
                       const PublicKey& key, std::string_view paramSetOid);
    ByteVector contentDigest(const ByteVector& data, const AlgorithmId& algorithm, bool endian);
    bool verifyContentDigest(const ByteVector& data, const SignerInfo& signer, bool endian);
    // The signing-certificate-v2 hash against the certificate the signer carries.
    bool verifyCertDigest(const SignerInfo& signer);
    ByteVector digest(const ByteVector& data, const AlgorithmId& algorithm, Endian endian,
                      std::string_view paramSetOid);

  private:
    std::shared_ptr<DigestEngine> digestEngine_;
};

// "zuvovi", "std", or an installed CSP type; FunctionNotImplemented for any other.
std::shared_ptr<VerifySignEngine> getVerifySignEngineSoftware(std::string_view cryptoType);
// The device verifies with its own operations, over a digest engine chosen by its crypto type;
// std::invalid_argument ("CP-008060") without a device, FunctionNotImplemented for an unknown type.
std::shared_ptr<VerifySignEngine> getVerifySignEngineHardware(const std::shared_ptr<HardwareDevice>& device);
