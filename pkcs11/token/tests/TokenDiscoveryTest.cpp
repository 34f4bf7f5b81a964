// Key discovery on a PKCS#11 token over the system's own module with a simulated token: system keys
// in both storage forms, other keys with and without certificates, and e-invoicing keys.
#include "pkcs11/token/tests/TokenFixture.h"

#include "pkcs11/helper/AttributeTemplate.h"
#include "pki/asn1/Tlv.h"
#include "provider/keys/MetaInfoContainer.h"

namespace
{

using token_test::TokenFixture;

const AlgorithmId& SIGN_256 = GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN;

class TokenDiscovery : public TokenFixture
{
  protected:
    // A pair made behind the store's back, with a plain label.
    void plainPair(const ByteVector& id, const std::string& label)
    {
        auto& helper = arrange();
        const auto [publicKey, privateKey] =
            helper.generateKeyPair(id, SIGN_256, ObjectIdentifier(crypto_pro_param::A), false);
        (void)publicKey;
        helper.writeAttribute(privateKey, ByteVector(label.begin(), label.end()), CKA_LABEL);
        token->logout();
    }
    std::string labelOf(const ByteVector& id)
    {
        auto& helper = arrange();
        const std::string label =
            helper.readStringAttribute(helper.findKeyObject(id, pkcs11::PRIVATE_KEY_VALUE), CKA_LABEL);
        token->logout();
        return label;
    }
    std::shared_ptr<pkcs11::KeyRecord> listed(const std::string& alias)
    {
        return pkcs11::key(token->findKeyByAlias(alias, false));
    }
};

TEST_P(TokenDiscovery, OlderMetaObjectIsMigratedIntoTheLabelOnce)
{
    plainPair({0x01, 0x05}, "plain");
    MetaInfoContainer container;
    const TokenKeyRecord record("Old key", 3, 99, SIGN_256, crypto_pro_param::A, token->getGost3410AlgParams(), 5,
                                "zuvovi");
    container.setPayload(record.data(FORMAT_VERSION_1));
    auto& helper = arrange();
    helper.writeAttribute(helper.createMetaInfo("5", false), container.data(), CKA_VALUE);
    token->logout();

    token->updateKeysInfo();
    ASSERT_EQ(token->getKeys().size(), 1u);
    const auto key = listed("Old key");
    EXPECT_EQ(key->keyId(), (ByteVector{0x01, 0x05}));
    EXPECT_EQ(key->externalId(), 99u);
    EXPECT_EQ(key->systemId(), 3);
    EXPECT_FALSE(key->hasPassword());
    EXPECT_TRUE(key->isChangeable());
    const ByteVector base64 = container.base64();
    EXPECT_EQ(labelOf({0x01, 0x05}), std::string(base64.begin(), base64.end()));
    // No password of its own: none is asked for.
    EXPECT_TRUE(token->getCachedPassword("Old key").view().empty());

    // From now on the label alone lists it; the meta object stays until the key is deleted.
    arrange();
    const CK_OBJECT_HANDLE meta = token->pkcs11Helper()->metaObjectId("5", false);
    token->pkcs11Helper()->deleteObject(meta);
    token->logout();
    token->updateKeysInfo();
    EXPECT_EQ(listed("Old key")->externalId(), 99u);
}

TEST_P(TokenDiscovery, OtherKeysAreNamedByLabelAndHexId)
{
    struct Case {
        ByteVector id;
        std::string label;
        std::string alias;
    };
    const Case cases[] = {
        {{0x0A, 0x1B}, "Plain", "Plain (0A1B)"},
        {{0x0A, 0x1C}, "", "0A1C"},
        {{0x0A, 0x1D}, std::string("Cut\0tail", 8), "Cut (0A1D)"},
    };
    for (const Case& c : cases)
        plainPair(c.id, c.label);
    token->updateKeysInfo();
    EXPECT_EQ(token->getKeys().size(), std::size(cases));
    for (const Case& c : cases) {
        const auto key = listed(c.alias);
        EXPECT_EQ(key->keyId(), c.id);
        EXPECT_EQ(key->id(), c.id.back());
        EXPECT_EQ(key->externalId(), 0u);
        EXPECT_EQ(key->algParamsOid(), crypto_pro_param::A);
        EXPECT_FALSE(key->hasPassword());
        EXPECT_FALSE(key->isChangeable());
        EXPECT_TRUE(key->x509().empty());
    }
    // A label that is no container is left as it was.
    EXPECT_EQ(labelOf({0x0A, 0x1B}), "Plain");
}

TEST_P(TokenDiscovery, KeysWithACertificateOnTheTokenAreListedFromIt)
{
    makeCa();
    token->createNewKey("made", 0, SIGN_256, crypto_pro_param::A, "zuvovi", L"pw");
    const auto made = listed("made");
    const ByteVector der = certify(*made, "Holder Name", 0x1234);
    // The system key turns into an outside key: a plain label, its certificate under another id.
    auto& helper = arrange();
    helper.writeAttribute(helper.findKeyObject(made->keyId(), pkcs11::PRIVATE_KEY_VALUE), ByteVector{'x'}, CKA_LABEL);
    helper.importCertificate({0x77}, "other id", der, CertType{1}, true);
    token->logout();
    token->updateKeysInfo();
    ASSERT_EQ(token->getKeys().size(), 1u);
    const auto key = listed("Holder Name");
    EXPECT_EQ(key->keyId(), made->keyId());
    EXPECT_EQ(key->externalId(), 0x1234u);
    EXPECT_EQ(key->x509().data(), der);
    EXPECT_EQ(key->x509().id(), made->keyId());
    // The key's certificate is listed with the token's own (here the same one once).
    EXPECT_EQ(token->certificateList(CertType{1}).size(), 1u);
}

TEST_P(TokenDiscovery, EInvoicingKeyTakesTheCertificateWithItsPublicKey)
{
    makeCa();
    token->createNewKey("invoice", 0, SIGN_256, crypto_pro_param::A, "zuvovi", L"pw");
    token->createNewKey("other", 0, SIGN_256, crypto_pro_param::B, "zuvovi", L"pw");
    const auto invoice = listed("invoice");
    const auto other = listed("other");
    const ByteVector invoiceCert = certify(*invoice, "Invoice Holder", 501);
    const ByteVector otherCert = certify(*other, "Other Holder", 502);
    auto dataObject = [&](const ByteVector& value) {
        pkcs11::AttributeTemplate object;
        // the module keeps private token objects only
        object.add(CKA_TOKEN, pkcs11::TRUE_VALUE)
            .add(CKA_PRIVATE, pkcs11::TRUE_VALUE)
            .add(CKA_CLASS, pkcs11::DATA_VALUE)
            .add(CKA_LABEL, pkcs11::FAKTURA_LABEL)
            .add(CKA_VALUE, value);
        token->pkcs11Helper()->createObject(object.get());
    };
    auto stored = [](const ByteVector& certificate) {
        ByteVector value{0xDE, 0xAD, 0xBE, 0xEF};
        const ByteVector contents = Tlv(certificate).value();
        value.insert(value.end(), contents.begin(), contents.end());
        return value;
    };
    auto& helper = arrange();
    helper.writeAttribute(helper.findKeyObject(invoice->keyId(), pkcs11::PRIVATE_KEY_VALUE), pkcs11::FAKTURA_LABEL,
                          CKA_LABEL);
    dataObject({1, 2, 3, 4});
    dataObject(stored(otherCert));
    dataObject(stored(invoiceCert));
    token->logout();

    token->updateKeysInfo();
    const auto key = listed("Invoice Holder");
    EXPECT_EQ(key->keyId(), invoice->keyId());
    EXPECT_EQ(key->x509().data(), invoiceCert);
    EXPECT_EQ(key->externalId(), 501u);
    EXPECT_FALSE(key->isChangeable());
    EXPECT_EQ(token->getKeys().size(), 2u); // "other" stays a system key
    EXPECT_NO_THROW(listed("other"));

    // Without its certificate among the data objects the e-invoicing key is not listed.
    auto& again = arrange();
    pkcs11::AttributeTemplate search;
    search.add(CKA_LABEL, pkcs11::FAKTURA_LABEL).add(CKA_CLASS, pkcs11::DATA_VALUE);
    for (const CK_OBJECT_HANDLE object : again.findObjects(search.get()))
        again.deleteObject(object);
    token->logout();
    token->updateKeysInfo();
    EXPECT_EQ(token->getKeys().size(), 1u);
    EXPECT_THROW(listed("Invoice Holder"), KeyNotFound);
}

} // namespace

TOKEN_SUITE_FOR_EVERY_FAMILY(TokenDiscovery);
