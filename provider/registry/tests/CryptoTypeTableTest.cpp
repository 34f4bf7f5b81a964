#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoAlgorithms.h"
#include "provider/registry/CryptoNames.h"
#include "provider/registry/CryptoPresence.h"
#include "provider/registry/CryptoTypes.h"

#include <gtest/gtest.h>

namespace
{

enum class Version { DEVICE, CSP, EMPTY };

struct Row {
    std::string type;
    bool known;
    bool named;
    std::vector<KeyStoreType> kinds;
    std::int32_t protocol;
    std::string chip;
    bool algorithmLists;
    Version version;
};

// Every crypto type of the system and one text that is none.
const std::vector<Row>& rows()
{
    static const std::vector<Row> table{
        {crypto_types::PELMO2KEY, true, true, {0}, 0, "", true, Version::DEVICE},
        {crypto_types::RUTOKEN, true, true, {0}, 0, "RUTOKEN_ECP-101", true, Version::DEVICE},
        {crypto_types::RUTOKEN_2, true, true, {0}, 0, "RUTOKEN_ECP_2-401", true, Version::DEVICE},
        {crypto_types::RUTOKEN_2100, true, true, {0}, 0, "RUTOKEN_ECP_2-402", true, Version::DEVICE},
        {crypto_types::VUDER, true, true, {0}, 0, "VUDER_K-201", true, Version::DEVICE},
        {crypto_types::VUDER_ZUVOVI, true, true, {0}, 0, "VUDER_K-202", true, Version::DEVICE},
        {crypto_types::JACARTA, true, true, {0}, 0, "JACARTA_GOST-301", true, Version::DEVICE},
        {crypto_types::ITOKEN, false, false, {}, -1, "", false, Version::EMPTY},
        {crypto_types::VIZOREL_VERSION_1, true, true, {0}, 0, "ST19-005", true, Version::DEVICE},
        {crypto_types::VIZOREL_VERSION_2, false, false, {}, -1, "", false, Version::EMPTY},
        {crypto_types::RUTOKEN_PINPAD, false, false, {}, -1, "", false, Version::EMPTY},
        {crypto_types::ANTIFRAUD_TERMINAL, false, false, {}, -1, "", false, Version::EMPTY},
        {crypto_types::CRYPTO_TOKEN, true, true, {0}, 0, "JACARTA_GOST-302", true, Version::DEVICE},
        {crypto_types::JACARTA_2, true, true, {0}, 0, "JACARTA_GOST-303", true, Version::DEVICE},
        {crypto_types::CCOM, true, true, {}, -1, "", true, Version::EMPTY},
        {crypto_types::CCOM33, true, true, {}, -1, "", true, Version::EMPTY},
        {crypto_types::CCOM34, true, true, {}, -1, "", true, Version::EMPTY},
        {crypto_types::CCOM33_40_41, true, true, {}, -1, "", true, Version::EMPTY},
        {crypto_types::CCOM341, true, true, {}, -1, "", true, Version::EMPTY},
        {crypto_types::CRC, true, true, {}, -1, "", true, Version::EMPTY},
        {crypto_types::CRC2, false, true, {}, -1, "", true, Version::EMPTY},
        {crypto_types::AGAVA, true, true, {}, -1, "", true, Version::EMPTY},
        {crypto_types::STANDART, true, true, {}, -1, "", true, Version::EMPTY},
        {crypto_types::CRYPTO_PRO_CSP, true, true, {2}, 2, "", true, Version::CSP},
        {crypto_types::SIGNAL_COM_CSP, true, true, {}, 2, "", true, Version::EMPTY},
        {crypto_types::VIP_NET_CSP, true, true, {}, 2, "", true, Version::EMPTY},
        {crypto_types::MICROSOFT_CSP, false, true, {}, 2, "", true, Version::EMPTY},
        {crypto_types::MESSAGE_PRO, true, true, {}, -1, "", true, Version::EMPTY},
        {crypto_types::ORVEX_MAC_TOKEN, true, true, {3}, 0, "", true, Version::DEVICE},
        {"RuToken", false, false, {}, -1, "", false, Version::EMPTY},
    };
    return table;
}

TEST(CryptoTypeTable, EveryOperationForEveryType)
{
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.type);
        if (row.known)
            EXPECT_NO_THROW(crypto::checkKnown(row.type));
        else
            EXPECT_THROW(crypto::checkKnown(row.type), UnknownCryptoType);
        if (row.named) {
            EXPECT_NO_THROW(crypto::getName(row.type));
            EXPECT_NO_THROW(crypto::getShortName(row.type));
        } else {
            EXPECT_THROW(crypto::getName(row.type), UnknownCryptoType);
            EXPECT_THROW(crypto::getShortName(row.type), UnknownCryptoType);
        }
        EXPECT_EQ(crypto::getKeyStoreTypesByCrypto(row.type), row.kinds);
        EXPECT_EQ(crypto::getKeyStoreProtocol(row.type), row.protocol);
        EXPECT_EQ(crypto::getChipTypeByCrypto(row.type), row.chip);
        if (row.algorithmLists) {
            EXPECT_NO_THROW(crypto::isDigestAlgorithmSupported(row.type, GOST_R_3411_1994));
            EXPECT_NO_THROW(
                crypto::isSignAlgorithmSupported(row.type, {GOST_R_3410_2001, "1.2.643.2.2.35.1"}));
        } else {
            // No algorithm lists and no name: the unsupported type is reported as unknown.
            EXPECT_THROW(crypto::isDigestAlgorithmSupported(row.type, GOST_R_3411_1994), UnknownCryptoType);
            EXPECT_THROW(crypto::isSignAlgorithmSupported(row.type, {GOST_R_3410_2001, "1.2.643.2.2.35.1"}),
                         UnknownCryptoType);
        }
        switch (row.version) {
        case Version::DEVICE:
            EXPECT_THROW(crypto::getVersion(row.type, {}), DeviceNotFound);
            break;
        case Version::CSP:
            EXPECT_THROW(crypto::getVersion(row.type, {}), CryptoProCSPLoadError);
            break;
        case Version::EMPTY:
            EXPECT_EQ(crypto::getVersion(row.type, {}), "");
            break;
        }
    }
}

TEST(CryptoTypeTable, KindsOfKeyStore)
{
    EXPECT_EQ(crypto::getTypeByKeyStoreType(2), "cryptopro");
    EXPECT_EQ(crypto::getTypeByKeyStoreType(3), "omt");
    for (KeyStoreType kind : {0, 1, 4, 7, 8, 9})
        EXPECT_THROW(crypto::getTypeByKeyStoreType(kind), FunctionNotImplemented) << kind;
    for (KeyStoreType kind : {0, 1, 3, 4})
        EXPECT_THROW(crypto::getContainers(kind), FunctionNotImplemented) << kind;
    EXPECT_THROW(crypto::getContainers(2), CryptoProCSPLoadError);
}

TEST(CryptoTypeTable, NothingIsAvailableWithoutReadersOrTheCsp)
{
    EXPECT_TRUE(crypto::getAvailable({}, {}).empty());
    EXPECT_TRUE(crypto::getAvailable({"cryptopro"}, crypto::defaultAllowed()).empty());
}

} // namespace
