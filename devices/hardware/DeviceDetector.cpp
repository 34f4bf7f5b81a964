/*
 * Chooses a driver for a reader in two stages: the lower-cased reader name first, then the card's
 * ATR if the name yields no device. Within each stage the first matching rule wins, so the order
 * of the tests is part of the behaviour. Both stages create the device through construct(), and
 * the probes in between each use a connection of their own. Nothing is remembered between calls.
 * The allowed list is checked last, because the crypto type is read from the finished device.
 */
#include "devices/hardware/DeviceDetector.h"

#include "devices/mactoken/MacTokenActivation.h"
#include "devices/pcsc/SCardProvider.h"
#include "pki/asn1/Tlv.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoNames.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace
{

// Changes only the bytes A to Z, whatever the locale, so the bytes of a multi-byte character in a
// reader name pass through unchanged.
std::string asciiLower(std::string_view text)
{
    std::string lower(text);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// An empty list matches nothing, but an empty text in the list would match every reader name.
bool containsAny(const std::string& name, const std::vector<std::string_view>& texts)
{
    return std::any_of(texts.begin(), texts.end(),
                       [&name](std::string_view text) { return name.find(text) != std::string::npos; });
}

std::shared_ptr<KeyStore> construct(const DeviceConstructors& constructors, DeviceClass kind,
                                    const std::string& reader)
{
    const auto slot = constructors.find(kind);
    // The second test is needed because a slot can exist and still be empty, and calling an empty
    // std::function throws std::bad_function_call instead of UnknownDevice.
    if (slot == constructors.end() || !slot->second)
        throw UnknownDevice();
    return slot->second(reader);
}

// One command on a connection of its own, closed when the answer is in.
ByteVector probe(const std::string& reader, const apdu::Command& command)
{
    SCardProvider provider(reader);
    return provider.executeCommand(command, false).getData();
}

ByteVector readAtr(const std::string& reader)
{
    SCardProvider provider(reader);
    return provider.getATR();
}

std::shared_ptr<KeyStore> rutokenByChip(const DeviceConstructors& constructors, const std::string& reader)
{
    const auto data = probe(reader, apdu::Command(0x00, 0xCA, 0x01, 0x89, 0x0C));
    // The size test must come first, as it makes indexes 1, 4 and 5 valid. An answer with 0x17 at
    // index 4 and 0x02 at index 5 gives RuToken2100 if index 1 is 0x36, otherwise RuToken2. A
    // shorter or different answer falls back to RuToken.
    if (data.size() >= 6 && (data[4] == 0x17 || data[4] == 0x18) && data[5] == 0x02)
        return construct(constructors, data[1] == 0x36 ? DeviceClass::RuToken2100 : DeviceClass::RuToken2, reader);
    return construct(constructors, DeviceClass::RuToken, reader);
}

// Null when the name alone does not decide (or a generic reader's Pelmo2Key attempt failed).
std::shared_ptr<KeyStore> detectByName(const DetectionRules& rules, const std::string& reader,
                                       const std::string& name)
{
    // Tested before the generic texts, because a name may contain both, such as "ft scr2000"
    // together with "reader". Here a constructor's exception goes straight to the caller.
    if (containsAny(name, rules.maker))
        return construct(rules.constructors, DeviceClass::Pelmo2Key, reader);
    if (containsAny(name, rules.generic)) {
        try {
            return construct(rules.constructors, DeviceClass::Pelmo2Key, reader);
        } catch (const std::exception&) {
            // Returning here also skips the two name tests below, so a generic reader is never
            // matched by them.
            return nullptr; // not the maker's applet: the ATR decides
        }
    }
    if (name.find(rules.vuder) != std::string::npos)
        return construct(rules.constructors, DeviceClass::VUDerK, reader);
    if (name.find(rules.rutoken) != std::string::npos)
        return rutokenByChip(rules.constructors, reader);
    return nullptr;
}

std::shared_ptr<KeyStore> jacartaChain(const DeviceConstructors& constructors, const std::string& reader)
{
    // The order is the preference: a constructor that throws means the card is not of that class,
    // and the next one is tried. JaCarta stands outside the try block, so its exception is the one
    // the caller sees.
    for (const auto kind : {DeviceClass::CryptoTokenEP2, DeviceClass::CryptoTokenEP}) {
        try {
            return construct(constructors, kind, reader);
        } catch (const std::exception&) {
            // the next class of the family
        }
    }
    return construct(constructors, DeviceClass::JaCarta, reader);
}

bool isZuvovi(const std::string& reader)
{
    try {
        auto data = probe(reader, apdu::Command(0x80, 0xFE, 0x00, 0x00));
        // Keeps only the last four bytes of an answer that starts with A0 00 00, so the tag search
        // starts at the right place. For example, A0 00 00 83 02 02 00 becomes 83 02 02 00, whose
        // tag 83 holds the expected 02 00.
        if (data.size() >= 5 && data[0] == 0xA0 && data[1] == 0x00 && data[2] == 0x00)
            data.erase(data.begin(), data.end() - 4);
        return findTagValue(0x83, data, 0) == ByteVector{0x02, 0x00};
    } catch (...) {
        return false; // whatever fails here only says that this is not the token
    }
}

std::shared_ptr<KeyStore> macToken(const DeviceConstructors& constructors, const std::string& reader,
                                   std::uint8_t state)
{
    // State 6 ends in an exception even when activation succeeds, so the caller has to run
    // detection again to get a device. Any state not listed goes on to the driver.
    switch (state) {
    case 3: throw DeviceNotInitialized();
    case 4: throw PinBlocked();
    case 6:
        mactoken::activate(reader);
        throw NeedReconnectMacToken();
    default: return construct(constructors, DeviceClass::MacToken, reader);
    }
}

std::shared_ptr<KeyStore> detectByAtr(const DetectionRules& rules, const std::string& reader,
                                      const std::string& name)
{
    const auto atr = readAtr(reader);
    if (atr == rules.jacartaAtr)
        return jacartaChain(rules.constructors, reader);
    // The ATR alone is not enough: if the probe says no, the tests below still run.
    if (atr == rules.zuvoviAtr && isZuvovi(reader))
        return construct(rules.constructors, DeviceClass::VUDerKZuvovi, reader);
    // The match guarantees 16 bytes, which makes reading the state at index 14 valid.
    if (isMacTokenAtr(atr))
        return macToken(rules.constructors, reader, atr[14]);
    if (name.find(rules.vizorel) != std::string::npos)
        return construct(rules.constructors, DeviceClass::Vizorel, reader);
    throw UnknownDevice();
}

} // namespace

bool isMacTokenAtr(const ByteVector& atr)
{
    static constexpr std::array<int, 16> pattern{0x3B, 0x9B, 0x96, 0x01, 0x80, 0x31, 0x01, 0x61,
                                                 -1,   0x73, 0x00, 0x21, -1,   0x81, -1,   -1};
    // The mask drops the two lowest bits, so 0x50 to 0x53 pass and 0x54 does not. The size is
    // compared first to keep every index in range.
    if (atr.size() != pattern.size() || (atr[12] & 0xFC) != 0x50)
        return false;
    // An entry of -1 accepts any byte. Index 12 is among them because its range has been tested
    // above.
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] >= 0 && atr[i] != pattern[i])
            return false;
    return true;
}

std::shared_ptr<KeyStore> detectDevice(std::string_view readerName, const std::vector<std::string>& allowed,
                                       const DeviceConstructors& constructors)
{
    // Works on a copy, so putting in the caller's constructors leaves the shared table unchanged.
    DetectionRules rules = detectionRules();
    rules.constructors = constructors;
    const std::string reader(readerName);
    // The lower-cased name serves only for comparing; probes and constructors get the reader name
    // as it was passed in.
    const std::string name = asciiLower(reader);
    auto device = detectByName(rules, reader, name);
    if (!device)
        device = detectByAtr(rules, reader, name);
    // A type that is not allowed throws here, and the device just created is released with the
    // local pointer.
    crypto::checkAllowed(device->cryptoType(), allowed);
    return device;
}
