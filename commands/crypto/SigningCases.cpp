#include "commands/crypto/CertificateId.h"
#include "commands/crypto/CommandParams.h"
#include "commands/crypto/CryptoProviderCommand.h"

#include "api/json/RequestParsing.h"
#include "base/json/BinaryFormat.h"
#include "base/system/BetweenItems.h"
#include "base/text/Hex.h"
#include "pki/algorithms/AlgorithmId.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/CspCertificateSigning.h"
#include "provider/facade/ICryptoProvider.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

// "/key/sign": one CMS over the params object itself, answered as one text.
void CryptoProviderCommand::keySign()
{
    const nlohmann::json& params = this->params();
    const std::string format = crypto_command::binaryFormat(id(), params);
    const DataForSign item = cryptoprovider::parse::dataForSign(params, format, endian_);
    isKeyAccessRequired(crypto_command::certId(params, true), true);
    sign({item}, format, false);
}

// "/key/groupsign": one CMS per element of "groupDataForSign", in order. A device that shows what it
// signs asks for confirmation inside the provider; this command adds no prompt of its own.
void CryptoProviderCommand::groupSignWithConfirmation()
{
    const nlohmann::json& params = this->params();
    const std::string format = crypto_command::binaryFormat(id(), params);
    const std::vector<DataForSign> items = cryptoprovider::parse::groupDataForSign(params, format, endian_);
    isKeyAccessRequired(crypto_command::certId(params, true), true);
    sign(items, format, true);
}

void CryptoProviderCommand::sign(const std::vector<DataForSign>& items, const std::string& format,
                                 bool wholeArray)
{
    const nlohmann::json& params = this->params();
    const ByteVector certificateId = crypto_command::certId(params, true);
    const ByteVector certificate = conv::json_to_binary(params, "x509", format, true);
    std::vector<ByteVector> signatures;
    signatures.reserve(items.size());
    // in runs of items, between which the request process may serve other sites
    between_items::inRuns(items.size(), [&](std::size_t begin, std::size_t end) {
        const std::vector<DataForSign> run(items.begin() + begin, items.begin() + end);
        std::vector<ByteVector> signed_;
        if (!certificateId.empty())
            signed_ = provider_->signByCertificate(certificateId, run, endian_);
        else if (!certificate.empty())
            // The CSP key store that holds the certificate signs, whatever store is current.
            signed_ = crypto_api::sign(certificate, run);
        else
            signed_ = provider_->cmsSign(run, endian_);
        std::move(signed_.begin(), signed_.end(), std::back_inserter(signatures));
    });
    const nlohmann::json answer = conv::binary_array_to_json(signatures, format);
    setResult(wholeArray ? answer : answer.at(0));
}

// "/key/rawSign": raw signatures of the byte strings, GOST ones in the session's byte order, RSA ones
// with the digests named in "rsaHashAlgorithms".
void CryptoProviderCommand::keyRawSign()
{
    const nlohmann::json& params = this->params();
    const std::string format = crypto_command::binaryFormat(id(), params);
    const auto data = conv::json_to_binary_array(params.value("groupDataForSign", nlohmann::json()), format);
    std::vector<AlgorithmId> digests;
    for (const auto& oid : params.value("rsaHashAlgorithms", std::vector<std::string>()))
        digests.push_back(findDigestAlgorithmId(ObjectIdentifier(oid)));
    std::vector<ByteVector> signatures;
    signatures.reserve(data.size());
    // in runs of items, between which the request process may serve other sites
    between_items::inRuns(data.size(), [&](std::size_t begin, std::size_t end) {
        const std::vector<ByteVector> run(data.begin() + begin, data.begin() + end);
        // the digests are named item by item: each run takes those of its own items
        const std::vector<AlgorithmId> runDigests(digests.begin() + std::min(begin, digests.size()),
                                                  digests.begin() + std::min(end, digests.size()));
        auto signed_ = provider_->rawSign(run, endian_, runDigests);
        std::move(signed_.begin(), signed_.end(), std::back_inserter(signatures));
    });
    setResult(conv::binary_array_to_json(signatures, format));
}

// Id 140: one raw signature of hexadecimal data, always in the internet-banking byte order, answered in
// upper-case hexadecimal.
void CryptoProviderCommand::rawSignHex()
{
    const ByteVector data = conv::hex_to_bytes(params().value("dataForSign", std::string()));
    setResult(conv::bytes_to_hex(provider_->rawSign({data}, true, {}).at(0)));
}

// Id 141: whether the current key store signs with visual confirmation.
void CryptoProviderCommand::trustSignSupported()
{
    setResult(provider_->getKeyStoreInfo().isTrustSignSupported);
}
