// The ZE_ZIZ O Dadozu token over the scripted module placed where the system looks for its own module:
// the identity table, and the mechanisms, parameters and templates its key transport and content
// cipher hand to the module, as the module records them.
#include "pkcs11/zuvovi/VUDerKZuvovi.h"

#include "base/text/Hex.h"
#include "devices/apdu/ApduErrors.h"
#include "pkcs11/binding/AttributeValues.h"
#include "pkcs11/helper/Mechanisms.h"
#include "pkcs11/zuvovi/ZuvoviCipher.h"
#include "pki/asn1/Der.h"
#include "testing/didavo_sim/sim_token.h"
#include "testing/p11script/script_handle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{

std::uint64_t address(const void* pointer)
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

class ZuvoviScripted : public ::testing::Test
{
  protected:
    ZuvoviScripted() : script(didavo_sim::placeOwnModule(P11SCRIPT_PATH)) {}
    ~ZuvoviScripted() override { didavo_sim::removeModuleFolder(); }

    // A store over a slot with this serial; the scripted slots describe no reader, so any name matches.
    std::unique_ptr<VUDerKZuvovi> store(const char* serial)
    {
        script.reset();
        script.addSlot(serial);
        auto made = std::make_unique<VUDerKZuvovi>("");
        made->setCachedPin(L"1234");
        return made;
    }

    // The recorded value of one field of a call line ("name=value").
    static std::string field(const std::string& line, const std::string& name)
    {
        const auto at = line.find(" " + name + "=");
        if (at == std::string::npos)
            return {};
        const auto start = at + name.size() + 2;
        return line.substr(start, line.find(' ', start) - start);
    }

    ScriptHandle script;
};

TEST_F(ZuvoviScripted, IdentityTable)
{
    struct Row {
        const char* serialField;
        const char* serial;
        const char* storeId;
    };
    for (const Row& row : {Row{"  0a1b2c3d4e5f", "0A1B2C3D4E5F", "3D4E5F"}, Row{"abcdef", "ABCDEF", "ABCDEF"},
                           Row{"1234567890abcdef", "1234567890ABCDEF", "ABCDEF"}}) {
        SCOPED_TRACE(row.serialField);
        const auto token = store(row.serialField);
        EXPECT_EQ(token->pkcs11Serial(), row.serial);
        EXPECT_EQ(token->id(), row.storeId);
    }
    for (const char* tooShort : {"AB12", "abcde", ""}) {
        script.reset();
        script.addSlot(tooShort);
        EXPECT_THROW(VUDerKZuvovi{""}, apdu::CardNotFormatted) << tooShort;
    }
}

TEST_F(ZuvoviScripted, KeyTransportParameterAndTemplate)
{
    const auto token = store("0a1b2c3d4e5f");
    token->login(L"1234");
    const ByteVector peer(64, 0x5C);
    for (const bool encrypting : {true, false}) {
        SCOPED_TRACE(encrypting);
        EncryptionInfo info{ByteVector(32, 0xE1), ByteVector(4, 0xA4), ObjectIdentifier("1.2.643.7.1.2.5.1.1"),
                            ByteVector(8, 0x08)};
        const CK_OBJECT_HANDLE key = token->createSessionKey(7, info, peer, GOST_R3412_2015_K, encrypting);
        const std::string line = script.callsOf("C_DeriveKey").back();
        EXPECT_EQ(field(line, "mechanism"), std::to_string(encrypting ? 0xA3A00051 : 0xA3A00052));
        EXPECT_EQ(field(line, "base"), "7");
        const ByteVector parameter = conv::hex_to_bytes(field(line, "parameter"));
        ASSERT_EQ(parameter.size(), 96u);
        zuvovi::DeriveParams fields{};
        std::memcpy(fields.data(), parameter.data(), parameter.size());
        const ByteVector& wrapSet = zuvovi::wrapParamSetZ();
        const zuvovi::DeriveParams expected{1,
                                            address(peer.data()),
                                            64,
                                            address(info.ukm.data()),
                                            8,
                                            1,
                                            address(wrapSet.data()),
                                            11,
                                            address(info.encryptedKey.data()),
                                            32,
                                            address(info.macKey.data()),
                                            4};
        EXPECT_EQ(fields, expected);
        EXPECT_EQ(wrapSet, conv::hex_to_bytes("06092A8503070102050101"));
        // The content key: a session secret key of the cipher's type, CryptoPro set A, with meshing.
        auto& helper = *token->pkcs11Helper();
        EXPECT_EQ(helper.readAttribute(key, CKA_CLASS), pkcs11::SECRET_KEY_VALUE);
        CK_KEY_TYPE type = 0;
        const ByteVector typeBytes = helper.readAttribute(key, CKA_KEY_TYPE);
        ASSERT_EQ(typeBytes.size(), sizeof type);
        std::memcpy(&type, typeBytes.data(), sizeof type);
        EXPECT_EQ(type, pkcs11::CKK_KUZNYECHIK);
        EXPECT_EQ(helper.readAttribute(key, CKA_GOST28147_PARAMS), der::encode(ObjectIdentifier("1.2.643.2.2.31.1")));
        EXPECT_EQ(helper.readAttribute(key, zuvovi::KEY_MESHING), pkcs11::TRUE_VALUE);
        EXPECT_EQ(helper.readAttribute(key, CKA_TOKEN), pkcs11::FALSE_VALUE);
    }
    token->logout();
}

TEST_F(ZuvoviScripted, ContentMechanismsCarryTheIv)
{
    struct Row {
        AlgorithmId cipher;
        CK_MECHANISM_TYPE encrypt;
        CK_MECHANISM_TYPE decrypt;
    };
    const auto token = store("0a1b2c3d4e5f");
    token->login(L"1234");
    const CK_OBJECT_HANDLE key = script.addObject(1, {});
    for (const Row& row : {Row{GOST_28147, 0xA3A00032, 0xA3A00042}, Row{GOST_R3412_2015_M, 0xA3A00034, 0xA3A00044},
                           Row{GOST_R3412_2015_K, 0xA3A00038, 0xA3A00048}}) {
        SCOPED_TRACE(row.cipher.name());
        ByteVector iv{1, 2, 3, 4, 5, 6, 7, 8};
        try {
            token->encrypt(key, ByteVector(16, 0x61), iv, row.cipher);
        } catch (const std::exception&) {
            // the scripted module has no cipher; the call record is what counts
        }
        try {
            token->decrypt(key, ByteVector(16, 0x61), iv, row.cipher);
        } catch (const std::exception&) {
        }
        const auto encrypts = script.callsOf("C_EncryptInit");
        const auto decrypts = script.callsOf("C_DecryptInit");
        ASSERT_FALSE(encrypts.empty());
        ASSERT_FALSE(decrypts.empty());
        EXPECT_EQ(field(encrypts.back(), "mechanism"), std::to_string(row.encrypt));
        EXPECT_EQ(field(encrypts.back(), "parameter"), "0102030405060708");
        EXPECT_EQ(field(decrypts.back(), "mechanism"), std::to_string(row.decrypt));
        EXPECT_EQ(field(decrypts.back(), "parameter"), "0102030405060708");
    }
    token->logout();
}

// Further recipients: a key-encryption key agreed with CryptoPro diversification by a UKM the host
// draws, and the content key wrapped under it. A module that answers anything but UKM || key || MAC
// for that UKM is not believed.
TEST_F(ZuvoviScripted, FurtherRecipientsGetTheContentKeyWrappedUnderAnAgreedKey)
{
    const auto token = store("0a1b2c3d4e5f");
    ASSERT_TRUE(token->canWrapContentKey());
    token->login(L"1234");
    const ByteVector peer(64, 0x5C);
    const EncryptionInfo prepared{ByteVector(32, 0), ByteVector(4, 0), ObjectIdentifier("1.2.643.7.1.2.5.1.1"),
                                  ByteVector(8, 0)};
    struct Answer {
        const char* what;
        ByteVector bytes;
    };
    for (const Answer& answer : {Answer{"another UKM", ByteVector(44, 0x3C)}, Answer{"40 bytes", ByteVector(40, 0)}}) {
        SCOPED_TRACE(answer.what);
        script.setOutput("C_WrapKey", answer.bytes.size(), answer.bytes);
        EncryptionInfo info = prepared;
        EXPECT_THROW(token->wrapContentKey(7, info, peer, GOST_28147, 9), pkcs11::Exception);
        EXPECT_EQ(info, prepared);
    }
    const std::string derive = script.callsOf("C_DeriveKey").back();
    EXPECT_EQ(field(derive, "mechanism"), std::to_string(0xD4321007));
    EXPECT_EQ(field(derive, "base"), "7");
    const ByteVector parameter = conv::hex_to_bytes(field(derive, "parameter"));
    ASSERT_EQ(parameter.size(), 40u);
    std::uint64_t fields[5];
    std::memcpy(fields, parameter.data(), sizeof fields);
    EXPECT_EQ(fields[0], 0xD4321025u);
    EXPECT_EQ(fields[1], address(peer.data()));
    EXPECT_EQ(fields[2], 64u);
    EXPECT_EQ(fields[4], 8u);
    // The key-encryption key wraps, under set Z.
    const std::string wrap = script.callsOf("C_WrapKey").back();
    const CK_OBJECT_HANDLE kek = std::stoul(field(wrap, "wrapping"));
    auto& helper = *token->pkcs11Helper();
    EXPECT_EQ(helper.readAttribute(kek, CKA_WRAP), pkcs11::TRUE_VALUE);
    EXPECT_EQ(helper.readAttribute(kek, CKA_GOST28147_PARAMS), zuvovi::wrapParamSetZ());
    EXPECT_EQ(field(wrap, "mechanism"), std::to_string(CKM_GOST28147_KEY_WRAP));
    EXPECT_EQ(field(wrap, "key"), "9");
    // Each wrap has a UKM of its own, given as the wrap's parameter.
    const auto wraps = script.callsOf("C_WrapKey");
    std::vector<std::string> ukms;
    for (const std::string& line : wraps)
        if (field(line, "out") != "null")
            ukms.push_back(field(line, "parameter"));
    ASSERT_EQ(ukms.size(), 2u);
    EXPECT_EQ(ukms[0].size(), 16u);
    EXPECT_NE(ukms[0], ukms[1]);
    token->logout();
}

} // namespace
