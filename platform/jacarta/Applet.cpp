#include "platform/jacarta/Applet.h"

#include "platform/jacarta/CardError.h"

namespace jc
{

namespace
{

const Bytes AID{0xA0, 0x00, 0x00, 0x04, 0x48, 0x01, 0x01, 0x01, 0x06, 0x02};

Bytes objectAttribute(std::uint8_t id, const AttributeId& attribute)
{
    return {0x00, id, attribute[0], attribute[1], attribute[2], attribute[3]};
}

} // namespace

Applet::Applet(const std::string& reader) : channel_(reader)
{
    try {
        channel_.send(0x00, 0xA4, 0x04, 0x00, AID);
    } catch (const CardError&) {
        throw CardError(CKR_TOKEN_NOT_RECOGNIZED);
    }
}

AppletData Applet::appletData()
{
    const Bytes data = channel_.send(0x80, 0x15, 0x10, 0x00, {});
    if (data.size() < 24)
        throw CardError(CKR_TOKEN_NOT_RECOGNIZED);
    AppletData applet;
    applet.userMode = data[0] != 0;
    applet.tryLimit = data[11];
    applet.triesFailed = data[12];
    const unsigned flags = static_cast<unsigned>(data[14] << 8 | data[15]);
    applet.initialised = (flags & 0x0400) != 0;
    applet.pinSet = (flags & 0x0008) != 0;
    applet.serial.assign(data.begin() + 16, data.begin() + 24);
    return applet;
}

std::optional<Bytes> Applet::chipData()
{
    try {
        Bytes data = channel_.send(0x80, 0x38, 0x20, 0x00, {});
        if (data.size() != 32)
            return std::nullopt;
        return data;
    } catch (const CardError& error) {
        if (error.value() == CKR_FUNCTION_NOT_SUPPORTED)
            return std::nullopt;
        throw;
    }
}

void Applet::returnToGuestMode()
{
    channel_.send(0x80, 0x15, 0x20, 0x00, {});
}

void Applet::verifyPin(std::uint8_t reference, const Bytes& pin)
{
    if (pin.empty() || pin.size() > 32)
        throw CardError(CKR_PIN_LEN_RANGE);
    Bytes data{reference, static_cast<unsigned char>(pin.size())};
    data.insert(data.end(), pin.begin(), pin.end());
    channel_.send(0x80, 0x10, 0x20, 0x00, data);
}

void Applet::changePin(const Bytes& oldPin, const Bytes& newPin)
{
    if (oldPin.size() > 32 || newPin.empty() || newPin.size() > 32)
        throw CardError(CKR_PIN_LEN_RANGE);
    Bytes data{USER_PIN, static_cast<unsigned char>(oldPin.size()), static_cast<unsigned char>(newPin.size())};
    data.insert(data.end(), oldPin.begin(), oldPin.end());
    data.insert(data.end(), newPin.begin(), newPin.end());
    channel_.send(0x80, 0x10, 0x10, 0x00, data);
}

std::vector<std::pair<std::uint8_t, std::uint8_t>> Applet::objects()
{
    const Bytes data = channel_.send(0x80, 0x11, 0x10, 0x00, {});
    std::vector<std::pair<std::uint8_t, std::uint8_t>> found;
    if (data.size() < 3)
        return found;
    const std::size_t count = static_cast<std::size_t>(data[1] << 8 | data[2]);
    for (std::size_t i = 0; i < count && 3 + 3 * i + 2 < data.size(); ++i)
        found.emplace_back(data[3 + 3 * i + 1], data[3 + 3 * i + 2]);
    return found;
}

std::uint8_t Applet::createObject(std::uint8_t type)
{
    const Bytes data = channel_.send(0x80, 0x12, 0x20, 0x00, {type});
    if (data.size() != 2 || data[0] != 0x00)
        throw CardError(CKR_DEVICE_ERROR);
    return data[1];
}

void Applet::generateKeyPairAt(std::uint8_t k, std::uint8_t paramCode)
{
    const Bytes data = channel_.send(0x80, 0x11, 0x30, 0x00, {0x00, k, paramCode});
    if (data != Bytes{0x00, k})
        throw CardError(CKR_DEVICE_ERROR);
}

void Applet::deleteObject(std::uint8_t id)
{
    channel_.send(0x80, 0x12, 0x30, 0x00, {0x00, id});
}

std::optional<Bytes> Applet::readAttribute(std::uint8_t id, const AttributeId& attribute)
{
    const Bytes data = channel_.send(0x80, 0x13, 0x20, 0x00, objectAttribute(id, attribute));
    if (data.empty())
        return std::nullopt;
    if (data.size() < 8)
        throw CardError(CKR_DEVICE_ERROR);
    const std::size_t length = static_cast<std::size_t>(data[6] << 8 | data[7]);
    if (data.size() != 8 + length)
        throw CardError(CKR_DEVICE_ERROR);
    return Bytes(data.begin() + 8, data.end());
}

void Applet::writeAttribute(std::uint8_t id, const AttributeId& attribute, const Bytes& value)
{
    if (value.size() > 0xFFFF - 8)
        throw CardError(CKR_ATTRIBUTE_VALUE_INVALID);
    Bytes data = objectAttribute(id, attribute);
    data.push_back(static_cast<unsigned char>(value.size() >> 8));
    data.push_back(static_cast<unsigned char>(value.size()));
    data.insert(data.end(), value.begin(), value.end());
    channel_.send(0x80, 0x13, 0x30, 0x00, data);
}

Bytes Applet::sign(std::uint8_t k, const Bytes& hash)
{
    Bytes data{0x00, k};
    data.insert(data.end(), hash.begin(), hash.end());
    return channel_.send(0x80, 0x14, 0x10, 0x00, data);
}

bool Applet::verify(std::uint8_t publicKeyId, const Bytes& hash, const Bytes& rs)
{
    Bytes data{0x00, publicKeyId};
    data.insert(data.end(), hash.begin(), hash.end());
    data.insert(data.end(), rs.begin(), rs.end());
    try {
        channel_.send(0x80, 0x14, 0x20, 0x00, data);
        return true;
    } catch (const CardError& error) {
        if (error.value() == CKR_SIGNATURE_INVALID)
            return false;
        throw;
    }
}

} // namespace jc
