// The CryptoAPI 2.0 message functions: CMS enveloped data with GOST key transport is encrypted
// and decrypted; message signatures are not verified by this CSP.

#include "base/text/SecureZero.h"
#include "platform/csp/capi20/CertificateObjects.h"
#include "platform/csp/capi20/RecipientKeys.h"
#include "platform/csp/core/ContainerKey.h"
#include "platform/csp/core/EnvelopedData.h"
#include "platform/csp/core/GostKeys.h"
#include "platform/csp/core/Entry.h"

#include <cstring>

using namespace csp;

namespace
{

constexpr std::size_t MAX_OID = 128;

// Reports the failure directly, without an exception, so its callers need no entry wrapper.
BOOL notSupported()
{
    SetLastError(NTE_NOT_SUPPORTED);
    return 0;
}

void checkEncoding(DWORD encoding)
{
    // Only the PKCS #7 bit is required; other bits, such as X509_ASN_ENCODING, may be set beside
    // it.
    if ((encoding & PKCS_7_ASN_ENCODING) == 0)
        throw CspError(ERROR_INVALID_PARAMETER);
}

// Only GOST 28147-89, with the parameters the GOST key transport chooses itself.
void checkContentAlgorithm(const CRYPT_ALGORITHM_IDENTIFIER& algorithm)
{
    const std::string oid = callerText(reinterpret_cast<const BYTE*>(algorithm.pszObjId), MAX_OID);
    // An algorithm that brings its own parameters is refused, so the caller does not believe they
    // were applied.
    if (oid != szOID_CP_GOST_28147 || algorithm.Parameters.cbData != 0)
        throw CspError(CRYPT_E_UNKNOWN_ALGO);
}

// Checks every parameter before any encryption. The structure's size is compared before its other
// fields are read, since a shorter structure would not contain them all.
der::Bytes encryptMessage(const CRYPT_ENCRYPT_MESSAGE_PARA* para, DWORD count, const PCCERT_CONTEXT* recipients,
                          const BYTE* data, DWORD size)
{
    // The context of the parameters is not used: OpenSSL's generator gives the content key, the IV,
    // the ephemeral keys and the UKMs.
    if (para == nullptr || para->cbSize != sizeof *para || para->pvEncryptionAuxInfo != nullptr ||
        para->dwInnerContentType != 0)
        throw CspError(ERROR_INVALID_PARAMETER);
    checkEncoding(para->dwMsgEncodingType);
    if (para->dwFlags != 0)
        throw CspError(NTE_BAD_FLAGS);
    checkContentAlgorithm(para->ContentEncryptionAlgorithm);
    // An enveloped-data message has at least one recipient.
    if (count == 0 || recipients == nullptr || (data == nullptr && size != 0))
        throw CspError(ERROR_INVALID_PARAMETER);
    std::vector<der::Bytes> certificates;
    // One context that is not live fails the whole call, so no message is made for only some of
    // the recipients. The bytes are copied, and the envelope no longer depends on the contexts.
    for (DWORD i = 0; i < count; ++i)
        certificates.push_back(certificateObject(recipients[i]).encoded);
    return envelopeContent(certificates, der::View(data, size));
}

// A null store array is accepted when the count is 0 and gives an empty list. The handles
// themselves are not looked up here.
std::vector<HCERTSTORE> storesOf(const CRYPT_DECRYPT_MESSAGE_PARA* para)
{
    if (para == nullptr || para->cbSize != sizeof *para || (para->cCertStore != 0 && para->rghCertStore == nullptr))
        throw CspError(ERROR_INVALID_PARAMETER);
    checkEncoding(para->dwMsgAndCertEncodingType);
    return std::vector<HCERTSTORE>(para->rghCertStore, para->rghCertStore + para->cCertStore);
}

// The length is known before the key is needed, so a caller learning it is not asked for the
// container's password; only the call that receives the content opens the key.
void decryptMessage(const CRYPT_DECRYPT_MESSAGE_PARA* para, const BYTE* blob, DWORD size, BYTE* out,
                    DWORD* outLength, PCCERT_CONTEXT* exchangeCertificate)
{
    // The parameters are checked before the message is parsed, so a wrong structure is reported
    // first even when the message is damaged too.
    const std::vector<HCERTSTORE> stores = storesOf(para);
    if (blob == nullptr || outLength == nullptr)
        throw CspError(ERROR_INVALID_PARAMETER);
    EnvelopedMessage message(der::View(blob, size));
    if (!message.hasKeyTransportRecipient())
        throw CspError(CRYPT_E_RECIPIENT_NOT_FOUND);
    // Loaded once, so the search for the recipient and the unlocking of its container work with
    // the same settings.
    const Settings settings = loadSettings();
    const RecipientKey recipient = findRecipientKey(message, stores, settings);
    const auto length = static_cast<DWORD>(message.contentLength());
    // For 100 bytes of content, a null buffer gives length 100 and success, a 64-byte buffer gives
    // length 100 and ERROR_MORE_DATA, and a buffer of 100 or more receives the content with the
    // length set to 100.
    if (out == nullptr || *outLength < length) {
        *outLength = length;
        // A pure length query does not throw and goes on to the exchange certificate below; a
        // short buffer ends the call without one.
        if (out != nullptr)
            throw CspError(ERROR_MORE_DATA);
    } else {
        // There is no provider context here and so no password set by program, hence the empty
        // Secret. The key serves this one message and is released at the end of the block, unlike
        // the key a ProviderContext keeps.
        const PkeyPtr key = gostPrivateKey(recipient.container.publicKey,
                                           unlockContainerKey(recipient.container, settings, Secret()));
        der::Bytes content = message.open(key.get(), recipient.decoded.get());
        // The buffer was checked against the announced length, and the copy below uses that same
        // length; with shorter content it would read past the end. The plaintext is wiped before
        // the throw because freeing a vector does not clear it.
        if (content.size() != length) {
            qs::secureZero(&content);
            throw CspError(NTE_BAD_DATA);
        }
        // Empty content may have a null data pointer, which memcpy must not be given even for zero
        // bytes.
        if (length != 0)
            std::memcpy(out, content.data(), length);
        *outLength = length;
        qs::secureZero(&content);
    }
    // The caller owns this new context and frees it with CertFreeCertificateContext. It carries
    // the store's name and index, so a property set on it later reaches the store as well.
    if (exchangeCertificate != nullptr)
        *exchangeCertificate = newCertificateContext(recipient.certificate.encoded, recipient.certificate.keyProvInfo,
                                                     recipient.store, recipient.storeName, recipient.index);
}

} // namespace

extern "C" {

BOOL CryptEncryptMessage(PCRYPT_ENCRYPT_MESSAGE_PARA pEncryptPara, DWORD cRecipientCert,
                         PCCERT_CONTEXT rgpRecipientCert[], const BYTE* pbToBeEncrypted, DWORD cbToBeEncrypted,
                         BYTE* pbEncryptedBlob, DWORD* pcbEncryptedBlob)
{
    return entry([&] {
        // Checked before encryptMessage runs, so no envelope is built that could not be returned.
        if (pcbEncryptedBlob == nullptr)
            throw CspError(ERROR_INVALID_PARAMETER);
        // A length query encrypts the whole message too, and the following call encrypts again
        // with fresh keys, so the bytes of the two runs differ.
        putData(pbEncryptedBlob, pcbEncryptedBlob,
                encryptMessage(pEncryptPara, cRecipientCert, rgpRecipientCert, pbToBeEncrypted, cbToBeEncrypted));
    });
}

BOOL CryptDecryptMessage(PCRYPT_DECRYPT_MESSAGE_PARA pDecryptPara, const BYTE* pbEncryptedBlob, DWORD cbEncryptedBlob,
                         BYTE* pbDecrypted, DWORD* pcbDecrypted, PCCERT_CONTEXT* ppXchgCert)
{
    return entry([&] {
        // Cleared before anything can fail, so after an error the caller finds null and not an old
        // pointer it might free.
        if (ppXchgCert != nullptr)
            *ppXchgCert = nullptr;
        decryptMessage(pDecryptPara, pbEncryptedBlob, cbEncryptedBlob, pbDecrypted, pcbDecrypted, ppXchgCert);
    });
}

// The arguments are not looked at, so even a null or malformed message gives NTE_NOT_SUPPORTED.
BOOL CryptVerifyDetachedMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA, DWORD, const BYTE*, DWORD, DWORD, const BYTE*[],
                                         DWORD[], PCCERT_CONTEXT*)
{
    return notSupported();
}

// Neither the content buffer, its length nor the signer's context is written, so a caller must not
// read them after this call.
BOOL CryptVerifyMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA, DWORD, const BYTE*, DWORD, BYTE*, DWORD*,
                                 PCCERT_CONTEXT*)
{
    return notSupported();
}

} // extern "C"
