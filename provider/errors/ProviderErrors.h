#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

// The exception classes of the crypto layer. Classes without data look their text up in the provider
// catalogue at every what() call, so a language switch after the throw changes the text; classes with
// data build their text once, in the language of the moment.

// A fixed catalogue key, looked up in the current language at each what().
class CpFixedKeyError : public std::exception
{
  public:
    explicit CpFixedKeyError(const char* key) noexcept : key_(key) {}
    const char* what() const noexcept override;

  private:
    const char* key_;
};

#define ORVEX_CP_FIXED_ERROR(Name, Key)                                                                      \
    class Name : public CpFixedKeyError                                                                      \
    {                                                                                                        \
      public:                                                                                                \
        Name() noexcept : CpFixedKeyError(Key) {}                                                            \
    };

ORVEX_CP_FIXED_ERROR(AccessDenied, "CP-008001")
ORVEX_CP_FIXED_ERROR(UnknownCryptoType, "CP-008002")
ORVEX_CP_FIXED_ERROR(ScardNoService, "CP-008004")
ORVEX_CP_FIXED_ERROR(KeyStoreNotSelected, "CP-008005")
ORVEX_CP_FIXED_ERROR(KeyBlocked, "CP-008006")
ORVEX_CP_FIXED_ERROR(PinLengthRange, "CP-008012")
ORVEX_CP_FIXED_ERROR(PinRequired, "CP-008013")
ORVEX_CP_FIXED_ERROR(KeyNotSelected, "CP-008016")
ORVEX_CP_FIXED_ERROR(KeyNotFound, "CP-008017")
ORVEX_CP_FIXED_ERROR(CertificateNotFound, "CP-008018")
ORVEX_CP_FIXED_ERROR(EmptyKeyAlias, "CP-008019")
ORVEX_CP_FIXED_ERROR(EmptyExtKeyId, "CP-008023")
ORVEX_CP_FIXED_ERROR(KeyIdAlreadySet, "CP-008025")
ORVEX_CP_FIXED_ERROR(PublicKeyEmpty, "CP-008026")
ORVEX_CP_FIXED_ERROR(InvalidDevice, "CP-008029")
ORVEX_CP_FIXED_ERROR(PinBlocked, "CP-008030")
ORVEX_CP_FIXED_ERROR(CardIsFull, "CP-008031")
ORVEX_CP_FIXED_ERROR(NotFileKeyStoreError, "CP-008032")
ORVEX_CP_FIXED_ERROR(OldVersionFileKeyStoreError, "CP-008033")
ORVEX_CP_FIXED_ERROR(OldVersionKeyError, "CP-008034")
ORVEX_CP_FIXED_ERROR(CryptoComLoadError, "CP-008035")
ORVEX_CP_FIXED_ERROR(CryptoProCSPLoadError, "CP-008048")
ORVEX_CP_FIXED_ERROR(SignalComCSPLoadError, "CP-008049")
ORVEX_CP_FIXED_ERROR(ViPNetCSPLoadError, "CP-008050")
ORVEX_CP_FIXED_ERROR(DigestContextNotInitialized, "CP-008052")
ORVEX_CP_FIXED_ERROR(FunctionNotImplemented, "CP-008053")
ORVEX_CP_FIXED_ERROR(XMLParseError, "CP-008054")
ORVEX_CP_FIXED_ERROR(MacTokenCryptoComPackageError, "CP-008055")
ORVEX_CP_FIXED_ERROR(NeedReconnectMacToken, "CP-008056")
ORVEX_CP_FIXED_ERROR(KeyAliasContainCyrillic, "CP-008058")
ORVEX_CP_FIXED_ERROR(InvalidKeyForCertificate, "CP-008059")
ORVEX_CP_FIXED_ERROR(CryptoProRndNotSetted, "CP-008061")
ORVEX_CP_FIXED_ERROR(InvalidKeyForPkcs10, "CP-008062")
ORVEX_CP_FIXED_ERROR(InvalidPkcs10Sign, "CP-008063")
// Several keys on a token carry one key's identifier and nothing tells which one is meant.
ORVEX_CP_FIXED_ERROR(AmbiguousKeyId, "CP-008064")
// Device detection: no class serves the device, or the device still waits for its initialisation.
ORVEX_CP_FIXED_ERROR(UnknownDevice, "CP-010001")
ORVEX_CP_FIXED_ERROR(DeviceNotInitialized, "CP-010002")

namespace mespro
{
ORVEX_CP_FIXED_ERROR(LoadError, "CP-008051")
} // namespace mespro

#undef ORVEX_CP_FIXED_ERROR

// Fixed text; the alias tells the command layer which key needs its password.
class PasswordRequired : public CpFixedKeyError
{
  public:
    explicit PasswordRequired(std::string_view alias) : CpFixedKeyError("CP-008014"), alias_(alias) {}
    const std::string& alias() const { return alias_; }

  private:
    std::string alias_;
};

// Fixed text; the serial (possibly empty) names the device that was looked for.
class DeviceNotFound : public CpFixedKeyError
{
  public:
    explicit DeviceNotFound(std::string_view serial = {}) : CpFixedKeyError("CP-008028"), serial_(serial) {}
    const std::string& serial() const { return serial_; }

  private:
    std::string serial_;
};

// A text stored once (given by the thrower or built from a key and data).
class CpTextError : public std::exception
{
  public:
    explicit CpTextError(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

  private:
    std::string text_;
};

class SystemError : public CpTextError
{
  public:
    SystemError(std::uint32_t code, std::string_view text) : CpTextError(std::string(text)), code_(code) {}
    std::uint32_t code() const { return code_; }

  private:
    std::uint32_t code_;
};

class ScardException : public SystemError
{
  public:
    using SystemError::SystemError;
};

class CryptoApiError : public SystemError
{
  public:
    using SystemError::SystemError;
    // The symbolic name of the CSP or PC/SC code; "UNKNOWN" for a code without one.
    const char* name() const;
};

class DeviceError : public CpTextError
{
  public:
    DeviceError(std::uint16_t statusWord, std::string_view text);
    std::uint16_t code() const { return code_; }

  private:
    std::uint16_t code_;
};

class CryptoComError : public CpTextError
{
  public:
    CryptoComError(std::uint16_t code, std::string_view text) : CpTextError(std::string(text)), code_(code) {}
    std::uint16_t code() const { return code_; }

  private:
    std::uint16_t code_;
};

class FunctionCanceled : public CpTextError
{
  public:
    explicit FunctionCanceled(std::string_view text = {});
};

class CryptoTypeNotAllowed : public CpTextError
{
  public:
    explicit CryptoTypeNotAllowed(std::string_view cryptoType);
};

class UnsupportedCryptoType : public CpTextError
{
  public:
    // Raises UnknownCryptoType instead when the registry has no display name row for the type.
    explicit UnsupportedCryptoType(std::string_view cryptoType);
    const std::string& cryptoType() const { return cryptoType_; }

  private:
    std::string cryptoType_;
};

class InvalidPassword : public CpTextError
{
  public:
    // Raises KeyBlocked instead for a count of 0 or less; 16 means "unknown number of tries".
    explicit InvalidPassword(std::int32_t triesLeft);
    std::int32_t tries() const { return tries_; }

  private:
    std::int32_t tries_;
};

class InvalidKeyAlias : public CpTextError
{
  public:
    explicit InvalidKeyAlias(char symbol);
    // The refused byte of the alias in Windows-1251.
    char symbol() const { return symbol_; }

  private:
    char symbol_;
};

class KeyAliasAlreadyExist : public CpTextError
{
  public:
    explicit KeyAliasAlreadyExist(std::string_view aliasUtf8);
};

class KeyIdAlreadyExist : public CpTextError
{
  public:
    explicit KeyIdAlreadyExist(std::uint64_t externalId);
};

class Pkcs11LoadError : public CpTextError
{
  public:
    explicit Pkcs11LoadError(std::string_view modulePath);
};

namespace pkcs11
{

// A PKCS#11 return value that no provider exception stands for. Its text and its constant name come
// from the PKCS#11 binding's tables.
class Exception : public std::exception
{
  public:
    explicit Exception(std::uint32_t code) noexcept : code_(code) {}
    const char* what() const noexcept override;
    virtual const char* name() const noexcept;
    std::uint32_t code() const noexcept { return code_; }

  private:
    std::uint32_t code_;
};

// The own module's CKR_FUNCTION_REJECTED for a chain whose issuer links loop (a root given in the chain
// issues itself): the code stays, the text says what happened.
class CertificateChainLoop : public Exception
{
  public:
    CertificateChainLoop() noexcept : Exception(0x200) {}
    const char* what() const noexcept override;
};

} // namespace pkcs11

class VerifyCertError : public CpTextError
{
  public:
    VerifyCertError(std::uint32_t certNum, std::string_view text) : CpTextError(std::string(text)), certNum_(certNum) {}
    std::uint32_t certNum() const { return certNum_; }

  private:
    std::uint32_t certNum_;
};

#define ORVEX_VERIFY_CERT_ERROR(Name, Key)                                                                   \
    class Name : public VerifyCertError                                                                      \
    {                                                                                                        \
      public:                                                                                                \
        explicit Name(std::uint32_t certNum);                                                                \
    };

ORVEX_VERIFY_CERT_ERROR(VerifyCertDecodeError, "CP-017056")
ORVEX_VERIFY_CERT_ERROR(VerifyCertValidityError, "CP-017057")
ORVEX_VERIFY_CERT_ERROR(VerifyCertSignatureError, "CP-017058")
ORVEX_VERIFY_CERT_ERROR(VerifyCertCrlDecodeError, "CP-017059")
ORVEX_VERIFY_CERT_ERROR(VerifyCertRevokedError, "CP-017060")
ORVEX_VERIFY_CERT_ERROR(VerifyCertMissedError, "CP-017061")

#undef ORVEX_VERIFY_CERT_ERROR

// Fixed Russian texts (Windows-1251) outside the catalogue, the same in every language.
class InvalidTokenCPC : public CpTextError
{
  public:
    InvalidTokenCPC();
};

class AlreadyInitializedTokenCPC : public CpTextError
{
  public:
    AlreadyInitializedTokenCPC();
};

class NoMemoryTokenCPC : public CpTextError
{
  public:
    NoMemoryTokenCPC();
};
