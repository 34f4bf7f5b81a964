// Signing and verification through the provider on a CSP stand-in container, and OpenSSL's CMS of
// GOST R 34.10-2012 and RSA keys verified through the CSP; each case as the test user in its own process.
#include "crypto/testing/OpensslTool.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/cms/Pkcs7.h"
#include "provider/csp/Certificates.h"
#include "provider/csp/CspFunctions.h"
#include "provider/csp/tests/StandInSession.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/CryptoProviderRU.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace
{

using cryptotest::Bytes;
using standin::asTestUser;

// OpenSSL with the GOST engine in a folder of its own.
struct Tool {
    std::string path(const char* name) const { return "'" + dir.file(name).string() + "'"; }
    // OPENSSL_CONF is set for this one command only, so the engine configuration does not leak
    // into the environment of the test process. The output comes back as text, which the request
    // check below searches.
    std::string run(const std::string& command) const
    {
        return cryptotest::run("OPENSSL_CONF='" + cryptotest::engineConfig() + "' " + command);
    }
    // A command that fails surfaces from run as std::runtime_error, and that becomes false here.
    // Any other exception still reaches the test, and the output is dropped since only the outcome
    // counts.
    bool accepts(const std::string& command) const
    {
        try {
            run(command + " >/dev/null 2>&1");
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }
    // A key of the given algorithm ("gost2012_256 -pkeyopt paramset:A", "RSA -pkeyopt rsa_keygen_bits:2048")
    // with a self-signed certificate: name.key, name.pem, name.der.
    X509 signer(const std::string& name, const std::string& algorithm) const
    {
        // The three files stay in the folder after the call: cms needs the key and the PEM under
        // the same name, the CA step needs them as -CA and -CAkey, and the DER form is what X509
        // and importCertificate take.
        const std::string key = path((name + ".key").c_str());
        const std::string pem = path((name + ".pem").c_str());
        run("openssl genpkey -algorithm " + algorithm + " -out " + key + " 2>/dev/null");
        run("openssl req -x509 -new -key " + key + " -subj '/CN=" + name + "' -days 2 -out " + pem + " 2>/dev/null");
        run("openssl x509 -in " + pem + " -outform DER -out " + path((name + ".der").c_str()));
        return X509(cryptotest::readFile(dir.file(name + ".der")));
    }
    // Signs the file "content", so the test has to write it first and call signer for the same
    // name. Each call overwrites cms.der, which is why the bytes are returned and not the path.
    Bytes cms(const std::string& name, const std::string& options) const
    {
        run("openssl cms -sign -binary -in " + path("content") + " -signer " + path((name + ".pem").c_str()) +
            " -inkey " + path((name + ".key").c_str()) + " -outform DER -out " + path("cms.der") + " " + options +
            " 2>/dev/null");
        return cryptotest::readFile(dir.file("cms.der"));
    }
    cryptotest::TempDir dir;
};

// Flips the lowest bit of one byte, for example 0x30 to 0x31, so the length stays the same and the
// value surely differs. The argument is a copy, so the caller's bytes remain usable; an index past
// the end throws std::out_of_range.
Bytes changed(Bytes bytes, std::size_t at)
{
    bytes.at(at) ^= 0x01;
    return bytes;
}

DataForSign item(const Bytes& content, bool attached)
{
    DataForSign data;
    data.dataForSign = content;
    data.attached = attached;
    data.addSigningTime = true;
    // This attribute binds the signature to its certificate; OpenSSL's -cades verification below
    // requires it, while a plain verification passes without it.
    data.addSigningCertV2 = true;
    data.addContentIdentifier = true;
    data.addUserCertificate = true;
    return data;
}

} // namespace

TEST(ProviderOnStandIn, ContainerKeySignsWhatOpensslAccepts)
{
    asTestUser(true, [] {
        const Tool tool;
        const Bytes content = cryptotest::pseudoRandomBytes(1500, 21);
        cryptotest::writeFile(tool.dir.file("content"), content);
        // The key is made through capi before the provider exists, so the provider has to find the
        // container by listing it.
        capi::getKeyStore(2, "", true)
            ->createNewKey("signing", 0, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN,
                           tc26_gost_3410::paramSetA_256, "", L"");
        const auto provider = std::make_shared<CryptoProviderRU>();
        const auto names = provider->keyStoreList(2);
        // An ASSERT and not an EXPECT: it returns from the lambda when the count is wrong, before
        // names[0] is read.
        ASSERT_EQ(names.size(), 1u);
        provider->selectKeyStore(2, names[0], false);
        provider->setKey(provider->getKeys().at(0).keyAlias);
        // A container has no device key to confirm with.
        EXPECT_THROW(provider->confirm({1}, {}), KeyStoreNotSelected);

        // The provider's request, certified by a test CA.
        SubjectDN subject;
        subject.commonName = "Stand-in key";
        subject.country = "RU";
        Extensions extensions;
        cryptotest::writeFile(tool.dir.file("req.der"),
                              provider->createPkcs10(subject, extensions, true, GOST_R_3411_2012_256));
        // OpenSSL prints its verdict on stderr, hence 2>&1. The text is searched, so the check
        // does not depend on the exit status, and a failure shows what OpenSSL said.
        const std::string verdict = tool.run("openssl req -verify -noout -inform DER -in " + tool.path("req.der") + " 2>&1");
        EXPECT_NE(verdict.find("verify OK"), std::string::npos) << verdict;
        EXPECT_TRUE(provider->verifyPkcs10Sign(cryptotest::readFile(tool.dir.file("req.der")), "cryptopro"));
        tool.signer("ca", "gost2012_256 -pkeyopt paramset:A");
        // The CA copies the public key out of the request, so the issued certificate fits the
        // container's key, while ca.der holds the CA's own key and serves as the mismatch below.
        tool.run("openssl x509 -req -inform DER -in " + tool.path("req.der") + " -CA " + tool.path("ca.pem") +
                 " -CAkey " + tool.path("ca.key") + " -set_serial 4660 -days 2 -outform DER -out " + tool.path("user.der") +
                 " 2>/dev/null");
        const Bytes certificate = cryptotest::readFile(tool.dir.file("user.der"));
        // Another key pair's certificate does not fit the key.
        EXPECT_THROW(provider->importCertificate(cryptotest::readFile(tool.dir.file("ca.der")), 1),
                     InvalidKeyForCertificate);
        // The id is kept for signByCertificate further down. Import has to come before cmsSign,
        // since the items ask for the user certificate to be carried in the message.
        const ByteVector id = provider->importCertificate(certificate, 1);
        EXPECT_EQ(provider->getCertificate().data(), certificate);

        // A detached signature needs the original bytes through -content, an attached one carries
        // them. "-purpose any" keeps the check on signature and chain, because the test
        // certificate is not issued for mail signing, and -binary prevents line-end conversion of
        // the random content.
        const auto verifyCms = [&](const Bytes& cms, bool detached, const std::string& options) {
            cryptotest::writeFile(tool.dir.file("out.der"), cms);
            return tool.accepts("openssl cms -verify -binary -inform DER -purpose any -out /dev/null -in " +
                                tool.path("out.der") + " -CAfile " + tool.path("ca.pem") + " " +
                                (detached ? "-content " + tool.path("content") : std::string()) + " " + options);
        };
        // The results follow the order of the items: signatures[0] is attached and signatures[1]
        // detached.
        const auto signatures = provider->cmsSign({item(content, true), item(content, false)}, false);
        for (const auto* options : {"", "-cades"}) {
            EXPECT_TRUE(verifyCms(signatures[0], false, options)) << options;
            EXPECT_TRUE(verifyCms(signatures[1], true, options)) << options;
        }
        // A SignerInfo without unsigned attributes ends with its signature value, so the last byte
        // but one belongs to that value. The DER structure stays readable and the refusal comes
        // from the signature check, not from parsing.
        EXPECT_FALSE(verifyCms(changed(signatures[1], signatures[1].size() - 2), true, ""));
        EXPECT_TRUE(provider->verifyAttachedSign(signatures[0], "cryptopro", false, PublicKey(), ""));
        // Here the signature is intact and the content differs, so the digest stored in the signed
        // attributes no longer matches.
        EXPECT_FALSE(provider->verifyDetachedSign(changed(content, 7), signatures[1], "cryptopro", false, PublicKey(), ""));

        // A co-signature keeps the first valid.
        DataForSign second = item(content, true);
        // An existing message in cmsSign makes the provider add a signer to it and not start a new
        // message. Both signers use the same key here, so the count of 2 shows that the first
        // entry was kept and not replaced.
        second.cmsSign = signatures[0];
        const auto joined = provider->cmsSign({second}, false).at(0);
        EXPECT_EQ(Pkcs7(joined, pkcs7::STANDARD).signerInfos().size(), 2u);
        EXPECT_TRUE(verifyCms(joined, false, "-cades"));
        EXPECT_TRUE(provider->verifyAttachedSign(joined, "cryptopro", false, PublicKey(), ""));

        // signByCertificate and rawSign sign with the same key.
        const auto byCertificate = provider->signByCertificate(id, {item(content, false)}, false).at(0);
        EXPECT_TRUE(verifyCms(byCertificate, true, "-cades"));
        const SignerInfo signer = Pkcs7(byCertificate, pkcs7::STANDARD).signerInfos().at(0);
        // With signed attributes present, a CMS signature covers their DER encoding and not the
        // content itself. Signing these same bytes with rawSign therefore gives a signature that
        // can be checked in exactly the same way as the one in the message.
        const ByteVector signedBytes = signer.attributes().derEncoding();
        const X509 own(certificate);
        const auto raw = provider->rawSign({signedBytes}, false, {}).at(0);
        // GOST signatures contain a random number, so two signatures of the same bytes differ.
        // Both are verified against the certificate's key and not compared with each other.
        for (const auto& signature : {raw, signer.signature(pkcs7::STANDARD)})
            EXPECT_TRUE(provider->verifyRawSign(signedBytes, signature, own.publicKey(ENDIAN_0),
                                                own.algorithm().oid().toString(), own.gost3410ParamsOid(), "cryptopro",
                                                false));
        EXPECT_FALSE(provider->verifyRawSign(changed(signedBytes, 3), raw, own.publicKey(ENDIAN_0),
                                             own.algorithm().oid().toString(), own.gost3410ParamsOid(), "cryptopro",
                                             false));

        // Internet-banking mode: no certificate looked up or carried, verified with the key.
        DataForSign bank = item(content, true);
        // With no certificate in the message, nothing in it supplies the public key or its
        // parameter set, so the verification calls below pass both.
        bank.addUserCertificate = false;
        const auto bankCms = provider->cmsSign({bank}, true).at(0);
        EXPECT_TRUE(Pkcs7(bankCms, pkcs7::BANK).certificates().empty());
        const PublicKey key = provider->getPublicKey(true);
        EXPECT_TRUE(provider->verifyAttachedSign(bankCms, "cryptopro", true, key, tc26_gost_3410::paramSetA_256));
        // The message is attached, yet it is verified against content handed in separately. False
        // is expected because the handed-in bytes were changed, even though the bytes carried
        // inside still match.
        EXPECT_FALSE(provider->verifyDetachedSign(changed(content, 0), bankCms, "cryptopro", true, key,
                                                  tc26_gost_3410::paramSetA_256));

        // The key's certificate goes into "MY" with its key-provider information.
        provider->installCertificateToSystemStore();
        // The lookup uses the complete certificate bytes, and a certificate that is not in the
        // store is expected to throw.
        EXPECT_NO_THROW(capi::CertStore(L"MY").findCertificate(certificate));
    });
}

TEST(ProviderOnStandIn, OpensslCmsOf2012AndRsaKeysVerifiesThroughTheCsp)
{
    asTestUser(true, [] {
        const Tool tool;
        const Bytes content = cryptotest::pseudoRandomBytes(800, 22);
        cryptotest::writeFile(tool.dir.file("content"), content);
        // No container is selected and no key is set in this test: verification has to work from
        // the message and the arguments alone.
        CryptoProviderRU provider;
        const std::pair<const char*, const char*> keys[] = {
            {"g256", "gost2012_256 -pkeyopt paramset:A"},
            {"g512", "gost2012_512 -pkeyopt paramset:A"},
            {"rsa", "RSA -pkeyopt rsa_keygen_bits:2048"},
        };
        for (const auto& [name, algorithm] : keys) {
            SCOPED_TRACE(name);
            // The files of the "rsa" round are used again after the loop, for the raw signature.
            const X509 certificate = tool.signer(name, algorithm);
            // The digest is named for RSA only; for the GOST keys OpenSSL takes the default digest
            // that belongs to the key.
            const std::string md = std::string(name) == "rsa" ? "-md sha256" : "";
            // "openssl cms -sign" detaches the content by default, so the empty option gives a
            // detached message and -nodetach an attached one. The detached check runs on both,
            // because content may also be handed in for a message that carries its own.
            for (const char* attach : {"", "-nodetach"}) {
                const Bytes cades = tool.cms(name, md + " -cades " + attach);
                EXPECT_TRUE(provider.verifyDetachedSign(content, cades, "cryptopro", false, PublicKey(), "")) << attach;
                // The empty string starts with the terminating zero and gives false, "-nodetach"
                // gives true: only that message has content to verify by itself.
                if (*attach) {
                    EXPECT_TRUE(provider.verifyAttachedSign(cades, "cryptopro", false, PublicKey(), ""));
                }
                EXPECT_FALSE(provider.verifyDetachedSign(changed(content, 9), cades, "cryptopro", false, PublicKey(), ""));
            }
            // Plain output carries the certificate but no signing-certificate attribute.
            EXPECT_THROW(provider.verifyDetachedSign(content, tool.cms(name, md), "cryptopro", false, PublicKey(), ""),
                         pkcs9::NoAttribute);
            // Without certificates the caller's key decides.
            const Bytes bare = tool.cms(name, md + " -nocerts");
            // An RSA key has no GOST parameter set, so the text stays empty for it.
            const std::string params = certificate.publicKey(ENDIAN_0).isRsa() ? "" : certificate.gost3410ParamsOid();
            EXPECT_TRUE(
                provider.verifyDetachedSign(content, bare, "cryptopro", false, certificate.publicKey(ENDIAN_0), params));
        }

        // A raw RSA signature; one changed byte gives false.
        tool.run("openssl dgst -sha256 -sign " + tool.path("rsa.key") + " -out " + tool.path("rsa.sig") + " " +
                 tool.path("content"));
        const Bytes signature = cryptotest::readFile(tool.dir.file("rsa.sig"));
        const X509 rsa(cryptotest::readFile(tool.dir.file("rsa.der")));
        const std::string sha256WithRsa = SHA256_WITH_RSA_ENCRYPTION.oid().toString();
        EXPECT_TRUE(provider.verifyRawSign(content, signature, rsa.publicKey(ENDIAN_0), sha256WithRsa, "", "cryptopro",
                                           false));
        // A 2048-bit RSA signature has 2048 / 8 = 256 bytes, so index 100 lies inside it.
        EXPECT_FALSE(provider.verifyRawSign(content, changed(signature, 100), rsa.publicKey(ENDIAN_0), sha256WithRsa, "",
                                            "cryptopro", false));
    });
}

namespace
{

// "/keystores/list" as the command runs it: every container selected in turn and described.
std::vector<KeyStoreInfo> listContainers(CryptoProviderRU& provider)
{
    std::vector<KeyStoreInfo> stores;
    for (const std::string& id : provider.keyStoreList(2)) {
        // The selection is a side effect that outlives the loop: the last container listed stays
        // selected, and the test below calls getKeys right after a listing of one container.
        provider.selectKeyStore(2, id, false);
        stores.push_back(provider.getKeyStoreInfo());
    }
    return stores;
}

void makeContainer(CryptoProviderRU& provider, const std::string& alias)
{
    // An empty id with true asks for a new container, where the other calls pass an existing id
    // with false. The alias is the name that two calls can share.
    provider.selectKeyStore(2, "", true);
    KeyInfo key;
    key.keyAlias = alias;
    key.signAlgorithmOid = GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN.oid().toString();
    key.oid = tc26_gost_3410::paramSetA_256;
    provider.createNewKey(key, L"");
}

// The public key that the provider's current key signs with, checked by signing and verifying.
PublicKey signingKey(CryptoProviderRU& provider)
{
    const ByteVector data = {1, 2, 3, 4};
    // The public key and the signature come from separate calls. Verifying one with the other
    // shows that both belong to the same key pair, so a provider that mixed an old public key with
    // a new private key would fail here. A key must have been set before.
    const PublicKey key = provider.getPublicKey(false);
    const auto signature = provider.rawSign({data}, false, {}).at(0);
    EXPECT_TRUE(provider.verifyRawSign(data, signature, key, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN.oid().toString(),
                                       tc26_gost_3410::paramSetA_256, "cryptopro", false));
    return key;
}

} // namespace

// A container the process has opened, signed with and listed is deleted and made again under the same
// name, by this process or by another one: the next listing describes the new container, and its key is
// the new one.
TEST(ProviderOnStandIn, AContainerMadeAgainUnderItsNameIsTheNewOne)
{
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "made again by another process" : "made again through the provider");
        // Each variant gets its own process and a freshly prepared CSP home, so the first one
        // leaves no container behind for the second.
        asTestUser(true, [elsewhere] {
            CryptoProviderRU provider;
            makeContainer(provider, "again");
            const auto before = listContainers(provider);
            ASSERT_EQ(before.size(), 1u);
            provider.setKey(provider.getKeys().at(0).keyAlias);
            const PublicKey oldKey = signingKey(provider);
            if (elsewhere) {
                // The parent's provider keeps its selection and is told nothing of what the child
                // does. The child ends with _exit, so it neither runs the rest of this body nor
                // reports test results a second time.
                const pid_t child = ::fork();
                if (child == 0) {
                    CryptoProviderRU other;
                    other.selectKeyStore(2, other.keyStoreList(2).at(0), false);
                    other.setKey(other.getKeys().at(0).keyAlias);
                    other.deleteKey();
                    makeContainer(other, "again");
                    ::_exit(other.keyStoreList(2).size() == 1 ? 0 : 1);
                }
                // Starting at -1 keeps a failed waitpid from looking like success. The raw status
                // is 0 only for a normal exit with code 0; exit code 1 would give 256.
                int status = -1;
                ::waitpid(child, &status, 0);
                ASSERT_EQ(status, 0);
            } else {
                // Deletes the key set before signingKey, which is still the current one.
                provider.deleteKey();
                makeContainer(provider, "again");
            }
            // Each round ends by trying to select the deleted container, so the second and third
            // rounds show that a listing recovers from that stale selection.
            for (int round = 0; round < 3; ++round) {
                const auto after = listContainers(provider);
                ASSERT_EQ(after.size(), 1u);
                // The name is the same but the id is not, which is what lets the old container be
                // told from the new one.
                EXPECT_NE(after[0].id, before[0].id);
                provider.setKey(provider.getKeys().at(0).keyAlias);
                EXPECT_NE(signingKey(provider).derEncoding(), oldKey.derEncoding());
                // The deleted container, selected again by its id (as a command's frame puts an earlier
                // selection back), has no key left: nothing signs with the deleted key.
                try {
                    // Failed EXPECT checks are recorded and do not throw, so the catch below hides
                    // none of them; it accepts only a refused selection or a failing getKeys.
                    provider.selectKeyStore(2, before[0].id, false);
                    EXPECT_TRUE(provider.getKeys().empty());
                    EXPECT_ANY_THROW(provider.rawSign({ByteVector{1, 2, 3}}, false, {}));
                } catch (const std::exception&) {
                    // or it cannot be selected at all
                }
            }
        });
    }
}
