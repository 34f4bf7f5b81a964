#include <gtest/gtest.h>

#include "pki/x509/X509Errors.h"

namespace {

class X509Texts : public ::testing::Test {
protected:
    void TearDown() override { x509::localization().setLanguage(Language::RU); }
};

TEST_F(X509Texts, ArgumentlessErrorsFollowTheLanguage)
{
    x509::localization().setLanguage(Language::EN);
    const X509ParseError error;
    EXPECT_STREQ(error.what(), "Error parsing X.509 certificate");
    x509::localization().setLanguage(Language::RU);
    // Windows-1251 "Ошибка разбора X.509 сертификата"
    EXPECT_STREQ(error.what(), "\xce\xf8\xe8\xe1\xea\xe0 \xf0\xe0\xe7\xe1\xee\xf0\xe0 X.509 \xf1\xe5\xf0\xf2\xe8\xf4\xe8\xea\xe0\xf2\xe0");
}

TEST_F(X509Texts, ArgumentErrorsKeepTheirLanguage)
{
    x509::localization().setLanguage(Language::EN);
    const UnsupportedAlgorithm error("1.2.3");
    const Gost3410ECParamsUnsupported params("1.2.9");
    x509::localization().setLanguage(Language::RU);
    EXPECT_STREQ(error.what(), "Algorithm \"1.2.3\" is unsupported");
    EXPECT_STREQ(params.what(), "Algorithm params 1.2.9 is unsupported");
    EXPECT_THROW(Gost3410ECParamsUnsupported(""), Gost3410ECParamsEmpty);
}

TEST_F(X509Texts, EveryKeyHasBothLanguages)
{
    const char* keys[] = {"X509-000001", "X509-000002", "X509-000003", "X509-001001", "X509-001002", "X509-002001",
                          "X509-002002", "X509-003001", "X509-003002", "X509-003003", "x509-004001"};
    for (const Language language : {Language::RU, Language::EN}) {
        x509::localization().setLanguage(language);
        for (const char* key : keys) EXPECT_NE(std::string(x509::localization().message(key)), "") << key;
    }
    x509::localization().setLanguage(Language::EN);
    EXPECT_STREQ(UnknownPublicKeyType().what(), "Unknown public key type");
    EXPECT_STREQ(Gost3410ECParamsIncompatible().what(), "Invalid params of algorithm");
    EXPECT_STREQ(ParsePkcs10Error().what(), "Error parsing PKCS #10 request");
}

}  // namespace
