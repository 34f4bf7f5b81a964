// A CSP that answers badly, for the binding's tests: its provider name comes from FAKE_CSP_NAME, its
// version is empty, every exported key blob is cut short, creating a container fails with
// 0x8009001A (a medium that is not there), and with FAKE_CSP_BAD_READER set its second reader record
// lacks its terminators ("none") or the second one ("one"). Its last error lives here, so that a
// reader-support library without GetLastError can be paired with it.
#include "csp/CryptoApi.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

thread_local DWORD lastError = 0;

BOOL fail(DWORD code)
{
    lastError = code;
    return 0;
}

BOOL answer(const void* value, DWORD size, BYTE* data, DWORD* length)
{
    if (data != nullptr) {
        if (*length < size)
            return fail(234);
        std::memcpy(data, value, size);
    }
    *length = size;
    return 1;
}

constexpr std::size_t READER_RECORD = 24;

std::string paddedRecord(std::string text, char fill)
{
    text.resize(READER_RECORD, fill);
    return text;
}

std::vector<std::string> readerRecords()
{
    const char* bad = std::getenv("FAKE_CSP_BAD_READER");
    if (bad == nullptr)
        return {};
    using namespace std::string_literals;
    return {paddedRecord("r1\0Reader one\0"s, '\0'),
            std::string(bad) == "one" ? paddedRecord("r2\0"s, 'y') : paddedRecord("", 'x'),
            paddedRecord("r3\0Reader three\0"s, '\0')};
}

BOOL readerRecord(BYTE* data, DWORD* length, DWORD flags)
{
    static std::size_t next = 0;
    const std::vector<std::string> records = readerRecords();
    if (flags & CRYPT_FIRST)
        next = 0;
    if (next >= records.size())
        return fail(ERROR_NO_MORE_ITEMS);
    if (!answer(records[next].data(), READER_RECORD, data, length))
        return 0;
    if (data != nullptr)
        ++next;
    return 1;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) DWORD GetLastError(void)
{
    return lastError;
}

__attribute__((visibility("default"))) BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR, LPCSTR, DWORD,
                                                                 DWORD dwFlags)
{
    if (dwFlags == CRYPT_NEWKEYSET)
        return fail(0x8009001Au);
    *phProv = 1;
    return 1;
}

__attribute__((visibility("default"))) BOOL CryptReleaseContext(HCRYPTPROV, DWORD)
{
    return 1;
}

__attribute__((visibility("default"))) BOOL CryptGetProvParam(HCRYPTPROV, DWORD dwParam, BYTE* pbData,
                                                              DWORD* pdwDataLen, DWORD dwFlags)
{
    if (dwParam == PP_NAME) {
        const char* name = std::getenv("FAKE_CSP_NAME") != nullptr ? std::getenv("FAKE_CSP_NAME") : "";
        return answer(name, static_cast<DWORD>(std::strlen(name) + 1), pbData, pdwDataLen);
    }
    if (dwParam == PP_VERSION)
        return answer("", 0, pbData, pdwDataLen);
    if (dwParam == PP_ENUMREADERS)
        return readerRecord(pbData, pdwDataLen, dwFlags);
    return fail(NTE_BAD_TYPE);
}

__attribute__((visibility("default"))) BOOL CryptGetUserKey(HCRYPTPROV, DWORD, HCRYPTKEY* phUserKey)
{
    *phUserKey = 1;
    return 1;
}

__attribute__((visibility("default"))) BOOL CryptExportKey(HCRYPTKEY, HCRYPTKEY, DWORD, DWORD, BYTE* pbData,
                                                           DWORD* pdwDataLen)
{
    // A GOST blob header announcing a 512-bit key and a 9-byte SEQUENCE, with nothing after it.
    const BYTE blob[18] = {0x06, 0x20, 0, 0, 0x23, 0x2E, 0, 0, 'M', 'A', 'G', '1', 0x00, 0x02, 0, 0, 0x30, 9};
    return answer(blob, sizeof blob, pbData, pdwDataLen);
}

__attribute__((visibility("default"))) BOOL CryptDestroyKey(HCRYPTKEY)
{
    return 1;
}

#define ORVEX_FAKE_FAILING(name, ...)                                                                        \
    __attribute__((visibility("default"))) BOOL name(__VA_ARGS__)                                            \
    {                                                                                                        \
        return fail(NTE_FAIL);                                                                               \
    }

ORVEX_FAKE_FAILING(CryptSetProvParam, HCRYPTPROV, DWORD, const BYTE*, DWORD)
ORVEX_FAKE_FAILING(CryptGenKey, HCRYPTPROV, ALG_ID, DWORD, HCRYPTKEY*)
ORVEX_FAKE_FAILING(CryptImportKey, HCRYPTPROV, const BYTE*, DWORD, HCRYPTKEY, DWORD, HCRYPTKEY*)
ORVEX_FAKE_FAILING(CryptGetKeyParam, HCRYPTKEY, DWORD, BYTE*, DWORD*, DWORD)
ORVEX_FAKE_FAILING(CryptSetKeyParam, HCRYPTKEY, DWORD, const BYTE*, DWORD)
ORVEX_FAKE_FAILING(CryptCreateHash, HCRYPTPROV, ALG_ID, HCRYPTKEY, DWORD, HCRYPTHASH*)
ORVEX_FAKE_FAILING(CryptDestroyHash, HCRYPTHASH)
ORVEX_FAKE_FAILING(CryptHashData, HCRYPTHASH, const BYTE*, DWORD, DWORD)
ORVEX_FAKE_FAILING(CryptSignHashA, HCRYPTHASH, DWORD, LPCSTR, DWORD, BYTE*, DWORD*)
ORVEX_FAKE_FAILING(CryptVerifySignatureA, HCRYPTHASH, const BYTE*, DWORD, HCRYPTKEY, LPCSTR, DWORD)
ORVEX_FAKE_FAILING(CryptGetHashParam, HCRYPTHASH, DWORD, BYTE*, DWORD*, DWORD)
ORVEX_FAKE_FAILING(CryptSetHashParam, HCRYPTHASH, DWORD, const BYTE*, DWORD)

} // extern "C"
