#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "pki/asn1/ByteVector.h"
#include "pki/asn1/Der.h"
#include "pki/x509/X509.h"

// The certificates of a SignedData, each read once and looked up by a signer identifier's issuer and
// serial, so that a container of many signers and many certificates is read in time that grows with
// its size, not with signers times certificates.
class SignerCertificates {
public:
    explicit SignerCertificates(const der::ItemSet& certificates);

    // The first certificate in the set's order whose serial equals the serial and whose issuer equals
    // the issuer; the serial alone decides when the issuer is the empty Name that the bank format
    // writes. None: an empty X509. A certificate with that serial whose issuer cannot be read, standing
    // before any match, raises the certificate layer's error. The signers that name one certificate share it.
    std::shared_ptr<const X509> find(const ByteVector& issuer, const ByteVector& serial) const;

private:
    struct Candidate {
        std::shared_ptr<const X509> certificate;
        std::optional<ByteVector> issuer;  // none: it does not parse
    };

    std::vector<Candidate> candidates_;
    std::map<ByteVector, std::size_t> firstBySerial_;
    std::map<std::pair<ByteVector, ByteVector>, std::size_t> firstBySerialAndIssuer_;
    std::map<ByteVector, std::size_t> firstUnreadableIssuerBySerial_;
};
