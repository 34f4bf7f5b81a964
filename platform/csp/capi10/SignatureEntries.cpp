// CryptSignHashA and CryptVerifySignatureA. A GOST signature crosses this interface as the byte
// reversal of the s || r that X.509 and CMS carry; an RSA signature as PKCS #1 writes it.

#include "platform/csp/capi10/Objects.h"
#include "platform/csp/core/Entry.h"

namespace csp
{

namespace
{

void signHash(HashObject& hash, DWORD keySpec, BYTE* out, DWORD* length)
{
    if (length == nullptr)
        throw CspError(ERROR_INVALID_PARAMETER);
    // These checks come before hashValue(), which finishes the hash: a call refused for a missing
    // key or a verify-only context leaves the hash unfinished.
    ProviderContext& context = *hash.context;
    if (!context.hasContainer() || !context.container().hasKey() || context.container().keySpec != keySpec)
        throw CspError(NTE_NO_KEY);
    if (context.verifyOnly())
        throw CspError(NTE_PERM);
    const GostAlgorithm& algorithm = *context.container().publicKey.algorithm;
    // With 32-byte coordinates, only a 32-byte hash is signed and the signature takes 64 bytes.
    if (hash.hashValue().size() != algorithm.coordinateSize)
        throw CspError(NTE_BAD_HASH);
    const std::size_t size = 2 * algorithm.coordinateSize;
    // For a length query or a short buffer, putData gets zero bytes of the right length, so the
    // private key is not unlocked. The hash is finished even so; its value is kept, and the next
    // call signs the same one.
    if (out == nullptr || *length < size)
        return putData(out, length, der::Bytes(size));
    putData(out, length, reversed(gostSign(context.privateKey().get(), hash.hashValue())));
}

void verifySignature(HashObject& hash, der::View signature, KeyObject& key)
{
    const der::Bytes& value = hash.hashValue();
    bool valid = false;
    // RSA needs the digest's type as well as its value, because a PKCS #1 signature names the hash
    // algorithm inside.
    if (key.isRsa())
        valid = rsaVerify(key.verificationKey(), hash.digest.md(), value, signature);
    else
        valid = signature.size() == 2 * key.gost.algorithm->coordinateSize &&
                value.size() == key.gost.algorithm->coordinateSize &&
                gostVerify(key.verificationKey(), value, reversed(signature));
    if (!valid)
        throw CspError(NTE_BAD_SIGNATURE);
}

} // namespace

} // namespace csp

using namespace csp;

extern "C" {

BOOL CryptSignHashA(HCRYPTHASH hHash, DWORD dwKeySpec, LPCSTR szDescription, DWORD dwFlags, BYTE* pbSignature,
                    DWORD* pdwSigLen)
{
    return entry([&] { signHash(*hashes().get(hHash), dwKeySpec, pbSignature, pdwSigLen); });
}

BOOL CryptVerifySignatureA(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen, HCRYPTKEY hPubKey,
                           LPCSTR szDescription, DWORD dwFlags)
{
    return entry([&] {
        // The local shared pointers keep the hash and the key alive until verification ends, even
        // if another thread closes their handles.
        const std::shared_ptr<HashObject> hash = hashes().get(hHash);
        const std::shared_ptr<KeyObject> key = keys().get(hPubKey);
        if (pbSignature == nullptr)
            throw CspError(ERROR_INVALID_PARAMETER);
        verifySignature(*hash, der::View(pbSignature, dwSigLen), *key);
    });
}

} // extern "C"
