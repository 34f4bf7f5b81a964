#include "pki/cms/SignerCertificates.h"

namespace {

const ByteVector EMPTY_NAME{0x30, 0x00};

std::optional<std::size_t> positionOf(const std::map<ByteVector, std::size_t>& index, const ByteVector& serial)
{
    const auto found = index.find(serial);
    if (found == index.end()) return std::nullopt;
    return found->second;
}

}  // namespace

SignerCertificates::SignerCertificates(const der::ItemSet& certificates)
{
    for (const ByteVector& encoding : certificates) {
        if (encoding.empty()) continue;
        Candidate candidate{std::make_shared<const X509>(encoding), std::nullopt};
        try {
            candidate.issuer = candidate.certificate->issuer();
        } catch (...) {
            // raised again by find when this certificate is the one a signer names
        }
        const std::size_t position = candidates_.size();
        ByteVector serial = candidate.certificate->serial();
        firstBySerial_.emplace(serial, position);
        if (candidate.issuer)
            firstBySerialAndIssuer_.emplace(std::make_pair(serial, *candidate.issuer), position);
        else
            firstUnreadableIssuerBySerial_.emplace(std::move(serial), position);
        candidates_.push_back(std::move(candidate));
    }
}

std::shared_ptr<const X509> SignerCertificates::find(const ByteVector& issuer, const ByteVector& serial) const
{
    if (issuer == EMPTY_NAME) {
        const auto position = positionOf(firstBySerial_, serial);
        return position ? candidates_[*position].certificate : std::make_shared<const X509>();
    }
    std::optional<std::size_t> match;
    const auto found = firstBySerialAndIssuer_.find(std::make_pair(serial, issuer));
    if (found != firstBySerialAndIssuer_.end()) match = found->second;
    const auto unreadable = positionOf(firstUnreadableIssuerBySerial_, serial);
    if (unreadable && (!match || *unreadable < *match)) {
        candidates_[*unreadable].certificate->issuer();  // raises the certificate layer's error
    }
    return match ? candidates_[*match].certificate : std::make_shared<const X509>();
}
