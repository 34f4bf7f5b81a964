#include "provider/facade/CryptoProviderRU.h"

#include "provider/engines/DigestEngine.h"
#include "provider/errors/ProviderErrors.h"

std::vector<ByteVector> CryptoProviderRU::rawSign(const std::vector<ByteVector>&, bool, const std::vector<AlgorithmId>&)
{
    throw FunctionNotImplemented();
}

std::vector<ByteVector> CryptoProviderRU::cmsSign(const std::vector<DataForSign>&, bool)
{
    throw FunctionNotImplemented();
}

std::vector<ByteVector> CryptoProviderRU::signByCertificate(const ByteVector&, const std::vector<DataForSign>&, bool)
{
    throw FunctionNotImplemented();
}

std::string CryptoProviderRU::xmlSign(const ByteVector&, const std::string&)
{
    throw FunctionNotImplemented();
}

ByteVector CryptoProviderRU::confirm(const ByteVector&, const std::vector<Pkcs9Attribute>&)
{
    throw FunctionNotImplemented();
}

PublicKey CryptoProviderRU::getPublicKey(bool)
{
    throw FunctionNotImplemented();
}

bool CryptoProviderRU::verifyRawSign(const ByteVector&, const ByteVector&, const PublicKey&, std::string_view,
                                     std::string_view, std::string_view, bool)
{
    throw FunctionNotImplemented();
}

bool CryptoProviderRU::verifyDetachedSign(const ByteVector&, const ByteVector&, std::string_view, bool,
                                          const PublicKey&, std::string_view)
{
    throw FunctionNotImplemented();
}

bool CryptoProviderRU::verifyAttachedSign(const ByteVector&, std::string_view, bool, const PublicKey&,
                                          std::string_view)
{
    throw FunctionNotImplemented();
}

bool CryptoProviderRU::verifyXmlSignature(const std::string&, std::string_view)
{
    throw FunctionNotImplemented();
}

void CryptoProviderRU::initDigestEngine(std::string_view)
{
    throw FunctionNotImplemented();
}

std::shared_ptr<DigestEngine> CryptoProviderRU::digestEngine()
{
    throw FunctionNotImplemented();
}
