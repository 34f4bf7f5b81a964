#include "devices/apdu/ApduErrors.h"

#include "base/text/Encoding.h"

namespace apdu
{

#define ORVEX_APDU_ERROR_BODY(Name, Sw, Text)                                                                 \
    Name::Name() : DeviceError(Sw, encoding::utf8_to_cp1251(Text)) {}

ORVEX_APDU_ERROR_BODY(FileNotFound, 0x6A82, "Файл не найден или ошибка создания файла")
ORVEX_APDU_ERROR_BODY(CardNotFormatted, 0x69A6, "Карта еще не отформатирована")
ORVEX_APDU_ERROR_BODY(NoMemory, 0x6A84, "Не хватает места")
ORVEX_APDU_ERROR_BODY(UnknownCommand, 0x6D00, "Не найдена команда с данным INS")

namespace jacarta
{
ORVEX_APDU_ERROR_BODY(IncorrectPin, 0x00A0, "Неверный ПИН-код")
ORVEX_APDU_ERROR_BODY(WrongSign, 0x00C0, "Не удаётся проверить ЭП или ЭП является недействительной")
} // namespace jacarta

namespace rutoken
{
ORVEX_APDU_ERROR_BODY(DataNotFound, 0x6A88, "Отсутствуют необходимые данные")
ORVEX_APDU_ERROR_BODY(CheckSumFailed, 0x6F87, "Контрольная сумма не совпадает")
ORVEX_APDU_ERROR_BODY(WrongSign, 0x6996, "Неверная ЭЦП")
} // namespace rutoken

#undef ORVEX_APDU_ERROR_BODY

} // namespace apdu
