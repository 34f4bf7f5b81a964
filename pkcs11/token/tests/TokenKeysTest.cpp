// Keys of a PKCS#11 token over the system's own module with a simulated token: key ids, generation,
// passwords in labels, key records, deletion, public keys, signing and certificates.
#include "pkcs11/token/tests/TokenFixture.h"

#include "base/text/Hex.h"
#include "crypto/gost/Gost3411.h"
#include "pkcs11/helper/Mechanisms.h"
#include "pki/asn1/Der.h"
#include "provider/keys/MetaInfoContainer.h"

#include <algorithm>

namespace
{

using token_test::TokenFixture;
using token_test::wide;

// Runs a key's life on the token, from id choice and generation through passwords, record changes,
// signing and certificates to deletion, once for each token class. Most tests create a key through
// the store, then open a session with arrange() and compare the objects and labels on the token
// with what the store reports. A login fails while a session is open, so the helpers here log out
// before they return. Tests that keep a session open for handles or id listings log out themselves
// or leave it to the fixture's teardown.
const AlgorithmId& SIGN_256 = GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN;
const AlgorithmId& SIGN_512 = GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN;

class TokenKeys : public TokenFixture
{
  protected:
    // Creates the key with system id 7, which the record test expects back, and then looks it up
    // by alias. The password stays cached in the store, so tests can sign with the key or delete
    // it without giving the password again.
    std::shared_ptr<pkcs11::KeyRecord> newKey(const std::string& alias, const AlgorithmId& algorithm,
                                              const std::string& paramSet, const std::wstring& password)
    {
        token->createNewKey(alias, 7, algorithm, paramSet, "zuvovi", password);
        return pkcs11::key(token->findKeyByAlias(alias, true));
    }
    // Reads the label from the private key object itself, so the result shows what the token holds
    // and not what the store remembers. The text is taken out before the logout because the helper
    // reference belongs to the session that the logout drops.
    MetaInfoContainer labelOf(const ByteVector& keyId)
    {
        auto& helper = arrange();
        const std::string label =
            helper.readStringAttribute(helper.findKeyObject(keyId, pkcs11::PRIVATE_KEY_VALUE), CKA_LABEL);
        token->logout();
        return MetaInfoContainer(label, false);
    }
    // Makes a pair through the helper alone, so the id is the caller's choice and may have any
    // length. The store's own numbering, label and key record play no part.
    void makePair(const ByteVector& id)
    {
        arrange().generateKeyPair(id, SIGN_256, ObjectIdentifier(crypto_pro_param::A), false);
        token->logout();
    }
};

TEST_P(TokenKeys, NextKeyIdIsTheSmallestFreeOne)
{
    struct Step {
        ByteVector added;
        std::uint8_t next;
    };
    // Only the last byte of an id counts. After 02, 03 and 00 00 01 05 the numbers 2, 3 and 5 are
    // taken and 1 is still free; 01 01 fills it and moves the answer to 4, and 01 04 closes the
    // last gap and gives 6.
    const Step steps[] = {
        {{}, 1},
        {{0x02}, 1},
        {{0x03}, 1},
        {{0x00, 0x00, 0x01, 0x05}, 1}, // counts as 5
        {{0x01, 0x01}, 4},
        {{0x01, 0x04}, 6},
        {{0x01}, 6}, // a second object with id 1
    };
    for (const Step& step : steps) {
        if (!step.added.empty())
            makePair(step.added);
        // makePair has logged out and the first step makes no pair, so each round opens the
        // session for the id scan here. The last round leaves it open for the listings below.
        arrange();
        EXPECT_EQ(token->getNextKeyId(), (ByteVector{0x01, step.next})) << conv::bytes_to_hex(step.added);
    }
    ByteVector ids = token->keyFilesIds(CKO_PRIVATE_KEY);
    std::sort(ids.begin(), ids.end());
    // The listing keeps duplicates: 1 appears twice, from the ids 01 01 and 01. It is sorted first
    // because the test relies on no particular order.
    EXPECT_EQ(ids, (ByteVector{1, 1, 2, 3, 4, 5}));
    EXPECT_EQ(token->findMinFreeId(CKO_PRIVATE_KEY, 4), 6);
}

TEST_P(TokenKeys, NewKeysKeepPasswordAndRecordInTheLabel)
{
    struct Case {
        const char* alias;
        const AlgorithmId& algorithm;
        std::string paramSet;
        ByteVector id;
    };
    // On an empty token the ids run 01 01, then 01 02: a fixed first byte and the smallest free
    // number. The cases also vary key size and alphabet, so a Cyrillic alias has to survive the
    // trip through the label.
    const Case cases[] = {
        {"Ключ 256", SIGN_256, crypto_pro_param::B, {0x01, 0x01}},
        {"Key 512", SIGN_512, tc26_gost_3410::paramSetA_512, {0x01, 0x02}},
    };
    const std::string password = "пароль";
    for (const Case& c : cases) {
        const auto key = newKey(c.alias, c.algorithm, c.paramSet, wide(password));
        EXPECT_EQ(key->keyId(), c.id);
        EXPECT_EQ(key->id(), c.id.back());
        EXPECT_EQ(key->systemId(), 7);
        EXPECT_EQ(key->algParamsOid(), c.paramSet);
        EXPECT_TRUE(key->hasPassword());
        EXPECT_TRUE(key->isChangeable());
        const MetaInfoContainer container = labelOf(c.id);
        EXPECT_EQ(container.maxTries(), 16);
        EXPECT_EQ(container.failedTries(), 0);
        // The password goes in as UTF-16, but the hash is taken over its UTF-8 bytes. Hashing the
        // wide characters directly would give another value and lock out keys made earlier.
        EXPECT_EQ(container.passHash(), gost3411Digest(ByteVector(password.begin(), password.end())));
        EXPECT_EQ(container.payload(), key->data(FORMAT_VERSION_1));
    }
    // A fresh store of the same token finds both keys from their labels.
    const auto fresh = makeToken(didavo_sim::READER);
    // makeToken caches no PIN, so the new store needs it before it can read the labels.
    fresh->setCachedPin(wide(didavo_sim::USER_PIN));
    fresh->updateKeysInfo();
    EXPECT_EQ(fresh->getKeys().size(), 2u);
    EXPECT_TRUE(fresh->findKeyByAlias("Ключ 256", false)->hasPassword());
    // The label holds only a hash of the password. A new store can tell that the key is protected,
    // but the password itself has to be supplied again.
    EXPECT_THROW(fresh->getCachedPassword("Ключ 256"), PasswordRequired);
}

TEST_P(TokenKeys, GenerationChecksComeBeforeTheToken)
{
    EXPECT_THROW(token->createNewKey("x", 0, SIGN_256, crypto_pro_param::TEST, "zuvovi", L"p"),
                 Gost3410ECParamsUnsupported);
    EXPECT_THROW(token->createNewKey("x", 0, RSA_ENCRYPTION, crypto_pro_param::A, "zuvovi", L"p"),
                 UnsupportedAlgorithm);
    // Both kinds are listed, so half a pair left behind by a refused call would show up too.
    arrange();
    EXPECT_TRUE(token->keyFilesIds(CKO_PRIVATE_KEY).empty());
    EXPECT_TRUE(token->keyFilesIds(CKO_PUBLIC_KEY).empty());
}

TEST_P(TokenKeys, KeyPasswordsCountFailuresAndChange)
{
    const auto key = newKey("k", SIGN_256, crypto_pro_param::A, L"right");
    try {
        token->setKeyPassword(*key, L"wrong");
        FAIL() << "a wrong key password was taken";
    } catch (const InvalidPassword& error) {
        // A key allows 16 tries, so the first wrong password leaves 15.
        EXPECT_EQ(error.tries(), 15);
    }
    // The failure count is kept in the label on the token, so it outlasts the session. The right
    // password sets it back to 0.
    EXPECT_EQ(labelOf(key->keyId()).failedTries(), 1);
    token->setKeyPassword(*key, L"right");
    EXPECT_EQ(labelOf(key->keyId()).failedTries(), 0);
    token->changeKeyPass(*key, L"new");
    EXPECT_EQ(token->getCachedPassword("k").view(), L"new");
    EXPECT_THROW(token->setKeyPassword(*key, L"right"), InvalidPassword);
    token->setKeyPassword(*key, L"new");
    // An empty password is stored like any other: the key stays password protected.
    token->changeKeyPass(*key, L"");
    const MetaInfoContainer container = labelOf(key->keyId());
    EXPECT_TRUE(container.hasPass());
    EXPECT_EQ(container.passHash(), gost3411Digest({}));
    token->setKeyPassword(*key, L"");
}

TEST_P(TokenKeys, KeyRecordRewriteKeepsThePasswordHeader)
{
    const auto key = newKey("k", SIGN_256, crypto_pro_param::A, L"pw");
    // The label holds a password header, with the tries and the hash, and the key record as
    // payload. Changing the record rewrites the whole label, so the header has to be carried over
    // or the key would lose its password.
    const MetaInfoContainer before = labelOf(key->keyId());
    token->setKeyExternalId(*key, 4242);
    const MetaInfoContainer after = labelOf(key->keyId());
    EXPECT_EQ(after.maxTries(), 16);
    EXPECT_EQ(after.passHash(), before.passHash());
    // The payload has to differ; otherwise an unchanged hash would only show that nothing was
    // written.
    EXPECT_NE(after.payload(), before.payload());
    EXPECT_EQ(token->findKeyByAlias("k", false)->externalId(), 4242u);
    // The rename works on a record looked up after the external id was set, and the id must still
    // be there under the new alias.
    token->changeKeyAlias(*token->findKeyByAlias("k", false), "renamed");
    EXPECT_EQ(labelOf(key->keyId()).passHash(), before.passHash());
    EXPECT_EQ(token->findKeyByAlias("renamed", false)->externalId(), 4242u);
}

TEST_P(TokenKeys, DeleteKeyIgnoresPartsAlreadyGone)
{
    const auto kept = newKey("kept", SIGN_256, crypto_pro_param::A, L"pw");
    const auto key = newKey("gone", SIGN_256, crypto_pro_param::A, L"pw");
    auto& helper = arrange();
    // Removes the public half behind the store's back. deleteKey must get past the missing object
    // and still remove the private key.
    helper.deleteObject(helper.findKeyObject(key->keyId(), pkcs11::PUBLIC_KEY_VALUE));
    token->logout();
    token->deleteKey(*key);
    EXPECT_EQ(token->getKeys().size(), 1u);
    EXPECT_EQ(token->getKeys().begin()->first, "kept");
    arrange();
    EXPECT_EQ(token->keyFilesIds(CKO_PRIVATE_KEY), ByteVector{kept->id()});
    token->logout();
    // Without a cached password nothing is deleted, and the token is not logged in to.
    token->deleteCachedPassword("kept");
    // Taken after the logout. If any of the three refused calls opened a session before checking
    // for the password, the count would rise.
    const int logins = loginCount();
    EXPECT_THROW(token->deleteKey(*kept), PasswordRequired);
    // The bytes are an empty DER SEQUENCE and no usable certificate, but the call has to stop at
    // the missing password first.
    EXPECT_THROW(token->importUserCertificate(*kept, ByteVector{0x30, 0x00}), PasswordRequired);
    EXPECT_THROW(token->deleteUserCertificate(*kept), PasswordRequired);
    EXPECT_EQ(loginCount(), logins);
    arrange();
    EXPECT_EQ(token->keyFilesIds(CKO_PRIVATE_KEY).size(), 1u);
}

TEST_P(TokenKeys, PublicKeyCoordinatesTurnBigEndian)
{
    const auto key = newKey("k", SIGN_512, tc26_gost_3410::paramSetA_512, L"pw");
    auto& helper = arrange();
    const ByteVector value = helper.readAttribute(helper.findKeyObject(key->keyId(), pkcs11::PUBLIC_KEY_VALUE),
                                                  CKA_VALUE);
    token->logout();
    // The reverse iterators below step over exactly 64 bytes, so any other size must end the test
    // here.
    ASSERT_EQ(value.size(), 128u);
    // The token stores two 64-byte coordinates, each with its lowest byte first. Each half is
    // reversed on its own and their order stays: expected[0] is value[63] and expected[64] is
    // value[127]. Reversing all 128 bytes at once would swap the coordinates.
    ByteVector expected(value.rbegin() + 64, value.rend());
    expected.insert(expected.end(), value.rbegin(), value.rbegin() + 64);
    EXPECT_EQ(token->getPublicKey(*key), expected);
}

TEST_P(TokenKeys, RequestsSignedOnTheTokenPassOpenssl)
{
    makeCa();
    const auto key256 = newKey("k256", SIGN_256, crypto_pro_param::B, L"pw");
    const auto key512 = newKey("k512", SIGN_512, tc26_gost_3410::paramSetB_512, L"pw");
    for (const auto& key : {key256, key512}) {
        // certify checks the request and leaves it in req.der, replacing the previous key's. The
        // steps below read it from there.
        certify(*key, key->alias(), 5);
        // Nothing was asked for: the request carries an empty extension request, which openssl takes.
        const der::ItemList info = der::getSequense(der::getSequense(openssl_cli::readFile(path("req.der"))).at(0));
        EXPECT_EQ(info.back(), (ByteVector{0xA0, 0x11, 0x30, 0x0F, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                           0x01, 0x09, 0x0E, 0x31, 0x02, 0x30, 0x00}));
        // A changed signature is refused by the same check.
        ByteVector request = openssl_cli::readFile(path("req.der"));
        // The signature is the last item of the request, so the fifth byte from the end lies
        // within it. Flipping one bit leaves the DER lengths intact: the request still parses and
        // only the signature check can fail.
        request[request.size() - 5] ^= 1; // inside the signature value
        openssl_cli::writeFile(path("bad.der"), request);
        EXPECT_FALSE(requestVerifies(path("bad.der")));
    }
}

TEST_P(TokenKeys, UserCertificatesAreReplacedListedFoundAndDeleted)
{
    makeCa();
    const auto key = newKey("k", SIGN_256, crypto_pro_param::A, L"pw");
    const ByteVector first = certify(*key, "First", 11);
    const ByteVector second = certify(*key, "Second", 12);
    // Importing returns the id of the key the certificate is stored under. The second import uses
    // the same id and replaces the first, so one certificate is listed.
    EXPECT_EQ(token->importUserCertificate(*key, first), key->keyId());
    EXPECT_EQ(token->importUserCertificate(*key, second), key->keyId());
    const auto listed = token->certificateList(CertType{1});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].data(), second);
    EXPECT_EQ(token->findCertificateByKey(*key).data(), second);
    // The key is now found through its certificate and carries it.
    token->updateKeysInfo();
    token->deleteUserCertificate(*key);
    EXPECT_TRUE(token->certificateList(CertType{1}).empty());
    // A certificate of another kind goes by its serial.
    openssl("x509 -in " + path("ca.pem") + " -outform DER -out " + path("ca.der"));
    const ByteVector ca = openssl_cli::readFile(path("ca.der"));
    token->importCertificate(ca, CertType{2});
    ASSERT_EQ(token->certificateList(CertType{2}).size(), 1u);
    token->deleteCertificate(X509(ca).serial(), CertType{2});
    EXPECT_TRUE(token->certificateList(CertType{2}).empty());
}

TEST_P(TokenKeys, KeysOfAnotherStoreAreRefused)
{
    // With a session open, the refusals below cannot come from a missing login. The record was
    // built by hand and not obtained from the store, and that alone must stop the handle lookup.
    arrange();
    const TokenKeyRecord foreign("alien", 0, 0, SIGN_256, crypto_pro_param::A, token->getGost3410AlgParams(), 1,
                                 "zuvovi");
    EXPECT_THROW(token->privateKeyHandle(foreign), std::logic_error);
    EXPECT_THROW(token->publicKeyHandle(foreign), std::logic_error);
}

TEST_P(TokenKeys, KeyAgreementReusesADerivableKeyOfTheSignatureSet)
{
    // A key made on a "zuvovi" store may derive: an XchA recipient reuses it.
    const auto made = newKey("made", SIGN_256, crypto_pro_param::A, L"pw");
    // The session stays open until the last comparison, since object handles are compared
    // directly.
    auto& helper = arrange();
    // XchA names the same curve as set A, so the existing signature key fits. The result is a pair
    // of handles, public key first.
    const auto found = token->findOrGenerateKeyPairByParams(GOST_R_3410_2012_256, crypto_pro_param::XchA, true);
    EXPECT_EQ(found.second, helper.findKeyObject(made->keyId(), pkcs11::PRIVATE_KEY_VALUE));
    EXPECT_EQ(found.first, helper.findKeyObject(made->keyId(), pkcs11::PUBLIC_KEY_VALUE));
    // None of set C: a derivable pair is made under the next free id, without label or record.
    const auto generated = token->findOrGenerateKeyPairByParams(GOST_R_3410_2012_256, crypto_pro_param::XchB, true);
    EXPECT_EQ(helper.readAttribute(generated.second, CKA_ID), (ByteVector{0x01, 0x02}));
    EXPECT_EQ(helper.readAttribute(generated.second, CKA_GOSTR3410_PARAMS),
              der::encode(ObjectIdentifier(crypto_pro_param::C)));
    EXPECT_EQ(helper.readAttribute(generated.second, CKA_DERIVE), pkcs11::TRUE_VALUE);
    // XchB was stored as set C, so asking for C by name finds the same pair and makes no third
    // one.
    EXPECT_EQ(token->findOrGenerateKeyPairByParams(GOST_R_3410_2012_256, crypto_pro_param::C, true), generated);
    EXPECT_THROW(token->findOrGenerateKeyPairByParams(GOST_R_3410_2012_256, crypto_pro_param::TEST, true),
                 Gost3410ECParamsUnsupported);
    token->logout();
    // The next listing shows the new pair by its hexadecimal id.
    token->updateKeysInfo();
    EXPECT_EQ(pkcs11::key(token->findKeyByAlias("0102", false))->keyId(), (ByteVector{0x01, 0x02}));
}

TEST_P(TokenKeys, StoresThatDoNotDeriveMakeKeysWithoutIt)
{
    if (!isTestToken())
        GTEST_SKIP() << "a store of another token family";
    token_test::TestToken other(didavo_sim::READER, modulePath, "jacarta_2");
    // This store is built without makeToken, which otherwise sets the id.
    other.setId(token->id());
    other.setCachedPin(wide(didavo_sim::USER_PIN));
    other.createNewKey("plain", 0, SIGN_256, crypto_pro_param::A, "jacarta_2", L"pw");
    const auto key = pkcs11::key(other.findKeyByAlias("plain", false));
    // arrange() works on the fixture's token only, so this store logs in by itself and must also
    // log out by itself at the end.
    other.login(wide(didavo_sim::USER_PIN));
    auto& helper = *other.pkcs11Helper();
    EXPECT_NE(helper.readAttribute(helper.findKeyObject(key->keyId(), pkcs11::PRIVATE_KEY_VALUE), CKA_DERIVE),
              pkcs11::TRUE_VALUE);
    // No derivable key of set A: one is generated beside it.
    const auto pair = other.findOrGenerateKeyPairByParams(GOST_R_3410_2012_256, crypto_pro_param::A, true);
    // The plain key holds 01 01, so id 01 02 proves that a new pair was made and the key that
    // cannot derive was not reused.
    EXPECT_EQ(helper.readAttribute(pair.second, CKA_ID), (ByteVector{0x01, 0x02}));
    other.logout();
}

} // namespace

// Without this line the tests above have no parameter values and do not run.
TOKEN_SUITE_FOR_EVERY_FAMILY(TokenKeys);
