/*
 * Lists, stores and removes the certificates on the token. The methods that use helper() open a
 * TokenSession first, because helper() throws std::logic_error when no session is held. A
 * certificate imported by itself is filed under its own serial, a user certificate under the id of
 * its key, and that same id is what finds or deletes it later.
 */
#include "pkcs11/token/Pkcs11Token.h"

#include "devices/token/TokenGuards.h"
#include "pkcs11/helper/Mechanisms.h"
#include "pkcs11/token/TokenObjects.h"
#include "pki/x509/X509.h"

#include <algorithm>

namespace
{

constexpr CertType USER_CERTIFICATE{1};

} // namespace

std::vector<X509> Pkcs11Token::certificateList(CertType type)
{
    TokenSession session(this);
    std::vector<X509> list = helper().certificateList(type);
    if (type != USER_CERTIFICATE)
        return list;
    // A certificate attached to a listed key is added even if the token did not return it; the
    // search keeps one that the token did return from appearing twice.
    for (const auto& [alias, key] : getKeys()) {
        const X509 certificate = key->x509();
        if (!certificate.empty() && std::find(list.begin(), list.end(), certificate) == list.end())
            list.push_back(certificate);
    }
    return list;
}

ByteVector Pkcs11Token::importCertificateWithId(const ByteVector& certificate, CertType type)
{
    TokenSession session(this);
    const X509 x509(certificate);
    const ByteVector id = x509.serial();
    helper().importCertificate(id, x509.subjectName(), certificate, type, true);
    return id;
}

void Pkcs11Token::importCertificate(const ByteVector& certificate, CertType type)
{
    importCertificateWithId(certificate, type);
}

void Pkcs11Token::deleteCertificate(const ByteVector& certificateId, CertType type)
{
    TokenSession session(this);
    helper().deleteCertificate(certificateId, type);
}

ByteVector Pkcs11Token::importUserCertificate(const KeyRecord& key, const ByteVector& certificate)
{
    // The key's password must be cached; without it nothing reaches the token.
    getCachedPassword(key.alias());
    TokenSession session(this);
    const ByteVector id = token_objects::keyId(key);
    // The object carries the key's whole id, while its label is built from the one-byte form of
    // that id.
    helper().importCertificate(id, pkcs11::keyLabel(getKeyIdByCertId(id)), certificate, USER_CERTIFICATE, true);
    return id;
}

void Pkcs11Token::deleteUserCertificate(const KeyRecord& key)
{
    // The key's password must be cached; without it nothing reaches the token.
    getCachedPassword(key.alias());
    TokenSession session(this);
    helper().deleteCertificate(token_objects::keyId(key), USER_CERTIFICATE);
}

X509 Pkcs11Token::findCertificateByKey(const KeyRecord& key)
{
    return findCertificate(token_objects::keyId(key), USER_CERTIFICATE, true);
}
