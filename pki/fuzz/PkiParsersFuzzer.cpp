// libFuzzer target for the certificate, request and DER parsers: every reader is run on the input and
// may only answer or throw a standard exception; crashes, leaks and sanitizer reports are findings.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "pki/asn1/Asn1Time.h"
#include "pki/asn1/Der.h"
#include "pki/asn1/Tlv.h"
#include "pki/pkcs10/Extensions.h"
#include "pki/pkcs10/Pkcs10.h"
#include "pki/pkcs10/SubjectDN.h"
#include "pki/x509/Pem.h"
#include "pki/x509/TbsCertificate.h"
#include "pki/x509/X509.h"

namespace {

constexpr int MAX_DEPTH = 16;

template <typename Call>
void guarded(Call call)
{
    try {
        call();
    } catch (const std::exception&) {
        // refusing malformed input is the expected outcome
    }
}

// Walks every constructed item and tries the typed decoders on each element.
void walk(const ByteVector& item, int depth)
{
    if (depth > MAX_DEPTH) return;
    guarded([&] { (void)der::getObjectIdentifier(item); });
    guarded([&] { (void)der::getBitString(item); });
    guarded([&] { (void)der::parseString(item); });
    guarded([&] { (void)der::getKeyUsage(item); });
    guarded([&] { (void)der::getExtension(item); });
    guarded([&] { (void)Asn1Time(std::string_view(reinterpret_cast<const char*>(Tlv(item).valueRef().data()),
                                                  Tlv(item).valueRef().size())); });
    guarded([&] {
        SubjectDNParser parser{SubjectDN{}};
        (void)parser.parse(item);
    });
    guarded([&] {
        for (const ByteVector& element : der::readVector(Tlv(item).value(), true)) walk(element, depth + 1);
    });
}

void certificate(const ByteVector& data)
{
    const X509 cert(data);
    (void)cert.serial();
    (void)cert.algorithm();
    (void)cert.subjectName();
    (void)cert.issuerName();
    guarded([&] { (void)cert.signAlgorithm(); });
    guarded([&] { (void)cert.gost3410ParamsOid(); });
    guarded([&] { (void)cert.gost3410ParamsName(); });
    guarded([&] { (void)cert.publicKey(ENDIAN_0); });
    guarded([&] { (void)cert.publicKey(ENDIAN_1).derEncoding(); });
    guarded([&] { (void)cert.validityPeriod().notAfter.calendareDate(); });
    guarded([&] { (void)cert.signature(); });
    guarded([&] { (void)cert::hasExpired(data); });
}

void request(const ByteVector& data)
{
    guarded([&] {
        const Pkcs10 pkcs10(data);
        guarded([&] { (void)pkcs10.subject(); });
        guarded([&] { (void)der::encode(pkcs10.publicKeyInfo()); });
        guarded([&] { (void)der::encode(pkcs10.extensions()); });
        (void)pkcs10.data();
        guarded([&] {
            const ValidityPeriod validity{Asn1Time(std::string_view("260101000000Z")),
                                          Asn1Time(std::string_view("270101000000Z"))};
            const TbsCertificate tbs(data, {0x01}, validity);
            (void)tbs.getSubjectKeyIdentyfier();
            (void)X509(X509::DEFAULT_CERT_ID, tbs, der::encode(ByteVector{}, 0)).subjectName();
        });
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const ByteVector data(bytes, bytes + size);
    guarded([&] { (void)findTagValue(0x83, data, size ? bytes[0] : 0); });
    guarded([&] { walk(data, 0); });
    guarded([&] { certificate(data); });
    request(data);
    guarded([&] { (void)conv::pem_to_x509(data); });
    guarded([&] { (void)pkcs10::pem_to_der(data); });
    return 0;
}
