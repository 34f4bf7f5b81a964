#include "pki/x509/X509Errors.h"

namespace x509 {

const Localization& localization()
{
    static const Localization catalogue{
        {"X509-000001", "Неизвестный криптографический алгоритм", "Unknown cryptographic algorithm"},
        {"X509-000002", "Алгоритм \"%1\" не поддерживается", "Algorithm \"%1\" is unsupported"},
        {"X509-000003", "Недопустимые параметры алгоритма", "Invalid params of algorithm"},
        {"X509-001001", "Ошибка парсинга PKCS #10 запроса на сертификат", "Error parsing PKCS #10 request"},
        {"X509-001002", "Данные запроса на сертификат представлены в формате отличном от PEM",
         "Certificate request data format is not PEM"},
        {"X509-002001", "Ошибка разбора X.509 сертификата", "Error parsing X.509 certificate"},
        {"X509-002002", "Данные сертификата представлены в формате отличном от PEM",
         "Certificate data format is not PEM"},
        {"X509-003001", "Не заполнены параметры алгоритма", "Algorithm params are empty"},
        {"X509-003002", "Неизвестные параметры алгоритма", "Unknown algorithm params"},
        {"X509-003003", "Набор параметров алгоритма %1 не поддерживается", "Algorithm params %1 is unsupported"},
        {"x509-004001", "Неизвестный тип открытого ключа", "Unknown public key type"},
    };
    return catalogue;
}

}  // namespace x509

X509ArgumentError::X509ArgumentError(const char* key, std::string_view argument)
    : argument_(argument), message_(x509::localization().message(key, argument_.c_str()))
{
}

namespace {
const char* unsupportedKey(std::string_view algorithm) { return algorithm.empty() ? "X509-000001" : "X509-000002"; }
}  // namespace

UnsupportedAlgorithm::UnsupportedAlgorithm(std::string_view algorithm)
    : X509ArgumentError(unsupportedKey(algorithm), algorithm)
{
}

namespace {
std::string_view nonEmptyParams(std::string_view oid)
{
    if (oid.empty()) throw Gost3410ECParamsEmpty();
    return oid;
}
}  // namespace

Gost3410ECParamsUnsupported::Gost3410ECParamsUnsupported(std::string_view oid)
    : X509ArgumentError("X509-003003", nonEmptyParams(oid))
{
}
