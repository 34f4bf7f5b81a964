#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoNames.h"

#include <gtest/gtest.h>

namespace
{

TEST(CryptoNames, AllowedListChecks)
{
    EXPECT_NO_THROW(crypto::checkAllowed("anything at all", {}));
    EXPECT_THROW(crypto::checkAllowed("cryptopro", {"rutoken"}), CryptoTypeNotAllowed);
    EXPECT_NO_THROW(crypto::checkAllowed("rutoken", {"rutoken"}));
    EXPECT_THROW(crypto::checkAllowed("Rutoken", {"rutoken"}), CryptoTypeNotAllowed);
    EXPECT_EQ(crypto::defaultAllowed().size(), 23u);
    EXPECT_EQ(crypto::defaultAllowed().front(), "zuvovi");
    EXPECT_EQ(crypto::defaultAllowed().back(), "vipnet");
}

TEST(CryptoNames, KnownTypesAreTheDefaultList)
{
    EXPECT_THROW(crypto::checkKnown("crc2"), UnknownCryptoType);
    EXPECT_THROW(crypto::checkKnown("microsoft"), UnknownCryptoType);
    EXPECT_NO_THROW(crypto::checkKnown("std"));
}

TEST(CryptoNames, DisplayNamesInUtf8)
{
    EXPECT_EQ(crypto::getName("std"), "");
    EXPECT_EQ(crypto::getShortName("std"), "");
    EXPECT_EQ(crypto::getName("cryptopro"), "СКЗИ \"КриптоПро CSP\"");
    EXPECT_EQ(crypto::getShortName("zuvovi"), "VU_DER K – АНГАРА");
    EXPECT_EQ(crypto::getShortName("ccom33_40_41"), crypto::getShortName("ccom33"));
    for (const char* missing : {"itoken", "vizorel_2", "rutoken_pinpad", "antifraud_terminal", ""}) {
        EXPECT_THROW(crypto::getName(missing), UnknownCryptoType) << missing;
        EXPECT_THROW(crypto::getShortName(missing), UnknownCryptoType) << missing;
    }
    // Every default type has a display name row.
    for (const std::string& type : crypto::defaultAllowed())
        EXPECT_NO_THROW(crypto::getName(type)) << type;
}

TEST(CryptoNames, KindsProtocolsAndChips)
{
    struct Case {
        const char* type;
        std::vector<KeyStoreType> kinds;
        int protocol;
        const char* chip;
    };
    const Case cases[] = {
        {"pelmo2key", {0}, 0, ""},
        {"rutoken", {0}, 0, "RUTOKEN_ECP-101"},
        {"rutoken_2100", {0}, 0, "RUTOKEN_ECP_2-402"},
        {"zuvovi", {0}, 0, "VUDER_K-202"},
        {"cryptokenep", {0}, 0, "JACARTA_GOST-302"},
        {"vizorel_1", {0}, 0, "ST19-005"},
        {"cryptopro", {2}, 2, ""},
        {"signalcom", {}, 2, ""},
        {"omt", {3}, 0, ""},
        {"std", {}, -1, ""},
        {"ccom34", {}, -1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crypto::getKeyStoreTypesByCrypto(c.type), c.kinds) << c.type;
        EXPECT_EQ(crypto::getKeyStoreProtocol(c.type), c.protocol) << c.type;
        EXPECT_EQ(crypto::getChipTypeByCrypto(c.type), c.chip) << c.type;
    }
    EXPECT_EQ(crypto::makeChipTypeInfo("", 5), "");
    EXPECT_EQ(crypto::makeChipTypeInfo("X", 1234), "X-1234");
}

TEST(CryptoNames, TypeOfStoreKind)
{
    EXPECT_EQ(crypto::getTypeByKeyStoreType(2), "cryptopro");
    EXPECT_EQ(crypto::getTypeByKeyStoreType(3), "omt");
    for (const KeyStoreType kind : {0, 1, 4, 8, 9, -1})
        EXPECT_THROW(crypto::getTypeByKeyStoreType(kind), FunctionNotImplemented) << kind;
}

} // namespace
