/*
 * Checks what a hardware device reports about itself, how one is found by crypto type in a store
 * cache, and the strings behind the type constants. The strings matter because the lookup compares
 * them exactly: a changed constant would no longer match what callers pass in. StubDevice and
 * StubKeyStore stand in for real tokens, so no reader or card is involved.
 */
#include "devices/hardware/HardwareDevice.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoTypes.h"
#include "provider/testing/StubDevice.h"
#include "provider/testing/StubKeyStore.h"

#include <gtest/gtest.h>

namespace
{

TEST(HardwareDevice, IdentityAndDefaults)
{
    StubDevice device("serial", {"vizorel_1", "ST19", 5});
    EXPECT_EQ(device.type(), 0);
    EXPECT_EQ(device.cryptoType(), "vizorel_1");
    EXPECT_EQ(device.chipType(), "ST19");
    EXPECT_EQ(device.package(), 5);
    // No display name is passed in: it follows from the device info.
    EXPECT_EQ(device.shortName(), "Визорел");
    EXPECT_FALSE(device.isTrustSignSupported());
    EXPECT_FALSE(device.setTrustSignFontSize(12));
    EXPECT_FALSE(device.isUserPinBlocked());
    device.setIsAdminPinBlocked(true);
    EXPECT_TRUE(device.isAdminPinBlocked());
    // The two refusals differ in type, so a caller that handles only FunctionNotImplemented does
    // not catch the first.
    EXPECT_THROW(device.createCryptoProContainer(), InvalidTokenCPC);
    EXPECT_THROW(device.verifyRsaSign({}, {}, RsaPublicKey(), SHA256), FunctionNotImplemented);
}

TEST(HardwareDevice, FindByCryptoTypeTakesTheFirstDeviceInIdOrder)
{
    KeyStoreCache stores;
    stores["a"] = std::make_shared<StubKeyStore>("a", 0, "rutoken"); // a store, not a device
    // Put in before "b" on purpose: getting "b" back shows that the order of ids decides, not the
    // order of insertion.
    stores["c"] = std::make_shared<StubDevice>("c", DeviceInfo{"rutoken", "RUTOKEN_ECP", 101});
    stores["b"] = std::make_shared<StubDevice>("b", DeviceInfo{"rutoken", "RUTOKEN_ECP", 101});
    stores["d"] = std::make_shared<StubDevice>("d", DeviceInfo{"", "", 0});
    EXPECT_EQ(findHwDeviceByCryptoType("rutoken", stores)->id(), "b");
    // An empty type is no wildcard. It is compared like any other and finds "d", whose own type is
    // empty; a wildcard would have given "b".
    EXPECT_EQ(findHwDeviceByCryptoType("", stores)->id(), "d");
    // The comparison is case-sensitive. The exception is caught by hand to look at its serial,
    // which is empty because the search was by type.
    try {
        findHwDeviceByCryptoType("Rutoken", stores);
        FAIL();
    } catch (const DeviceNotFound& e) {
        EXPECT_EQ(e.serial(), "");
    }
}

TEST(CryptoTypes, ConstantsAndHardwareList)
{
    const std::pair<std::string, std::string> constants[] = {
        {crypto_types::PELMO2KEY, "pelmo2key"},
        {crypto_types::RUTOKEN, "rutoken"},
        {crypto_types::RUTOKEN_2, "rutoken_2"},
        {crypto_types::RUTOKEN_2100, "rutoken_2100"},
        {crypto_types::VUDER, "vuder5"},
        {crypto_types::VUDER_ZUVOVI, "zuvovi"},
        {crypto_types::JACARTA, "jacarta"},
        {crypto_types::ITOKEN, "itoken"},
        {crypto_types::VIZOREL_VERSION_1, "vizorel_1"},
        {crypto_types::VIZOREL_VERSION_2, "vizorel_2"},
        {crypto_types::RUTOKEN_PINPAD, "rutoken_pinpad"},
        {crypto_types::ANTIFRAUD_TERMINAL, "antifraud_terminal"},
        {crypto_types::CRYPTO_TOKEN, "cryptokenep"},
        {crypto_types::JACARTA_2, "jacarta_2"},
        {crypto_types::CCOM, "ccom"},
        {crypto_types::CCOM33, "ccom33"},
        {crypto_types::CCOM34, "ccom34"},
        {crypto_types::CCOM33_40_41, "ccom33_40_41"},
        {crypto_types::CCOM341, "ccom341"},
        {crypto_types::CRC, "crc"},
        {crypto_types::CRC2, "crc2"},
        {crypto_types::AGAVA, "agava"},
        {crypto_types::STANDART, "std"},
        {crypto_types::CRYPTO_PRO_CSP, "cryptopro"},
        {crypto_types::SIGNAL_COM_CSP, "signalcom"},
        {crypto_types::VIP_NET_CSP, "vipnet"},
        {crypto_types::MICROSOFT_CSP, "microsoft"},
        {crypto_types::MESSAGE_PRO, "messagepro"},
        {crypto_types::ORVEX_MAC_TOKEN, "omt"},
        {chip_types::CHIP_JACARTA_GOST, "JACARTA_GOST"},
        {chip_types::CHIP_RUTOKEN_ECP, "RUTOKEN_ECP"},
        {chip_types::CHIP_RUTOKEN_ECP_2, "RUTOKEN_ECP_2"},
        {chip_types::CHIP_VUDER_K, "VUDER_K"},
        {chip_types::CHIP_ST19, "ST19"},
        {chip_types::CHIP_ST23, "ST23"},
        {chip_types::CHIP_MAC_TOKEN, "MAC_TOKEN"},
    };
    for (const auto& [constant, value] : constants)
        EXPECT_EQ(constant, value);
    // Comparing vectors pins the order as well as the content, so adding or moving an entry has to
    // be repeated here.
    EXPECT_EQ(HW_CRYPTO,
              (std::vector<std::string>{"zuvovi", "pelmo2key", "rutoken", "rutoken_2", "rutoken_2100",
                                        "vuder5", "jacarta", "vizorel_1", "cryptokenep", "jacarta_2"}));
    EXPECT_TRUE(isHardwareDevice("zuvovi"));
    // A constant alone does not make a type hardware: "omt" is defined above but is not in
    // HW_CRYPTO.
    EXPECT_FALSE(isHardwareDevice("omt"));
    EXPECT_FALSE(isHardwareDevice("Rutoken"));
}

} // namespace
