#include "platform/csp/core/EnvelopedData.h"

#include "platform/csp/core/CspError.h"
#include "platform/csp/core/GostKeys.h"

#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <string_view>

namespace csp
{

namespace
{

constexpr const char* GOST_28147_OID = "1.2.643.2.2.21";
constexpr std::uint8_t SET = 0x31;

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// A memory source over the bytes, which OpenSSL only reads.
BioPtr sourceOf(der::View bytes)
{
    static const unsigned char nothing = 0;
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        throw CspError(NTE_BAD_LEN);
    BioPtr bio(BIO_new_mem_buf(bytes.empty() ? &nothing : bytes.data(), static_cast<int>(bytes.size())));
    if (!bio)
        openSslFailure(NTE_NO_MEMORY);
    return bio;
}

// The recipient's certificate, refused unless its key is one the GOST key transport takes.
X509Ptr recipientCertificate(der::View encoded)
{
    X509Ptr certificate = decodeCertificate(encoded);
    ASN1_OBJECT* algorithm = nullptr;
    X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(certificate.get()));
    char oid[128];
    if (algorithm == nullptr || OBJ_obj2txt(oid, sizeof oid, algorithm, 1) <= 0 ||
        gostAlgorithmByKeyOid(oid) == nullptr)
        openSslFailure(CRYPT_E_UNKNOWN_ALGO);
    if (X509_get0_pubkey(certificate.get()) == nullptr)
        openSslFailure(NTE_BAD_PUBLIC_KEY);
    return certificate;
}

der::Bytes encoded(CMS_ContentInfo* message)
{
    unsigned char* bytes = nullptr;
    const int length = i2d_CMS_ContentInfo(message, &bytes);
    if (length <= 0)
        openSslFailure(NTE_FAIL);
    der::Bytes result(bytes, bytes + length);
    OPENSSL_free(bytes);
    return result;
}

// The GOST 28147-89 parameter sets the engine knows: test, CryptoPro A to D and TC26 Z.
constexpr std::string_view GOST_28147_PARAM_SETS[] = {"1.2.643.2.2.31.0", "1.2.643.2.2.31.1",
                                                      "1.2.643.2.2.31.2", "1.2.643.2.2.31.3",
                                                      "1.2.643.2.2.31.4", "1.2.643.7.1.2.5.1.1"};
constexpr std::size_t GOST_28147_IV_SIZE = 8;

// The engine reads the content-encryption parameters without checking their shape (a changed tag or
// length of the IV or of the parameter set made it crash), so nothing else may reach it: a SEQUENCE of
// the 8-byte IV and a parameter set it knows, and nothing more. CspError(NTE_BAD_DATA) otherwise.
void checkGost28147Parameters(der::Reader& algorithm)
{
    if (algorithm.atEnd())
        throw CspError(NTE_BAD_DATA);
    der::Reader parameters(algorithm.expect(der::SEQUENCE));
    if (!algorithm.atEnd() || parameters.expect(der::OCTET_STRING).size() != GOST_28147_IV_SIZE)
        throw CspError(NTE_BAD_DATA);
    const std::string paramSet = der::objectIdText(parameters.expect(der::OBJECT));
    if (!parameters.atEnd() ||
        std::find(std::begin(GOST_28147_PARAM_SETS), std::end(GOST_28147_PARAM_SETS), paramSet) ==
            std::end(GOST_28147_PARAM_SETS))
        throw CspError(NTE_BAD_DATA);
}

// The content-encryption algorithm of an enveloped-data message, read from its DER (OpenSSL has no
// accessor for it); for GOST 28147-89 its parameters are checked as well.
std::string contentAlgorithmOf(const der::Bytes& message)
{
    der::Reader contentInfo(der::Reader(message).expect(der::SEQUENCE));
    contentInfo.expect(der::OBJECT);
    der::Reader explicitContent(contentInfo.expect(der::CONTEXT_0));
    der::Reader enveloped(explicitContent.expect(der::SEQUENCE));
    enveloped.expect(der::INTEGER);
    if (enveloped.peekTag() == der::CONTEXT_0) // originatorInfo
        enveloped.next();
    enveloped.expect(SET);
    der::Reader contentInfoOfEnvelope(enveloped.expect(der::SEQUENCE));
    contentInfoOfEnvelope.expect(der::OBJECT);
    der::Reader algorithm(contentInfoOfEnvelope.expect(der::SEQUENCE));
    std::string oid = der::objectIdText(algorithm.expect(der::OBJECT));
    if (oid == GOST_28147_OID)
        checkGost28147Parameters(algorithm);
    return oid;
}

} // namespace

der::Bytes envelopeContent(const std::vector<der::Bytes>& recipients, der::View content)
{
    gostEngine();
    std::vector<X509Ptr> certificates;
    for (const der::Bytes& recipient : recipients)
        certificates.push_back(recipientCertificate(recipient));
    const EVP_CIPHER* cipher = gostCipher(NID_id_Gost28147_89);
    BioPtr source = sourceOf(content);
    // Binary: the content is taken as it is, never as text with line ends to canonicalise.
    CmsPtr message(CMS_encrypt(nullptr, source.get(), cipher, CMS_BINARY | CMS_PARTIAL));
    if (!message)
        openSslFailure(NTE_FAIL);
    for (const X509Ptr& certificate : certificates)
        if (CMS_add1_recipient_cert(message.get(), certificate.get(), CMS_KEY_PARAM) == nullptr)
            openSslFailure(NTE_BAD_PUBLIC_KEY);
    if (CMS_final(message.get(), source.get(), nullptr, CMS_BINARY) != 1)
        openSslFailure(NTE_FAIL);
    der::Bytes result = encoded(message.get());
    ERR_clear_error();
    return result;
}

EnvelopedMessage::EnvelopedMessage(der::View bytes)
{
    gostEngine();
    const unsigned char* cursor = bytes.data();
    message_.reset(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(bytes.size())));
    if (!message_ || cursor != bytes.data() + bytes.size())
        openSslFailure(CRYPT_E_ASN1_BADTAG);
    if (OBJ_obj2nid(CMS_get0_type(message_.get())) != NID_pkcs7_enveloped)
        openSslFailure(CRYPT_E_UNEXPECTED_MSG_TYPE);
    if (contentAlgorithmOf(encoded(message_.get())) != GOST_28147_OID)
        openSslFailure(CRYPT_E_UNKNOWN_ALGO);
    ASN1_OCTET_STRING** content = CMS_get0_content(message_.get());
    if (content == nullptr || *content == nullptr)
        openSslFailure(NTE_BAD_DATA);
    ERR_clear_error();
}

std::size_t EnvelopedMessage::contentLength() const
{
    return static_cast<std::size_t>(ASN1_STRING_length(*CMS_get0_content(message_.get())));
}

bool EnvelopedMessage::hasKeyTransportRecipient() const
{
    STACK_OF(CMS_RecipientInfo)* recipients = CMS_get0_RecipientInfos(message_.get());
    for (int i = 0; i < sk_CMS_RecipientInfo_num(recipients); ++i)
        if (CMS_RecipientInfo_type(sk_CMS_RecipientInfo_value(recipients, i)) == CMS_RECIPINFO_TRANS)
            return true;
    return false;
}

bool EnvelopedMessage::namesRecipient(X509* certificate) const
{
    STACK_OF(CMS_RecipientInfo)* recipients = CMS_get0_RecipientInfos(message_.get());
    bool named = false;
    for (int i = 0; i < sk_CMS_RecipientInfo_num(recipients) && !named; ++i) {
        CMS_RecipientInfo* recipient = sk_CMS_RecipientInfo_value(recipients, i);
        named = CMS_RecipientInfo_type(recipient) == CMS_RECIPINFO_TRANS &&
                CMS_RecipientInfo_ktri_cert_cmp(recipient, certificate) == 0;
    }
    ERR_clear_error();
    return named;
}

der::Bytes EnvelopedMessage::open(EVP_PKEY* key, X509* certificate)
{
    // A memory sink that wipes what it held when it is freed.
    BioPtr sink(BIO_new(BIO_s_secmem()));
    if (!sink)
        openSslFailure(NTE_NO_MEMORY);
    // OpenSSL would hide a content key that does not unwrap (a defence for RSA PKCS #1 v1.5) and
    // decrypt the content with a random key instead, reporting success; the GOST key wrap carries
    // its own MAC, so its failure is reported.
    if (CMS_decrypt(message_.get(), key, certificate, nullptr, sink.get(), CMS_BINARY | CMS_DEBUG_DECRYPT) != 1)
        openSslFailure(NTE_BAD_DATA);
    char* data = nullptr;
    const long length = BIO_get_mem_data(sink.get(), &data);
    der::Bytes content(data, data + length);
    ERR_clear_error();
    return content;
}

} // namespace csp
