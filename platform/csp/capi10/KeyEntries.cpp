// CryptGenKey, CryptGetUserKey, CryptImportKey, CryptDestroyKey, CryptExportKey and the key parameters.

#include "platform/csp/capi10/Objects.h"
#include "platform/csp/core/ContainerFiles.h"
#include "platform/csp/core/Entry.h"
#include "platform/csp/core/KeyBlobs.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <limits>

namespace csp
{

namespace
{

// 1 << 20 is 1,048,576 bytes, the largest encoded certificate attachCertificate takes.
constexpr std::size_t MAX_CERTIFICATE = 1 << 20;

// Describes the container's key pair from its record. The record must already hold a key, since
// its algorithm is dereferenced. keySpec is filled in here and not for generated throw-away or
// imported keys, and other methods tell container keys by it. The private key is not loaded:
// key->key stays unset.
std::shared_ptr<KeyObject> containerKey(const std::shared_ptr<ProviderContext>& context)
{
    const ContainerRecord& record = context->container();
    auto key = std::make_shared<KeyObject>();
    key->context = context;
    key->keySpec = record.keySpec;
    key->algorithm = record.publicKey.algorithm->keyAlgorithm;
    key->gost = record.publicKey;
    return key;
}

HCRYPTKEY generate(const std::shared_ptr<ProviderContext>& context, ALG_ID algorithm, DWORD flags)
{
    // CryptoAPI puts a requested key length in the upper 16 bits, so 0x02000000 would ask for 512
    // bits. Such a request is refused, because the algorithm fixes the length.
    if ((flags & 0xFFFF0000u) != 0)
        throw CspError(NTE_BAD_FLAGS);
    if (context->provType() == PROV_RSA_AES)
        throw CspError(NTE_BAD_ALGID);
    // These two values are key specifications, not algorithms: the pair becomes the context's own.
    // generateKey must come first, as containerKey reads the record it fills.
    if (algorithm == AT_KEYEXCHANGE || algorithm == AT_SIGNATURE) {
        context->generateKey(algorithm);
        return keys().add(containerKey(context));
    }
    // A throw-away key pair of the context.
    const GostAlgorithm* gost = gostAlgorithmById(algorithm);
    if (gost == nullptr)
        throw CspError(NTE_BAD_ALGID);
    auto key = std::make_shared<KeyObject>();
    key->context = context;
    key->algorithm = algorithm;
    // A parameter set chosen on the context wins. Without one the coordinate size decides: 64
    // bytes takes the first default, a 32-byte coordinate the second.
    std::string paramSet = context->generationParamSet();
    if (paramSet.empty())
        paramSet = gost->coordinateSize == 64 ? "1.2.643.7.1.2.1.2.1" : "1.2.643.2.2.35.1";
    key->key = generateGostKey(*gost, paramSet);
    // The public half is kept separately because exporting and the parameter queries read
    // key->gost, not the pair.
    key->gost = gostPublicKeyOf(key->key.get());
    return keys().add(std::move(key));
}

HCRYPTKEY userKey(const std::shared_ptr<ProviderContext>& context, DWORD keySpec)
{
    // The order matters: the record may be read only once hasContainer has said there is one. A
    // container whose key is AT_KEYEXCHANGE answers a request for AT_SIGNATURE with NTE_NO_KEY.
    if (!context->hasContainer() || !context->container().hasKey() || context->container().keySpec != keySpec)
        throw CspError(NTE_NO_KEY);
    return keys().add(containerKey(context));
}

HCRYPTKEY importKey(const std::shared_ptr<ProviderContext>& context, der::View blob, HCRYPTKEY wrapping)
{
    // Only plain public key blobs are imported, so there is nothing for a wrapping key to open.
    if (wrapping != 0)
        throw CspError(NTE_BAD_KEY);
    auto key = std::make_shared<KeyObject>();
    key->context = context;
    key->algorithm = publicKeyBlobAlgorithm(blob);
    const bool rsaContext = context->provType() == PROV_RSA_AES;
    // RSA keys belong in PROV_RSA_AES contexts and GOST keys in the others; a mix is refused
    // before the blob's key is parsed.
    if (key->isRsa() != rsaContext)
        throw CspError(NTE_BAD_ALGID);
    if (key->isRsa())
        key->rsa = parseRsaPublicKeyBlob(blob);
    else
        key->gost = parseGostPublicKeyBlob(blob);
    key->verificationKey(); // refuses a point off the curve now rather than at verification
    return keys().add(std::move(key));
}

// The certificate must hold the container's public key.
void attachCertificate(KeyObject& key, const BYTE* data)
{
    // Zero marks a key that did not come from a container, so there is no record to put a
    // certificate in.
    if (key.keySpec == 0)
        throw CspError(NTE_BAD_TYPE);
    if (key.context->verifyOnly())
        throw CspError(NTE_PERM);
    if (data == nullptr)
        throw CspError(ERROR_INVALID_PARAMETER);
    gostEngine(); // the certificate's GOST key is decoded through the engine's key methods
    // The call gives no length, so it is read from the DER header: a tag, a length byte and up to
    // four more, 6 bytes at most. With 30 82 03 E8 the content is 1000 bytes and size is 1004 with
    // the header. The caller's buffer must hold at least 6 bytes, and all of size.
    const std::size_t size = der::elementLength(der::View(data, 6));
    if (size > MAX_CERTIFICATE)
        throw CspError(NTE_BAD_DATA);
    const unsigned char* cursor = data;
    std::unique_ptr<X509, decltype(&X509_free)> certificate(d2i_X509(nullptr, &cursor, static_cast<long>(size)),
                                                            X509_free);
    // d2i_X509 moves the cursor past what it decoded, so it must stop exactly at the size taken
    // from the header.
    if (!certificate || cursor != data + size)
        openSslFailure(CRYPT_E_ASN1_BADTAG);
    // The key is borrowed from the certificate and must not be freed here.
    EVP_PKEY* subjectKey = X509_get0_pubkey(certificate.get());
    // A failed key lookup can leave entries in OpenSSL's error queue; they are cleared so that a
    // later failure is not reported with them.
    ERR_clear_error();
    if (subjectKey == nullptr)
        throw CspError(NTE_BAD_PUBLIC_KEY);
    const GostPublicKey certified = gostPublicKeyOf(subjectKey);
    if (certified.algorithm != key.gost.algorithm || certified.point != key.gost.point)
        throw CspError(NTE_BAD_PUBLIC_KEY);
    // Only the certificate changes, in the file as it is now; a container deleted or replaced since
    // the context opened it is not written again.
    ContainerRecord& opened = key.context->container();
    // opened refers to the context's own record, so the assignment also brings the context up to
    // date. If the update throws, for instance because the file now holds another key, that record
    // stays as it was.
    opened = updateContainer(opened.uniqueName, [&](ContainerRecord& now) {
        if (!holdsSameKey(now, opened))
            throw CspError(NTE_BAD_KEYSET);
        // The caller's exact bytes are stored, not a re-encoding, so KP_CERTIFICATE returns them
        // unchanged.
        now.certificate.assign(data, data + size);
    });
}

void getKeyParam(KeyObject& key, DWORD param, BYTE* out, DWORD* length)
{
    switch (param) {
    case KP_ALGID:
        return putWord(out, length, key.algorithm);
    case KP_CERTIFICATE:
        // keySpec is tested first, so the container is consulted only for a container's key. A
        // container without a certificate gives the same error as an unknown parameter.
        if (key.keySpec == 0 || key.context->container().certificate.empty())
            throw CspError(NTE_BAD_TYPE);
        return putData(out, length, key.context->container().certificate);
    case KP_HASHOID:
        // Both identifiers come from the GOST key description, which an RSA key does not fill.
        if (key.isRsa())
            throw CspError(NTE_BAD_TYPE);
        return putText(out, length, key.gost.digestParamSet);
    case KP_SIGNATUREOID:
        if (key.isRsa())
            throw CspError(NTE_BAD_TYPE);
        return putText(out, length, key.gost.paramSet);
    default:
        throw CspError(NTE_BAD_TYPE);
    }
}

} // namespace

} // namespace csp

using namespace csp;

extern "C" {

BOOL CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey)
{
    // phKey is checked before generating, since generate may give the context a new key and the
    // caller would get no handle to it.
    return entry([&] {
        if (phKey == nullptr)
            throw CspError(ERROR_INVALID_PARAMETER);
        *phKey = generate(contexts().get(hProv), Algid, dwFlags);
    });
}

BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey)
{
    return entry([&] {
        if (phUserKey == nullptr)
            throw CspError(ERROR_INVALID_PARAMETER);
        *phUserKey = userKey(contexts().get(hProv), dwKeySpec);
    });
}

BOOL CryptImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey, DWORD dwFlags,
                    HCRYPTKEY* phKey)
{
    return entry([&] {
        if (phKey == nullptr || pbData == nullptr)
            throw CspError(ERROR_INVALID_PARAMETER);
        *phKey = importKey(contexts().get(hProv), der::View(pbData, dwDataLen), hPubKey);
    });
}

BOOL CryptDestroyKey(HCRYPTKEY hKey)
{
    // Only the handle's entry goes; a call still using the key holds its own shared pointer.
    return entry([&] { keys().remove(hKey); });
}

BOOL CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags)
{
    return entry([&] { getKeyParam(*keys().get(hKey), dwParam, pbData, pdwDataLen); });
}

BOOL CryptSetKeyParam(HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData, DWORD dwFlags)
{
    return entry([&] {
        const std::shared_ptr<KeyObject> key = keys().get(hKey);
        // The certificate is the one parameter that can be set; the others getKeyParam knows are
        // read-only.
        if (dwParam != KP_CERTIFICATE)
            throw CspError(NTE_BAD_TYPE);
        attachCertificate(*key, pbData);
    });
}

BOOL CryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags, BYTE* pbData,
                    DWORD* pdwDataLen)
{
    return entry([&] {
        const std::shared_ptr<KeyObject> key = keys().get(hKey);
        if (dwBlobType != PUBLICKEYBLOB)
            throw CspError(NTE_BAD_TYPE);
        if (hExpKey != 0)
            throw CspError(NTE_BAD_KEY);
        // The key's kind picks the blob format, the same split importKey makes on the way in. Only
        // public values are written, for container keys as well.
        putData(pbData, pdwDataLen, key->isRsa() ? rsaPublicKeyBlob(key->rsa) : gostPublicKeyBlob(key->gost));
    });
}

} // extern "C"
