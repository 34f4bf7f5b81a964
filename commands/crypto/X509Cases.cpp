#include "commands/crypto/CertificateId.h"
#include "commands/crypto/CommandParams.h"
#include "commands/crypto/CryptoProviderCommand.h"
#include "commands/crypto/EnvelopeAnswerBound.h"

#include "api/json/RequestParsing.h"
#include "api/json/ResultEncoding.h"
#include "base/errors/CommandErrors.h"
#include "base/json/BinaryFormat.h"
#include "base/system/BetweenItems.h"
#include "base/system/Random.h"
#include "pki/algorithms/AlgorithmId.h"
#include "provider/facade/ICryptoProvider.h"

#include <iterator>
#include <string>
#include <vector>

// The commands that address keys by their certificates. Whatever store or key they select on the way,
// the frame puts the earlier selection back when they end.

namespace
{

// Bytes the authentication appends to the page's challenge, fresh on every call.
constexpr std::uint32_t CHALLENGE_SALT_SIZE = 16;

} // namespace

// "/x509/list": every reachable store with its user certificates.
void CryptoProviderCommand::x509List()
{
    const nlohmann::json& params = this->params();
    const std::string format = crypto_command::binaryFormat(id(), params);
    const std::string filter = params.value("cryptoType", std::string());
    nlohmann::json answer = nlohmann::json::array();
    for (const CertificatesInfo& store : certificatesInfoList(filter))
        answer.push_back(conv::certificatesToJson(store, format));
    setResult(answer);
}

// "/x509/sign": the group signing of the named store, with the key of "certId".
void CryptoProviderCommand::x509Sign()
{
    selectCertStore();
    if (error().code() != 0)
        return;
    groupSignWithConfirmation();
}

// "/x509/encrypt": every data item enveloped for all the certificates.
void CryptoProviderCommand::x509Encrypt()
{
    const nlohmann::json& params = this->params();
    const std::string format = crypto_command::binaryFormat(id(), params);
    const auto certificates = crypto_command::binaryList(params, "x509List", format);
    const auto data = crypto_command::binaryList(params, "dataForEncrypt", format);
    const std::string cryptoType = params.value("cryptoType", std::string());
    if (certificates.empty() || data.empty() || cryptoType.empty())
        throw EmptyData();
    const std::string algorithm = params.value("encryptAlgorithmOid", GOST_28147.oid().toString());
    crypto_command::checkEnvelopesCanFit(certificates, data);
    std::vector<ByteVector> messages;
    messages.reserve(data.size());
    // each item is enveloped on its own: in runs of items, between which the request process may serve
    // other sites
    between_items::inRuns(data.size(), [&](std::size_t begin, std::size_t end) {
        const std::vector<ByteVector> run(data.begin() + begin, data.begin() + end);
        auto enveloped = provider_->cmsEncrypt(certificates, run, algorithm, cryptoType);
        std::move(enveloped.begin(), enveloped.end(), std::back_inserter(messages));
    });
    crypto_command::checkEnvelopesFit(certificates, data, messages);
    setResult(conv::binary_array_to_json(messages, format));
}

// "/x509/decrypt": the contents of enveloped data the user's key opens.
void CryptoProviderCommand::x509Decrypt()
{
    const nlohmann::json& params = this->params();
    const std::string format = crypto_command::binaryFormat(id(), params);
    const auto messages = crypto_command::binaryList(params, "dataForDecrypt", format);
    const std::string cryptoType = params.value("cryptoType", std::string());
    if (messages.empty() || cryptoType.empty())
        throw EmptyData();
    std::vector<ByteVector> contents;
    contents.reserve(messages.size());
    // each message is opened on its own: in runs of messages, between which the request process may serve
    // other sites
    between_items::inRuns(messages.size(), [&](std::size_t begin, std::size_t end) {
        const std::vector<ByteVector> run(messages.begin() + begin, messages.begin() + end);
        auto opened = provider_->cmsDecrypt(run, cryptoType);
        std::move(opened.begin(), opened.end(), std::back_inserter(contents));
    });
    setResult(conv::binary_array_to_json(contents, format));
}

// "/x509/authenticate": an attached CMS over the challenge and fresh random bytes, signed with the key of
// "certId"; the page reads the random bytes from the CMS content.
void CryptoProviderCommand::x509Authenticate()
{
    selectCertStore();
    if (error().code() != 0)
        return;
    const nlohmann::json& params = this->params();
    const std::string format = crypto_command::binaryFormat(id(), params);
    DataForSign item;
    item.dataForSign = conv::json_to_binary(params, "challenge", format, false);
    const ByteVector salt = qs::getRandomBytes(CHALLENGE_SALT_SIZE);
    item.dataForSign.insert(item.dataForSign.end(), salt.begin(), salt.end());
    item.attached = true;
    item.computeDigest = true;
    // An internet-banking session wants the bare signature form.
    item.addUserCertificate = !endian_;
    item.addSigningTime = !endian_;
    item.addSigningCertV2 = !endian_;
    item.addContentIdentifier = false;
    item.rsaHashAlgorithm = cryptoprovider::parse::rsaHashAlgorithm(params);
    isKeyAccessRequired(crypto_command::certId(params, false), true);
    sign({item}, format, false);
}
