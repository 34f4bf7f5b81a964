#include <algorithm>
#include <array>
#include <string>

#include "pki/xmldsig/XmlSignature.h"

namespace xmldsig {

namespace {

// The canonicalizations of XML-DSig without comments (the document is signed with its comments removed):
// none of these texts begins another, so the serialised bytes start with exactly one of them.
const std::array<std::string, 3> CANONICALIZATIONS = {
    "http://www.w3.org/TR/2001/REC-xml-c14n-20010315",
    "http://www.w3.org/2001/10/xml-exc-c14n#",
    "http://www.w3.org/2006/12/xml-c14n11",
};
const std::string ENVELOPED_SIGNATURE = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";

bool isCanonicalization(const std::string& uri)
{
    return std::find(CANONICALIZATIONS.begin(), CANONICALIZATIONS.end(), uri) != CANONICALIZATIONS.end();
}

bool isKnownTransform(const std::string& uri) { return uri == ENVELOPED_SIGNATURE || isCanonicalization(uri); }

// Base64 of 32 bytes ends with one "=", of 64 bytes with two, and holds no "=" before them; with no "="
// in a URI, each run of "=" ends one Reference's digest text, whose length the run tells, and the digest
// OID before it is the one known OID that ends there (no digest OID ends another).
bool isDelimited(const Reference& reference)
{
    const std::size_t size = reference.digestValue.size();
    return (size == 32 || size == 64) && reference.uri.find('=') == std::string::npos;
}

}  // namespace

bool isUnambiguous(const SignedInfo& signedInfo)
{
    if (!isCanonicalization(signedInfo.canonicalizationMethod)) return false;
    return std::all_of(signedInfo.references.begin(), signedInfo.references.end(), [](const Reference& reference) {
        return isDelimited(reference) &&
               std::all_of(reference.transforms.begin(), reference.transforms.end(), isKnownTransform);
    });
}

}  // namespace xmldsig
