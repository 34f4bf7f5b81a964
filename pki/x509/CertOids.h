#pragma once

#include "pki/asn1/ObjectIdentifier.h"

// Attribute types of subject and issuer names, and the key-identifier extensions.
namespace cert {
inline const ObjectIdentifier COUNTRY_NAME_OID{"2.5.4.6"};
inline const ObjectIdentifier STATE_OR_PROVINCE_NAME_OID{"2.5.4.8"};
inline const ObjectIdentifier LOCALITY_NAME_OID{"2.5.4.7"};
inline const ObjectIdentifier ORGANIZATION_NAME_OID{"2.5.4.10"};
inline const ObjectIdentifier ORGANIZATIONAL_UNIT_NAME_OID{"2.5.4.11"};
inline const ObjectIdentifier TITLE_OID{"2.5.4.12"};
inline const ObjectIdentifier COMMON_NAME_OID{"2.5.4.3"};
inline const ObjectIdentifier EMAIL_ADDRESS_OID{"1.2.840.113549.1.9.1"};
inline const ObjectIdentifier SERIAL_NUMBER_OID{"2.5.4.5"};
inline const ObjectIdentifier PSEUDONYM_OID{"2.5.4.65"};
inline const ObjectIdentifier POSTAL_ADDRESS_OID{"2.5.4.16"};
inline const ObjectIdentifier UNSTRUCTURED_NAME_OID{"1.2.840.113549.1.9.2"};
inline const ObjectIdentifier SURNAME_OID{"2.5.4.4"};
inline const ObjectIdentifier GIVENNAME_OID{"2.5.4.42"};
inline const ObjectIdentifier STREET_ADDRESS_OID{"2.5.4.9"};
inline const ObjectIdentifier INN_OID{"1.2.643.3.131.1.1"};
inline const ObjectIdentifier RNS_FSS_OID{"1.2.643.3.141.1.1"};
inline const ObjectIdentifier KP_FSS_OID{"1.2.643.3.141.1.2"};
inline const ObjectIdentifier OGRN_OID{"1.2.643.100.1"};
inline const ObjectIdentifier SNILS_OID{"1.2.643.100.3"};
inline const ObjectIdentifier OGRNIP_OID{"1.2.643.100.5"};
inline const ObjectIdentifier SUBJECT_KEY_IDENTIFIER{"2.5.29.14"};
inline const ObjectIdentifier ISSUER_KEY_IDENTIFIER{"2.5.29.35"};
}  // namespace cert
