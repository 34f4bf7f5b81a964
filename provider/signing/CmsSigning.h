#pragma once

#include "pki/algorithms/AlgorithmId.h"
#include "pki/asn1/ByteVector.h"
#include "pki/cms/Pkcs7.h"
#include "pki/cms/Pkcs9Attributes.h"
#include "pki/x509/X509.h"
#include "provider/types/ValueTypes.h"

#include <memory>
#include <vector>

class KeyStore;

// One set of signed attributes per item, in item order: the content digest (hashed by the store unless
// the item is a ready digest), the caller's attributes and the optional signing time, signing
// certificate, content identifier (prefixed by contentIdPrefix) and content references. isPelmo picks
// the internet-banking digest order and parameter set, and the format in which existing CMS are read.
// std::invalid_argument ("CP-011003") when an attached item differs from the content of the CMS it joins.
std::vector<pkcs9::Attributes> generateSignedAttributes(const std::shared_ptr<KeyStore>& store,
                                                        const std::vector<DataForSign>& items,
                                                        const X509& certificate, const AlgorithmId& digestAlgorithm,
                                                        const ByteVector& contentIdPrefix, bool isPelmo);

// The caller's attributes as DER values by ASN.1 tag; IncorrectPKCS9Attribute for contentType,
// messageDigest and tags without a conversion.
pkcs9::Attributes parseSignedAttributes(const std::vector<Pkcs9Attribute>& attributes);

// The DER CMS of each signature, with content attached or joined to the item's existing CMS;
// std::out_of_range when there are fewer items than signatures.
std::vector<ByteVector> formCms(const std::vector<Pkcs7>& signatures, const std::vector<DataForSign>& items,
                                bool isPelmo);
