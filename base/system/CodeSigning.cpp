#include "base/system/Installation.h"

namespace orvex_signer
{
namespace
{

// The certificate that update archives must be signed with. Test builds pin the certificate of
// the test fixtures instead, whose private key signs the test archives; the product
// certificate's key never leaves the maker.
const std::uint8_t CODE_SIGNING_CERTIFICATE[] = {
#ifdef ORVEX_TEST_CODESIGN_CERT
#include "codesign-test.der.inc"
#else
#include "codesign.der.inc"
#endif
};

} // namespace

std::vector<std::uint8_t> codeSigningCertificate()
{
    return std::vector<std::uint8_t>(std::begin(CODE_SIGNING_CERTIFICATE),
                                     std::end(CODE_SIGNING_CERTIFICATE));
}

} // namespace orvex_signer
