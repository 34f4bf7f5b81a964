#pragma once

#include "provider/errors/ProviderErrors.h"

// Status words that drivers catch by type (a missing file, a full card, an unknown instruction...).
// Each carries its fixed status word and Russian text.
namespace apdu
{

#define ORVEX_APDU_ERROR(Name)                                                                                \
    class Name : public DeviceError                                                                           \
    {                                                                                                         \
      public:                                                                                                 \
        Name();                                                                                               \
    };

ORVEX_APDU_ERROR(FileNotFound)
ORVEX_APDU_ERROR(CardNotFormatted)
ORVEX_APDU_ERROR(NoMemory)
ORVEX_APDU_ERROR(UnknownCommand)

namespace jacarta
{
ORVEX_APDU_ERROR(IncorrectPin)
ORVEX_APDU_ERROR(WrongSign)
} // namespace jacarta

namespace rutoken
{
ORVEX_APDU_ERROR(DataNotFound)
ORVEX_APDU_ERROR(CheckSumFailed)
ORVEX_APDU_ERROR(WrongSign)
} // namespace rutoken

#undef ORVEX_APDU_ERROR

} // namespace apdu
