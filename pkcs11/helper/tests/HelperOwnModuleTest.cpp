// The helper over the test form of the system's own module with a simulated token: key pairs whose
// signatures openssl accepts, verification of openssl's signatures on the software slot, certificates
// and chain verification.
#include "pkcs11/helper/Helper.h"

#include "pkcs11/binding/AttributeValues.h"
#include "pkcs11/helper/Mechanisms.h"
#include "pki/asn1/Der.h"
#include "pki/testing/OpenSsl.h"
#include "pki/x509/X509.h"
#include "provider/errors/ProviderErrors.h"
#include "testing/didavo_sim/sim_token.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace
{

using pkcs11::Helper;
using pkcs11::SessionMode;
namespace fs = std::filesystem;

constexpr CK_SLOT_ID TOKEN_SLOT = 1;
// Opened without a PIN; the tests use it for work that needs no key on the token.
constexpr CK_SLOT_ID SOFTWARE_SLOT = 0;

PinBytes pinOf(const std::string& text)
{
    return PinBytes(text.begin(), text.end());
}

// The halves of a signature in the other order (the system's order <-> the module's and openssl's).
ByteVector exchanged(const ByteVector& signature)
{
    // A separate version of the exchange, because the helper's own is private to its source file.
    // It expects an even length.
    ByteVector out(signature.begin() + static_cast<long>(signature.size() / 2), signature.end());
    out.insert(out.end(), signature.begin(), signature.begin() + static_cast<long>(signature.size() / 2));
    return out;
}

std::string chain(const std::string& set, const std::string& name)
{
    return std::string(CHAIN_DIR) + "/" + set + "/" + name;
}

// A missing or empty file is recorded as a failure, but the test goes on with empty data: the
// ASSERT macros cannot be used in a function that returns a value.
ByteVector file(const std::string& path)
{
    const ByteVector data = openssl_cli::readFile(path);
    EXPECT_FALSE(data.empty()) << path;
    return data;
}

// Gives each test an inserted simulated token, the module and a scratch directory. The two helper
// factories differ in slot and login, and a test may hold one of each over the same module.
class HelperOwnModule : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        card = didavo_sim::insertToken();
        module = Pkcs11::instance(DIDAVO_SIM_PATH, true);
        // The process id keeps test processes that run side by side out of each other's files.
        scratch = fs::temp_directory_path() / ("orvex-helper-own-" + std::to_string(::getpid()));
        fs::create_directories(scratch);
    }
    void TearDown() override
    {
        fs::remove_all(scratch);
        didavo_sim::removeToken();
        card.reset();
    }

    // The module finds its readers' slots when asked for the list.
    std::unique_ptr<Helper> tokenHelper()
    {
        // More than a check: this call makes the module look for its readers, so it has to come
        // before the helper opens the slot. The software slot is not in this list.
        EXPECT_EQ(module->slotList(true), std::vector<CK_SLOT_ID>{TOKEN_SLOT});
        return std::make_unique<Helper>(module, TOKEN_SLOT, SessionMode::User, pinOf(didavo_sim::USER_PIN));
    }
    std::unique_ptr<Helper> softwareHelper()
    {
        // This mode makes the helper ask for the full slot list itself, and the empty PIN means no
        // login is tried.
        return std::make_unique<Helper>(module, SOFTWARE_SLOT, SessionMode::NoLoginAllSlots, PinBytes());
    }

    std::string path(const std::string& name) const { return (scratch / name).string(); }

    std::shared_ptr<cardsim::VuderCard> card;
    std::shared_ptr<Pkcs11> module;
    fs::path scratch;
};

// SubjectPublicKeyInfo of a GOST R 34.10-2012 key from the point the module keeps (X then Y,
// little-endian, as certificates carry it).
ByteVector spki(const ByteVector& point, const ObjectIdentifier& paramSet)
{
    // A point is two coordinates: 2 x 64 bytes for the 512-bit algorithm, 2 x 32 for the 256-bit
    // one.
    const bool wide = point.size() == 128;
    const AlgorithmId algorithm = wide ? GOST_R_3410_2012_512 : GOST_R_3410_2012_256;
    der::ItemList parameters{der::encode(paramSet)};
    // The parameters of a 256-bit key name a second OID after the parameter set; those of a
    // 512-bit key hold the set alone.
    if (!wide)
        parameters.push_back(der::encode(ObjectIdentifier("1.2.643.7.1.1.2.2")));
    // The point is wrapped twice, as an OCTET STRING inside a BIT STRING with no unused bits.
    return der::encode(der::ItemList{der::encode(der::ItemList{der::encode(algorithm.oid()), der::encode(parameters)}),
                                     der::encode(der::encode(point), 0)});
}

// Follows each pair from generation to a signature that two independent verifiers judge, openssl
// and the module's software slot. The searches by parameter set come last, when both pairs are on
// the token.
TEST_F(HelperOwnModule, KeyPairsOnTheTokenSignForOpenssl)
{
    struct Case {
        AlgorithmId algorithm;
        ObjectIdentifier paramSet;
        bool derive;
        ByteVector id;
        CK_MECHANISM_TYPE sign;
        const char* digest;
    };
    // The rows differ in derive as well as in key size, which the searches after the loop rely on.
    // The ids differ too, so that a search by id meets one pair only.
    const Case cases[] = {
        {GOST_R_3410_2012_256, ObjectIdentifier("1.2.643.2.2.35.2"), true, {0x01, 0x01}, CKM_GOSTR3410,
         "md_gost12_256"},
        {GOST_R_3410_2012_512, ObjectIdentifier("1.2.643.7.1.2.1.2.1"), false, {0x01, 0x02},
         pkcs11::CKM_GOSTR3410_512, "md_gost12_512"},
    };
    const ByteVector data(ByteVector(300, 0x5A));
    openssl_cli::writeFile(path("data"), data);
    const auto helper = tokenHelper();
    const auto verifier = softwareHelper();
    for (const Case& c : cases) {
        const auto [publicKey, privateKey] = helper->generateKeyPair(c.id, c.algorithm, c.paramSet, c.derive);
        // The handle given by the generation and the one found by id must name the same object.
        EXPECT_EQ(helper->findKeyObject(c.id, pkcs11::PRIVATE_KEY_VALUE), privateKey);
        const ByteVector point = helper->readAttribute(publicKey, CKA_VALUE);
        openssl_cli::writeFile(path("pub.der"), spki(point, c.paramSet));
        // Stops the test on failure, because the verification below needs the PEM file. It also
        // shows that openssl accepts the structure built by spki.
        ASSERT_EQ(openssl_cli::run("openssl pkey -engine gost -pubin -inform DER -in " + path("pub.der") + " -out " +
                                   path("pub.pem"))
                      .status,
                  0);
        ASSERT_EQ(openssl_cli::run("openssl dgst -engine gost -" + std::string(c.digest) + " -binary -out " +
                                   path("hash") + " " + path("data"))
                      .status,
                  0);
        // The helper signs a finished hash. Since openssl computed it, an error in the module's
        // own hashing cannot hide here.
        const ByteVector hash = file(path("hash"));
        const ByteVector signature = helper->sign(privateKey, hash, c.sign);
        // Each half of the signature is as long as one coordinate: 64 bytes in all for the first
        // case, 128 for the second.
        ASSERT_EQ(signature.size(), point.size());
        // openssl takes the halves in the module's order.
        openssl_cli::writeFile(path("sig"), exchanged(signature));
        const std::string verify = "openssl pkeyutl -engine gost -verify -pubin -inkey " + path("pub.pem") +
                                   " -in " + path("hash") + " -sigfile " + path("sig");
        EXPECT_EQ(openssl_cli::run(verify).status, 0) << c.algorithm.name();
        ByteVector changed = exchanged(signature);
        // One flipped bit must be refused, which shows that the success above was not merely a
        // command that exits with 0 for anything.
        changed[5] ^= 0x01;
        openssl_cli::writeFile(path("sig"), changed);
        EXPECT_NE(openssl_cli::run(verify).status, 0) << c.algorithm.name();

        // The software slot checks it too, given the key with big-endian coordinates.
        EXPECT_TRUE(verifier->verifySign(hash, signature, reverseHalves(point), c.paramSet, {}));
        // Changes the last byte, so the other half is covered compared with the change made for
        // openssl.
        ByteVector wrong = signature;
        wrong.back() ^= 0x80;
        // False is expected, not an exception: the module has to answer with
        // CKR_SIGNATURE_INVALID.
        EXPECT_FALSE(verifier->verifySign(hash, wrong, reverseHalves(point), c.paramSet, {}));
    }
    // The 2012-256 pair was made for derivation: found by its set with derive asked for.
    const auto [publicKey, privateKey] = helper->findKeyByParams(GOST_R_3410_2012_256, cases[0].paramSet, true);
    // The search starts from the private key and reaches the public one through the id, so both
    // must show the id of the first case.
    EXPECT_EQ(helper->readAttribute(privateKey, CKA_ID), cases[0].id);
    EXPECT_EQ(helper->readAttribute(publicKey, CKA_ID), cases[0].id);
    // A pair with this set is on the token, but it was made without derive, so the narrower search
    // must miss it.
    EXPECT_THROW(helper->findKeyByParams(GOST_R_3410_2012_512, cases[1].paramSet, true), KeyNotFound);
}

// The opposite direction: openssl makes key, hash and signature, and the helper has only to
// verify. No key on the token is involved.
TEST_F(HelperOwnModule, EngineSignaturesVerifyOnTheSoftwareSlot)
{
    struct Case {
        const char* algorithm;
        const char* paramSet;
        const char* digest;
        ObjectIdentifier oid;
        std::size_t pointSize;
    };
    // The openssl name and the OID in a row must mean the same parameter set, since one goes into
    // the key generation and the other into verifySign.
    const Case cases[] = {
        {"gost2012_256", "A", "md_gost12_256", ObjectIdentifier("1.2.643.2.2.35.1"), 64},
        {"gost2012_256", "TCA", "md_gost12_256", ObjectIdentifier("1.2.643.7.1.2.1.1.1"), 64},
        {"gost2012_512", "B", "md_gost12_512", ObjectIdentifier("1.2.643.7.1.2.1.2.2"), 128},
    };
    openssl_cli::writeFile(path("data"), ByteVector{'a', 'b', 'c'});
    const auto helper = softwareHelper();
    for (const Case& c : cases) {
        ASSERT_EQ(openssl_cli::run(std::string("openssl genpkey -engine gost -algorithm ") + c.algorithm +
                                   " -pkeyopt paramset:" + c.paramSet + " -out " + path("key"))
                      .status,
                  0);
        openssl_cli::run("openssl pkey -engine gost -in " + path("key") + " -pubout -outform DER -out " +
                         path("pub.der"));
        openssl_cli::run("openssl dgst -engine gost -" + std::string(c.digest) + " -binary -out " + path("hash") +
                         " " + path("data"));
        openssl_cli::run("openssl pkeyutl -engine gost -sign -inkey " + path("key") + " -in " + path("hash") +
                         " -out " + path("sig"));
        const ByteVector spkiBytes = file(path("pub.der"));
        // The point ends the structure, so its bytes are simply the last 64 or 128 of the file.
        const ByteVector point(spkiBytes.end() - static_cast<long>(c.pointSize), spkiBytes.end());
        const ByteVector hash = file(path("hash"));
        // Brings openssl's order into the system's, which verifySign expects.
        const ByteVector signature = exchanged(file(path("sig")));
        EXPECT_TRUE(helper->verifySign(hash, signature, reverseHalves(point), c.oid, {})) << c.algorithm << c.paramSet;
        // First byte, start of the second half and last byte: 0, 32 and 63 for a 64-byte
        // signature, 0, 64 and 127 for a 128-byte one. A verifier that ignored either half would
        // be caught.
        for (const std::size_t at : {std::size_t{0}, signature.size() / 2, signature.size() - 1}) {
            ByteVector changed = signature;
            changed[at] ^= 0x04;
            EXPECT_FALSE(helper->verifySign(hash, changed, reverseHalves(point), c.oid, {})) << at;
        }
        ByteVector otherHash = hash;
        // Here the signature stays intact and the hash changes, so the result must depend on the
        // data as well.
        otherHash[0] ^= 0x01;
        EXPECT_FALSE(helper->verifySign(otherHash, signature, reverseHalves(point), c.oid, {}));
    }
}

// Imports a leaf and its intermediate, then a trusted root, and compares both the module's return
// value and the index of the certificate it concerns.
TEST_F(HelperOwnModule, ChainsAreVerifiedAsSessionObjects)
{
    const auto helper = softwareHelper();
    const std::vector<ByteVector> trusted{file(chain("tc256A", "root.der"))};
    const std::vector<ByteVector> crl{file(chain("tc256A", "crl.der"))};
    const ByteVector interDer = file(chain("tc256A", "inter.der"));
    struct Case {
        const char* leaf;
        bool withCrl;
        bool withRoot;
        CK_RV rv;
        std::uint32_t index;
    };
    // The revoked leaf appears twice: it is refused with the CRL and passes without one, so
    // revocation shows only when a CRL is given. In the last row the index is 1, the intermediate,
    // because that is where the issuer is missing. The leaf is given once as PEM and otherwise as
    // DER, and the import takes both.
    const Case cases[] = {
        {"ee.pem", false, true, CKR_OK, 0},
        {"ee.der", true, true, CKR_OK, 0},
        {"expired.der", false, true, pkcs11::CKR_CERT_VALIDITY, 0},
        {"revoked.der", true, true, pkcs11::CKR_CERT_REVOKED, 0},
        {"revoked.der", false, true, CKR_OK, 0},
        {"ee.der", false, false, pkcs11::CKR_CERT_NO_ISSUER, 1},
    };
    for (const Case& c : cases) {
        const auto chainHandles = helper->importCertificateChain({file(chain("tc256A", c.leaf)), interDer}, 3);
        ASSERT_EQ(chainHandles.size(), 2u);
        // The chain lives in the session only.
        EXPECT_EQ(helper->readAttribute(chainHandles[0], CKA_TOKEN), pkcs11::FALSE_VALUE);
        // Without the right root a root of another set is used, so the trusted list is not empty
        // but holds no issuer for the intermediate.
        const std::vector<CK_OBJECT_HANDLE> trustedHandles =
            c.withRoot ? helper->importCertificateChain(trusted, 2)
                       : helper->importCertificateChain({file(chain("cpA", "root.der"))}, 2);
        // No certificate has this index, so a call that left the variable untouched would fail the
        // comparison, even in the cases that expect 0.
        std::uint32_t index = 99;
        EXPECT_EQ(helper->verifyCertificate(chainHandles, trustedHandles, c.withCrl ? crl : std::vector<ByteVector>{},
                                            index),
                  c.rv)
            << c.leaf;
        EXPECT_EQ(index, c.index) << c.leaf;
    }
    // The module's answer to an empty list comes back unchanged.
    std::uint32_t index = 0;
    EXPECT_EQ(helper->verifyCertificate({}, {1}, {}, index), CKR_ARGUMENTS_BAD);
    // A PEM text that is no certificate stops the import.
    const std::string pem = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    // Any exception will do; the type is left open.
    EXPECT_ANY_THROW(helper->importCertificateChain({ByteVector(pem.begin(), pem.end())}, 3));
}

// Copies of a certificate share one session object, and an import never takes away an object an earlier
// import gave: the chain and the trusted list may hold the same certificate, and certificates of
// different issuers may carry the same serial number (both intermediates below have serial 2).
TEST_F(HelperOwnModule, CertificatesGivenAgainKeepTheirObjects)
{
    const auto helper = softwareHelper();
    const ByteVector leaf = file(chain("tc256A", "ee.der"));
    const ByteVector inter = file(chain("tc256A", "inter.der"));
    const ByteVector root = file(chain("tc256A", "root.der"));
    const ByteVector otherInter = file(chain("tc512A", "inter.der"));
    // The precondition of this test: with different serial numbers it would not show that objects
    // are kept apart by more than the serial.
    ASSERT_EQ(X509(inter).serial(), X509(otherInter).serial());
    // The same leaf as text, to show that a PEM copy and a DER copy lead to one object.
    const std::string leafPem = openssl_cli::run("openssl x509 -inform DER -in '" + chain("tc256A", "ee.der") + "'").output;

    const auto chainHandles =
        helper->importCertificateChain({leaf, ByteVector(leafPem.begin(), leafPem.end()), inter, leaf}, 3);
    // One handle comes back for each certificate given, in the same order, even where copies share
    // an object.
    ASSERT_EQ(chainHandles.size(), 4u);
    EXPECT_EQ(chainHandles[0], chainHandles[1]);
    EXPECT_EQ(chainHandles[0], chainHandles[3]);
    EXPECT_NE(chainHandles[0], chainHandles[2]);
    const auto trustedHandles = helper->importCertificateChain({otherInter, root, inter, root}, 2);
    EXPECT_EQ(trustedHandles[1], trustedHandles[3]);
    // Read back after both imports, so an object that the second import had removed or replaced
    // would show here. The intermediate is checked through the handles of both.
    const std::pair<CK_OBJECT_HANDLE, const ByteVector*> expected[] = {
        {chainHandles[0], &leaf}, {chainHandles[2], &inter}, {trustedHandles[0], &otherInter},
        {trustedHandles[1], &root}, {trustedHandles[2], &inter}};
    for (const auto& [handle, der] : expected)
        EXPECT_EQ(helper->readAttribute(handle, CKA_VALUE), *der);
    std::uint32_t index = 99;
    EXPECT_EQ(helper->verifyCertificate(chainHandles, trustedHandles, {}, index), CKR_OK);
    EXPECT_EQ(index, 0u);

    // The root given in the chain too: it issues itself, so the walk would go round.
    const auto rootInChain = helper->importCertificateChain({root, root}, 3);
    // The root is its own issuer, so following issuers within this chain would not end. The module
    // has to refuse it with an error.
    EXPECT_EQ(helper->verifyCertificate(rootInChain, helper->importCertificateChain({root}, 2), {}, index),
              CKR_FUNCTION_REJECTED);
    EXPECT_EQ(index, 0u);
}

// Puts two certificates on the token under different categories and looks them up by category, by
// public key and by issuer and serial, then deletes one.
TEST_F(HelperOwnModule, CertificatesOnTheTokenAreFoundByKey)
{
    const auto helper = tokenHelper();
    const X509 leaf(file(chain("tc256A", "ee.der")));
    const X509 root(file(chain("tc256A", "root.der")));
    helper->importCertificate({0x01, 0x01}, "user", leaf.data(), 1, true);
    helper->importCertificate({0x02, 0x01}, "root", root.data(), 2, true);
    const std::vector<X509> own = helper->certificateList(1);
    // The category separates the lists: each of the two holds one certificate, and a category
    // nothing was imported under gives an empty list, not an exception.
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].data(), leaf.data());
    // The id given at the import comes back with the certificate; findPrivateKey tries it first.
    EXPECT_EQ(own[0].id(), (ByteVector{0x01, 0x01}));
    EXPECT_EQ(helper->certificateList(2).size(), 1u);
    EXPECT_TRUE(helper->certificateList(3).empty());
    EXPECT_EQ(helper->findCertificateByPublicKey(root.publicKey(ENDIAN_0).gostKey()), root.data());
    EXPECT_EQ(helper->findCertificateByPublicKey(leaf.publicKey(ENDIAN_0).gostKey()), leaf.data());
    // The length is that of a real 256-bit key, so the search fails for want of a match and not
    // because of the size.
    EXPECT_THROW(helper->findCertificateByPublicKey(ByteVector(64, 0x01)), CertificateNotFound);
    // No private key on the token belongs to the user certificate.
    EXPECT_THROW(helper->findPrivateKey(leaf.issuer(), leaf.serial()), KeyNotFound);
    // The issuer of one certificate with the serial of another: the leaf agrees in the serial
    // only, so the scan must pass it over.
    EXPECT_THROW(helper->findPrivateKey(root.issuer(), leaf.serial()), KeyNotFound);
    helper->deleteCertificate({0x01, 0x01}, 1);
    EXPECT_TRUE(helper->certificateList(1).empty());
    // After the deletion a list is merely empty, while a search for one certificate throws.
    EXPECT_THROW(helper->findCertificate({0x01, 0x01}, 1), CertificateNotFound);
}

} // namespace
