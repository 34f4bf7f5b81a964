#include "crypto/gost/IcryptoErrors.h"

namespace icrypto {

const Localization& localization()
{
    static const Localization catalogue{
        {"IC-001001", "Ошибка при вычислении хеш-вектора", "Error calculating hash-vector"},
        {"IC-001002", "Ошибка шифрования в режиме гаммирования", "Error encrypting in gamma mode"},
        {"IC-001003", "Ошибка при выработке имитовставки", "Error producing MAC"},
        {"IC-001004", "Ошибка при генерации псевдослучайных чисел", "Error generating pseudorandom numbers"},
        {"IC-001005", "Неизвестные параметры алгоритма", "Unknown algorithm params"},
        {"IC-001006", "Пароль введен неверно", "Incorrect password"},
        {"IC-001007", "Ошибка при подписи данных", "Error signing data"},
        {"IC-001008", "Ошибка при проверке подписи", "Error verifying signature"},
    };
    return catalogue;
}

} // namespace icrypto
