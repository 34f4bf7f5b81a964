/*
 * Drives a token over PC/SC, keeping the reader name and the base class's state between calls but
 * no open connection. Identity and factory PIN state come from the device information, which is
 * read without a PIN. Changing the PIN and signing run inside a MacTokenSession, which presents
 * the PIN when built and closes the session when destroyed. The cached PIN links the calls: setPin
 * fills it after the token has accepted it, changePin replaces it, and signByDeviceKey opens its
 * session with it. Key and certificate operations throw before any contact with the token.
 */
#include "devices/mactoken/MacToken.h"

#include "base/text/Strings.h"
#include "devices/hardware/DeviceConstants.h"
#include "devices/mactoken/MacTokenApdu.h"
#include "devices/mactoken/MacTokenSession.h"
#include "pki/asn1/Tlv.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoTypes.h"

#include <algorithm>

MacToken::MacToken(std::string readerName) : readerName_(std::move(readerName))
{
    // Throws UnknownDevice when the serial is missing or short, so no object is built for such a
    // device.
    setId(serial());
    SCardProvider provider(readerName_);
    const auto isDefault = findTagValue(0x96, mactoken::deviceInformation(provider), 0);
    // A missing or zero tag 96 means that the user has set a PIN. With the value 01 the factory
    // PIN is still active: hasPinCode becomes false and isUserPinDefault true.
    const bool factoryPin = !isDefault.empty() && isDefault[0] != 0;
    setHasPinCode(!factoryPin);
    setIsUserPinDefault(factoryPin);
    setDeviceInfo({crypto_types::ORVEX_MAC_TOKEN, chip_types::CHIP_MAC_TOKEN, 6});
}

ByteVector MacToken::serialData(bool storedOrder) const
{
    SCardProvider provider(readerName_);
    auto serial = findTagValue(0x95, mactoken::deviceInformation(provider), 0);
    // Fewer than four bytes cannot form a serial; bytes past the fourth are dropped.
    if (serial.size() < 4)
        throw UnknownDevice();
    serial.resize(4);
    if (!storedOrder)
        std::reverse(serial.begin(), serial.end());
    return serial;
}

std::string MacToken::serial() const
{
    const auto bytes = serialData(true);
    // The first byte is the lowest: 39 30 00 00 gives 0x3039, or 12345, which is printed as
    // 00-01-23-45. The top byte is widened to unsigned first, since shifting a value of 0x80 or
    // more by 24 would not fit a signed int.
    const std::uint32_t value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    if (value > 99999999)
        return "--------";
    const auto digits = qs::addLeadingZero(std::to_string(value), 8);
    return digits.substr(0, 2) + '-' + digits.substr(2, 2) + '-' + digits.substr(4, 2) + '-' + digits.substr(6, 2);
}

bool MacToken::isPinSet()
{
    return pinAtHand();
}

void MacToken::setPin(std::wstring_view pin)
{
    // The old PIN goes first, so a refused PIN leaves the cache empty instead of holding a value
    // the caller meant to replace.
    deleteCachedPin();
    {
        // Opening the session is the whole test of the PIN. The inner block closes it before the
        // PIN is cached, and an exception here skips the caching.
        MacTokenSession session(readerName_, pin);
    }
    setCachedPin(pin);
}

void MacToken::changePin(std::wstring_view pin)
{
    // The cached PIN is used twice: to open the session and as the old PIN inside the change
    // command. The named copy keeps both views valid.
    const auto oldPin = getCachedPin();
    MacTokenSession session(readerName_, oldPin.view());
    const mactoken::WipedBytes oldData(mactoken::getPasswordData(oldPin.view()));
    const mactoken::WipedBytes newData(mactoken::getPasswordData(pin));
    // Old PIN under tag 01, new one under tag 02. All three buffers are wiped on an exception too.
    const mactoken::WipedBytes data(mactoken::tlvPair(0x01, oldData.bytes, 0x02, newData.bytes));
    session.execute(apdu::Command(0x00, 0x24, 0x01, 0x01, data.bytes));
    // Reached only when the token has accepted the change; after a failure the cache keeps the old
    // PIN.
    setCachedPin(pin);
}

SecretWString MacToken::defaultUserPin() const
{
    return deviceconstants::macTokenDefaultUserPin();
}

ByteVector MacToken::signByDeviceKey(const pkcs9::Attributes& attributes)
{
    MacTokenSession session(readerName_, getCachedPin().view());
    // The bytes the token returned when the session opened go before the attributes, tying the
    // request to this session.
    const mactoken::WipedBytes data(mactoken::tlvPair(0x82, session.data(), 0x01, attributes.derEncoding()));
    auto signature = session.execute(apdu::Command(0x00, 0x2A, 0x9E, 0x80, data.bytes, 0x80)).getData();
    // A success status without data is still a failure; code 0 shows that no error status came
    // from the token.
    if (signature.empty())
        throw DeviceError(0, {});
    return signature;
}

void MacToken::setKeyPassword(const KeyRecord&, std::wstring_view)
{
    throw FunctionNotImplemented();
}

void MacToken::createNewKey(std::string_view, std::uint16_t, const AlgorithmId&, std::string_view, std::string_view,
                            std::wstring_view)
{
    throw FunctionNotImplemented();
}

void MacToken::setKeyExternalId(const KeyRecord&, std::uint64_t)
{
    throw FunctionNotImplemented();
}

void MacToken::changeKeyAlias(const KeyRecord&, std::string_view)
{
    throw FunctionNotImplemented();
}

void MacToken::changeKeyPass(const KeyRecord&, std::wstring_view)
{
    throw FunctionNotImplemented();
}

void MacToken::deleteKey(const KeyRecord&)
{
    throw FunctionNotImplemented();
}

std::shared_ptr<DigestEngine> MacToken::digestEngine()
{
    throw FunctionNotImplemented();
}

std::vector<Pkcs7> MacToken::cmsSign(const KeyRecord&, const std::vector<pkcs9::Attributes>&, bool)
{
    throw FunctionNotImplemented();
}

ByteVector MacToken::importUserCertificate(const KeyRecord&, const ByteVector&)
{
    throw FunctionNotImplemented();
}

void MacToken::deleteUserCertificate(const KeyRecord&)
{
    throw FunctionNotImplemented();
}

void MacToken::importCertificate(const ByteVector&, CertType)
{
    throw FunctionNotImplemented();
}

void MacToken::deleteCertificate(const ByteVector&, CertType)
{
    throw FunctionNotImplemented();
}

std::vector<Pkcs7> MacToken::signByCert(const X509&, const std::vector<pkcs9::Attributes>&, bool)
{
    throw FunctionNotImplemented();
}

std::shared_ptr<KeyRecord> MacToken::findKeyByCertificate(const ByteVector&, bool)
{
    throw FunctionNotImplemented();
}

X509 MacToken::findCertificateByKey(const KeyRecord&)
{
    throw FunctionNotImplemented();
}

bool MacToken::verifySign(const ByteVector&, const ByteVector&, const ByteVector&, const AlgorithmId&, std::string_view,
                          bool)
{
    throw FunctionNotImplemented();
}

ByteVector MacToken::getPublicKey(const KeyRecord&)
{
    throw FunctionNotImplemented();
}

std::vector<X509> MacToken::certificateList(CertType)
{
    throw FunctionNotImplemented();
}

void MacToken::updateKeysInfo()
{
    throw FunctionNotImplemented();
}

std::vector<ByteVector> MacToken::sign(const KeyRecord&, const std::vector<ByteVector>&, bool)
{
    throw FunctionNotImplemented();
}

void setMacTokenPkcs11Path(std::string_view) {}
