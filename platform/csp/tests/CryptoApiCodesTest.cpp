// The codes the CSP answers at its CryptoAPI, one row per situation.

#include "platform/csp/tests/CspTestSupport.h"

#include <dlfcn.h>
#include <openssl/err.h>

#include <functional>
#include <thread>

using namespace csptest;

namespace
{

// Checks the failure side of the CryptoAPI: a table pairs a refused call with the code
// GetLastError must give after it, and one loop runs the table. The rows run in order as the test
// user and share one container, "keys", which is created before the loop and which every row has
// to leave unchanged. Helpers open a context or a key for a row and hand its failure and last
// error back through their own cleanup. A second test loads two of the libraries by path and
// compares the last error they report, in the calling thread and in a new one.
struct CodeCase {
    const char* situation;
    DWORD expected;
    // Has to return FALSE and leave its code as the last error. It runs when the loop reaches the
    // row, not when the table is built, so it may rely on "keys" existing by then.
    std::function<BOOL()> call;
};

// For rows where the acquire itself is what gets refused. An acquire that unexpectedly works is
// released here, so the failing row does not leak a context; a refused one runs nothing further,
// and its last error stays as it was.
BOOL acquireOnly(const char* name, DWORD type, DWORD flags)
{
    HCRYPTPROV provider = 0;
    const BOOL done = CryptAcquireContextA(&provider, name, nullptr, type, flags);
    if (done && provider != 0)
        CryptReleaseContext(provider, 0);
    return done;
}

// Runs the call in a fresh context of the container "keys" (which has an exchange key without
// certificate) and gives its result.
BOOL inKeysContext(DWORD type, const std::function<BOOL(HCRYPTPROV)>& call)
{
    // The context is released after the result is computed, so the expected code reaches the loop
    // only if a successful release leaves the last error alone. When the acquire fails, the call
    // is skipped and the acquire's own code is compared with the row.
    Context context("keys", type, 0);
    return context.handle != 0 && call(context.handle);
}

// Adds the exchange key to inKeysContext. If the key cannot be fetched, the callback does not run
// and the row sees the code of CryptGetUserKey.
BOOL withUserKey(const std::function<BOOL(HCRYPTKEY)>& call)
{
    return inKeysContext(PROV_GOST_2012_256, [&](HCRYPTPROV provider) {
        HCRYPTKEY key = 0;
        if (!CryptGetUserKey(provider, AT_KEYEXCHANGE, &key))
            return 0;
        const BOOL result = call(key);
        // Saved before the key is destroyed and put back afterwards, because the cleanup is an API
        // call too and could replace the code under test.
        const DWORD error = GetLastError();
        CryptDestroyKey(key);
        SetLastError(error);
        return result;
    });
}

std::vector<CodeCase> codeCases()
{
    // Static, so the lambdas can use it without a capture after this function has returned. Two
    // rows import these sixteen bytes and expect different codes: the RSA provider refuses the
    // algorithm, the GOST provider the missing remainder.
    static const BYTE gostBlob[] = {PUBLICKEYBLOB, GOST_BLOB_VERSION, 0, 0, 0x49, 0x2E, 0, 0,
                                    0x4D, 0x41, 0x47, 0x31, 0, 2, 0, 0};
    return {
        {"provider type 2 is not defined here", NTE_PROV_TYPE_NOT_DEF,
         [] { return acquireOnly(nullptr, 2, CRYPT_VERIFYCONTEXT); }},
        {"an unknown context flag", NTE_BAD_FLAGS, [] { return acquireOnly("keys", PROV_GOST_2012_256, 0x1); }},
        {"creating in a verification context", NTE_BAD_FLAGS,
         [] { return acquireOnly("new", PROV_GOST_2012_256, CRYPT_NEWKEYSET | CRYPT_VERIFYCONTEXT); }},
        {"a container that does not exist", NTE_BAD_KEYSET,
         [] { return acquireOnly("missing", PROV_GOST_2012_256, 0); }},
        {"creating a container that exists", NTE_EXISTS,
         [] { return acquireOnly("keys", PROV_GOST_2001_DH, CRYPT_NEWKEYSET); }},
        {"creating on a reader that is not connected", NTE_KEYSET_ENTRY_BAD,
         [] { return acquireOnly("\\\\.\\READER_9\\keys", PROV_GOST_2012_256, CRYPT_NEWKEYSET); }},
        {"a plain name with a backslash", NTE_BAD_KEYSET_PARAM,
         [] { return acquireOnly("a\\b", PROV_GOST_2012_256, CRYPT_NEWKEYSET); }},
        {"a container in the RSA verification provider", NTE_BAD_FLAGS,
         [] { return acquireOnly("keys", PROV_RSA_AES, 0); }},
        {"no container without a verification context", NTE_BAD_KEYSET,
         [] { return acquireOnly(nullptr, PROV_GOST_2012_256, 0); }},
        {"the certificate of a key without one", NTE_BAD_TYPE,
         [] {
             return withUserKey([](HCRYPTKEY key) {
                 DWORD length = 0;
                 // Only the size is asked for, and that must already fail: a caller learns that
                 // there is no certificate before it allocates a buffer.
                 return CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &length, 0);
             });
         }},
        {"the signature key of an exchange-key container", NTE_NO_KEY,
         [] {
             return inKeysContext(PROV_GOST_2012_256, [](HCRYPTPROV provider) {
                 // The hash is valid, so the missing signature key is the one thing left to
                 // refuse.
                 const HCRYPTHASH hash = hashOf(provider, CALG_GR3411_2012_256, {1, 2, 3});
                 DWORD length = 0;
                 const BOOL done = CryptSignHashA(hash, AT_SIGNATURE, nullptr, 0, nullptr, &length);
                 const DWORD error = GetLastError();
                 CryptDestroyHash(hash);
                 SetLastError(error);
                 return done;
             });
         }},
        {"the user key of the other keyspec", NTE_NO_KEY,
         [] {
             // Opens "keys" through another provider type than the one it was created with. The
             // open has to work, or the row would see the acquire's code and not NTE_NO_KEY.
             return inKeysContext(PROV_GOST_2001_DH, [](HCRYPTPROV provider) {
                 HCRYPTKEY key = 0;
                 return CryptGetUserKey(provider, AT_SIGNATURE, &key);
             });
         }},
        {"a second key in a container", NTE_EXISTS,
         [] {
             return inKeysContext(PROV_GOST_2012_256, [](HCRYPTPROV provider) {
                 HCRYPTKEY key = 0;
                 // The exchange key made by createKeyContainer already fills this place;
                 // generating must refuse and not replace it.
                 return CryptGenKey(provider, AT_KEYEXCHANGE, 0, &key);
             });
         }},
        {"no selection in the configuration", ERROR_CANCELLED,
         [] {
             // The configuration written for this test holds only the lines for the password
             // program, so nothing in it selects a container.
             Context context(nullptr, PROV_GOST_2001_DH, CRYPT_VERIFYCONTEXT);
             DWORD length = 0;
             return CryptGetProvParam(context.handle, PP_SELECT_CONTAINER, nullptr, &length, 0);
         }},
        {"an unknown provider parameter", NTE_BAD_TYPE,
         [] {
             Context context(nullptr, PROV_GOST_2001_DH, CRYPT_VERIFYCONTEXT);
             DWORD length = 0;
             return CryptGetProvParam(context.handle, 77, nullptr, &length, 0);
         }},
        {"a buffer too small", ERROR_MORE_DATA,
         [] {
             Context context(nullptr, PROV_GOST_2001_DH, CRYPT_VERIFYCONTEXT);
             BYTE buffer[3];
             // Carries the capacity in: three bytes, too few for the provider name. With a null
             // buffer the same call would be a size query and would not test this.
             DWORD length = sizeof buffer;
             return CryptGetProvParam(context.handle, PP_NAME, buffer, &length, 0);
         }},
        {"a GOST blob in the RSA provider", NTE_BAD_ALGID,
         [] {
             Context context(nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT);
             HCRYPTKEY key = 0;
             return CryptImportKey(context.handle, gostBlob, sizeof gostBlob, 0, 0, &key);
         }},
        {"a truncated GOST blob", NTE_BAD_DATA,
         [] {
             Context context(nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT);
             HCRYPTKEY key = 0;
             return CryptImportKey(context.handle, gostBlob, sizeof gostBlob, 0, 0, &key);
         }},
        {"a GOST point off the curve", NTE_BAD_PUBLIC_KEY,
         [] {
             // Starts with the same sixteen bytes as gostBlob but goes on, so the import gets past
             // the truncation that the row above stops at.
             Bytes blob{PUBLICKEYBLOB, GOST_BLOB_VERSION, 0, 0, 0x49, 0x2E, 0, 0, 0x4D, 0x41, 0x47, 0x31, 0, 2, 0, 0,
                        0x30, 0x13, 0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01,
                        0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02};
             // Appends the point as 64 bytes of 0x01: 16 + 21 + 64 = 101 bytes in all. The length
             // is right and only the value is wrong, which is what separates NTE_BAD_PUBLIC_KEY
             // from NTE_BAD_DATA.
             blob.resize(blob.size() + 64, 0x01);
             Context context(nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT);
             HCRYPTKEY key = 0;
             return CryptImportKey(context.handle, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &key);
         }},
        {"the test parameter set of GOST R 34.11-94", NTE_BAD_DATA,
         [] {
             Context context(nullptr, PROV_GOST_2001_DH, CRYPT_VERIFYCONTEXT);
             HCRYPTHASH hash = 0;
             CryptCreateHash(context.handle, CALG_GR3411, 0, 0, &hash);
             // Set on a fresh hash, before any data, so the state of the hash is no reason to
             // refuse. The call takes no length; the value is passed as NUL-terminated text.
             const BOOL done = CryptSetHashParam(hash, HP_OID, reinterpret_cast<const BYTE*>("1.2.643.2.2.30.0"), 0);
             const DWORD error = GetLastError();
             CryptDestroyHash(hash);
             SetLastError(error);
             return done;
         }},
        {"a hash algorithm the CSP does not know", NTE_BAD_ALGID,
         [] {
             Context context(nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT);
             HCRYPTHASH hash = 0;
             return CryptCreateHash(context.handle, 0x8003, 0, 0, &hash);
         }},
        {"hashing after the value was read", NTE_BAD_HASH_STATE,
         [] {
             Context context(nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT);
             const HCRYPTHASH hash = hashOf(context.handle, CALG_SHA_256, {1});
             // The value is dropped because reading it is the point: it finishes the hash, and the
             // byte added next must be refused.
             hashValue(hash);
             const BYTE more = 2;
             const BOOL done = CryptHashData(hash, &more, 1, 0);
             const DWORD error = GetLastError();
             CryptDestroyHash(hash);
             SetLastError(error);
             return done;
         }},
        {"a released context", NTE_BAD_UID,
         [] {
             // A plain handle and not Context, whose destructor would release it once more. No
             // other context is opened between the two releases, so the second one meets a stale
             // handle.
             HCRYPTPROV provider = 0;
             CryptAcquireContextA(&provider, nullptr, nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT);
             CryptReleaseContext(provider, 0);
             return CryptReleaseContext(provider, 0);
         }},
        {"a context handle used as a hash", NTE_BAD_HASH,
         [] {
             Context context(nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT);
             // The handle is live but of the wrong kind. The refusal must leave the context
             // intact, since the destructor still releases it afterwards.
             return CryptDestroyHash(context.handle);
         }},
        {"a store the CSP does not have", ERROR_FILE_NOT_FOUND,
         [] {
             const wchar_t name[] = L"CA";
             // The certificate calls answer with a pointer, so the comparison turns null into the
             // FALSE that the loop expects.
             return CertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_SYSTEM_W), 0, 0,
                                  CERT_SYSTEM_STORE_CURRENT_USER, name) != nullptr;
         }},
        {"a certificate that is not DER", CRYPT_E_ASN1_BADTAG,
         [] {
             const BYTE junk[] = {0x30, 0x03, 0x02, 0x01, 0x00};
             return CertCreateCertificateContext(X509_ASN_ENCODING, junk, sizeof junk) != nullptr;
         }},
        {"encrypting without parameters", ERROR_INVALID_PARAMETER,
         [] {
             DWORD length = 0;
             return CryptEncryptMessage(nullptr, 0, nullptr, nullptr, 0, nullptr, &length);
         }},
        {"decrypting without parameters", ERROR_INVALID_PARAMETER,
         [] {
             DWORD length = 0;
             return CryptDecryptMessage(nullptr, nullptr, 0, nullptr, &length, nullptr);
         }},
        {"verifying a detached message signature", NTE_NOT_SUPPORTED,
         [] { return CryptVerifyDetachedMessageSignature(nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr); }},
        {"verifying a message signature", NTE_NOT_SUPPORTED,
         [] { return CryptVerifyMessageSignature(nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr); }},
    };
}

} // namespace

TEST(CspCodes, EachSituationGivesItsCode)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("");
        // The password is set directly, so creating the container does not depend on an answer
        // from the password program. Without the container most rows would report a missing
        // keyset, hence the assertion.
        ASSERT_TRUE(createKeyContainer("keys", PROV_GOST_2012_256, "secret"));
        for (const CodeCase& row : codeCases()) {
            // Clears the code of the row before. Neighbouring rows can expect the same one, such
            // as NTE_BAD_FLAGS twice in a row, and a call that set nothing would otherwise pass.
            SetLastError(0);
            EXPECT_FALSE(row.call()) << row.situation;
            EXPECT_EQ(GetLastError(), row.expected) << row.situation;
            // The host process may use OpenSSL too: the CSP leaves its error queue empty.
            EXPECT_EQ(ERR_peek_error(), 0ul) << row.situation;
            // Keeps an OpenSSL error left by one row from being counted against the next.
            ERR_clear_error();
        }
    });
}

TEST(CspCodes, LastErrorIsPerThreadAndTheSameThroughLibcapi10)
{
    void* capi10 = ::dlopen(ORVEX_CSP_LIB_DIR "/libcapi10.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(capi10, nullptr) << ::dlerror();
    void* rdrsup = ::dlopen(ORVEX_CSP_LIB_DIR "/librdrsup.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(rdrsup, nullptr) << ::dlerror();
    using LastError = DWORD (*)();
    // Looking a name up through a handle also searches that library's dependencies, so this shows
    // what a client of the library gets, not which library defines the function.
    const auto fromCapi10 = reinterpret_cast<LastError>(::dlsym(capi10, "GetLastError"));
    const auto fromRdrsup = reinterpret_cast<LastError>(::dlsym(rdrsup, "GetLastError"));
    ASSERT_NE(fromCapi10, nullptr);
    ASSERT_NE(fromRdrsup, nullptr);

    const auto acquire = reinterpret_cast<decltype(&CryptAcquireContextA)>(::dlsym(capi10, "CryptAcquireContextA"));
    HCRYPTPROV provider = 0;
    // Fails through libcapi10 alone; both libraries must then report this one error, which a
    // separate copy of the last error in each would not do.
    EXPECT_FALSE(acquire(&provider, nullptr, nullptr, 3, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(fromCapi10(), NTE_PROV_TYPE_NOT_DEF);
    EXPECT_EQ(fromRdrsup(), NTE_PROV_TYPE_NOT_DEF);
    // Starts at 1 so that the 0 expected below must come from the new thread. The calling thread
    // still holds NTE_PROV_TYPE_NOT_DEF, which a value shared by the process would show instead.
    DWORD inOtherThread = 1;
    std::thread([&] { inOtherThread = fromRdrsup(); }).join();
    EXPECT_EQ(inOtherThread, 0u);

    // Only CryptoAPI names leave the libraries.
    EXPECT_EQ(::dlsym(capi10, "_ZN3csp10gostEngineEv"), nullptr);
    ::dlclose(rdrsup);
    ::dlclose(capi10);
}
