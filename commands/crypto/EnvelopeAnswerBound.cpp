#include "commands/crypto/EnvelopeAnswerBound.h"

#include "pki/cms/CmsErrors.h"

namespace crypto_command
{

namespace
{

using Blobs = std::vector<std::vector<std::uint8_t>>;

constexpr std::size_t ANSWER_BYTES_PER_REQUEST_BYTE = 4;
constexpr std::size_t ANSWER_BYTES_ALWAYS_ALLOWED = std::size_t{1} << 20;
// A recipient's entry holds at least the 32-byte wrapped key with its MAC, the key-transport algorithm and
// parameter set, and the sender's ephemeral public key (64 bytes for the smallest GOST keys).
constexpr std::size_t SMALLEST_RECIPIENT_ENTRY = 128;

std::size_t totalSize(const Blobs& blobs)
{
    std::size_t total = 0;
    for (const auto& blob : blobs)
        total += blob.size();
    return total;
}

std::size_t allowedAnswer(const Blobs& certificates, const Blobs& items)
{
    return ANSWER_BYTES_PER_REQUEST_BYTE * (totalSize(certificates) + totalSize(items)) +
           ANSWER_BYTES_ALWAYS_ALLOWED;
}

[[noreturn]] void refuse()
{
    ParseCmsContainerError::raise("PKCS-001006");
}

} // namespace

void checkEnvelopesCanFit(const Blobs& certificates, const Blobs& items)
{
    const std::size_t allowed = allowedAnswer(certificates, items);
    const std::size_t perItem = certificates.size() * SMALLEST_RECIPIENT_ENTRY;
    std::size_t least = 0;
    for (const auto& item : items) {
        least += item.size() + perItem;
        if (least > allowed)
            refuse();
    }
}

void checkEnvelopesFit(const Blobs& certificates, const Blobs& items, const Blobs& messages)
{
    if (totalSize(messages) > allowedAnswer(certificates, items))
        refuse();
}

} // namespace crypto_command
