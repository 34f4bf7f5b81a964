#include "base/system/DetectorErrors.h"

namespace detector
{

const char* InternalError::what() const noexcept
{
    // "Внутренняя ошибка"
    return "\xc2\xed\xf3\xf2\xf0\xe5\xed\xed\xff\xff\x20\xee\xf8\xe8\xe1\xea\xe0";
}

const char* ConnectionNotFound::what() const noexcept
{
    // "Соединение отсутствует"
    return "\xd1\xee\xe5\xe4\xe8\xed\xe5\xed\xe8\xe5\x20\xee\xf2\xf1\xf3\xf2\xf1\xf2\xe2\xf3\xe5\xf2";
}

} // namespace detector
