#include "provider/facade/CryptoProviderRU.h"

#include "provider/errors/ProviderErrors.h"
#include "provider/facade/CertificateChainVerification.h"

ByteVector CryptoProviderRU::createPkcs10(const SubjectDN&, Extensions&, bool, const AlgorithmId&)
{
    throw FunctionNotImplemented();
}

ByteVector CryptoProviderRU::pkcs10Sign(const ByteVector&, bool, const AlgorithmId&)
{
    throw FunctionNotImplemented();
}

bool CryptoProviderRU::verifyPkcs10Sign(const ByteVector&, std::string_view)
{
    throw FunctionNotImplemented();
}

X509 CryptoProviderRU::getCertificate()
{
    throw FunctionNotImplemented();
}

// Needs no current key store: the own module verifies on its software slot.
void CryptoProviderRU::verifyCertificate(const std::vector<ByteVector>& chain, const std::vector<ByteVector>& trusted,
                                         const std::vector<ByteVector>& crls)
{
    verifyCertificateChain(chain, trusted, crls);
}

X509 CryptoProviderRU::createSelfSignedCertificate(const ByteVector&, std::uint64_t, const ValidityPeriod&)
{
    throw FunctionNotImplemented();
}

void CryptoProviderRU::installCertificateToSystemStore()
{
    throw FunctionNotImplemented();
}

ByteVector CryptoProviderRU::importCertificate(const ByteVector&, CertType)
{
    throw FunctionNotImplemented();
}

void CryptoProviderRU::deleteCertificate(const ByteVector&, CertType)
{
    throw FunctionNotImplemented();
}

std::vector<X509> CryptoProviderRU::certificates(CertType)
{
    throw FunctionNotImplemented();
}

KeyInfo CryptoProviderRU::setKeyByCertificate(const ByteVector&)
{
    throw FunctionNotImplemented();
}

std::vector<ByteVector> CryptoProviderRU::cmsEncrypt(const std::vector<ByteVector>&, const std::vector<ByteVector>&,
                                                     std::string_view, std::string_view)
{
    throw FunctionNotImplemented();
}

std::vector<ByteVector> CryptoProviderRU::cmsDecrypt(const std::vector<ByteVector>&, std::string_view)
{
    throw FunctionNotImplemented();
}
