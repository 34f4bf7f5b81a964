#include <string>

#include <gtest/gtest.h>

#include "base/l10n/Language.h"
#include "pki/cms/CmsErrors.h"
#include "pki/cms/Pkcs9Attributes.h"

namespace {

struct LanguageGuard {
    ~LanguageGuard() { pkcs::localization().setLanguage(Language::EN); }
};

TEST(CmsTextsTest, ContainerErrorFramesTheCaseTextInTheLanguageOfTheMoment)
{
    LanguageGuard guard;
    pkcs::localization().setLanguage(Language::EN);
    EXPECT_STREQ(ParseCmsContainerError(pkcs::localization().message("PKCS-001001")).what(),
                 "Parsing CMS error: Error parsing CMS sign");

    pkcs::localization().setLanguage(Language::RU);
    const std::string russian = pkcs::localization().message("PKCS-000002", pkcs::localization().message("PKCS-003002"));
    const ParseCmsContainerError raisedInRussian(pkcs::localization().message("PKCS-003002"));
    const pkcs9::NoAttribute noAttributeInRussian(pkcs9::oid::MESSAGE_DIGEST);
    pkcs::localization().setLanguage(Language::EN);
    EXPECT_EQ(raisedInRussian.what(), russian) << "built once, when raised";
    EXPECT_EQ(noAttributeInRussian.what(),
              [] {
                  pkcs::localization().setLanguage(Language::RU);
                  std::string text = pkcs::localization().message("PKCS-004002", "1.2.840.113549.1.9.4");
                  pkcs::localization().setLanguage(Language::EN);
                  return text;
              }());
}

TEST(CmsTextsTest, AttributeErrorFollowsTheLanguageAtEachCall)
{
    LanguageGuard guard;
    const IncorrectPKCS9Attribute error;
    pkcs::localization().setLanguage(Language::EN);
    EXPECT_STREQ(error.what(), "Incorrect PKCS9 attribute");
    pkcs::localization().setLanguage(Language::RU);
    EXPECT_STREQ(error.what(), pkcs::localization().message("PKCS-000001"));
    EXPECT_STRNE(error.what(), "Incorrect PKCS9 attribute");
}

TEST(CmsTextsTest, AttributeErrorsNameTheOid)
{
    EXPECT_STREQ(pkcs9::SingleValuedException(pkcs9::oid::CONTENT_TYPE).what(),
                 "Single-value attribute 1.2.840.113549.1.9.3 has multiple values");
    EXPECT_STREQ(pkcs9::NoAttribute(pkcs9::oid::CONTENT_IDENTIFIER).what(), "No attribute 1.2.840.113549.1.9.16.2.7");
}

}  // namespace
