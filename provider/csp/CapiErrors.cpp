/*
 * Turns failure codes of CSP calls into exceptions. handleError reads the last error, logs it in
 * hex and hands the code to throwForCode, which raises the exception class made for that code or,
 * for ASN.1 codes, Asn1DecodingError. Whatever is left becomes a plain CryptoApiError that keeps
 * the code and takes its text from the message catalogue.
 */
#include "provider/csp/CapiErrors.h"

#include "base/errors/Logger.h"
#include "pki/asn1/Asn1Error.h"
#include "pki/x509/X509Errors.h"
#include "provider/csp/Wrapper.h"
#include "provider/errors/CpTexts.h"

#include <cstdio>

namespace capi
{

namespace
{

std::string text(const char* key)
{
    return cp::localization().message(key);
}

bool isAsn1Code(std::uint32_t code)
{
    // Both ends of the range count, so 0x8009310E is an ASN.1 code and 0x8009310F is not; the four
    // codes after it are matched singly.
    return (code >= 0x80093100u && code <= 0x8009310Eu) || code == 0x80093133u || code == 0x80093134u ||
           code == 0x80093201u || code == 0x80093202u;
}

const char* plainKey(std::uint32_t code)
{
    switch (code) {
    case 2:
        return "CP-005016";
    case 87:
        return "CP-005018";
    case 126:
        return "CP-005019";
    case 0x80090005u:
        return "CP-005008";
    case 0x8009000Au:
        return "CP-005009";
    case 0x80090016u:
        return "CP-005021";
    case 0x8009001Au:
        return "CP-005010";
    case 0x8009001Du:
        return "CP-005011";
    case 0x8009001Fu:
        return "CP-005012";
    case 0x80092004u:
        return "CP-005013";
    case 0x8009100Bu:
        return "CP-005015";
    case 0x8009200Cu:
        return "CP-005014";
    default:
        return "CP-000001";
    }
}

} // namespace

ProvTypeNotDef::ProvTypeNotDef() : CryptoApiError(0x80090017u, text("CP-005001")) {}
WrongSign::WrongSign() : CryptoApiError(0x80090006u, text("CP-005002")) {}
NoKey::NoKey() : CryptoApiError(0x8009000Du, text("CP-005003")) {}
NoContainer::NoContainer() : CryptoApiError(0x80090019u, text("CP-005004")) {}
SilentContext::SilentContext() : CryptoApiError(0x80090022u, text("CP-005005")) {}
NoCertificate::NoCertificate() : CryptoApiError(0x8010002Cu, text("CP-005006")) {}
NoObject::NoObject() : CryptoApiError(0x80090011u, text("CP-005007")) {}

CryptoApiError plainError(std::uint32_t code, const char* key)
{
    return CryptoApiError(code, text(key));
}

void throwForCode(std::uint32_t code)
{
    switch (code) {
    case 5:
    case 0x80090010u:
        throw AccessDenied();
    case 1223:
    case 0x8010006Eu:
        throw FunctionCanceled();
    case 0x80090006u:
        throw WrongSign();
    case 0x8009000Du:
        throw NoKey();
    case 0x8009000Fu:
        throw KeyAliasAlreadyExist("");
    case 0x80090011u:
        throw NoObject();
    case 0x80090017u:
        throw ProvTypeNotDef();
    case 0x80090019u:
        throw NoContainer();
    case 0x80090022u:
        throw SilentContext();
    case 0x80090023u:
        throw CardIsFull();
    case 0x80091002u:
        throw UnknownAlgorithm();
    case 0x8009200Bu:
        throw KeyNotFound();
    case 0x8010002Cu:
        throw NoCertificate();
    case 0x8010006Bu:
        throw InvalidPassword(16);
    case 0x8010006Cu:
        throw PinBlocked();
    default:
        break;
    }
    if (isAsn1Code(code))
        throw Asn1DecodingError();
    // Example: 0x80090016 has no case above and is no ASN.1 code, so it gets the text of CP-005021
    // and is thrown with its code intact. Container compares that code to tell a deleted container
    // from other failures, so giving it a class with another code would break that check.
    const CryptoApiError error = plainError(code, plainKey(code));
    qs::Logger().error(error.what());
    throw error;
}

void handleError()
{
    // Read before anything is logged, since a later call may overwrite the last error.
    const std::uint32_t code = Wrapper::instance()->GetLastError();
    char hex[16];
    // Code 5 gives "0x00000005": ten characters and the terminator, which fit the buffer.
    std::snprintf(hex, sizeof hex, "0x%08X", code);
    qs::Logger().error(std::string("CSP error ") + hex);
    throwForCode(code);
}

} // namespace capi
