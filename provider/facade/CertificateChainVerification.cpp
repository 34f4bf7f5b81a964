/*
 * Imports a chain and a set of trusted certificates into a PKCS#11 session, asks the module to
 * verify them together with the revocation lists, and turns the answer into C++ control flow. The
 * handles from both imports go into a single verification call, which also reports a position. A
 * normal return is the only sign of success; every other return code becomes an exception.
 */
#include "provider/facade/CertificateChainVerification.h"

#include "pkcs11/helper/Helper.h"
#include "pkcs11/helper/Mechanisms.h"
#include "pkcs11/locations/ModuleLocations.h"
#include "provider/errors/ProviderErrors.h"

namespace
{

constexpr CK_SLOT_ID kSoftwareSlot = 0;
constexpr CertType kChainCertificates = 3;
constexpr CertType kTrustedCertificates = 2;

} // namespace

void verifyCertificateChain(const std::vector<ByteVector>& chain, const std::vector<ByteVector>& trusted,
                            const std::vector<ByteVector>& crls)
{
    pkcs11::Helper helper(Pkcs11::instance(pkcs11Vuder(), true), kSoftwareSlot, pkcs11::SessionMode::NoLoginAllSlots,
                          PinBytes());
    const std::vector<CK_OBJECT_HANDLE> chainHandles = helper.importCertificateChain(chain, kChainCertificates);
    const std::vector<CK_OBJECT_HANDLE> trustedHandles = helper.importCertificateChain(trusted, kTrustedCertificates);
    // Only the six certificate and revocation-list cases below pass this position on; a loop or an
    // unlisted code is thrown without it.
    std::uint32_t index = 0;
    switch (const CK_RV rv = helper.verifyCertificate(chainHandles, trustedHandles, crls, index)) {
    case CKR_OK:
        return;
    case pkcs11::CKR_CERT_UNDECODABLE:
        throw VerifyCertDecodeError(index);
    case pkcs11::CKR_CERT_VALIDITY:
        throw VerifyCertValidityError(index);
    case pkcs11::CKR_CERT_SIGNATURE:
        throw VerifyCertSignatureError(index);
    case pkcs11::CKR_CRL_UNDECODABLE:
        throw VerifyCertCrlDecodeError(index);
    case pkcs11::CKR_CERT_REVOKED:
        throw VerifyCertRevokedError(index);
    case pkcs11::CKR_CERT_NO_ISSUER:
        throw VerifyCertMissedError(index);
    // This is a general PKCS#11 code, but as an answer to this call it is read as a chain that
    // loops.
    case CKR_FUNCTION_REJECTED:
        throw pkcs11::CertificateChainLoop();
    default:
        throw pkcs11::Exception(static_cast<std::uint32_t>(rv));
    }
}
