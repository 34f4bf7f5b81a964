/*
 * Carries out commands on GOST key containers: listing, creating, importing a key, changing the
 * password, deleting and installing a certificate. Each command returns 0 or 1 as its status and
 * reports failure on standard error; all but deletion run inside guardedCommand, which turns
 * exceptions into that result. Creation, import and password change read passwords from standard
 * input and work on container records directly, sealing the private key before a record is stored.
 * Deletion and certificate installation go through CryptoAPI calls, whose error code must be
 * fetched before any clean-up call.
 */
#include "platform/csp/tool/AdminCommands.h"

#include "base/text/SecureZero.h"
#include "csp/CryptoApi.h"
#include "platform/csp/core/ContainerFiles.h"
#include "platform/csp/core/CspError.h"
#include "platform/csp/core/GostKeys.h"
#include "platform/csp/core/KeyLock.h"
#include "platform/csp/core/NewKey.h"
#include "platform/csp/core/Settings.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <iostream>
#include <memory>

namespace csp::admin
{

namespace
{

// Returns 1 so that a caller can report and return in one statement. NTE_EXISTS during creation,
// for example, prints "creating failed: 0x8009000F".
int fail(const std::string& what, DWORD code)
{
    std::fprintf(stderr, "orvex-csp-admin: %s failed: 0x%08X\n", what.c_str(), static_cast<unsigned>(code));
    return 1;
}

// Takes one line per call, so two calls in a row read two passwords. At the end of input the
// result is empty, which callers treat as cancelled where they need a new password.
Secret readPassword()
{
    std::string line;
    std::getline(std::cin, line);
    // Input with Windows line ends leaves a carriage return that getline does not remove; it would
    // otherwise become part of the password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return Secret(std::move(line));
}

// Every algorithm other than the two 2012 ones maps to the 2001 type, so a further algorithm needs
// its own case here.
unsigned provTypeOf(ALG_ID keyAlgorithm)
{
    switch (keyAlgorithm) {
    case CALG_GR3410_12_256:
        return PROV_GOST_2012_256;
    case CALG_GR3410_12_512:
        return PROV_GOST_2012_512;
    default:
        return PROV_GOST_2001_DH;
    }
}

// Throws when the name matches no container, so callers run it inside guardedCommand. The result
// is a copy as read at this moment; altering it does not alter the stored container.
ContainerRecord existing(const std::string& name)
{
    std::optional<ContainerRecord> record = findContainer(parseContainerName(name, loadSettings().readers));
    if (!record)
        throw CspError(NTE_BAD_KEYSET);
    // The move is needed: *record is not itself a local variable, so a plain return would copy the
    // whole record.
    return std::move(*record);
}

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

BioPtr openFile(const std::string& path)
{
    BioPtr file(BIO_new_file(path.c_str(), "rb"), BIO_free);
    if (!file)
        throw CspError(ERROR_FILE_NOT_FOUND);
    return file;
}

// A PEM or DER file's private key; only GOST keys are taken.
PkeyPtr readPrivateKey(const std::string& path)
{
    // Comes before parsing because OpenSSL needs the engine's methods to decode GOST keys.
    gostEngine();
    BioPtr file = openFile(path);
    PkeyPtr key(PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    if (!key) {
        // The PEM attempt has already consumed the file, so the DER attempt opens it from the
        // start.
        BioPtr again = openFile(path);
        key.reset(d2i_PrivateKey_bio(again.get(), nullptr));
    }
    if (!key)
        openSslFailure(NTE_BAD_DATA);
    // A failed PEM attempt leaves its error in OpenSSL's queue even when DER then succeeds; it
    // must not show up in a later failure.
    ERR_clear_error();
    // Nothing above checks the key's type, and an RSA file would parse as well, so refusing other
    // keys is left to these two calls.
    const der::Bytes info = gostPrivateKeyInfo(key.get());
    return gostKeyFromPrivateKeyInfo(info);
}

// Accepts PEM or DER and returns DER in both cases, the form that linkCertificate and addToMyStore
// pass on.
der::Bytes readCertificate(const std::string& path)
{
    BioPtr file = openFile(path);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr),
                                                            X509_free);
    if (!certificate) {
        BioPtr again = openFile(path);
        certificate.reset(d2i_X509_bio(again.get(), nullptr));
    }
    if (!certificate)
        openSslFailure(CRYPT_E_ASN1_BADTAG);
    ERR_clear_error();
    // Starting from null makes i2d_X509 allocate the buffer, which is why OPENSSL_free follows. A
    // negative length on failure gives an empty result.
    unsigned char* encoded = nullptr;
    const int length = i2d_X509(certificate.get(), &encoded);
    der::Bytes result(encoded, encoded + (length > 0 ? length : 0));
    OPENSSL_free(encoded);
    return result;
}

// Widens byte by byte, which is right for ASCII only. The result is a writable, zero-terminated
// buffer, as pwszContainerName takes a pointer to non-const characters.
std::vector<wchar_t> wide(const std::string& ascii)
{
    std::vector<wchar_t> result(ascii.begin(), ascii.end());
    result.push_back(0);
    return result;
}

// The record must have a key, because the provider type is derived from its algorithm;
// installCertificate checks this first.
int linkCertificate(const ContainerRecord& record, const der::Bytes& certificate)
{
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, record.uniqueName.c_str(), nullptr, provTypeOf(record.publicKey.algorithm->keyAlgorithm), 0))
        return fail("opening the container", GetLastError());
    HCRYPTKEY key = 0;
    const bool attached = CryptGetUserKey(provider, record.keySpec, &key) &&
                          CryptSetKeyParam(key, KP_CERTIFICATE, certificate.data(), 0);
    // Saved now because the clean-up calls below may overwrite the last error.
    const DWORD error = GetLastError();
    if (key != 0)
        CryptDestroyKey(key);
    CryptReleaseContext(provider, 0);
    return attached ? 0 : fail("attaching the certificate", error);
}

int addToMyStore(const ContainerRecord& record, const der::Bytes& certificate)
{
    std::vector<wchar_t> storeName = wide("MY");
    std::vector<wchar_t> containerName = wide(record.uniqueName);
    HCERTSTORE store = CertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_SYSTEM_W),
                                     X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                                     storeName.data());
    if (store == nullptr)
        return fail("opening the store MY", GetLastError());
    PCCERT_CONTEXT context = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, certificate.data(),
                                                          static_cast<DWORD>(certificate.size()));
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = containerName.data();
    info.dwProvType = provTypeOf(record.publicKey.algorithm->keyAlgorithm);
    info.dwKeySpec = record.keySpec;
    // The key information is set before the context is added, so the stored certificate carries
    // the link to its container. Replacing an existing entry lets the same certificate be
    // installed again.
    const bool added = context != nullptr &&
                       CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, 0, &info) &&
                       CertAddCertificateContextToStore(store, context, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD error = GetLastError();
    CertFreeCertificateContext(context);
    CertCloseStore(store, 0);
    return added ? 0 : fail("adding the certificate to MY", error);
}

// A status returned by body passes through unchanged, so a failure that body has already printed
// is not reported twice. CspError has its own handler so that its numeric code is printed.
template <class Body>
int guardedCommand(const char* what, Body&& body)
{
    try {
        return body();
    } catch (const CspError& error) {
        return fail(what, error.code());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orvex-csp-admin: %s failed: %s\n", what, error.what());
        return 1;
    }
}

} // namespace

int listContainers()
{
    return guardedCommand("listing", [] {
        // The csp:: prefix is required: unqualified, the name would refer to this function itself.
        for (const ContainerRecord& record : csp::listContainers()) {
            std::printf("%s\t%s\t", record.fullyQualifiedName().c_str(), record.uniqueName.c_str());
            // Only a record with a key may have its algorithm pointer followed.
            if (record.hasKey())
                std::printf("key 0x%04X keyspec %u %s", record.publicKey.algorithm->keyAlgorithm,
                            static_cast<unsigned>(record.keySpec), record.publicKey.paramSet.c_str());
            else
                std::printf("no key");
            std::printf("\t%s\n", record.certificate.empty() ? "no certificate" : "certificate");
        }
        return 0;
    });
}

// The container is written once, whole: its key sealed under the password before anything reaches the
// keys folder. A creation cut short at any step leaves no container, or one that its password opens;
// never one without a key that would hold its name.
int createContainer(const std::string& name, unsigned provType, const std::string& paramSet)
{
    return guardedCommand("creating", [&] {
        Secret password = readPassword();
        if (password.empty())
            throw CspError(SCARD_W_CANCELLED_BY_USER);
        const GostAlgorithm* algorithm = gostAlgorithmForProvType(provType);
        if (algorithm == nullptr)
            throw CspError(NTE_PROV_TYPE_NOT_DEF);
        ContainerRecord record = newContainerRecord(parseContainerName(name, loadSettings().readers));
        // Checked before key generation, so a name already taken costs no key. The lookup uses the
        // reader and name of the new record rather than the text the user typed.
        if (findContainer({ContainerName::Form::FullyQualified, record.reader, record.name}))
            throw CspError(NTE_EXISTS);
        PkeyPtr key = generateGostKey(*algorithm, paramSet.empty() ? defaultGostParamSet(*algorithm) : paramSet);
        // The key is moved away here and cannot be used afterwards. Created keys get
        // AT_KEYEXCHANGE, whereas importKey lets its caller choose.
        sealNewKey(record, std::move(key), *algorithm, AT_KEYEXCHANGE, password);
        addContainer(record);
        return 0;
    });
}

int importKey(const std::string& name, const std::string& keyFile, unsigned keySpec)
{
    return guardedCommand("importing", [&] {
        if (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE)
            throw CspError(NTE_BAD_FLAGS);
        // The key file is read before the password, so an unreadable file fails without taking a
        // line from standard input.
        PkeyPtr key = readPrivateKey(keyFile);
        Secret password = readPassword();
        if (password.empty())
            throw CspError(SCARD_W_CANCELLED_BY_USER);
        ContainerRecord record = newContainerRecord(parseContainerName(name, loadSettings().readers));
        record.keySpec = keySpec;
        record.publicKey = gostPublicKeyOf(key.get());
        der::Bytes info = gostPrivateKeyInfo(key.get());
        sealPrivateKey(record, info, password);
        // info is the unencrypted private key; it is overwritten once the record holds the sealed
        // form.
        qs::secureZero(&info);
        addContainer(record);
        return 0;
    });
}

int changePassword(const std::string& name)
{
    return guardedCommand("changing the password", [&] {
        const ContainerRecord record = existing(name);
        // The order on standard input is fixed: the old password on the first line, the new one on
        // the second.
        Secret oldPassword = readPassword();
        Secret newPassword = readPassword();
        if (newPassword.empty())
            throw CspError(SCARD_W_CANCELLED_BY_USER);
        // The key and its certificate as the file holds them when the lock is taken.
        updateContainer(record.uniqueName, [&](ContainerRecord& now) {
            // Works on the record handed in, not on the copy read earlier, which only supplies the
            // unique name; sealing the older copy could undo a change made in between.
            const KeyMaterial info = openPrivateKey(now, oldPassword);
            sealPrivateKey(now, info.view(), newPassword);
        });
        return 0;
    });
}

// With CRYPT_DELETEKEYSET the call deletes the container and yields no usable handle, so there is
// nothing to release.
int deleteContainer(const std::string& name)
{
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, name.c_str(), nullptr, PROV_GOST_2012_256, CRYPT_DELETEKEYSET))
        return fail("deleting", GetLastError());
    return 0;
}

int installCertificate(const std::string& name, const std::string& certificateFile)
{
    return guardedCommand("installing the certificate", [&] {
        const ContainerRecord record = existing(name);
        if (!record.hasKey())
            throw CspError(NTE_NO_KEY);
        const der::Bytes certificate = readCertificate(certificateFile);
        // The container is linked first, and MY is touched only if that worked. If the second step
        // fails, the container keeps its certificate and the command can be repeated.
        const int linked = linkCertificate(record, certificate);
        return linked != 0 ? linked : addToMyStore(record, certificate);
    });
}

} // namespace csp::admin
