// libFuzzer target for the CSP's enveloped-message reader and the decryption behind it: each input is
// read as a message and, when it names the fixture's recipient, opened with the fixture's key, so that
// what the reader lets through reaches OpenSSL's CMS code and the GOST engine. The reader may only
// answer or throw CspError; crashes and sanitizer reports are findings. Seeds: messages that openssl
// made (scripts/fuzz-csp.sh).
#include "platform/csp/core/CspError.h"
#include "platform/csp/core/EnvelopedData.h"
#include "platform/csp/core/GostKeys.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace
{

csp::der::Bytes fixture(const char* name)
{
    std::ifstream in(std::string(ORVEX_CSP_FIXTURES) + "/" + name, std::ios::binary);
    if (!in)
        std::abort();
    return csp::der::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Recipient {
    Recipient()
    {
        csp::gostEngine();
        key = csp::gostKeyFromPrivateKeyInfo(fixture("enveloped-key.p8"));
        certificate = csp::decodeCertificate(fixture("enveloped-cert.der"));
    }
    csp::PkeyPtr key;
    csp::X509Ptr certificate;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    static const Recipient recipient;
    try {
        csp::EnvelopedMessage message(csp::der::View(bytes, size));
        (void)message.contentLength();
        if (message.hasKeyTransportRecipient() && message.namesRecipient(recipient.certificate.get()))
            (void)message.open(recipient.key.get(), recipient.certificate.get());
    } catch (const csp::CspError&) {
        // refusing a malformed message is the expected outcome
    }
    return 0;
}
