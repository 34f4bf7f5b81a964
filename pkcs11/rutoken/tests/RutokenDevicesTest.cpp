// Rutoken devices as detection opens them, and the older Rutoken's certificates through its PKCS#11
// view on the library stand-in.
#include "devices/hardware/DeviceDetection.h"
#include "devices/rutoken/RuToken.h"
#include "pkcs11/rutoken/RuToken2.h"
#include "pkcs11/rutoken/RuTokenView.h"
#include "pkcs11/rutoken/tests/RutokenFixture.h"

#include "devices/token/TokenGuards.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/pkcs10/Pkcs10.h"
#include "pki/x509/X509.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"

namespace rutoken_test
{
namespace
{

class RutokenDevices : public RutokenFixture
{
};

// Inserts cards that differ only in their model answer, to show that this answer selects the
// crypto type and package while the id still comes from the serial.
TEST_F(RutokenDevices, DetectionOpensTheFamilyMemberTheTokenNames)
{
    struct Case {
        ByteVector answer;
        const char* cryptoType;
        PACKAGE package;
    };
    // The third answer is the first without its last byte; with that byte gone, detection opens a
    // plain "rutoken" with package 101 instead of a "rutoken_2100".
    const Case cases[] = {
        {{0x00, 0x36, 0x00, 0x00, 0x17, 0x02}, "rutoken_2100", 402},
        {{0x00, 0x30, 0x00, 0x00, 0x18, 0x02}, "rutoken_2", 401},
        {{0x00, 0x36, 0x00, 0x00, 0x17}, "rutoken", 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cryptoType);
        auto card = insert(READER, ecp2Options());
        // Has to be set before getHardwareDevice(), because the device type is chosen while the
        // store is being opened.
        card->model_answer = c.answer;
        const auto store = getHardwareDevice(READER, {});
        const auto device = std::dynamic_pointer_cast<HardwareDevice>(store);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->cryptoType(), c.cryptoType);
        EXPECT_EQ(device->package(), c.package);
        EXPECT_EQ(device->id(), "0169552957");
        // Frees the reader for the next pass. After the last pass it leaves the reader empty, so
        // the call after the loop has no card to open and must throw.
        pcsc_fake::remove_card(READER);
    }
    EXPECT_THROW(getHardwareDevice(READER, {"rutoken"}), std::exception);
}

// Prepares a key and its certificate through one view, then reads and uses them through a separate
// RuToken, so what the store finds has to come from the card and not from the first view's memory.
TEST_F(RutokenDevices, AnOlderRutokensCertificatesComeThroughItsLibrary)
{
    makeCa();
    auto card = insert(READER, cardsim::RutokenEcpCard::Options{});
    // A key put on the token through the library and certified by the CA for the public key the view
    // lists it with. (openssl reads no request signed under the 2001 public-key OID.)
    auto view = std::make_shared<pkcs11::RuToken>(READER);
    view->setCachedPin(PIN);
    view->createNewKey("signer", 0, GOST_R_3410_2001, crypto_pro_param::A, "rutoken", L"pw");
    const auto key = view->findKeyByAlias("signer", false);
    ASSERT_TRUE(key);
    ASSERT_EQ(key->signAlgorithm(), GOST_R_3410_2001);
    // The public key leaves the view as a DER structure and is turned into PEM for the
    // -force_pubkey option below.
    openssl_cli::writeFile(path("pub.der"), der::encode(view->formPublicKeyInfo(*key)));
    openssl("pkey -engine gost -pubin -inform DER -in " + path("pub.der") + " -out " + path("pub.pem"));
    // The request is signed with the CA's key only to have one openssl can read. -force_pubkey
    // then puts the token's public key in its place, so the certificate matches the key on the
    // token.
    openssl("req -engine gost -new -key " + path("ca.key") + " -subj '/CN=Old Rutoken Signer' -out " + path("req.pem"));
    openssl("x509 -engine gost -req -in " + path("req.pem") + " -CA " + path("ca.pem") + " -CAkey " + path("ca.key") +
            " -force_pubkey " + path("pub.pem") + " -set_serial 8193 -days 2 -outform DER -out " + path("cert.der"));
    const ByteVector der = openssl_cli::readFile(path("cert.der"));
    view->importUserCertificate(*key, der);
    view.reset();

    // The PIN is no longer the factory one: the view logs in with the APDU driver's cached PIN.
    card->pin_changed = true;
    RuToken token(READER);
    EXPECT_EQ(token.id(), "0000000042");
    // No PIN is cached in this store yet and the factory PIN no longer counts, so listing has to
    // ask for one.
    EXPECT_THROW(token.certificateList(CertType{1}), PinRequired);
    token.setCachedPin(PIN);
    const auto certificates = token.certificateList(CertType{1});
    ASSERT_EQ(certificates.size(), 1u);
    EXPECT_EQ(certificates[0].data(), der);
    EXPECT_TRUE(token.certificateList(CertType{2}).empty());

    // One message comes back for each attribute set, in the same order. attributesFor() also
    // writes the content files that opensslVerifies() reads, so it must run first. Message 1
    // failing against content 0 shows that the digests are not mixed up.
    const auto messages = token.signByCert(X509(der), {attributesFor(0, "md_gost94"), attributesFor(1, "md_gost94")},
                                           false);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(opensslVerifies(messages[0], 0));
    EXPECT_TRUE(opensslVerifies(messages[1], 1));
    EXPECT_FALSE(opensslVerifies(messages[1], 0));
}

TEST_F(RutokenDevices, TheViewListsEveryKeyAsGost2001WhateverItsParameterSet)
{
    insert(READER, cardsim::RutokenEcpCard::Options{});
    const std::string sets[] = {crypto_pro_param::A, crypto_pro_param::B, crypto_pro_param::C};
    {
        // The block destroys this view before the next one is built, so the second cannot share
        // its key list.
        pkcs11::RuToken maker(READER);
        maker.setCachedPin(PIN);
        for (const std::string& set : sets)
            maker.createNewKey("key " + set, 0, GOST_R_3410_2001, set, "rutoken", L"pw");
    }
    // A view that finds the keys already on the token.
    pkcs11::RuToken view(READER);
    view.setCachedPin(PIN);
    view.updateKeysInfo();
    for (const std::string& set : sets) {
        SCOPED_TRACE(set);
        const auto key = view.findKeyByAlias("key " + set, false);
        ASSERT_TRUE(key);
        // Algorithm and digest are the same for the three keys; only the parameter set OID tells
        // them apart.
        EXPECT_EQ(key->signAlgorithm(), GOST_R_3410_2001);
        EXPECT_EQ(key->digestAlgorithm(), GOST_R_3411_1994);
        EXPECT_EQ(key->algParamsOid(), set);
    }
}

TEST_F(RutokenDevices, TheViewTakesTheStoresCachedPinOnceTheFactoryPinIsGone)
{
    auto options = cardsim::RutokenEcpCard::Options{};
    // Two settings work together: this is the value the card accepts, and pin_changed marks it as
    // no longer the factory PIN.
    options.pin = {'5', '5', '5', '5', '5', '5'};
    options.pin_changed = true;
    auto card = insert(READER, options);
    RuToken token(READER);
    EXPECT_THROW(token.certificateList(CertType{1}), PinRequired);
    token.setCachedPin(L"555555");
    EXPECT_TRUE(token.certificateList(CertType{1}).empty());
    // Replacing a good cached PIN with a wrong one must take effect at the next listing, not be
    // hidden by the earlier login.
    token.setCachedPin(L"000000");
    EXPECT_THROW(token.certificateList(CertType{1}), InvalidPassword);
    // One try of ten is spent: the failing listing presents the wrong PIN once and does not repeat
    // it.
    EXPECT_EQ(card->pin().tries, 9);
}

TEST_F(RutokenDevices, TheOlderRutokensViewSignsOnlyGost2001AndEncryptsNothing)
{
    insert(READER, cardsim::RutokenEcpCard::Options{});
    pkcs11::RuToken view(READER);
    EXPECT_EQ(view.signAlgorithm(GOST_R_3410_2001), CKM_GOSTR3410);
    EXPECT_THROW(view.signAlgorithm(GOST_R_3410_2012_256), UnsupportedAlgorithm);
    EXPECT_THROW(view.signAlgorithm(RSA_ENCRYPTION), UnsupportedAlgorithm);
    // The whole map is compared, so an extra entry fails the test just as a missing one does.
    EXPECT_EQ(view.getGost3410AlgParams(),
              (ParamCodeMap{{0x20, "1.2.643.2.2.35.1"}, {0x30, "1.2.643.2.2.35.2"}, {0x40, "1.2.643.2.2.35.3"}}));
    EncryptionInfo info;
    ByteVector iv(8, 0);
    // The data and IV are 8 bytes long, one GOST 28147 block, so the exceptions here and below
    // come from the operation being absent and not from badly sized input.
    EXPECT_THROW(view.createSessionKey(1, info, ByteVector(64, 1), GOST_28147, true), FunctionNotImplemented);
    EXPECT_THROW(view.encrypt(1, ByteVector(8, 1), iv, GOST_28147), FunctionNotImplemented);
    EXPECT_THROW(view.decrypt(1, ByteVector(8, 1), iv, GOST_28147), FunctionNotImplemented);
    EXPECT_TRUE(view.cryptoType().empty());
}

} // namespace
} // namespace rutoken_test
