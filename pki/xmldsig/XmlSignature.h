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

// Writes the digest values, the signature value and a ds:KeyInfo with the certificate into the template.
std::string createXmlSignature(const SignedInfo& signedInfo, const SignatureRequisites& requisites,
                               std::string_view templateText);

}  // namespace xmldsig
