#include "pki/asn1/Asn1Error.h"

namespace asn1 {

const Localization& localization()
{
    static const Localization catalogue{
        {"ASN1-001001", "Ошибка расшифровки ASN.1 данных", "Error parsing ASN.1 data"},
        {"ASN1-001002", "Время должно быть представлено в формате UTC и заканчиваться 'Z'",
         "Time value must be in universal coordinated time format and must end with 'Z'"},
    };
    return catalogue;
}

}  // namespace asn1
