#pragma once

#include "pki/asn1/ByteVector.h"

// Attribute values that PKCS#11 templates point into; built once, never changed.
namespace pkcs11
{

extern const ByteVector TRUE_VALUE;
extern const ByteVector FALSE_VALUE;
extern const ByteVector DATA_VALUE;
extern const ByteVector CERTIFICATE_VALUE;
extern const ByteVector PUBLIC_KEY_VALUE;
extern const ByteVector PRIVATE_KEY_VALUE;
extern const ByteVector SECRET_KEY_VALUE;
// CKA_APPLICATION of the system's meta objects.
extern const ByteVector PELMO2_VALUE;
// CKA_LABEL of keys that belong to an outside e-invoicing service.
extern const ByteVector FAKTURA_LABEL;

} // namespace pkcs11
