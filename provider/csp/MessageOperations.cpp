/*
 * Encrypts and decrypts CMS messages with the CSP's message functions. Each function prepares one
 * parameter record and uses it for every item, so the objects the record points to must live until
 * the loop ends. callTwice gets each output by measuring and then filling, and raises through
 * handleError when either call fails. A failure on one item abandons the whole batch, including
 * results already made.
 */
#include "provider/csp/MessageOperations.h"

#include "base/errors/Logger.h"
#include "provider/csp/Certificates.h"
#include "provider/csp/PasswordWindows.h"
#include "provider/csp/Provider.h"
#include "provider/csp/Wrapper.h"

#include <memory>

namespace crypto_api
{

namespace
{

constexpr DWORD MESSAGE_ENCODING = 0x10001; // X.509 plus PKCS #7
constexpr capi::PROV_TYPE GOST_PROVIDER = 75;
constexpr unsigned VERIFY_CONTEXT = 0xF0000000u;

// The CSP's two-call pattern for messages: measure (logged under the name), then fill a zero buffer
// of that length; the result takes the length the second call reports.
template <class Call> ByteVector callTwice(const char* lengthName, Call&& call)
{
    DWORD length = 0;
    if (!call(nullptr, &length))
        capi::handleError();
    qs::Logger().info(std::string(lengthName) + "=" + std::to_string(length));
    ByteVector buffer(length);
    // length goes in as the size of the buffer and comes back as the bytes written. The measured
    // size may be larger than the final one, hence the resize.
    if (!call(buffer.data(), &length))
        capi::handleError();
    buffer.resize(length);
    return buffer;
}

DWORD sizeOf(const ByteVector& bytes)
{
    return static_cast<DWORD>(bytes.size());
}

} // namespace

std::vector<ByteVector> encrypt(const std::vector<ByteVector>& recipients,
                                const std::vector<ByteVector>& data, const std::string& algorithmOid)
{
    // recipientArray holds bare handles, and these objects keep them valid through the last
    // encryption. Both lists follow the order of recipients.
    std::vector<std::unique_ptr<capi::CertContext>> certificates;
    std::vector<PCCERT_CONTEXT> recipientArray;
    for (const ByteVector& der : recipients) {
        certificates.push_back(std::make_unique<capi::CertContext>(der));
        recipientArray.push_back(certificates.back()->get());
    }
    const capi::Provider context("", GOST_PROVIDER, VERIFY_CONTEXT);
    std::string oid = algorithmOid; // the record takes a writable, zero-terminated text
    // The braces zero the fields not set below, and cbSize tells the API which size of record it
    // gets. The record borrows oid and context, which therefore stay in scope until the return.
    CRYPT_ENCRYPT_MESSAGE_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    parameters.dwMsgEncodingType = MESSAGE_ENCODING;
    parameters.hCryptProv = context.get();
    parameters.ContentEncryptionAlgorithm.pszObjId = oid.data();

    const auto wrapper = capi::Wrapper::instance();
    std::vector<ByteVector> messages;
    for (const ByteVector& item : data) {
        messages.push_back(callTwice("encryptedDataLength", [&](BYTE* out, DWORD* length) {
            return wrapper->CryptEncryptMessage(&parameters, static_cast<DWORD>(recipientArray.size()),
                                                recipientArray.data(), item.data(), sizeOf(item), out,
                                                length);
        }));
    }
    return messages;
}

std::vector<ByteVector> decrypt(const std::vector<ByteVector>& messages)
{
    capi::CertStore store(L"MY");
    CRYPT_DECRYPT_MESSAGE_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    parameters.dwMsgAndCertEncodingType = MESSAGE_ENCODING;
    parameters.cCertStore = 1;
    // The record takes an array of store handles; with a count of 1, a pointer to the store's own
    // handle serves as that array.
    parameters.rghCertStore = store.getPtr();

    const auto wrapper = capi::Wrapper::instance();
    std::vector<ByteVector> contents;
    for (const ByteVector& message : messages) {
        // The gate is passed once for each message, around both calls, since either may need the
        // key. It can thus refuse a later message after earlier ones were opened, and
        // FunctionCanceled is reported to it before leaving decrypt. Encryption needs no gate, as
        // it uses only the recipients' public keys.
        contents.push_back(capi::mayAskPassword([&] {
            return callTwice("decryptedMessageLength", [&](BYTE* out, DWORD* length) {
                return wrapper->CryptDecryptMessage(&parameters, message.data(), sizeOf(message), out, length,
                                                    nullptr);
            });
        }));
    }
    return contents;
}

} // namespace crypto_api
