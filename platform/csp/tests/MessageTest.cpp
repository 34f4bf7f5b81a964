// Enveloped messages: the CSP's messages opened by openssl, openssl's messages opened by the CSP
// with the keys of "MY", and the password asked only when the content is delivered.

#include "platform/csp/tests/MessageTestSupport.h"

#include <openssl/err.h>

using namespace csptest;

namespace
{

// Exchanges encrypted messages between the CSP and openssl in both directions and watches when the
// password is asked for. The first test encrypts with the CSP to four kinds of GOST key and opens
// the results with openssl. The second has openssl encrypt to certificates installed in "MY" and
// lets the CSP find the key. The third counts the password prompts around length queries, refusals
// and a successful decryption. Files in the work directory carry the messages from one side to the
// other, and key names double as file and container names.
struct KeyCase {
    const char* name;
    const char* algorithm;
    const char* paramSet;
};

// GOST R 34.10-2001, 2012-256 (a CryptoPro and a TC26 set) and 2012-512 keys.
const KeyCase KEYS[] = {
    {"k2001", "gost2001", "XA"},
    {"k256", "gost2012_256", "A"},
    {"k256tc", "gost2012_256", "TCA"},
    {"k512", "gost2012_512", "A"},
};

Bytes opensslDecrypt(const std::string& message, const std::string& name)
{
    // Removing the old output first keeps a failed run from passing off the content of an earlier
    // one as its own.
    std::filesystem::remove(work("opened.bin"));
    const testsupport::CommandResult opened =
        openssl("cms -decrypt -engine gost -binary -inform DER -in " + message + " -inkey " + name + ".pem -recip " +
                name + ".crt -out opened.bin");
    EXPECT_EQ(opened.status, 0) << name;
    return testsupport::readBytes(work("opened.bin"));
}

int count(const std::string& text, const std::string& part)
{
    int found = 0;
    // The search resumes one character further on, so overlapping places count too: "aa" stands
    // twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

} // namespace

TEST(CspMessages, EncryptedToEachGostKeyOpensWithOpenssl)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        writeOpensslConfig();
        const Bytes data = awkwardContent();
        std::vector<Bytes> certificates;
        for (const KeyCase& key : KEYS)
            certificates.push_back(makeGostKey(key.name, key.algorithm, key.paramSet));

        // The certificates were added in the order of KEYS, so one index serves both.
        for (std::size_t i = 0; i < std::size(KEYS); ++i) {
            const Certificate recipient(certificates[i]);
            ASSERT_NE(recipient.context, nullptr);
            const Bytes message = encryptMessage({recipient.context}, data);
            ASSERT_FALSE(message.empty()) << KEYS[i].name << std::hex << " " << GetLastError();
            testsupport::writeBytes(work("message.der"), message);
            EXPECT_EQ(opensslDecrypt("message.der", KEYS[i].name), data) << KEYS[i].name;
            EXPECT_EQ(ERR_peek_error(), 0ul) << "OpenSSL's error queue is left empty";

            // The printed structure must show exactly one key-transport recipient, named by issuer
            // and serial number, and GOST 28147-89 as the algorithm.
            const std::string printed = openssl("cms -cmsout -print -inform DER -in message.der").output;
            EXPECT_EQ(count(printed, "d.ktri:"), 1) << printed;
            EXPECT_EQ(count(printed, "d.issuerAndSerialNumber:"), 1) << printed;
            EXPECT_EQ(count(printed, "algorithm: GOST 28147-89 (1.2.643.2.2.21)"), 1) << printed;
            // The same content for the same recipient is encrypted once more; equal messages would
            // mean that a key and IV had been repeated.
            EXPECT_NE(encryptMessage({recipient.context}, data), message) << "a fresh key and IV each time";
        }

        // One message to all of them: each opens it with its own key, and the empty content too.
        std::vector<std::unique_ptr<Certificate>> all;
        std::vector<PCCERT_CONTEXT> contexts;
        for (const Bytes& certificate : certificates) {
            // A Certificate can be neither copied nor moved, so the vector holds pointers to them.
            // They must outlive the raw contexts collected beside them, which they own.
            all.push_back(std::make_unique<Certificate>(certificate));
            contexts.push_back(all.back()->context);
        }
        testsupport::writeBytes(work("all.der"), encryptMessage(contexts, data));
        testsupport::writeBytes(work("empty.der"), encryptMessage(contexts, {}));
        EXPECT_EQ(count(openssl("cms -cmsout -print -inform DER -in all.der").output, "d.ktri:"),
                  static_cast<int>(std::size(KEYS)));
        for (const KeyCase& key : KEYS) {
            EXPECT_EQ(opensslDecrypt("all.der", key.name), data) << key.name;
            EXPECT_EQ(opensslDecrypt("empty.der", key.name), Bytes()) << key.name;
        }
    });
}

TEST(CspMessages, OpensslMessagesOpenWithTheKeysOfMy)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("");
        writeOpensslConfig();
        const Bytes data = awkwardContent();
        testsupport::writeBytes(work("data.bin"), data);
        // This certificate is never imported, so "MY" has no key for it. It serves as the foreign
        // recipient in the messages below.
        makeGostKey("stranger", "gost2012_256", "A");
        setAnswer("pw");
        for (const KeyCase& key : KEYS) {
            const Bytes certificate = makeGostKey(key.name, key.algorithm, key.paramSet);
            // The imports add up over the rounds: by the last one "MY" holds four certificates,
            // and the CSP has to pick the one that the message names.
            importIntoMy(key.name);
            const std::string name = key.name;
            ASSERT_EQ(openssl("cms -encrypt -gost89 -binary -in data.bin -outform DER -out message.der " + name + ".crt")
                          .status,
                      0);
            Bytes content;
            PCCERT_CONTEXT exchange = nullptr;
            // The counter runs on through the whole test, so just the difference over one
            // decryption tells anything.
            const int runsBefore = askpassRuns();
            // decryptMessage calls the API twice, for the length and then for the content, yet a
            // single prompt is expected in total.
            EXPECT_EQ(decryptMessage(testsupport::readBytes(work("message.der")), &content, &exchange), 0u) << name;
            EXPECT_EQ(content, data) << name;
            EXPECT_EQ(askpassRuns(), runsBefore + 1) << name << ": the password is asked once, for the content";
            ASSERT_NE(exchange, nullptr) << name;
            // The certificate handed back must be the very one that was imported. The store has
            // been closed by now, so the context has to stay valid without it, and the caller
            // frees it.
            EXPECT_EQ(Bytes(exchange->pbCertEncoded, exchange->pbCertEncoded + exchange->cbCertEncoded), certificate);
            EXPECT_TRUE(CertFreeCertificateContext(exchange));
            EXPECT_EQ(ERR_peek_error(), 0ul) << name;

            // Another recipient first, then ours; and the empty content.
            ASSERT_EQ(openssl("cms -encrypt -gost89 -binary -in data.bin -outform DER -out two.der stranger.crt " +
                              name + ".crt")
                          .status,
                      0);
            // The first recipient entry belongs to the stranger, so the CSP must go on to the
            // second instead of giving up.
            EXPECT_EQ(decryptMessage(testsupport::readBytes(work("two.der")), &content), 0u) << name;
            EXPECT_EQ(content, data) << name;
            ASSERT_EQ(openssl("cms -encrypt -gost89 -binary -in /dev/null -outform DER -out empty.der " + name + ".crt")
                          .status,
                      0);
            // A value from before the call makes sure that the empty content was really written by
            // it.
            content = {1};
            EXPECT_EQ(decryptMessage(testsupport::readBytes(work("empty.der")), &content), 0u) << name;
            EXPECT_TRUE(content.empty()) << name;

            // The CSP's own message to the certificate of "MY" comes back.
            const Certificate recipient(certificate);
            EXPECT_EQ(decryptMessage(encryptMessage({recipient.context}, data), &content), 0u) << name;
            EXPECT_EQ(content, data) << name;
        }
    });
}

TEST(CspMessages, PasswordIsAskedOnlyForTheContent)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("");
        writeOpensslConfig();
        const Bytes certificate = makeGostKey("k256", "gost2012_256", "A");
        importIntoMy("k256");
        const Certificate recipient(certificate);
        const Bytes data = testsupport::toBytes("account 40817810000000000001");
        const Bytes message = encryptMessage({recipient.context}, data);

        const wchar_t my[] = L"MY";
        HCERTSTORE store = openStore(my);
        CRYPT_DECRYPT_MESSAGE_PARA para{sizeof para, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 1, &store};
        DWORD length = 0;
        // A null buffer makes this a length query. No answer for the prompt has been set at this
        // point, and the call must succeed regardless.
        ASSERT_TRUE(CryptDecryptMessage(&para, message.data(), static_cast<DWORD>(message.size()), nullptr, &length,
                                        nullptr));
        EXPECT_EQ(length, data.size());
        // The buffer is one byte short, 27 for 28 bytes of content. The call must refuse it,
        // report the full length again and still not ask for the password.
        Bytes shortBuffer(data.size() - 1);
        length = static_cast<DWORD>(shortBuffer.size());
        EXPECT_FALSE(CryptDecryptMessage(&para, message.data(), static_cast<DWORD>(message.size()), shortBuffer.data(),
                                         &length, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
        EXPECT_EQ(length, data.size());
        EXPECT_EQ(askpassRuns(), 0) << "learning the length needs no password";
        CertCloseStore(store, 0);

        // With no answer available the prompt counts as cancelled, which has a code different from
        // that of a wrong password.
        clearAnswer();
        EXPECT_EQ(decryptMessage(message), SCARD_W_CANCELLED_BY_USER);
        setAnswer("wrong");
        EXPECT_EQ(decryptMessage(message), SCARD_W_WRONG_CHV);
        setAnswer("pw");
        Bytes content;
        EXPECT_EQ(decryptMessage(message, &content), 0u);
        EXPECT_EQ(content, data);
        // The three decryptions account for one prompt each: cancelled, wrong and right. A wrong
        // password is therefore not asked for again within the same call, and the length queries
        // have added nothing.
        EXPECT_EQ(askpassRuns(), 3);
    });
}
