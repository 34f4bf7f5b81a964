#include "pki/x509/PublicKey.h"

#include <algorithm>
#include <stdexcept>

#include "pki/asn1/Der.h"
#include "pki/x509/X509Errors.h"

ByteVector RsaPublicKey::exponentData() const
{
    if (exponent == 0) return {};
    return deleteLeadingZeros(conv::int_to_binary(exponent));
}

PublicKey::PublicKey(const PublicKey& other)
{
    if (other.key_.valueless_by_exception()) throw UnknownPublicKeyType();
    key_ = other.key_;
}

PublicKey& PublicKey::operator=(const PublicKey& other)
{
    if (this != &other) {
        if (other.key_.valueless_by_exception()) throw UnknownPublicKeyType();
        key_ = other.key_;
    }
    return *this;
}

ByteVector PublicKey::gostKey() const
{
    const ByteVector* key = std::get_if<ByteVector>(&key_);
    return key ? *key : ByteVector{};
}

bool RsaPublicKey::operator==(const RsaPublicKey& other) const
{
    return exponent == other.exponent && deleteLeadingZeros(modulus) == deleteLeadingZeros(other.modulus);
}

RsaPublicKey PublicKey::rsaKey() const
{
    const RsaPublicKey* key = std::get_if<RsaPublicKey>(&key_);
    return key ? *key : RsaPublicKey{};
}

bool PublicKey::empty() const
{
    if (const ByteVector* gost = std::get_if<ByteVector>(&key_)) return gost->empty();
    if (const RsaPublicKey* rsa = std::get_if<RsaPublicKey>(&key_)) return rsa->empty();
    return true;
}

ByteVector PublicKey::derEncoding() const
{
    if (const RsaPublicKey* rsa = std::get_if<RsaPublicKey>(&key_)) {
        ByteVector exponent = rsa->exponentData();
        if (!exponent.empty() && exponent.front() >= 0x80) exponent.insert(exponent.begin(), 0x00);
        return der::encode(der::encode(der::ItemList{der::encodeBinaryInt(rsa->modulus), der::encodeBinaryInt(exponent)}), 0);
    }
    return der::encode(der::encode(gostKey()), 0);
}

ByteVector reverseHalves(const ByteVector& bytes)
{
    ByteVector out = bytes;
    const auto middle = out.begin() + static_cast<std::ptrdiff_t>(out.size() / 2);
    std::reverse(out.begin(), middle);
    std::reverse(middle, out.end());
    return out;
}

PublicKey PublicKey::reversePelmo2() const
{
    if (isRsa()) throw std::logic_error("not gost key");
    return PublicKey(reverseHalves(gostKey()));
}

ByteVector SubjectKeyInfo::derEncodingAlgInfo() const
{
    der::ItemList items{der::encode(algorithm.oid())};
    if (algorithm.isRsa()) {
        items.push_back(der::encode());
    } else {
        // The digest parameter set only ever follows a curve: without one it is left out as well,
        // so that no reader takes the digest for the curve.
        der::ItemList params;
        if (!paramSet.empty()) {
            params.push_back(der::encode(ObjectIdentifier(paramSet)));
            if (!digestParamSet.empty()) params.push_back(der::encode(ObjectIdentifier(digestParamSet)));
        }
        items.push_back(der::encode(params));
    }
    return der::encode(items);
}

ByteVector SubjectKeyInfo::derEncoding() const
{
    return der::encode(der::ItemList{derEncodingAlgInfo(), key.derEncoding()});
}
