#include "pki/x509/Pem.h"

#include <algorithm>
#include <stdexcept>

#include "base/json/Base64.h"
#include "pki/asn1/Asn1Time.h"
#include "pki/x509/X509.h"
#include "pki/x509/X509Errors.h"

namespace {
constexpr std::size_t PEM_LINE = 64;

ByteVector pemOrRefuse(const ByteVector& data, const std::string& begin, const std::string& end)
{
    if (!pem::contains(data, begin))
        throw std::invalid_argument(x509::localization().message("X509-002002"));
    return pem::body(data, begin, end.size());
}
}  // namespace

bool pem::contains(const ByteVector& data, std::string_view marker)
{
    return std::search(data.begin(), data.end(), marker.begin(), marker.end()) != data.end();
}

ByteVector pem::body(const ByteVector& data, std::string_view beginMarker, std::size_t endLength)
{
    std::string text;
    text.reserve(data.size());
    for (const std::uint8_t byte : data)
        if (byte != '\n' && byte != '\r') text.push_back(static_cast<char>(byte));
    const std::size_t start = text.find(beginMarker) + beginMarker.size();
    if (text.size() < start + endLength) throw std::length_error("PEM text ends inside its markers");
    return conv::base64_to_binary(std::string_view(text).substr(start, text.size() - endLength - start));
}

bool cert::isPemFormat(const ByteVector& data) { return pem::contains(data, BEGIN_CERTIFICATE); }

bool crl::isPemFormat(const ByteVector& data) { return pem::contains(data, BEGIN_CRL); }

ByteVector crl::pem_to_x509(const ByteVector& data) { return pemOrRefuse(data, BEGIN_CRL, END_CRL); }

ByteVector conv::pem_to_x509(const ByteVector& data)
{
    return pemOrRefuse(data, cert::BEGIN_CERTIFICATE, cert::END_CERTIFICATE);
}

ByteVector conv::x509_to_pem(const ByteVector& data)
{
    if (cert::isPemFormat(data)) return data;
    const std::string base64 = conv::binary_to_base64(data);
    std::string text = cert::BEGIN_CERTIFICATE + "\n";
    std::size_t offset = 0;
    while (base64.size() - offset > PEM_LINE) {
        text += base64.substr(offset, PEM_LINE) + "\n";
        offset += PEM_LINE;
    }
    text += base64.substr(offset) + "\n" + cert::END_CERTIFICATE + "\n";
    return ByteVector(text.begin(), text.end());
}

bool cert::hasExpired(const ByteVector& certificate)
{
    return Asn1Time() > X509(certificate).validityPeriod().notAfter;
}
