// Message encryption, the reader list and the bank root certificate through the CSP stand-in, each
// case in a process of its own as the test user; OpenSSL with the GOST engine is the other side.
#include "crypto/testing/OpensslTool.h"
#include "pki/asn1/Asn1Error.h"
#include "pki/x509/X509Errors.h"
#include "provider/csp/Certificates.h"
#include "provider/csp/ReaderList.h"
#include "provider/csp/TovraCa.h"
#include "provider/csp/tests/OpensslKeys.h"
#include "provider/csp/tests/StandInSession.h"
#include "provider/errors/CpTexts.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/ICryptoProvider.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

using namespace standin;

namespace
{

// The content algorithm that the encryption cases ask for; one of them passes a different OID to
// see it refused.
const std::string CONTENT_OID = "1.2.643.2.2.21";

// Puts the key into a stand-in container (password "secret"), gives it its certificate and installs
// that, linked to the container, into "MY", as a page does through the provider.
void installIntoMy(const OpensslKey& key, const std::string& container)
{
    importIntoContainer(key, container);
    const auto provider = getCryptoProvider();
    // The order matters: the install call takes no arguments and works on the container and the
    // certificate that the two calls before it gave to this provider object.
    provider->selectKeyStore(2, "\\\\.\\HDIMAGE\\" + container, false);
    provider->importCertificate(key.certificate, CertType(1));
    provider->installCertificateToSystemStore();
}

// An enveloped message of OpenSSL's with these options and recipient certificates (PEM files).
ByteVector opensslMessage(const cryptotest::TempDir& dir, const ByteVector& content,
                          const std::string& options, const std::vector<std::string>& recipients = {})
{
    // Both file names are reused by every call in the same folder, so the message is read into
    // memory before the next call overwrites it.
    cryptotest::writeFile(dir.file("plain"), content);
    std::string files;
    for (const std::string& recipient : recipients)
        files += " '" + recipient + "'";
    // Without recipients the file list is empty, and the options must then name a key themselves,
    // as the -secretkey case does.
    openssl("cms -encrypt " + options + " -binary -in '" + dir.file("plain").string() +
            "' -outform DER -out '" + dir.file("out.der").string() + "'" + files);
    return cryptotest::readFile(dir.file("out.der"));
}

// Checks both the numeric code and the localized text of a CryptoApiError. An exception of another
// type is not caught here and leaves the helper.
void expectCspError(const std::function<void()>& call, std::uint32_t code, const char* key)
{
    try {
        call();
        ADD_FAILURE() << "no error, expected " << key;
    } catch (const CryptoApiError& error) {
        EXPECT_EQ(error.code(), code) << key;
        EXPECT_EQ(std::string(error.what()), cp::localization().message(key));
    }
}

} // namespace

// Encrypts through the provider and opens the result with OpenSSL, first one message for each key
// kind, then several items for several recipients, and last the input that must be refused.
TEST(CspMessages, EncryptedForEachKeyKindOpensWithOpenssl)
{
    asTestUser(true, [] {
        const auto provider = getCryptoProvider();
        const cryptotest::TempDir dir;
        const OpensslKey keys[] = {{dir, "gost2001", "gost2001"},
                                   {dir, "gost2012-256", "gost2012_256"},
                                   {dir, "gost2012-512", "gost2012_512"}};
        const ByteVector content = cryptotest::pseudoRandomBytes(2500, 7);
        for (const OpensslKey& key : keys) {
            const auto messages =
                provider->cmsEncrypt({key.certificate}, {content}, CONTENT_OID, "cryptopro");
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(key.open(dir, messages[0]), content) << key.pem;
        }

        // three items to two recipients: three messages in input order, each for both
        const std::vector<ByteVector> items = {bytes("first item"), {}, bytes("third\0item\r\n")};
        const auto messages =
            provider->cmsEncrypt({keys[0].certificate, keys[2].certificate}, items, CONTENT_OID, "cryptopro");
        ASSERT_EQ(messages.size(), 3u);
        // Each message must open with either recipient's key and give the item of the same index,
        // including the empty item at index 1. The key at index 1 was not a recipient and must
        // fail.
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(keys[0].open(dir, messages[i]), items[i]) << i;
            EXPECT_EQ(keys[2].open(dir, messages[i]), items[i]) << i;
            EXPECT_THROW(keys[1].open(dir, messages[i]), std::runtime_error) << "not a recipient";
        }
        // No items is a valid request with an empty result, unlike an empty recipient list.
        EXPECT_TRUE(provider->cmsEncrypt({keys[0].certificate}, {}, CONTENT_OID, "cryptopro").empty());
        // an empty recipient list reaches the CSP, which wants one
        expectCspError([&] { provider->cmsEncrypt({}, items, CONTENT_OID, "cryptopro"); }, 87, "CP-005018");
        // The recipient is valid here, so the error comes from the content OID alone.
        EXPECT_THROW(provider->cmsEncrypt({keys[0].certificate}, items, "1.2.643.7.1.1.5.2.1", "cryptopro"),
                     UnknownAlgorithm);
        EXPECT_THROW(provider->cmsEncrypt({bytes("not a certificate")}, items, CONTENT_OID, "cryptopro"),
                     Asn1DecodingError);
    });
}

// The opposite direction: OpenSSL encrypts and the provider decrypts with the key whose
// certificate was installed into "MY".
TEST(CspMessages, OpensslMessagesOpenWithTheKeyInMy)
{
    asTestUser(true, [] {
        const auto provider = getCryptoProvider();
        const cryptotest::TempDir dir;
        const OpensslKey mine(dir, "mine", "gost2012_256");
        const OpensslKey stranger(dir, "stranger", "gost2012_512");
        // Only this key is installed; the stranger's stays out of the CSP, so messages for it
        // alone cannot be opened.
        installIntoMy(mine, "mine");
        const ByteVector first = cryptotest::pseudoRandomBytes(3100, 11);
        const ByteVector second = bytes("second message");
        const std::vector<ByteVector> messages = {
            opensslMessage(dir, first, "-gost89", {mine.pem}),
            opensslMessage(dir, second, "-gost89", {stranger.pem, mine.pem})};
        // The second message names the stranger first, so this also shows that the search for a
        // key goes past the first recipient.
        EXPECT_EQ(provider->cmsDecrypt(messages, "cryptopro"), (std::vector<ByteVector>{first, second}));
        EXPECT_TRUE(provider->cmsDecrypt({}, "cryptopro").empty());

        // This message is sent behind one that can be opened, to show that a single failure fails
        // the whole call and no partial result comes back.
        const ByteVector forStranger = opensslMessage(dir, first, "-gost89", {stranger.pem});
        expectCspError(
            [&] {
                provider->cmsDecrypt({messages[0], forStranger}, "cryptopro");
            },
            0x8009200Cu, "CP-005014");
        // Its only recipient is a shared symmetric key, not a certificate, and the expected code
        // and text differ from those of a message for a stranger.
        const ByteVector keyEncryptionKeyOnly = opensslMessage(
            dir, first, "-gost89 -secretkey 000102030405060708090A0B0C0D0E0F -secretkeyid 01020304");
        expectCspError([&] { provider->cmsDecrypt({keyEncryptionKeyOnly}, "cryptopro"); }, 0x8009100Bu,
                       "CP-005015");
        // The installed key is the recipient, so only the content cipher can be the reason for the
        // refusal.
        const ByteVector kuznyechik = opensslMessage(dir, first, "-kuznyechik-ctr-acpkm", {mine.pem});
        EXPECT_THROW(provider->cmsDecrypt({kuznyechik}, "cryptopro"), UnknownAlgorithm);
        EXPECT_THROW(provider->cmsDecrypt({bytes("not a message")}, "cryptopro"), Asn1DecodingError);
    });
}

// Calls the two verification functions directly through the wrapper's pointers and expects each to
// fail with the same error code.
TEST(CspMessages, VerifyMessageFunctionsStayUnsupported)
{
    asTestUser(true, [] {
        const auto wrapper = capi::Wrapper::instance();
        CRYPT_VERIFY_MESSAGE_PARA parameters{};
        // The structure carries its own size; the fields not set here stay zero from the
        // initializer.
        parameters.cbSize = sizeof parameters;
        parameters.dwMsgAndCertEncodingType = 0x10001;
        // An empty DER SEQUENCE, the shortest well-formed input.
        const BYTE message[] = {0x30, 0x00};
        DWORD length = 0;
        EXPECT_FALSE(wrapper->CryptVerifyMessageSignature(&parameters, 0, message, sizeof message, nullptr,
                                                          &length, nullptr));
        // The code is read straight after the failing call, before the next CSP call can replace
        // it.
        EXPECT_EQ(wrapper->GetLastError(), 0x80090029u);
        // The detached variant takes the signed data as parallel arrays of pointers and sizes,
        // here with a single part.
        const BYTE* parts[] = {message};
        DWORD sizes[] = {sizeof message};
        EXPECT_FALSE(wrapper->CryptVerifyDetachedMessageSignature(&parameters, 0, message, sizeof message, 1,
                                                                  parts, sizes, nullptr));
        EXPECT_EQ(wrapper->GetLastError(), 0x80090029u);
    });
}

// Follows the certificate through absent, added and refused as a duplicate, and checks that the
// refusal leaves the stored one in place.
TEST(CspMessages, BankRootCertificateIsInstalledOnce)
{
    // Compares the built-in bytes with the file itself; this needs no CSP, so it runs outside the
    // test user's process.
    EXPECT_EQ(crypto_api::TOVRA_CA, cryptotest::readFile(TOVRA_CA_FILE));
    asTestUser(true, [] {
        EXPECT_FALSE(crypto_api::findTovraCa());
        crypto_api::importTovraCa();
        EXPECT_TRUE(crypto_api::findTovraCa());
        try {
            crypto_api::importTovraCa();
            ADD_FAILURE() << "installed twice";
        } catch (const CryptoApiError& error) {
            EXPECT_EQ(error.code(), 0x80092005u);
            EXPECT_STREQ(error.name(), "CRYPT_E_EXISTS");
            EXPECT_EQ(std::string(error.what()), cp::localization().message("CP-005024"));
        }
        EXPECT_TRUE(crypto_api::findTovraCa());
        // The same lookup in another store must throw, which shows that the import went to one
        // store only.
        EXPECT_THROW(capi::CertStore(L"MY").findCertificate(crypto_api::TOVRA_CA), CertificateNotFound)
            << "only the ROOT store holds it";
    });
}

// Covers the reader list when it is empty and when configured readers are added to it.
TEST(CspMessages, ReadersOfTheCsp)
{
    // The failure inside the listing is swallowed by availableReaders, so the caller sees an empty
    // list and no exception.
    asTestUser(false, [] { EXPECT_TRUE(crypto_api::availableReaders().empty()); });
    asTestUser(true, [] {
        // a reader name in the CSP's own code page comes back as UTF-8
        std::ofstream(std::string(::getpwuid(::getuid())->pw_dir) + "/.orvex-csp/csp.conf", std::ios::app)
            << "reader READER_1\nreader \xD1\xF7\xE8\xF2\xFB\xE2\xE0\xF2\xE5\xEB\xFC\n";
        // HDIMAGE is listed without being written by this test. The bytes of the last configured
        // name are Windows-1251, where 0xD1 is the first letter of the expected Cyrillic word.
        const std::vector<std::string> expected = {"HDIMAGE", "READER_1", "Считыватель"};
        EXPECT_EQ(crypto_api::availableReaders(), expected);
        // Each call opens a new context and starts with an empty list of names, which makes it ask
        // for the first record again.
        EXPECT_EQ(crypto_api::availableReaders(), expected) << "a second listing starts again";
    });
}
