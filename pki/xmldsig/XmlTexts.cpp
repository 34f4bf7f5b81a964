#include "pki/xmldsig/XMLParseError.h"

namespace xmldsig {

const Localization& localization()
{
    static const Localization catalogue{
        {"CP-008054", "Ошибка разбора XML", "Error parsing XML"},
    };
    return catalogue;
}

}  // namespace xmldsig
