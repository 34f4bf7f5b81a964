// Certificates on the token, certificate chains as session objects and their verification by the
// system's own module.
#include "pkcs11/helper/Helper.h"

#include "base/system/BetweenItems.h"
#include "pkcs11/binding/AttributeValues.h"
#include "pkcs11/binding/Pkcs11Types.h"
#include "pkcs11/helper/AttributeTemplate.h"
#include "pki/x509/Pem.h"
#include "pki/x509/X509.h"
#include "provider/errors/ProviderErrors.h"

#include <map>
#include <memory>

namespace pkcs11
{

namespace
{

using VerifyBeginFunction = CK_RV (*)(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* chain, CK_ULONG chainCount,
                                       CK_OBJECT_HANDLE* trusted, CK_ULONG trustedCount, CK_BYTE_PTR* crls,
                                       CK_ULONG* crlLengths, CK_ULONG crlCount, void** job, CK_ULONG* failedIndex);
using VerifyStepFunction = CK_RV (*)(void* job, CK_ULONG units, CK_BBOOL* done, CK_ULONG* failedIndex);
using VerifyEndFunction = void (*)(void* job);

// For an empty vector data() may return any pointer; this makes the module see null together with
// a count of 0.
template <class T> T* dataOrNull(std::vector<T>& values)
{
    return values.empty() ? nullptr : values.data();
}

} // namespace

// Searches token objects only, so the session objects made by importCertificateChain never appear
// in the list.
std::vector<X509> Helper::certificateList(CertType type)
{
    AttributeTemplate search;
    search.add(CKA_TOKEN, TRUE_VALUE)
        .add(CKA_CLASS, CERTIFICATE_VALUE).addNumber(CKA_CERTIFICATE_CATEGORY, static_cast<CK_ULONG>(type));
    std::vector<X509> certificates;
    for (const CK_OBJECT_HANDLE object : findObjects(search.get())) {
        try {
            // Both reads happen before the element is built, so a failure in either skips the
            // object and leaves the list as it was.
            certificates.emplace_back(readAttribute(object, CKA_ID), readAttribute(object, CKA_VALUE));
        } catch (...) {
            // An object that cannot be read is no certificate of this store.
        }
    }
    return certificates;
}

// Throws instead of returning a zero handle. When several objects share the id and kind, the first
// one the module reports is taken.
CK_OBJECT_HANDLE Helper::findCertificate(const ByteVector& id, CertType type)
{
    AttributeTemplate search;
    search.add(CKA_TOKEN, TRUE_VALUE)
        .add(CKA_ID, id)
        .add(CKA_CLASS, CERTIFICATE_VALUE)
        .addNumber(CKA_CERTIFICATE_CATEGORY, static_cast<CK_ULONG>(type));
    const std::vector<CK_OBJECT_HANDLE> found = findObjects(search.get());
    if (found.empty())
        throw CertificateNotFound();
    return found.front();
}

// Removes one object per call, and an unknown id throws CertificateNotFound before anything is
// deleted.
void Helper::deleteCertificate(const ByteVector& id, CertType type)
{
    deleteObject(findCertificate(id, type));
}

// The search template cannot name a public key, so the certificates on the token are read and
// parsed one by one until a key matches. The result is the certificate's DER, not its handle.
ByteVector Helper::findCertificateByPublicKey(const ByteVector& publicKey)
{
    AttributeTemplate search;
    search.add(CKA_TOKEN, TRUE_VALUE).add(CKA_CLASS, CERTIFICATE_VALUE);
    // Built outside the try block, so an error in the caller's own key reaches the caller and is
    // not taken for an unreadable object.
    const PublicKey wanted(publicKey);
    for (const CK_OBJECT_HANDLE object : findObjects(search.get())) {
        try {
            const X509 certificate(readAttribute(object, CKA_VALUE));
            if (certificate.publicKey(ENDIAN_0) == wanted)
                return certificate.data();
        } catch (...) {
            // Skipped: an object that cannot be read or parsed.
        }
    }
    throw CertificateNotFound();
}

CK_OBJECT_HANDLE Helper::importCertificate(const ByteVector& id, const std::string& label, const ByteVector& der,
                                           CertType type, bool onToken)
{
    // Built before the deletion below: if the DER is rejected here, the objects already stored
    // under this id are still there.
    const X509 certificate(id, der);
    AttributeTemplate sameId;
    // The search follows onToken, so importing a session object leaves a token object with the
    // same id alone, and the reverse. No category is given, which is why any kind matches.
    sameId.add(CKA_TOKEN, onToken ? TRUE_VALUE : FALSE_VALUE).add(CKA_ID, id).add(CKA_CLASS, CERTIFICATE_VALUE);
    for (const CK_OBJECT_HANDLE old : findObjects(sameId.get()))
        deleteObject(old);
    return createCertificateObject(certificate, label, type, onToken);
}

CK_OBJECT_HANDLE Helper::createCertificateObject(const X509& certificate, const std::string& label, CertType type,
                                                 bool onToken)
{
    AttributeTemplate certificateObject;
    certificateObject.add(CKA_TOKEN, onToken ? TRUE_VALUE : FALSE_VALUE)
        .add(CKA_ID, certificate.id())
        .add(CKA_CLASS, CERTIFICATE_VALUE)
        .add(CKA_SERIAL_NUMBER, certificate.serial())
        .add(CKA_SUBJECT, certificate.subject());
    // A private object can be created only in a session with a user logged in. Session objects
    // leave the attribute out and take the module's default.
    if (onToken)
        certificateObject.add(CKA_PRIVATE, TRUE_VALUE);
    // The category must stay the last attribute added, because the retry below takes it off with
    // removeLast; anything appended after it would be dropped in its place.
    certificateObject.add(CKA_LABEL, ByteVector(label.begin(), label.end()))
        .add(CKA_VALUE, certificate.data())
        .addNumber(CKA_CERTIFICATE_TYPE, CKC_X_509)
        .addNumber(CKA_CERTIFICATE_CATEGORY, static_cast<CK_ULONG>(type));
    try {
        // Any pkcs11::Exception leads to the second attempt, not just a refused attribute; if that
        // fails too, its error goes to the caller.
        return createObject(certificateObject.get());
    } catch (const Exception&) {
        // Modules that do not know certificate categories refuse the attribute.
        certificateObject.removeLast();
        return createObject(certificateObject.get());
    }
}

std::vector<CK_OBJECT_HANDLE> Helper::importCertificateChain(const std::vector<ByteVector>& certificates,
                                                             CertType type)
{
    // Each distinct certificate becomes one session object, and a certificate given again names the same
    // object: nothing already imported is replaced (certificates of different issuers may share a serial
    // number), and a list of many copies costs one object.
    std::map<ByteVector, CK_OBJECT_HANDLE> imported;
    std::vector<CK_OBJECT_HANDLE> handles;
    handles.reserve(certificates.size());
    for (const ByteVector& encoded : certificates) {
        // Converting to DER first lets a PEM and a DER copy of one certificate meet under the same
        // key. For the list A as PEM, B, A as DER, two objects are created and the handles
        // returned are a, b, a.
        const ByteVector der = cert::isPemFormat(encoded) ? conv::pem_to_x509(encoded) : encoded;
        // The zero handle is only a placeholder: it is overwritten below, and if the creation
        // throws, the map goes away with it.
        const auto [at, isNew] = imported.try_emplace(der, CK_OBJECT_HANDLE{0});
        if (isNew) {
            const X509 parsed(der);
            // Built a second time because the id is the serial number, which is known only after
            // the first parse. The id becomes the object's CKA_ID.
            const X509 certificate(parsed.serial(), der);
            at->second = createCertificateObject(certificate, certificate.subjectName(), type, false);
        }
        handles.push_back(at->second);
    }
    return handles;
}

CK_RV Helper::verifyCertificate(const std::vector<CK_OBJECT_HANDLE>& chain,
                                const std::vector<CK_OBJECT_HANDLE>& trusted, const std::vector<ByteVector>& crls,
                                std::uint32_t& failedIndex)
{
    // These three entries are not in the standard function list, so they are fetched by name. All
    // are looked up before begin, so a lookup that throws leaves no job behind.
    const auto begin =
        reinterpret_cast<VerifyBeginFunction>(module_->getFunction("ZuvoviPKCS11_VerifyCertificateBegin"));
    const auto step = reinterpret_cast<VerifyStepFunction>(module_->getFunction("ZuvoviPKCS11_VerifyCertificateStep"));
    const auto end = reinterpret_cast<VerifyEndFunction>(module_->getFunction("ZuvoviPKCS11_VerifyCertificateEnd"));
    std::vector<CK_BYTE_PTR> crlData;
    std::vector<CK_ULONG> crlLengths;
    // Two parallel arrays, pointer and length at the same position. The pointers lead into the
    // caller's vectors, which outlive the begin call.
    for (const ByteVector& crl : crls) {
        crlData.push_back(const_cast<CK_BYTE_PTR>(crl.data()));
        crlLengths.push_back(crl.size());
    }
    // The module's signature takes non-const handle arrays, so it gets copies and the caller's
    // vectors cannot change.
    std::vector<CK_OBJECT_HANDLE> chainHandles = chain;
    std::vector<CK_OBJECT_HANDLE> trustedHandles = trusted;
    CK_ULONG index = 0;
    void* job = nullptr;
    CK_RV rv = begin(liveSession(), dataOrNull(chainHandles), chainHandles.size(), dataOrNull(trustedHandles),
                     trustedHandles.size(), dataOrNull(crlData), dataOrNull(crlLengths), crlData.size(), &job, &index);
    // When begin fails there is no job to step or end, and its code and index are returned as they
    // are.
    if (rv == CKR_OK) {
        // The job holds copies and no session: between its steps the request process may serve other
        // sites, whose slot scans close this session.
        const std::unique_ptr<void, VerifyEndFunction> ended(job, end);
        // The step writes rv and index through the captured references, so the values of the last
        // step are the result. An error stops the loop even when done is still false.
        between_items::untilDone([&](std::size_t units) {
            CK_BBOOL done = CK_FALSE;
            rv = step(job, static_cast<CK_ULONG>(units), &done, &index);
            return done == CK_TRUE || rv != CKR_OK;
        });
    }
    // Set on success and failure alike; it is 0 if the module never wrote an index.
    failedIndex = static_cast<std::uint32_t>(index);
    return rv;
}

} // namespace pkcs11
