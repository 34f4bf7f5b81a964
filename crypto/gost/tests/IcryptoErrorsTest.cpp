#include "crypto/gost/IcryptoErrors.h"

#include "base/text/Encoding.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

struct ErrorCase {
    const char* key;
    std::function<void()> raise;
    const char* russianUtf8;
    const char* english;
};

const ErrorCase CASES[] = {
    {"IC-001001", [] { throw icrypto::Gost3411Error(); }, "Ошибка при вычислении хеш-вектора",
     "Error calculating hash-vector"},
    {"IC-001002", [] { throw icrypto::Gost28147CTRError(); }, "Ошибка шифрования в режиме гаммирования",
     "Error encrypting in gamma mode"},
    {"IC-001003", [] { throw icrypto::Gost28147MACError(); }, "Ошибка при выработке имитовставки",
     "Error producing MAC"},
    {"IC-001004", [] { throw icrypto::PrngError(); }, "Ошибка при генерации псевдослучайных чисел",
     "Error generating pseudorandom numbers"},
    {"IC-001005", [] { throw icrypto::Gost3410ECParamsUnknown(); }, "Неизвестные параметры алгоритма",
     "Unknown algorithm params"},
    {"IC-001006", [] { throw icrypto::InvalidPassword(); }, "Пароль введен неверно", "Incorrect password"},
    {"IC-001007", [] { throw icrypto::Gost3410Error(); }, "Ошибка при подписи данных", "Error signing data"},
    {"IC-001008", [] { throw icrypto::Gost3410VerifyError(); }, "Ошибка при проверке подписи",
     "Error verifying signature"},
};

class IcryptoErrorsTest : public ::testing::Test {
protected:
    void TearDown() override { icrypto::localization().setLanguage(Language::RU); }

    static std::string textOf(const std::function<void()>& raise)
    {
        try {
            raise();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(nothing thrown)";
    }
};

TEST_F(IcryptoErrorsTest, EachClassAnswersItsKeyInTheCurrentLanguage)
{
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.key);
        icrypto::localization().setLanguage(Language::RU);
        EXPECT_EQ(textOf(c.raise), encoding::utf8_to_cp1251(c.russianUtf8));
        EXPECT_EQ(std::string(icrypto::localization().message(c.key)), encoding::utf8_to_cp1251(c.russianUtf8));
        icrypto::localization().setLanguage(Language::EN);
        EXPECT_EQ(textOf(c.raise), c.english);
    }
}

TEST_F(IcryptoErrorsTest, TextFollowsALanguageSwitchAfterTheThrow)
{
    icrypto::localization().setLanguage(Language::EN);
    try {
        throw icrypto::Gost28147MACError();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Error producing MAC");
        icrypto::localization().setLanguage(Language::RU);
        EXPECT_EQ(std::string(e.what()), encoding::utf8_to_cp1251("Ошибка при выработке имитовставки"));
    }
}

TEST_F(IcryptoErrorsTest, UkrainianSelectionStillAnswersWithoutThrowing)
{
    icrypto::localization().setLanguage(Language::UK);
    EXPECT_STREQ(icrypto::PrngError().what(), "Error generating pseudorandom numbers");
}

} // namespace
