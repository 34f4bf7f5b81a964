#pragma once

#include "pkcs11/token/Pkcs11Token.h"

#include <memory>
#include <string>
#include <string_view>

// The Rutoken ECP family behind the vendor's PKCS#11 library: the store id from the token serial, the
// default-PIN state from the library's extended token information, PINs as Windows-1251 bytes, the
// tries left read with an APDU, hashing and signature checks through the library. Signing algorithms,
// parameter sets and encryption belong to the family members.
class RuTokenEcp : public Pkcs11Token
{
  public:
    // The serial bytes of a token information: the serial field trimmed, upper-cased, a leading "0"
    // for an odd length, read as hex (std::invalid_argument for a non-hex character).
    static ByteVector serialData(const CK_TOKEN_INFO& info);
    ByteVector serialData() override;

    // Asks the library whether this token's user PIN is still the factory one; DeviceNotFound when no
    // slot holds this token.
    bool isUserPinDefault();
    std::string pkcs11Serial() override;
    int pinTries() override;
    ByteVector makePasswordHash(std::wstring_view pin) const override;
    std::shared_ptr<DigestEngine> digestEngine() override;
    bool verifySign(const ByteVector& data, const ByteVector& signature, const ByteVector& publicKey,
                    const AlgorithmId& algorithm, std::string_view paramSetOid, bool endian) override;

  protected:
    // Loads the library, then reads the token's serial, PIN state and id over one card connection.
    explicit RuTokenEcp(const std::string& readerName);
};

// The store id of a serial: its first four bytes (fewer when the serial is shorter) as an unsigned
// big-endian number in ten decimal digits.
std::string rutokenStoreId(const ByteVector& serial);
