#pragma once

// The smallest concrete token over a PKCS#11 module, in the conventions of the system's own module:
// UTF-8 PINs and passwords, mechanisms 0x1201 / 0xD4321006, the user PIN's tries in flag bits 12-15.
#include "pkcs11/helper/Mechanisms.h"
#include "pkcs11/token/Pkcs11Token.h"
#include "base/text/Encoding.h"
#include "pki/algorithms/Gost3410Params.h"
#include "provider/engines/DigestEngine.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"

#include <string>

namespace token_test
{

class TestToken : public Pkcs11Token
{
  public:
    TestToken(const std::string& reader, const std::string& modulePath, const std::string& cryptoType = "zuvovi")
        : Pkcs11Token(reader, modulePath)
    {
        setDeviceInfo({cryptoType, "test", 0});
        setHasPinCode(true);
    }

    // Counts the token sessions the operations open.
    void login(std::wstring_view pin) override
    {
        ++logins;
        Pkcs11Token::login(pin);
    }

    CK_MECHANISM_TYPE signAlgorithm(const AlgorithmId& signAlg) override
    {
        if (isGost2012_512(signAlg))
            return pkcs11::CKM_GOSTR3410_512;
        if (isGost2012_256(signAlg) || isGost2001(signAlg))
            return CKM_GOSTR3410;
        throw UnsupportedAlgorithm(signAlg.name());
    }
    int pinTries() override { return static_cast<int>((tokenInfo().flags >> 12) & 0x0F); }
    ByteVector makePasswordHash(std::wstring_view password) const override
    {
        const std::string text = encoding::utf16_to_utf8(password);
        return ByteVector(text.begin(), text.end());
    }
    ParamCodeMap getGost3410AlgParams() const override
    {
        return {{1, crypto_pro_param::A},          {2, crypto_pro_param::B},
                {3, crypto_pro_param::C},          {4, crypto_pro_param::XchA},
                {5, crypto_pro_param::XchB},       {6, tc26_gost_3410::paramSetA_256},
                {7, tc26_gost_3410::paramSetA_512}, {8, tc26_gost_3410::paramSetB_512}};
    }
    ByteVector serialData() override
    {
        const std::string serial = id();
        return ByteVector(serial.begin(), serial.end());
    }
    // The family's own hash back-end (the module's software slot for "zuvovi").
    std::shared_ptr<DigestEngine> digestEngine() override { return getDigestEngine(cryptoType()); }
    bool verifySign(const ByteVector&, const ByteVector&, const ByteVector&, const AlgorithmId&, std::string_view,
                    bool) override
    {
        throw FunctionNotImplemented();
    }

    // Key transport and content encryption belong to the token families.
    CK_OBJECT_HANDLE createSessionKey(CK_OBJECT_HANDLE, EncryptionInfo&, const ByteVector&, const AlgorithmId&,
                                      bool) override
    {
        throw FunctionNotImplemented();
    }
    ByteVector encrypt(CK_OBJECT_HANDLE, const ByteVector&, ByteVector&, const AlgorithmId&) override
    {
        throw FunctionNotImplemented();
    }
    ByteVector decrypt(CK_OBJECT_HANDLE, const ByteVector&, ByteVector&, const AlgorithmId&) override
    {
        throw FunctionNotImplemented();
    }

    int logins = 0;
};

} // namespace token_test
