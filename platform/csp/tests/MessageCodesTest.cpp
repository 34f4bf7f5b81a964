// The codes of the message functions, one row per situation, hostile messages and certificates
// included.

#include "platform/csp/tests/MessageTestSupport.h"

#include <openssl/err.h>

#include <functional>

using namespace csptest;

namespace
{

// Runs a table of calls to the message functions that are expected to fail, and compares the error
// code of each with the one in its row. The keys, certificates, messages and the contents of "MY"
// are prepared first, because the table reads some of those files while it is built and others
// when a row runs. A row's callable returns the last error, or 0 if the call unexpectedly
// succeeds. Small helpers supply an otherwise valid call, so that a row states just what differs.
// The unchanged message is opened before the table runs, which shows that the password, container
// and store are in order.
struct CodeCase {
    const char* situation;
    DWORD expected;
    std::function<DWORD()> call;
};

Bytes fileBytes(const std::string& name)
{
    return testsupport::readBytes(work(name));
}

// The bytes with one byte changed at the position where the pattern ends.
Bytes changedAfter(Bytes bytes, const Bytes& pattern)
{
    // A missing pattern gives the size of the bytes, which fails the expectation and leaves them
    // unchanged. At least one byte must follow the pattern: one of 5 bytes found at 100 changes
    // byte 105. For POINT_256 that is the first byte of the point, for WRAPPED_KEY the first byte
    // of the encrypted content key; the lengths around them stay valid, so the message still
    // parses.
    const std::size_t at = find(bytes, pattern);
    EXPECT_LT(at, bytes.size()) << "the pattern is there";
    if (at < bytes.size())
        bytes[at + pattern.size()] ^= 0x01;
    return bytes;
}

// A GOST R 34.10-2012 (256) public point: BIT STRING of an OCTET STRING of 64 bytes.
const Bytes POINT_256{0x03, 0x43, 0x00, 0x04, 0x40};
// The wrapped content key of a key transport: SEQUENCE of a 32-byte OCTET STRING and the MAC.
const Bytes WRAPPED_KEY{0x30, 0x28, 0x04, 0x20};

// Hands the callback a valid GOST 28147-89 record to spoil. The callbacks pass no output buffer,
// so the error has to come from the length query already.
DWORD encryptionError(const std::function<BOOL(CRYPT_ENCRYPT_MESSAGE_PARA&, DWORD*)>& call)
{
    CRYPT_ENCRYPT_MESSAGE_PARA para = encryptionParameters(szOID_CP_GOST_28147);
    DWORD length = 0;
    return call(para, &length) ? 0 : GetLastError();
}

DWORD encryptTo(const Bytes& certificate, const char* oid = szOID_CP_GOST_28147)
{
    // A certificate that the CSP refuses to parse returns that error at once, so a row sees the
    // code of whichever step turns the certificate down.
    const Certificate recipient(certificate);
    if (recipient.context == nullptr)
        return GetLastError();
    // encryptMessage writes the error just on failure, so the initial 0 stands for success. It
    // also reads the code before the recipient's context is freed at the end of the scope.
    DWORD error = 0;
    encryptMessage({recipient.context}, testsupport::toBytes("data"), &error, oid);
    return error;
}

// Asks for the length of the content alone, with a null buffer, so these rows cover the errors
// found before any content is delivered. The change may be an empty function, which leaves the
// record as it is.
DWORD decryptionError(const Bytes& message, const std::function<void(CRYPT_DECRYPT_MESSAGE_PARA&)>& change)
{
    const wchar_t my[] = L"MY";
    HCERTSTORE store = openStore(my);
    CRYPT_DECRYPT_MESSAGE_PARA para{sizeof para, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 1, &store};
    if (change)
        change(para);
    DWORD length = 0;
    const BOOL done = CryptDecryptMessage(&para, message.data(), static_cast<DWORD>(message.size()), nullptr, &length,
                                          nullptr);
    // The code is saved before the store is closed, because closing is another API call that may
    // set a last error of its own.
    const DWORD error = GetLastError();
    CertCloseStore(store, 0);
    return done ? 0 : error;
}

std::vector<CodeCase> codeCases()
{
    // The rows capture these bytes by value, since they run after this function has returned.
    const Bytes mine = fileBytes("mine.cer");
    const Bytes ours = fileBytes("ours.der");
    Bytes trailing = ours;
    trailing.push_back(0);
    return {
        {"another content-encryption algorithm", CRYPT_E_UNKNOWN_ALGO,
         [=] { return encryptTo(mine, "2.16.840.1.101.3.4.1.2"); }},
        {"GOST 28147-89 with parameters of the caller", CRYPT_E_UNKNOWN_ALGO,
         [] {
             return encryptionError([](CRYPT_ENCRYPT_MESSAGE_PARA& para, DWORD* length) {
                 // These two bytes are an ASN.1 NULL. Even such empty parameters are expected to
                 // be refused when the caller supplies them.
                 BYTE parameters[] = {0x05, 0x00};
                 para.ContentEncryptionAlgorithm.Parameters = {sizeof parameters, parameters};
                 // This context is freed before encryptionError reads the last error, so the row
                 // relies on a successful free leaving that code alone.
                 const Certificate recipient(fileBytes("mine.cer"));
                 PCCERT_CONTEXT array[] = {recipient.context};
                 return CryptEncryptMessage(&para, 1, array, nullptr, 0, nullptr, length);
             });
         }},
        {"an RSA recipient", CRYPT_E_UNKNOWN_ALGO, [] { return encryptTo(fileBytes("rsa.cer")); }},
        {"a recipient key off its curve", NTE_BAD_PUBLIC_KEY,
         [=] { return encryptTo(changedAfter(mine, POINT_256)); }},
        {"no recipient", ERROR_INVALID_PARAMETER,
         [] {
             return encryptionError([](CRYPT_ENCRYPT_MESSAGE_PARA& para, DWORD* length) {
                 return CryptEncryptMessage(&para, 0, nullptr, nullptr, 0, nullptr, length);
             });
         }},
        {"a freed certificate context", ERROR_INVALID_PARAMETER,
         [] {
             return encryptionError([](CRYPT_ENCRYPT_MESSAGE_PARA& para, DWORD* length) {
                 // The temporary Certificate frees its context at the end of this statement, so
                 // the pointer passed on belongs to a released context.
                 PCCERT_CONTEXT freed = Certificate(fileBytes("mine.cer")).context;
                 return CryptEncryptMessage(&para, 1, &freed, nullptr, 0, nullptr, length);
             });
         }},
        {"an encryption flag", NTE_BAD_FLAGS,
         [] {
             return encryptionError([](CRYPT_ENCRYPT_MESSAGE_PARA& para, DWORD* length) {
                 // The call has no recipients either, so the expected NTE_BAD_FLAGS also fixes the
                 // order of the checks: the flags come before the recipient count.
                 para.dwFlags = 1;
                 return CryptEncryptMessage(&para, 0, nullptr, nullptr, 0, nullptr, length);
             });
         }},
        {"an encryption record of another size", ERROR_INVALID_PARAMETER,
         [] {
             return encryptionError([](CRYPT_ENCRYPT_MESSAGE_PARA& para, DWORD* length) {
                 para.cbSize = 48;
                 return CryptEncryptMessage(&para, 0, nullptr, nullptr, 0, nullptr, length);
             });
         }},
        {"content in Kuznyechik", CRYPT_E_UNKNOWN_ALGO, [] { return decryptionError(fileBytes("kuznyechik.der"), {}); }},
        {"a recipient whose certificate is not in MY", CRYPT_E_NO_DECRYPT_CERT,
         [] { return decryptionError(fileBytes("stranger.der"), {}); }},
        {"a certificate in MY without key-provider information", CRYPT_E_NO_DECRYPT_CERT,
         [] { return decryptionError(fileBytes("unlinked.der"), {}); }},
        {"a certificate in MY whose container was deleted", CRYPT_E_NO_DECRYPT_CERT,
         [] { return decryptionError(fileBytes("deleted.der"), {}); }},
        {"a certificate in MY linked to a container with another key", CRYPT_E_NO_DECRYPT_CERT,
         [] { return decryptionError(fileBytes("mislinked.der"), {}); }},
        {"only a key-encryption-key recipient", CRYPT_E_RECIPIENT_NOT_FOUND,
         [] { return decryptionError(fileBytes("kek.der"), {}); }},
        {"a signed message", CRYPT_E_UNEXPECTED_MSG_TYPE, [] { return decryptionError(fileBytes("signed.der"), {}); }},
        {"bytes that are no message", CRYPT_E_ASN1_BADTAG,
         [] { return decryptionError(testsupport::toBytes("0\x03\x02\x01\x00"), {}); }},
        {"a byte after the message", CRYPT_E_ASN1_BADTAG, [=] { return decryptionError(trailing, {}); }},
        {"a decryption record of another size", ERROR_INVALID_PARAMETER,
         [=] { return decryptionError(ours, [](CRYPT_DECRYPT_MESSAGE_PARA& para) { para.cbSize = 16; }); }},
        {"no PKCS #7 encoding", ERROR_INVALID_PARAMETER,
         [=] {
             // The value 1 is X509_ASN_ENCODING by itself, without the PKCS_7_ASN_ENCODING bit
             // that messages need.
             return decryptionError(ours,
                                    [](CRYPT_DECRYPT_MESSAGE_PARA& para) { para.dwMsgAndCertEncodingType = 1; });
         }},
        {"a store that is not open", ERROR_INVALID_HANDLE,
         [=] {
             // The record keeps a pointer to the handle, so the handle must outlive the inner
             // lambda; being static, it also needs no capture there.
             static HCERTSTORE bogus = reinterpret_cast<HCERTSTORE>(std::uintptr_t{0x1234});
             return decryptionError(ours, [](CRYPT_DECRYPT_MESSAGE_PARA& para) { para.rghCertStore = &bogus; });
         }},
        {"no store at all", CRYPT_E_NO_DECRYPT_CERT,
         [=] { return decryptionError(ours, [](CRYPT_DECRYPT_MESSAGE_PARA& para) { para.cCertStore = 0; }); }},

        // Hostile messages to the key of "MY": each fails once the key is used, never decrypts.
        {"a wrapped content key changed", NTE_BAD_DATA, [=] { return decryptMessage(changedAfter(ours, WRAPPED_KEY)); }},
        {"an ephemeral key off its curve", NTE_BAD_DATA,
         [=] { return decryptMessage(changedAfter(ours, POINT_256)); }},

        {"verifying a detached message signature", NTE_NOT_SUPPORTED,
         [] {
             // Null arguments suffice, because the expected code says that the function is not
             // supported, not that an argument is bad.
             return CryptVerifyDetachedMessageSignature(nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr)
                        ? 0
                        : GetLastError();
         }},
        {"verifying a message signature", NTE_NOT_SUPPORTED,
         [] {
             return CryptVerifyMessageSignature(nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr) ? 0
                                                                                                     : GetLastError();
         }},
    };
}

// The files of the table: "mine" in MY with its container (password "pw"), "stranger" outside,
// "unlinked" in MY without key-provider information, "deleted" in MY without its container,
// "mislinked" in MY linked to the container of "mine".
void prepareFiles()
{
    writeOpensslConfig();
    testsupport::writeBytes(work("data.bin"), testsupport::toBytes("payment order"));
    for (const char* name : {"mine", "stranger", "unlinked", "deleted", "mislinked"})
        makeGostKey(name, "gost2012_256", "A");
    // Both certificates are installed while their containers exist. Deleting one container
    // afterwards leaves its certificate in "MY" with a link that leads nowhere.
    importIntoMy("mine");
    importIntoMy("deleted");
    ASSERT_EQ(testsupport::run(ORVEX_CSP_ADMIN " delete deleted").status, 0);

    const wchar_t my[] = L"MY";
    HCERTSTORE store = openStore(my);
    const Bytes unlinked = fileBytes("unlinked.cer");
    // Adding the plain encoding attaches no properties, so this certificate has no link to a
    // container.
    ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, unlinked.data(),
                                                 static_cast<DWORD>(unlinked.size()), CERT_STORE_ADD_NEW, nullptr));
    // Finding any certificate at all shows that the imports above reached the store that is open
    // here.
    PCCERT_CONTEXT mine = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr);
    ASSERT_NE(mine, nullptr);
    const Certificate mislinked(fileBytes("mislinked.cer"));
    Context container("mine", PROV_GOST_2012_256, 0);
    // The link below uses the unique name that the provider reports for the container of "mine",
    // so it leads to a real container whose key does not belong to this certificate.
    const std::string unique = provText(container.handle, PP_UNIQUE_CONTAINER);
    // Widening character by character is enough for a name in ASCII. The zero added next ends the
    // string, and the vector must live until the property is set.
    std::vector<wchar_t> name(unique.begin(), unique.end());
    name.push_back(0);
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = name.data();
    info.dwProvType = PROV_GOST_2012_256;
    info.dwKeySpec = AT_KEYEXCHANGE;
    // The property goes onto the context before the context is added, so that the certificate in
    // the store carries the link.
    ASSERT_TRUE(CertSetCertificateContextProperty(mislinked.context, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    ASSERT_TRUE(CertAddCertificateContextToStore(store, mislinked.context, CERT_STORE_ADD_NEW, nullptr));
    CertFreeCertificateContext(mine);
    CertCloseStore(store, 0);

    // The recipient comes last on openssl's command line as a certificate file; an empty one adds
    // no certificate recipient.
    const auto encryptFile = [](const std::string& options, const std::string& recipient, const std::string& out) {
        EXPECT_EQ(
            openssl("cms -encrypt " + options + " -binary -in data.bin -outform DER -out " + out + " " + recipient).status,
            0)
            << out;
    };
    encryptFile("-gost89", "mine.crt", "ours.der");
    encryptFile("-kuznyechik-ctr-acpkm", "mine.crt", "kuznyechik.der");
    encryptFile("-gost89", "stranger.crt", "stranger.der");
    encryptFile("-gost89", "unlinked.crt", "unlinked.der");
    encryptFile("-gost89", "deleted.crt", "deleted.der");
    encryptFile("-gost89", "mislinked.crt", "mislinked.der");
    // With no certificate given, the shared 16-byte key is the message's sole recipient, so there
    // is no key-transport entry that a certificate could match.
    encryptFile("-gost89 -secretkey 000102030405060708090A0B0C0D0E0F -secretkeyid 01020304", "", "kek.der");
    EXPECT_EQ(openssl("cms -sign -binary -in data.bin -signer mine.crt -inkey mine.pem -outform DER -out signed.der")
                  .status,
              0);
    EXPECT_EQ(openssl("req -x509 -new -newkey rsa:2048 -nodes -keyout rsa.key -subj /CN=rsa -days 1 -outform DER "
                      "-out rsa.cer")
                  .status,
              0);
}

} // namespace

TEST(CspMessageCodes, EachSituationGivesItsCode)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("");
        prepareFiles();
        setAnswer("pw");
        Bytes content;
        // Without this check, a wrong password or a broken setup could pass for the effect of a
        // changed message in the rows below.
        ASSERT_EQ(decryptMessage(fileBytes("ours.der"), &content), 0u) << "the unchanged message opens";
        EXPECT_EQ(content, testsupport::toBytes("payment order"));
        for (const CodeCase& row : codeCases()) {
            // Clearing the last error keeps the code of one row from satisfying the next, should a
            // call fail without setting its own.
            SetLastError(0);
            EXPECT_EQ(row.call(), row.expected) << row.situation;
            EXPECT_EQ(ERR_peek_error(), 0ul) << row.situation << ": OpenSSL's error queue is left empty";
            // Emptying the queue limits a leftover error to the row that caused it.
            ERR_clear_error();
        }
    });
}
