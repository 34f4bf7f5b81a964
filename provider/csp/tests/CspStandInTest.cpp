// The binding against the CSP stand-in, each case in a process of its own as the test user (the
// binding is process-wide and the stand-in keeps its containers in the user's home).
#include "base/fs/tests/TestSupport.h"
#include "provider/csp/tests/StandInSession.h"
#include "base/system/Random.h"
#include "base/text/Encoding.h"
#include "crypto/testing/OpensslTool.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/x509/X509Errors.h"
#include "provider/csp/CapiErrors.h"
#include "provider/csp/Certificates.h"
#include "provider/csp/CryptoProContainer.h"
#include "provider/csp/CspFunctions.h"
#include "provider/csp/TovraCa.h"
#include "provider/csp/DigestCryptoApi.h"
#include "provider/csp/Verification.h"
#include "provider/engines/DigestStd.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/ICryptoProvider.h"
#include "provider/registry/CryptoPresence.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace
{

using standin::asTestUser;
using standin::installStandIn;
using standin::NAMES;

// The text is copied without a terminating zero, so what gets hashed or signed below is exactly
// the characters of the literal.
ByteVector bytes(std::string_view text)
{
    return ByteVector(text.begin(), text.end());
}

} // namespace

TEST(CspStandIn, MissingCspNamesLibcapi10AndInstallingItLaterWorks)
{
    asTestUser(false, [] {
        try {
            capi::version(75);
            ADD_FAILURE() << "bound without a CSP";
        } catch (const LoadLibraryError& error) {
            // The message has to carry the folder as well as the library name, so that a reader
            // can tell which path was tried.
            EXPECT_NE(std::string(error.what()).find(std::string(capi::CSP_LIB_DIR) + "libcapi10.so"),
                      std::string::npos)
                << error.what();
        }
        // Asking what is available is a question, not a use of the CSP, so without one it answers
        // with an empty result and does not throw.
        EXPECT_TRUE(crypto::getAvailable({}, {}).empty());
        EXPECT_THROW(CryptoProContainer::checkInstalled(), CryptoProCSPLoadError);
        // the bank root certificate's commands answer as every other CSP command, not with the loader's text
        EXPECT_THROW(crypto_api::importTovraCa(), CryptoProCSPLoadError);
        EXPECT_THROW(crypto_api::findTovraCa(), CryptoProCSPLoadError);
        installStandIn();
        // This is the call that threw at the top of the case. It must now load the library afresh,
        // with no restart of the process.
        EXPECT_EQ(capi::version(75), "5.0");
        EXPECT_EQ(crypto::getVersion("cryptopro", {}), "5.0");
        EXPECT_NO_THROW(CryptoProContainer::checkInstalled());
    });
}

TEST(CspStandIn, DigestsEqualTheSoftwareOnes)
{
    asTestUser(true, [] {
        const ByteVector data = bytes("message digest of the stand-in");
        // The GOST R 34.11-94 result depends on the parameter set, so both engines are handed the
        // same OID. The SHA algorithms take no set and get an empty string.
        const std::pair<AlgorithmId, std::string> cases[] = {
            {GOST_R_3411_1994, gost3411::CRYPTOPRO_PARAM_SET.toString()},
            {SHA1, ""},
            {SHA256, ""},
            {SHA384, ""},
            {SHA512, ""}};
        for (const auto& [algorithm, set] : cases) {
            // Five algorithms in two byte orders give ten comparisons, each with a newly obtained
            // engine, so a context left by one digest cannot influence the next.
            for (const Endian endian : {ENDIAN_0, ENDIAN_1}) {
                const auto engine = getDigestEngine("cryptopro");
                EXPECT_EQ(engine->digest(data, algorithm, endian, set),
                          DigestStd().digest(data, algorithm, endian, set))
                    << algorithm.name() << " " << endian;
            }
        }
        // Empty input has a well-defined digest. The binding has to return it, not treat zero
        // bytes as an error or as nothing to do.
        EXPECT_EQ(DigestCryptoApi().digest({}, SHA256, ENDIAN_0, ""),
                  DigestStd().digest({}, SHA256, ENDIAN_0, ""));
        // The one-call digest() needs no preparation, but update() and doFinal() work on a context
        // that must be set up first. On a new object both are refused with a dedicated error,
        // before a missing context could be used.
        DigestCryptoApi fresh;
        EXPECT_THROW(fresh.update(data), DigestContextNotInitialized);
        EXPECT_THROW(fresh.doFinal(ENDIAN_0), DigestContextNotInitialized);
        EXPECT_THROW(getDigestEngine("signalcom"), FunctionNotImplemented);
        // Any other GOST R 34.11-94 set, the empty one included, asks the CSP for the test set; the
        // stand-in hashes with the CryptoPro set only and refuses it as bad data.
        for (const std::string set : {"", "1.2.643.2.2.30.0", "1.2.3"}) {
            try {
                DigestCryptoApi().digest(data, GOST_R_3411_1994, ENDIAN_0, set);
                ADD_FAILURE() << "hashed with set '" << set << "'";
            } catch (const CryptoApiError& error) {
                // The code is compared as well as the type, because other CSP failures also arrive
                // as CryptoApiError and would otherwise pass for this refusal.
                EXPECT_EQ(error.code(), 0x80090005u) << set;
            }
        }
    });
}

// One key is followed through its whole path: created in a new container, found in the list,
// opened again through a second object, used to sign, and its public half used to verify.
TEST(CspStandIn, NewKeyIsListedSelectedSignsAndVerifies)
{
    asTestUser(true, [] {
        auto created = capi::getKeyStore(2, "", true);
        // Before a key exists the store has an id of 32 characters that no container answers to
        // yet. createNewKey() replaces it, so code must not keep the id read before that call.
        const std::string provisional = created->id();
        EXPECT_EQ(provisional.size(), 32u);
        created->createNewKey("orvex-test", 0, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN,
                              tc26_gost_3410::paramSetA_256, "", L"");
        EXPECT_NE(created->id(), provisional);
        const auto names = crypto::getContainers(2);
        // An assertion that stops the case is needed here, since names[0] is read next. It leaves
        // only the lambda, which is the whole body of the child process.
        ASSERT_EQ(names.size(), 1u);
        EXPECT_NE(names[0].find("orvex-test"), std::string::npos);

        auto opened = capi::getKeyStore(2, names[0], false);
        // The id read from the container must match the one the creating object took on, so it can
        // be used to recognise the container later.
        EXPECT_EQ(opened->id(), created->id());
        const auto keys = opened->getKeysList();
        ASSERT_EQ(keys.size(), 1u);
        // The record is reached through keys, which therefore stays in scope for as long as the
        // record is used.
        const auto& record = *keys.begin()->second;
        EXPECT_EQ(record.signAlgorithm(), GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN);
        const ByteVector data = bytes("signed through the CSP");
        // sign() takes a list of messages and answers with a list of signatures: one message in,
        // one signature out.
        const auto signatures = opened->sign(record, {data}, false);
        ASSERT_EQ(signatures.size(), 1u);
        const ByteVector publicKey = opened->getPublicKey(record);
        EXPECT_TRUE(
            capi::verifySign(data, publicKey, record.signAlgorithm(), record.algParamsOid(), signatures[0]));
        // Flipping the lowest bit of the first byte turns 's' (0x73) into 'r' (0x72). A signature
        // that does not match is an ordinary answer, false, and not an exception.
        ByteVector other = data;
        other[0] ^= 1;
        EXPECT_FALSE(
            capi::verifySign(other, publicKey, record.signAlgorithm(), record.algParamsOid(), signatures[0]));
        // A store opened on a container that already holds a key refuses to create another one
        // there, so the existing key is not replaced.
        EXPECT_THROW(opened->createNewKey("again", 0, GOST_R_3410_2001, crypto_pro_param::A, "", L""),
                     std::runtime_error);
        // The name is a valid one here. The call is refused because of the first argument, 0 where
        // the calls above pass 2.
        EXPECT_THROW(capi::getKeyStore(0, names[0], false), KeyStoreNotSelected);
    });
}

// The reference values come from the openssl command in a separate process, so an error shared by
// this library's own hash implementations could not hide.
TEST(CspStandIn, EveryHashEqualsOpenssl)
{
    asTestUser(true, [] {
        const cryptotest::TempDir dir;
        // 777 bytes leave a tail of 9 after whole blocks of 32, 64 or 128 bytes, so the last,
        // partly filled block is exercised for each of the algorithms.
        const ByteVector data = cryptotest::pseudoRandomBytes(777, 5);
        cryptotest::writeFile(dir.file("data"), data);
        const std::pair<AlgorithmId, const char*> cases[] = {{GOST_R_3411_1994, "md_gost94"},
                                                             {GOST_R_3411_2012_256, "md_gost12_256"},
                                                             {GOST_R_3411_2012_512, "md_gost12_512"},
                                                             {SHA1, "sha1"},
                                                             {SHA256, "sha256"},
                                                             {SHA384, "sha384"},
                                                             {SHA512, "sha512"}};
        for (const auto& [algorithm, name] : cases) {
            // The configuration is set for this one command only. It brings in the engine that
            // gives openssl its GOST digests.
            const std::string out =
                cryptotest::run("OPENSSL_CONF='" + cryptotest::engineConfig() + "' openssl dgst -" + name +
                                " -r '" + dir.file("data").string() + "'");
            // With -r openssl prints the digest in hex, a space and then the file name, so the
            // text up to the first space is the value. The parameter set is passed for the SHA
            // rows too and must not change their result.
            EXPECT_EQ(
                DigestCryptoApi().digest(data, algorithm, ENDIAN_0, gost3411::CRYPTOPRO_PARAM_SET.toString()),
                cryptotest::fromHex(out.substr(0, out.find(' '))))
                << name;
        }
    });
}

TEST(CspStandIn, ContainerIdsAndACancelledChoice)
{
    asTestUser(true, [] {
        const CryptoProContainer first;
        const CryptoProContainer second;
        // The generated id is 32 upper-case hex digits, the text form of 16 bytes, and differs
        // between two containers made one after the other.
        EXPECT_EQ(first.id().size(), 32u);
        EXPECT_EQ(first.id().find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_NE(first.id(), second.id());
        // without a configured choice the stand-in's container window reports a cancel
        EXPECT_THROW(CryptoProContainer(""), KeyStoreNotSelected);
        auto store = capi::getKeyStore(2, "", true);
        // The name is a reader prefix followed by D0 9A, a Cyrillic letter in UTF-8. It is refused
        // with its own error, while the Cyrillic name without a prefix in
        // ContainerNamesReadAsWrittenInEitherEncoding is accepted.
        EXPECT_THROW(store->createNewKey("\\\\.\\HDIMAGE\\\xD0\x9A", 0, GOST_R_3410_2001, crypto_pro_param::A,
                                         "", L""),
                     KeyAliasContainCyrillic);
        EXPECT_THROW(store->createNewRsaKey("rsa", 0, L"", 2048), UnsupportedAlgorithm);
        // A name that does not exist surfaces as the CSP's own error, unlike the cancelled choice
        // above, which is KeyStoreNotSelected. Callers can tell the two apart.
        EXPECT_THROW(capi::getKeyStore(2, "no such container", false), CryptoApiError);
    });
}

// The key made here goes out as a certificate request, is certified by a throwaway openssl
// authority, and comes back as a certificate stored with the key. A second provider and a newly
// opened store then have to see the same container and the same certificate.
TEST(CspStandIn, ProviderListsSelectsRequestsAndReadsTheCertificateBack)
{
    asTestUser(true, [] {
        const cryptotest::TempDir dir;
        // Single quotes are for the shell commands below. Calls into C++ helpers use dir.file()
        // directly, as quotes there would become part of the file name.
        const auto path = [&](const char* name) { return "'" + dir.file(name).string() + "'"; };
        capi::getKeyStore(2, "", true)
            ->createNewKey("provider-test", 0, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN,
                           tc26_gost_3410::paramSetA_256, "", L"");
        const auto provider = getCryptoProvider();
        const auto names = provider->keyStoreList(2);
        ASSERT_EQ(names.size(), 1u);
        // The key was created under a bare name, but the list gives it with its reader in front,
        // and that full form is what gets selected.
        EXPECT_EQ(names[0], "\\\\.\\HDIMAGE\\provider-test");
        provider->selectKeyStore(2, names[0], false);
        const std::string unique = provider->getKeyStoreId();
        // rfind() with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(unique.rfind("UNIQUE\\", 0), 0u) << unique;
        EXPECT_EQ(provider->cryptoTypeVersion("cryptopro"), "5.0");

        auto store = capi::getKeyStore(2, names[0], false);
        // The pointer is copied out of the list, so the key can still be used after this
        // statement, when the returned list may be gone.
        const auto key = store->getKeysList().begin()->second;
        SubjectDN subject;
        subject.commonName = "CSP key";
        subject.country = "RU";
        Extensions extensions;
        const ByteVector request = store->createPkcs10(*key, subject, extensions, true, GOST_R_3411_2012_256);
        cryptotest::writeFile(dir.file("req.der"), request);
        const std::string engine = "OPENSSL_CONF='" + cryptotest::engineConfig() + "' ";
        // openssl checks the request with the public key inside it, so "verify OK" shows that the
        // container's private key made the signature. Its verdict may go to the error stream,
        // hence 2>&1.
        const std::string verdict = cryptotest::run(engine + "openssl req -verify -noout -inform DER -in " +
                                                    path("req.der") + " 2>&1");
        EXPECT_NE(verdict.find("verify OK"), std::string::npos) << verdict;

        // Each of the three commands reads what the previous one wrote: the authority's key, its
        // self-signed certificate, then the user certificate issued from the request.
        cryptotest::run(engine + "openssl genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out " +
                        path("ca.key") + " 2>/dev/null");
        cryptotest::run(engine + "openssl req -x509 -new -key " + path("ca.key") +
                        " -subj '/CN=Test CA' -days 2 -out " + path("ca.pem") + " 2>/dev/null");
        cryptotest::run(engine + "openssl x509 -req -inform DER -in " + path("req.der") + " -CA " +
                        path("ca.pem") + " -CAkey " + path("ca.key") +
                        " -set_serial 9 -days 2 -outform DER -out " + path("user.der") + " 2>/dev/null");
        const ByteVector certificate = cryptotest::readFile(dir.file("user.der"));
        store->importUserCertificate(*key, certificate);
        // Installing into the system store is done through capi::Container, not the general store
        // type, so the pointer is cast. A failed cast gives null, which the assertion stops on.
        const auto container = std::dynamic_pointer_cast<capi::Container>(store);
        ASSERT_TRUE(container);
        container->installCertificateToSystemStore(*key, certificate);
        EXPECT_NO_THROW(container->installCertificateToSystemStore(*key, certificate)); // already there
        EXPECT_THROW(container->installCertificateToSystemStore(*key, {}), CertificateNotFound);
        EXPECT_NO_THROW(capi::CertStore(L"MY").findCertificate(certificate));
        // A default X509 stands for no installed certificate, so signing must end at the lookup.
        EXPECT_THROW(container->signByCert(X509(), {}, false), CertificateNotFound);

        const auto again = getCryptoProvider();
        again->selectKeyStore(2, names[0], false);
        EXPECT_EQ(again->getKeyStoreId(), unique);
        const auto reopened = capi::getKeyStore(2, names[0], false);
        // The bytes must be identical to the imported DER. Re-encoding the certificate on the way
        // in or out could break its signature.
        EXPECT_EQ(reopened->getKeysList().begin()->second->x509().data(), certificate);
        EXPECT_EQ(reopened->certificateList(CertType(1)).size(), 1u);
    });
}

// Container names come back as they were written, whichever encoding the CSP keeps them in: UTF-8 (the
// admin tool in a UTF-8 locale) or Windows-1251 (a key made through this library). Each is listed, opened
// by its listed name and named the same in its key's alias.
TEST(CspStandIn, ContainerNamesReadAsWrittenInEitherEncoding)
{
    asTestUser(true, [] {
        const std::string utf8Cyrillic = "\xD0\x91\xD1\x83\xD1\x85\xD0\xB3\xD0\xB0\xD0\xBB\xD1\x82\xD0\xB5\xD1\x80"
                                         "\xD0\xB8\xD1\x8F"; // Бухгалтерия
        // The literal is split before the digit because a \x escape takes in each hex digit that
        // follows: \x961 would be read as one value, too large for a char.
        const std::string cp1251Cyrillic = "\xD0\x9A\xD0\xB0\xD1\x81\xD1\x81\xD0\xB0 \xE2\x84\x96" "1"; // Касса №1
        // The admin tool reads its input from the pipe and its own output is thrown away. The
        // final echo prints the exit status, so "0\n" means the container was created.
        for (const std::string& name : {std::string("plain-ascii"), utf8Cyrillic})
            ASSERT_EQ(cryptotest::run("printf 'secret\\n' | " ORVEX_CSP_ADMIN " create '" + name +
                                      "' >/dev/null 2>&1; echo $?"),
                      "0\n")
                << name;
        capi::getKeyStore(2, "", true)
            ->createNewKey(cp1251Cyrillic, 0, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN,
                           tc26_gost_3410::paramSetA_256, "", L"");
        // the bytes the CSP holds for that one: Windows-1251
        EXPECT_NE(cryptotest::run(ORVEX_CSP_ADMIN " list").find(encoding::utf8_to_cp1251(cp1251Cyrillic)),
                  std::string::npos);

        const std::vector<std::string> written{"plain-ascii", utf8Cyrillic, cp1251Cyrillic};
        const auto provider = getCryptoProvider();
        std::vector<std::string> listed = provider->keyStoreList(2);
        std::vector<std::string> expected;
        for (const std::string& name : written)
            expected.push_back("\\\\.\\HDIMAGE\\" + name);
        // The comparison is in order, so the list must be sorted by the UTF-8 names. Sorting by
        // stored bytes would differ: the Windows-1251 name starts with CA and would come before
        // the UTF-8 one, which starts with D0, while in UTF-8 D0 91 precedes D0 9A.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listed, expected);
        for (const std::string& name : listed) {
            // Both Cyrillic names arrive here as UTF-8, although the CSP holds one of them in
            // Windows-1251. Opening must still reach the stored bytes of each.
            const auto store = capi::getKeyStore(2, name, false);
            const auto keys = store->getKeysList();
            ASSERT_EQ(keys.size(), 1u) << name;
            EXPECT_EQ(keys.begin()->second->alias(), name);
        }
    });
}

