// CryptCreateHash, CryptDestroyHash, CryptHashData and the hash parameters.

#include "platform/csp/capi10/Objects.h"
#include "platform/csp/core/Entry.h"

#include <cstring>

namespace csp
{

namespace
{

// Limit given to callerText for a parameter that arrives without a length.
constexpr std::size_t MAX_OID_TEXT = 128;

// The hash parameter set a GOST hash accepts: the CSP hashes GOST R 34.11-94 with the CryptoPro
// parameter set only, and a GOST R 34.11-2012 hash names itself.
const char* ownParameterSet(ALG_ID algorithm)
{
    // A null result means the algorithm has no parameter set to name; setHashParam then refuses
    // HP_OID.
    switch (algorithm) {
    case CALG_GR3411:
        return "1.2.643.2.2.30.1";
    case CALG_GR3411_2012_256:
        return "1.2.643.7.1.1.2.2";
    case CALG_GR3411_2012_512:
        return "1.2.643.7.1.1.2.3";
    default:
        return nullptr;
    }
}

void setHashParam(HashObject& hash, DWORD param, const BYTE* data)
{
    if (data == nullptr)
        throw CspError(ERROR_INVALID_PARAMETER);
    switch (param) {
    case HP_HASHVAL:
        // The call carries no length, so the caller must supply exactly as many bytes as the
        // digest has, 32 for a 256-bit hash. Setting finished then makes CryptHashData refuse
        // further data.
        hash.value.assign(data, data + hash.digest.size());
        hash.finished = true;
        return;
    case HP_OID: {
        // A parameter set can be named only before any data is hashed and before a value is set.
        if (hash.finished || hash.dataHashed)
            throw CspError(NTE_BAD_HASH_STATE);
        const char* own = ownParameterSet(hash.digest.algorithm());
        if (own == nullptr)
            throw CspError(NTE_BAD_TYPE);
        // Nothing is stored on a match: the one accepted identifier is the set the hash already
        // uses, so this only confirms the caller's expectation.
        if (callerText(data, MAX_OID_TEXT) != own)
            throw CspError(NTE_BAD_DATA);
        return;
    }
    default:
        throw CspError(NTE_BAD_TYPE);
    }
}

void getHashParam(HashObject& hash, DWORD param, BYTE* out, DWORD* length)
{
    switch (param) {
    case HP_ALGID:
        return putWord(out, length, hash.digest.algorithm());
    case HP_HASHSIZE:
        // The size is in bytes, the same count HP_HASHVAL reads when a value is set.
        return putWord(out, length, static_cast<DWORD>(hash.digest.size()));
    case HP_HASHVAL:
        return putData(out, length, hash.hashValue());
    default:
        throw CspError(NTE_BAD_TYPE);
    }
}

} // namespace

} // namespace csp

using namespace csp;

extern "C" {

BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash)
{
    return entry([&] {
        if (phHash == nullptr)
            throw CspError(ERROR_INVALID_PARAMETER);
        std::shared_ptr<ProviderContext> context = contexts().get(hProv);
        // Keyed hashes are not offered, so a key handle is refused. The context is looked up
        // first, so a bad provider handle is reported ahead of a bad key or flags.
        if (hKey != 0)
            throw CspError(NTE_BAD_KEY);
        if (dwFlags != 0)
            throw CspError(NTE_BAD_FLAGS);
        *phHash = hashes().add(std::make_shared<HashObject>(std::move(context), Algid));
    });
}

BOOL CryptDestroyHash(HCRYPTHASH hHash)
{
    return entry([&] { hashes().remove(hHash); });
}

BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags)
{
    return entry([&] {
        // This shared pointer keeps the hash alive until the call ends, even if its handle is
        // destroyed meanwhile.
        const std::shared_ptr<HashObject> hash = hashes().get(hHash);
        // Null data with length zero is accepted as an empty update. It still sets dataHashed, so
        // HP_OID is refused afterwards.
        if (pbData == nullptr && dwDataLen != 0)
            throw CspError(ERROR_INVALID_PARAMETER);
        if (hash->finished)
            throw CspError(NTE_BAD_HASH_STATE);
        hash->digest.update(der::View(pbData, dwDataLen));
        hash->dataHashed = true;
    });
}

BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags)
{
    // The temporary pointer from get lives to the end of this expression, so the reference handed
    // on stays valid throughout getHashParam.
    return entry([&] { getHashParam(*hashes().get(hHash), dwParam, pbData, pdwDataLen); });
}

BOOL CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags)
{
    return entry([&] { setHashParam(*hashes().get(hHash), dwParam, pbData); });
}

} // extern "C"
