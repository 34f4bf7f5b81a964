#include "base/l10n/Language.h"
#include "base/text/Encoding.h"
#include "provider/errors/CpTexts.h"
#include "provider/errors/ProviderErrors.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

class ProviderErrors : public ::testing::Test
{
  protected:
    void SetUp() override { cp::localization().setLanguage(Language::EN); }
    void TearDown() override { cp::localization().setLanguage(Language::RU); }
};

std::string ru(const char* utf8)
{
    return encoding::utf8_to_cp1251(utf8);
}

TEST_F(ProviderErrors, InvalidPasswordChoosesTextByTriesLeft)
{
    struct Case {
        int tries;
        std::string text;
    };
    const Case cases[] = {
        {1, "Incorrect password. You have 1 attempt to enter"},
        {2, "Incorrect password. You have 2 attempts to enter"},
        {4, "Incorrect password. You have 4 attempts to enter"},
        {5, "Incorrect password. You have 5 attempts to enter"},
        {15, "Incorrect password. You have 15 attempts to enter"},
        {16, "Incorrect password"},
    };
    for (const Case& c : cases) {
        InvalidPassword error(c.tries);
        EXPECT_EQ(error.what(), c.text) << c.tries;
        EXPECT_EQ(error.tries(), c.tries);
    }
    cp::localization().setLanguage(Language::RU);
    EXPECT_EQ(InvalidPassword(3).what(), ru("Пароль введен неверно. Осталось 3 попытки ввода"));
    EXPECT_EQ(InvalidPassword(7).what(), ru("Пароль введен неверно. Осталось 7 попыток ввода"));
}

TEST_F(ProviderErrors, NoTriesLeftRaisesKeyBlocked)
{
    EXPECT_THROW(InvalidPassword(0), KeyBlocked);
    EXPECT_THROW(InvalidPassword(-3), KeyBlocked);
}

TEST_F(ProviderErrors, TextsBuiltFromData)
{
    EXPECT_STREQ(KeyIdAlreadyExist(6699).what(), "DS key with the same ID \"1A2B\" already exist");
    EXPECT_STREQ(KeyIdAlreadyExist(0).what(), "DS key with the same ID \"\" already exist");
    EXPECT_STREQ(KeyAliasAlreadyExist("").what(), "DS key with the same name already exist");
    EXPECT_STREQ(KeyAliasAlreadyExist("ключ").what(),
                 ("DS key with the same name already exist: \"" + ru("ключ") + "\"").c_str());
    EXPECT_STREQ(FunctionCanceled("").what(), "User canceled operation");
    EXPECT_STREQ(FunctionCanceled("stop").what(), "stop");
    DeviceError device(0x6A82, "");
    EXPECT_STREQ(device.what(), "Error during working with Hardware device");
    EXPECT_EQ(device.code(), 0x6A82);
    EXPECT_STREQ(CryptoComError(7, "").what(), "");
    EXPECT_STREQ(CryptoTypeNotAllowed("rutoken").what(), "Crypto type \"rutoken\" is forbidden");
    EXPECT_STREQ(Pkcs11LoadError("/x/lib.so").what(), "Loading PKCS #11 library error: /x/lib.so");
    EXPECT_EQ(PasswordRequired("k1").alias(), "k1");
    EXPECT_EQ(DeviceNotFound("1234").serial(), "1234");
    EXPECT_EQ(VerifyCertRevokedError(3).certNum(), 3u);
}

TEST_F(ProviderErrors, InvalidKeyAliasInsertsExactlyTheOffendingByte)
{
    for (const char symbol : {'/', '%', '\xE9'}) {
        const std::string expected = std::string("Name of DS key has invalid symbol \"") + symbol + "\"";
        EXPECT_EQ(InvalidKeyAlias(symbol).what(), expected);
    }
}

TEST_F(ProviderErrors, UnsupportedCryptoTypeUsesDisplayName)
{
    EXPECT_EQ(std::string(UnsupportedCryptoType("rutoken").what()),
              "Crypto type \"" + ru("СКЗИ \"РУТОКЕН ЭЦП\"") + "\" is unsupported");
    EXPECT_EQ(UnsupportedCryptoType("rutoken").cryptoType(), "rutoken");
    EXPECT_STREQ(UnsupportedCryptoType("std").what(), "Crypto type is unsupported");
    EXPECT_THROW(UnsupportedCryptoType("itoken"), UnknownCryptoType);
}

TEST_F(ProviderErrors, FixedKeyTextFollowsLanguageSwitchButBuiltTextKeepsIt)
{
    const KeyStoreNotSelected fixed;
    const VerifyCertRevokedError built(1);
    EXPECT_STREQ(fixed.what(), "Keystore not selected");
    cp::localization().setLanguage(Language::RU);
    EXPECT_EQ(fixed.what(), ru("Хранилище ключей не выбрано"));
    EXPECT_STREQ(built.what(), "The certificate is revoled");
    // Ukrainian has no table of its own: the English text stands in.
    cp::localization().setLanguage(Language::UK);
    EXPECT_STREQ(fixed.what(), "Keystore not selected");
}

TEST_F(ProviderErrors, CatalogueStoresCyrillicProductNamesInWindows1251InBothLanguages)
{
    EXPECT_EQ(std::string(CryptoComLoadError().what()), "\"" + ru("Крипто-КОМ 3.4") + "\" not installed");
    EXPECT_STREQ(cp::localization().message("CP-008060"), "Empty data");
    cp::localization().setLanguage(Language::RU);
    EXPECT_EQ(cp::localization().message("CP-008060"), ru("Пустые данные"));
    EXPECT_EQ(cp::localization().message("CP-008007", "3"), ru("Пароль введен неверно. Осталось 3 попыток ввода"));
    EXPECT_EQ(cp::localization().message("CP-008010", "3"), ru("Пароль введен неверно"));
    EXPECT_THROW(cp::localization().message("CP-008015"), std::out_of_range);
}

TEST_F(ProviderErrors, TokenContainerTextsAreRussianInEveryLanguage)
{
    EXPECT_EQ(AlreadyInitializedTokenCPC().what(), ru("Токен уже содержит контейнеры для ключей системы КВ.doc"));
    EXPECT_NE(std::string(InvalidTokenCPC().what()).find("<p>"), std::string::npos);
}

} // namespace
