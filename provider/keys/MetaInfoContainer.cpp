/*
 * Keeps a token container as one byte vector and reads or writes its fields at fixed offsets. The
 * constructors and setPayload hold the vector at 64 bytes or more, which is why the accessors
 * index it without checks.
 */
#include "provider/keys/MetaInfoContainer.h"

#include "base/json/Base64.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoTypes.h"

#include <algorithm>
#include <stdexcept>

namespace
{

bool isContainer(const ByteVector& bytes)
{
    // The size test comes first so that the comparison cannot read past a short input.
    return bytes.size() >= MetaInfoContainer::HEADER_SIZE &&
           std::equal(MetaInfoContainer::MAGIC.begin(), MetaInfoContainer::MAGIC.end(), bytes.begin());
}

} // namespace

const std::vector<std::string>& MetaInfoContainer::supportedCryptoTypes()
{
    // The position is what gets stored in containers, so reordering or inserting before the end
    // would change the meaning of existing ones.
    static const std::vector<std::string> types{crypto_types::CCOM33, crypto_types::CCOM34,
                                                crypto_types::CCOM341};
    return types;
}

MetaInfoContainer::MetaInfoContainer() : bytes_(HEADER_SIZE, 0)
{
    std::copy(MAGIC.begin(), MAGIC.end(), bytes_.begin());
}

// Delegating first leaves a valid empty container in place, which is what foreign bytes yield when
// they are allowed.
MetaInfoContainer::MetaInfoContainer(const ByteVector& bytes, bool allowForeign) : MetaInfoContainer()
{
    if (isContainer(bytes))
        bytes_ = bytes;
    else if (!allowForeign)
        throw AccessDenied();
}

MetaInfoContainer::MetaInfoContainer(std::string_view base64, bool allowForeign)
    : MetaInfoContainer(conv::base64_to_binary(base64), allowForeign)
{
}

ByteVector MetaInfoContainer::base64() const
{
    const std::string text = conv::binary_to_base64(bytes_);
    return ByteVector(text.begin(), text.end());
}

ByteVector MetaInfoContainer::payload() const
{
    return ByteVector(bytes_.begin() + HEADER_SIZE, bytes_.end());
}

void MetaInfoContainer::setPayload(const ByteVector& payload)
{
    // Shrinking to the header drops the old payload and keeps the header fields.
    bytes_.resize(HEADER_SIZE);
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
}

ByteVector MetaInfoContainer::passHash() const
{
    const auto begin = bytes_.begin() + KEYPASS_HASH_OFFSET;
    return ByteVector(begin, begin + KEYPASS_HASH_SIZE);
}

void MetaInfoContainer::setPassHash(const ByteVector& hash)
{
    // The hash fills bytes 6 to 37; a longer one would run into the crypto type at 38.
    if (hash.size() != KEYPASS_HASH_SIZE)
        throw std::invalid_argument("Некорректная длина хеша");
    std::copy(hash.begin(), hash.end(), bytes_.begin() + KEYPASS_HASH_OFFSET);
}

std::string MetaInfoContainer::cryptoType() const
{
    // A new header holds 0 here, so it reads as the first type.
    const std::uint8_t index = bytes_[CRYPTO_TYPE_OFFSET];
    if (index >= supportedCryptoTypes().size())
        throw UnknownCryptoType();
    return supportedCryptoTypes()[index];
}

void MetaInfoContainer::setCryptoType(std::string_view cryptoType)
{
    const auto& types = supportedCryptoTypes();
    const auto found = std::find(types.begin(), types.end(), cryptoType);
    if (found == types.end())
        throw UnsupportedCryptoType(cryptoType);
    bytes_[CRYPTO_TYPE_OFFSET] = static_cast<std::uint8_t>(found - types.begin());
}
