// A PKCS#11 token over the scripted module: key listing from subjects and labels, keys that cannot be
// listed, and a token whose key ids are all taken.
#include "pkcs11/token/tests/TestToken.h"

#include "pkcs11/binding/AttributeValues.h"
#include "pki/asn1/Der.h"
#include "pki/x509/CertOids.h"
#include "testing/p11script/script_handle.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace
{

using Attributes = std::vector<std::pair<CK_ATTRIBUTE_TYPE, ByteVector>>;

ByteVector nameWith(const ObjectIdentifier& type, const std::string& value)
{
    return der::encode(der::ItemList{
        der::encode(der::ItemSet{der::encode(der::ItemList{der::encode(type), der::encode(std::string_view(value))})})});
}

ByteVector bytes(const std::string& text)
{
    return ByteVector(text.begin(), text.end());
}

class TokenScripted : public ::testing::Test
{
  protected:
    TokenScripted() : script(P11SCRIPT_PATH)
    {
        slot = script.addSlot("SER1");
        token = std::make_shared<token_test::TestToken>("", P11SCRIPT_PATH);
        token->setId("SER1");
        token->setCachedPin(L"1234");
    }

    void addObject(const Attributes& attributes)
    {
        std::vector<CK_ATTRIBUTE> list;
        for (const auto& [type, value] : attributes)
            list.push_back({type, const_cast<std::uint8_t*>(value.data()), value.size()});
        script.addObject(slot, list);
    }
    // A GOST key pair of set A; the private key gets the extra attributes.
    void addPair(const ByteVector& id, const Attributes& extra)
    {
        Attributes privateKey{{CKA_TOKEN, pkcs11::TRUE_VALUE},
                              {CKA_ID, id},
                              {CKA_CLASS, pkcs11::PRIVATE_KEY_VALUE},
                              {CKA_GOSTR3410_PARAMS, der::encode(ObjectIdentifier(crypto_pro_param::A))}};
        privateKey.insert(privateKey.end(), extra.begin(), extra.end());
        addObject(privateKey);
        addObject({{CKA_TOKEN, pkcs11::TRUE_VALUE},
                   {CKA_ID, id},
                   {CKA_CLASS, pkcs11::PUBLIC_KEY_VALUE},
                   {CKA_VALUE, ByteVector(64, id.back())}});
    }

    ScriptHandle script;
    CK_SLOT_ID slot = 0;
    std::shared_ptr<token_test::TestToken> token;
};

TEST_F(TokenScripted, SubjectsGiveTheirCommonNameAndNeverRawBytes)
{
    struct Case {
        ByteVector id;
        Attributes extra;
        std::string alias;
    };
    const Case cases[] = {
        {{0x0A, 0x1B}, {{CKA_SUBJECT, nameWith(cert::COMMON_NAME_OID, "Иван Петров")}, {CKA_LABEL, bytes("lbl")}},
         "Иван Петров (0A1B)"},
        // A subject that is no Name counts as empty: the label names the key.
        {{0x0A, 0x1C}, {{CKA_SUBJECT, {0x01, 0x02, 0x00, 0xFF, '"'}}, {CKA_LABEL, bytes("Label")}}, "Label (0A1C)"},
        // A Name without a common name counts as empty too.
        {{0x0A, 0x1D}, {{CKA_SUBJECT, nameWith(ObjectIdentifier("2.5.4.6"), "RU")}}, "0A1D"},
        {{0x0A, 0x1E}, {{CKA_SUBJECT, {}}, {CKA_LABEL, {}}}, "0A1E"},
        // Names a module could hand out to break the reader: an empty RDN, an attribute without value.
        {{0x0A, 0x1F}, {{CKA_SUBJECT, {0x30, 0x02, 0x31, 0x00}}, {CKA_LABEL, bytes("E")}}, "E (0A1F)"},
        {{0x0A, 0x20}, {{CKA_SUBJECT, {0x30, 0x09, 0x31, 0x07, 0x30, 0x05, 0x06, 0x03, 0x55, 0x04, 0x03}}}, "0A20"},
    };
    for (const Case& c : cases)
        addPair(c.id, c.extra);
    token->updateKeysInfo();
    EXPECT_EQ(token->getKeys().size(), std::size(cases));
    for (const Case& c : cases) {
        const auto key = pkcs11::key(token->findKeyByAlias(c.alias, false));
        EXPECT_EQ(key->keyId(), c.id) << c.alias;
        EXPECT_EQ(key->id(), c.id.back());
        EXPECT_EQ(key->externalId(), 0u);
        EXPECT_FALSE(key->hasPassword());
        EXPECT_FALSE(key->isChangeable());
    }
}

TEST_F(TokenScripted, KeysThatCannotBeListedLeaveTheOthers)
{
    // No CKA_ID: skipped.
    addObject({{CKA_TOKEN, pkcs11::TRUE_VALUE}, {CKA_CLASS, pkcs11::PRIVATE_KEY_VALUE}});
    // An RSA key: no parameter set, no certificate.
    addObject({{CKA_TOKEN, pkcs11::TRUE_VALUE}, {CKA_ID, {0x21}}, {CKA_CLASS, pkcs11::PRIVATE_KEY_VALUE}});
    addObject({{CKA_TOKEN, pkcs11::TRUE_VALUE},
               {CKA_ID, {0x21}},
               {CKA_CLASS, pkcs11::PUBLIC_KEY_VALUE},
               {CKA_MODULUS, ByteVector(128, 0xC5)}});
    // A GOST key without its public key.
    addObject({{CKA_TOKEN, pkcs11::TRUE_VALUE},
               {CKA_ID, {0x22}},
               {CKA_CLASS, pkcs11::PRIVATE_KEY_VALUE},
               {CKA_GOSTR3410_PARAMS, der::encode(ObjectIdentifier(crypto_pro_param::A))}});
    // A label that is no container and no meta object: listed as another key.
    addPair({0x23}, {{CKA_LABEL, bytes("not base64 !")}});
    token->updateKeysInfo();
    ASSERT_EQ(token->getKeys().size(), 1u);
    EXPECT_EQ(token->getKeys().begin()->first, "not base64 ! (23)");
}

TEST_F(TokenScripted, FullTokenRefusesANewKeyBeforeGenerating)
{
    for (unsigned id = 1; id <= 0xFF; ++id)
        addObject({{CKA_TOKEN, pkcs11::TRUE_VALUE},
                   {CKA_ID, {0x01, static_cast<std::uint8_t>(id)}},
                   {CKA_CLASS, pkcs11::PRIVATE_KEY_VALUE}});
    EXPECT_THROW(token->createNewKey("new", 0, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN, crypto_pro_param::A,
                                     "zuvovi", L"pw"),
                 CardIsFull);
    EXPECT_TRUE(script.callsOf("C_GenerateKeyPair").empty());
    EXPECT_FALSE(token->pkcs11Helper());
}

// More keys than one search batch holds: the key with id 01 01 comes after 256 others, and an orphan
// public key already carries 01 02. The new key takes neither id, and its record goes into its own label.
TEST_F(TokenScripted, ANewKeyTakesAnIdNoObjectCarriesBeyondTheFirstBatch)
{
    for (unsigned i = 0; i < 256; ++i)
        addObject({{CKA_TOKEN, pkcs11::TRUE_VALUE},
                   {CKA_ID, {0x02, static_cast<std::uint8_t>(i), 0x05}},
                   {CKA_CLASS, pkcs11::PRIVATE_KEY_VALUE}});
    addPair({0x01, 0x01}, {{CKA_LABEL, bytes("old")}});
    addObject({{CKA_TOKEN, pkcs11::TRUE_VALUE}, {CKA_ID, {0x01, 0x02}}, {CKA_CLASS, pkcs11::PUBLIC_KEY_VALUE}});
    token->createNewKey("new", 4, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN, crypto_pro_param::A, "zuvovi",
                        L"pw");
    const auto created = pkcs11::key(token->findKeyByAlias("new", false));
    EXPECT_EQ(created->keyId(), (ByteVector{0x01, 0x03}));
    EXPECT_EQ(created->systemId(), 4u);
    const auto old = pkcs11::key(token->findKeyByAlias("old (0101)", false));
    EXPECT_EQ(old->keyId(), (ByteVector{0x01, 0x01}));
    EXPECT_EQ(token->getKeys().size(), 2u);
}

// A key whose label is plain text (no Base64) gets a fresh container when its record is written.
TEST_F(TokenScripted, APlainTextLabelReadsAsAnEmptyContainerWhenTheRecordIsWritten)
{
    addPair({0x23}, {{CKA_LABEL, bytes("not base64 !")}});
    token->updateKeysInfo();
    const auto key = token->findKeyByAlias("not base64 ! (23)", false);
    token->changeKeyAlias(*key, "renamed");
    EXPECT_EQ(token->getKeys().size(), 1u);
    EXPECT_EQ(pkcs11::key(token->findKeyByAlias("renamed", false))->keyId(), ByteVector{0x23});
}

// Two pairs with one CKA_ID, as other applications make them (each pair shares its label): each key
// acts on its own objects. Pairs that nothing tells apart are refused, never crossed.
TEST_F(TokenScripted, KeysSharingAnIdActOnTheirOwnObjectsOrAreRefused)
{
    const ByteVector id{0x01, 0x01};
    const auto addLabelledPair = [&](const std::string& label, std::uint8_t fill) {
        addObject({{CKA_TOKEN, pkcs11::TRUE_VALUE},
                   {CKA_ID, id},
                   {CKA_CLASS, pkcs11::PRIVATE_KEY_VALUE},
                   {CKA_LABEL, bytes(label)},
                   {CKA_GOSTR3410_PARAMS, der::encode(ObjectIdentifier(crypto_pro_param::A))}});
        addObject({{CKA_TOKEN, pkcs11::TRUE_VALUE},
                   {CKA_ID, id},
                   {CKA_CLASS, pkcs11::PUBLIC_KEY_VALUE},
                   {CKA_LABEL, bytes(label)},
                   {CKA_VALUE, ByteVector(64, fill)}});
    };
    addLabelledPair("A", 0xAA);
    addLabelledPair("B", 0xBB);
    // Two more pairs on 02 02 without labels: nothing tells them apart.
    addPair({0x02, 0x02}, {});
    addPair({0x02, 0x02}, {});
    script.setOutput("C_Sign", 64, ByteVector(64, 0x5A));
    token->updateKeysInfo();
    const auto a = token->findKeyByAlias("A (0101)", false);
    const auto b = token->findKeyByAlias("B (0101)", false);
    EXPECT_EQ(token->getPublicKey(*a), ByteVector(64, 0xAA));
    EXPECT_EQ(token->getPublicKey(*b), ByteVector(64, 0xBB));
    // Each signs with its own private key: the objects 1 (A) and 3 (B).
    const auto untold = token->findKeyByAlias("0202", false);
    const ByteVector hash(32, 0x01);
    token->login(L"1234");
    for (const auto& [key, handle] : {std::pair{b, 3}, std::pair{a, 1}}) {
        token->signHash(*key, hash, GOST_R_3410_2012_256);
        const std::string call = script.callsOf("C_SignInit").back();
        EXPECT_EQ(call.substr(call.rfind("key=")), "key=" + std::to_string(handle)) << call;
    }
    EXPECT_THROW(token->signHash(*untold, hash, GOST_R_3410_2012_256), AmbiguousKeyId);
    EXPECT_EQ(script.callsOf("C_SignInit").size(), 2u);
    token->logout();
    EXPECT_THROW(token->getPublicKey(*untold), AmbiguousKeyId);
}

TEST_F(TokenScripted, TokenInfoPassesTenTimesBeforeGivingUp)
{
    token_test::TestToken other("Absent Reader", P11SCRIPT_PATH);
    EXPECT_THROW(other.tokenInfo(), DeviceNotFound);
    EXPECT_EQ(script.callsOf("C_GetSlotList").size() % 10, 0u);
    EXPECT_GE(script.callsOf("C_GetSlotList").size(), 10u);
}

} // namespace
