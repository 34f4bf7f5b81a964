#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pki/algorithms/AlgorithmId.h"
#include "pki/asn1/ByteVector.h"
#include "pki/x509/X509.h"
#include "pki/xmldsig/ReferencedBytes.h"
#include "pki/xmldsig/XMLParseError.h"

// XML-DSig signatures whose elements carry the literal prefix "ds:" (namespaces are not resolved).
namespace xmldsig {

struct Reference {
    std::string uri;
    AlgorithmId digestMethod;
    ByteVector digestValue;
    // The Algorithm of each ds:Transform of its ds:Transforms, in order; not part of what is signed.
    std::vector<std::string> transforms;
};

struct SignedInfo {
    std::string canonicalizationMethod;
    std::vector<Reference> references;
};

struct SignatureRequisites {
    ByteVector signatureValue;
    // The document bytes covered by each Reference; filled by parseXml only.
    std::vector<ReferencedBytes> referencedData;
    X509 certificate;
};

// Reads the one ds:Signature of a document with the bytes that its References cover.
std::pair<SignedInfo, SignatureRequisites> parseXml(std::string_view document);

// The bytes that are hashed and signed: the canonicalization URI, then per Reference its URI, the
// dotted OID of its digest and the Base64 text of its digest value, with no separators.
ByteVector serializeSignedInfo(const SignedInfo& signedInfo);

// Whether a signature over this SignedInfo binds what its fields say: the canonicalization and every
// transform is one this layer knows, and the serialised bytes, which carry no separators, cannot be read
// back as other fields (no URI holds "=", which ends each digest's Base64 text; every digest value is of
// 32 or 64 bytes; no known canonicalization text begins another). A signature over anything else is not
// taken as valid, nor made.
bool isUnambiguous(const SignedInfo& signedInfo);

// Writes the digest values, the signature value and a ds:KeyInfo with the certificate into the template's
// signature element and returns the template with that element alone printed anew: every byte outside
// it is the template's own, so the bytes its References cover stay those that were hashed.
std::string createXmlSignature(const SignedInfo& signedInfo, const SignatureRequisites& requisites,
                               std::string_view templateText);

}  // namespace xmldsig
