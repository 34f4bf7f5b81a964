// The helper over SoftHSM2 in a private token folder, checked with pkcs11-tool and openssl: RSA key
// pairs, signatures over bare hashes, key searches, key passwords in labels, certificates.
#include "pkcs11/helper/Helper.h"

#include "pkcs11/binding/AttributeValues.h"
#include "pki/testing/OpenSsl.h"
#include "pki/x509/X509.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/keys/MetaInfoContainer.h"
#include "testing/softhsm/softhsm_token.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace
{

using pkcs11::Helper;
using pkcs11::SessionMode;

// The bytes stop before the terminating zero, so the PIN handed over has exactly the length of the
// text.
PinBytes pinOf(const char* text)
{
    return PinBytes(text, text + std::strlen(text));
}

// Counts matches by resuming one character after the start of the last one, so overlapping matches
// count too: "aa" occurs twice in "aaa". The tests use it to count objects in pkcs11-tool
// listings.
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class HelperSoftHsm : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The token member is constructed before SetUp runs, so its slot is there when the helper
        // opens a user session on it.
        module = Pkcs11::instance(SoftHsmToken::LIBRARY, true);
        helper = std::make_unique<Helper>(module, token.slot(), SessionMode::User, pinOf(SoftHsmToken::USER_PIN));
    }

    std::string path(const std::string& name) const { return (token.folder() / name).string(); }

    // The public key of an id as PEM, read by pkcs11-tool.
    std::string publicKeyPem(const std::string& id)
    {
        // pkcs11-tool writes the key as DER, and openssl then rewrites it as PEM, the form that
        // pkeyutl and -force_pubkey are given below. The returned value is the path of the PEM
        // file, not its text.
        token.tool("--read-object --type pubkey --id " + id + " -o " + path(id + ".der"));
        EXPECT_EQ(openssl_cli::run("openssl pkey -pubin -inform DER -in " + path(id + ".der") + " -out " +
                                   path(id + ".pem"))
                      .status,
                  0);
        return path(id + ".pem");
    }

    // A certificate for the token's key of an id, issued by a CA made here; DER.
    ByteVector certificateFor(const std::string& id, const std::string& subject, int serial)
    {
        const std::string pub = publicKeyPem(id);
        // The CA is made on the first call and reused from the token folder afterwards, so
        // certificates made in one test share their issuer and differ by serial number.
        if (!std::filesystem::exists(path("ca.key"))) {
            openssl_cli::run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + path("ca.key") +
                             " -subj /CN=Test-CA -days 30 -out " + path("ca.pem"));
        }
        // A request has to be signed by its own key, and the token's private key is not available
        // to openssl here. A throwaway key signs the request, and -force_pubkey below puts the
        // token's public key into the certificate in its place.
        openssl_cli::run("openssl req -new -newkey rsa:1024 -nodes -keyout " + path("tmp.key") + " -subj /CN=" +
                         subject + " -out " + path("tmp.csr"));
        const auto result = openssl_cli::run("openssl x509 -req -in " + path("tmp.csr") + " -CA " + path("ca.pem") +
                                             " -CAkey " + path("ca.key") + " -set_serial " + std::to_string(serial) +
                                             " -force_pubkey " + pub + " -days 10 -outform DER -out " +
                                             path("cert.der"));
        EXPECT_EQ(result.status, 0);
        // Each call overwrites cert.der, so the bytes are read back at once and the caller keeps
        // its own copy.
        return openssl_cli::readFile(path("cert.der"));
    }

    // Members are destroyed in reverse order: the helper goes first, then this reference to the
    // module, and the token last. Keep the token first, or the helper would outlive the token it
    // works on.
    SoftHsmToken token;
    std::shared_ptr<Pkcs11> module;
    std::unique_ptr<Helper> helper;
};

TEST_F(HelperSoftHsm, RsaPairsSignBareHashesThatOpensslAccepts)
{
    // Two sizes show that the requested length reaches the token: the modulus must have 128 bytes
    // for 1024 bits and 256 for 2048.
    for (const auto& [id, bits] : {std::pair<ByteVector, CK_ULONG>{{0x01, 0x01}, 1024}, {{0x01, 0x02}, 2048}}) {
        const auto [publicKey, privateKey] = helper->generateRSAKeyPair(id, SHA256_WITH_RSA_ENCRYPTION, bits);
        EXPECT_EQ(helper->findKeyObject(id, pkcs11::PRIVATE_KEY_VALUE), privateKey);
        EXPECT_EQ(helper->findKeyObject(id, pkcs11::PUBLIC_KEY_VALUE), publicKey);
        EXPECT_EQ(helper->readAttribute(publicKey, CKA_MODULUS).size(), bits / 8);

        openssl_cli::writeFile(path("data"), ByteVector(1000, 0x33));
        openssl_cli::run("openssl dgst -sha256 -binary -out " + path("hash") + " " + path("data"));
        const ByteVector hash = openssl_cli::readFile(path("hash"));
        ASSERT_EQ(hash.size(), 32u);
        // CKM_RSA_PKCS pads what it is given and does no hashing itself. The verify command names
        // no digest either, so openssl compares the recovered content with the bare 32 bytes.
        openssl_cli::writeFile(path("sig"), helper->sign(privateKey, hash, CKM_RSA_PKCS));
        const std::string idText = id[1] == 1 ? "0101" : "0102";
        const std::string verify = "openssl pkeyutl -verify -pubin -inkey " + publicKeyPem(idText) + " -in " +
                                   path("hash") + " -sigfile " + path("sig");
        EXPECT_EQ(openssl_cli::run(verify).status, 0) << bits;
        // The same command reads the file again, now with a different hash. Its failure shows that
        // the success above was a real comparison and not a command that accepts anything.
        openssl_cli::writeFile(path("hash"), ByteVector(32, 0x00));
        EXPECT_NE(openssl_cli::run(verify).status, 0) << bits;
    }
    // The keys as an outside tool lists them: each pair under its id.
    const std::string objects = token.tool("-O");
    // Two hits for each id: one for the private and one for the public key object.
    EXPECT_EQ(occurrences(objects, "ID:         0101"), 2u) << objects;
    EXPECT_EQ(occurrences(objects, "ID:         0102"), 2u) << objects;
    EXPECT_EQ(occurrences(objects, "Private Key Object; RSA"), 2u) << objects;
}

TEST_F(HelperSoftHsm, KeysMadeByAnOutsideToolAreFoundWithAndWithoutLeadingZeros)
{
    token.tool("--keypairgen --key-type rsa:1024 --id 2a --label outside");
    // The token holds the single byte 2A as the id, yet the search for 00 00 2A must find it, and
    // must give the same handle as the search for 2A.
    const CK_OBJECT_HANDLE key = helper->findKeyObject({0x00, 0x00, 0x2A}, pkcs11::PRIVATE_KEY_VALUE);
    EXPECT_EQ(helper->readAttribute(key, CKA_ID), ByteVector{0x2A});
    EXPECT_EQ(helper->findKeyObject({0x2A}, pkcs11::PRIVATE_KEY_VALUE), key);
    // An id of zeros alone must end in KeyNotFound and must not turn into a search that matches
    // any key.
    EXPECT_THROW(helper->findKeyObject({0x00, 0x00}, pkcs11::PRIVATE_KEY_VALUE), KeyNotFound);
    EXPECT_THROW(helper->findKeyObject({0x2B}, pkcs11::PRIVATE_KEY_VALUE), KeyNotFound);
    const CK_OBJECT_HANDLE publicKey = helper->findKeyObject({0x2A}, pkcs11::PUBLIC_KEY_VALUE);
    const RsaPublicKey rsa{helper->readAttribute(publicKey, CKA_MODULUS), 65537};
    EXPECT_EQ(helper->findPrivateKey(PublicKey(rsa)), key);
    // The modulus is the same and only the exponent differs, so a match on the modulus alone would
    // wrongly find the key.
    EXPECT_THROW(helper->findPrivateKey(PublicKey(RsaPublicKey{rsa.modulus, 3})), KeyNotFound);
    EXPECT_EQ(helper->readStringAttribute(key, CKA_LABEL), "outside");
    // An attribute the key does not have reads as an empty string and raises no error.
    EXPECT_EQ(helper->readStringAttribute(key, 0x7FFFFF01), "");
}

TEST_F(HelperSoftHsm, KeyPasswordsLiveInTheKeysLabel)
{
    token.tool("--keypairgen --key-type rsa:1024 --id 0103 --label plain");
    const CK_OBJECT_HANDLE key = helper->findKeyObject({0x01, 0x03}, pkcs11::PRIVATE_KEY_VALUE);
    helper->verifyKeyPassword(key, pkcs11::PasswordHash(32, 0x01), true); // a plain label: no password
    // From here on the label is no longer "plain" but a MetaInfoContainer text that carries the
    // password hash.
    helper->changeKeyPassword(key, pkcs11::PasswordHash(32, 0x42), 3);
    const std::string label = helper->readStringAttribute(key, CKA_LABEL);
    EXPECT_EQ(MetaInfoContainer(label, false).passHash(), ByteVector(32, 0x42));
    // A new helper (a new session) sees the same counts: they are on the token.
    EXPECT_THROW(helper->verifyKeyPassword(key, pkcs11::PasswordHash(32, 0x01), true), InvalidPassword);
    // The first helper is gone before the second opens, so the count of 1 left by the wrong hash
    // cannot come from its memory. The right hash then sets the count back to 0.
    helper.reset();
    Helper again(module, token.slot(), SessionMode::User, pinOf(SoftHsmToken::USER_PIN));
    const CK_OBJECT_HANDLE same = again.findKeyObject({0x01, 0x03}, pkcs11::PRIVATE_KEY_VALUE);
    EXPECT_EQ(MetaInfoContainer(again.readStringAttribute(same, CKA_LABEL), false).failedTries(), 1);
    again.verifyKeyPassword(same, pkcs11::PasswordHash(32, 0x42), true);
    EXPECT_EQ(MetaInfoContainer(again.readStringAttribute(same, CKA_LABEL), false).failedTries(), 0);
    // The outside tool sees the rewritten label as well, as ordinary text at the start of the
    // label field.
    EXPECT_NE(token.tool("-O --type privkey").find("label:      cGVtZg"), std::string::npos);
}

TEST_F(HelperSoftHsm, CertificatesAreImportedListedFoundReplacedAndDeleted)
{
    const auto [publicKey, privateKey] = helper->generateRSAKeyPair({0x01, 0x04}, RSA_ENCRYPTION, 1024);
    // Both certificates hold the same token key and come from the same CA; only subject and serial
    // differ. That is what lets the serial decide the searches below.
    const X509 first(certificateFor("0104", "First", 11));
    const X509 second(certificateFor("0104", "Second", 12));
    helper->importCertificate({0x01, 0x04}, "first", first.data(), 1, true);
    ASSERT_EQ(helper->certificateList(1).size(), 1u);
    EXPECT_EQ(helper->certificateList(1)[0].data(), first.data());
    EXPECT_EQ(helper->certificateList(1)[0].id(), (ByteVector{0x01, 0x04}));
    // The number given at import also selects in the list and in the search: the certificate
    // stored under 1 is not seen under 2 or 3.
    EXPECT_TRUE(helper->certificateList(2).empty());
    EXPECT_NO_THROW(helper->findCertificate({0x01, 0x04}, 1));
    EXPECT_THROW(helper->findCertificate({0x01, 0x04}, 3), CertificateNotFound);
    EXPECT_EQ(helper->findPrivateKey(first.issuer(), first.serial()), privateKey);
    // The issuer matches, but the second certificate has not been imported yet, so serial 12 leads
    // to no key.
    EXPECT_THROW(helper->findPrivateKey(first.issuer(), second.serial()), KeyNotFound);
    EXPECT_EQ(helper->findPrivateKey(X509({0x01, 0x04}, first.data())), privateKey);
    // A certificate without the key's id is matched through its public key.
    EXPECT_EQ(helper->findPrivateKey(X509({0x07}, first.data())), privateKey);

    // Same id and same number as the first import, so the new certificate takes the old one's
    // place: one object remains, with the new label and subject.
    helper->importCertificate({0x01, 0x04}, "second", second.data(), 1, true);
    const std::string objects = token.tool("-O --type cert");
    EXPECT_EQ(occurrences(objects, "Certificate Object"), 1u) << objects;
    EXPECT_NE(objects.find("label:      second"), std::string::npos) << objects;
    EXPECT_NE(objects.find("CN=Second"), std::string::npos) << objects;
    helper->deleteCertificate({0x01, 0x04}, 1);
    EXPECT_EQ(occurrences(token.tool("-O --type cert"), "Certificate Object"), 0u);
    // Deleting what is already gone is reported as an error, not passed over.
    EXPECT_THROW(helper->deleteCertificate({0x01, 0x04}, 1), CertificateNotFound);
    // The key itself stays.
    EXPECT_EQ(helper->findKeyObject({0x01, 0x04}, pkcs11::PRIVATE_KEY_VALUE), privateKey);
}

TEST_F(HelperSoftHsm, MetaObjectsAreTokenDataObjects)
{
    const CK_OBJECT_HANDLE meta = helper->createMetaInfo("meta", false);
    // The lookup by name must give the very handle that the creation returned.
    EXPECT_EQ(helper->metaObjectId("meta", false), meta);
    const std::string objects = token.tool("-O --type data");
    // pkcs11-tool prints the label in quotes, so this matches the whole name and not a part of a
    // longer one.
    EXPECT_NE(objects.find("'meta'"), std::string::npos) << objects;
    helper->deleteMetaInfo("meta", false);
    EXPECT_THROW(helper->metaObjectId("meta", false), KeyNotFound);
}

} // namespace
