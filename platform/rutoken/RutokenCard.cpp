/*
 * Builds the card's commands on top of CardLink::send and turns status words and answer data into
 * optionals, booleans or raw status words. Object and key numbers travel in P1 and P2, high byte
 * first, and come back as two data bytes that handleOf joins. Values longer than one chunk are
 * read by readChunked and written by writeObject, both of which put a 16-bit offset in the
 * command. A lost connection shows up as sw 0, so it takes the same failure path as a refusal, and
 * callers ask silent() to tell the two apart.
 */
#include "platform/rutoken/RutokenCard.h"

#include <algorithm>

namespace rtstandin
{

namespace
{

constexpr std::size_t CHUNK = 240;
constexpr std::size_t MAX_VALUE = 65535;

std::uint8_t high(std::uint16_t value)
{
    return static_cast<std::uint8_t>(value >> 8);
}

std::uint8_t low(std::uint16_t value)
{
    return static_cast<std::uint8_t>(value);
}

// Insists on exactly two bytes, so a success answer without a number is still a failure; 01 02
// gives 0x0102.
std::optional<std::uint16_t> handleOf(const Answer& answer)
{
    if (!answer.ok() || answer.data.size() != 2)
        return std::nullopt;
    return static_cast<std::uint16_t>((answer.data[0] << 8) | answer.data[1]);
}

} // namespace

std::optional<Bytes> RutokenCard::serial()
{
    const Answer answer = link_.send(0x00, 0xCA, 0x01, 0x81, {}, true);
    if (!answer.ok() || answer.data.size() != 8)
        return std::nullopt;
    return answer.data;
}

bool RutokenCard::pinChanged()
{
    const Answer answer = link_.send(0x00, 0xCA, 0x01, 0x8B, {}, true);
    return answer.ok() && !answer.data.empty() && answer.data[0] != 0;
}

std::uint16_t RutokenCard::verifyPin(const Bytes& pin)
{
    // Without data the command would be the tries query of pinState, which could answer 9000 for
    // an empty PIN.
    if (pin.empty())
        return 0x6700;
    return link_.send(0x00, 0x20, 0x00, 0x02, pin).sw;
}

std::uint16_t RutokenCard::pinState()
{
    return link_.send(0x00, 0x20, 0x00, 0x02).sw;
}

bool RutokenCard::changePin(const Bytes& pin)
{
    // The length has to fit the single byte n, which is written twice in the data.
    if (pin.empty() || pin.size() > 0x7F)
        return false;
    const auto n = static_cast<unsigned char>(pin.size());
    Bytes data{0x80, 0x02, 0x00, n, 0xA5, n};
    data.insert(data.end(), pin.begin(), pin.end());
    const bool ok = link_.send(0x00, 0x24, 0x01, 0x02, data).ok();
    std::fill(data.begin(), data.end(), 0);
    return ok;
}

void RutokenCard::resetRights()
{
    link_.send(0x80, 0x40, 0x00, 0x00);
}

std::vector<std::uint16_t> RutokenCard::listObjects()
{
    const Answer answer = link_.send(0x80, 0xF0, 0x00, 0x00, {}, true);
    std::vector<std::uint16_t> handles;
    if (!answer.ok())
        return handles;
    // Takes whole pairs; an odd last byte is ignored.
    for (std::size_t i = 0; i + 1 < answer.data.size(); i += 2)
        handles.push_back(static_cast<std::uint16_t>((answer.data[i] << 8) | answer.data[i + 1]));
    return handles;
}

// Asks for the value from the offset already reached until a chunk shorter than CHUNK arrives. 500
// bytes come as 240, 240 and 20; 480 bytes need a third, empty answer to show the end.
std::optional<Bytes> RutokenCard::readChunked(std::uint8_t ins, std::uint16_t handle)
{
    Bytes value;
    // The bound keeps the offset within its two bytes; a value that grows past it gives nothing.
    while (value.size() <= MAX_VALUE) {
        const Answer answer =
            link_.send(0x80, ins, high(handle), low(handle),
                       {high(static_cast<std::uint16_t>(value.size())), low(static_cast<std::uint16_t>(value.size()))},
                       true);
        if (!answer.ok())
            return std::nullopt;
        value.insert(value.end(), answer.data.begin(), answer.data.end());
        if (answer.data.size() < CHUNK)
            return value;
    }
    return std::nullopt;
}

std::optional<Bytes> RutokenCard::readObject(std::uint16_t handle)
{
    return readChunked(0xF2, handle);
}

std::optional<std::uint16_t> RutokenCard::writeObject(std::uint16_t handle, bool isPrivate, const Bytes& value)
{
    if (value.size() > MAX_VALUE)
        return std::nullopt;
    std::size_t offset = 0;
    // Runs at least once, so an empty value still creates or replaces an object.
    do {
        const std::size_t n = std::min(CHUNK, value.size() - offset);
        Bytes data{static_cast<unsigned char>(isPrivate ? 1 : 0), high(static_cast<std::uint16_t>(offset)),
                   low(static_cast<std::uint16_t>(offset))};
        data.insert(data.end(), value.begin() + static_cast<long>(offset),
                    value.begin() + static_cast<long>(offset + n));
        const auto written = handleOf(link_.send(0x80, 0xF4, high(handle), low(handle), data, true));
        std::fill(data.begin(), data.end(), 0);
        if (!written)
            return std::nullopt;
        // For a new object the first answer brings its number, and the later chunks must go to
        // that number instead of 0.
        handle = *written;
        offset += n;
    } while (offset < value.size());
    return handle;
}

bool RutokenCard::deleteObject(std::uint16_t handle)
{
    return link_.send(0x80, 0xF6, high(handle), low(handle)).ok();
}

std::optional<std::uint16_t> RutokenCard::generateKey(KeyKind kind, std::uint8_t code, std::uint16_t bits)
{
    const Bytes data = kind == KeyKind::Rsa ? Bytes{high(bits), low(bits)} : Bytes{};
    return handleOf(link_.send(0x80, 0xF8, static_cast<std::uint8_t>(kind), code, data, true));
}

std::optional<Bytes> RutokenCard::publicKey(std::uint16_t key)
{
    return readChunked(0xFA, key);
}

std::optional<Bytes> RutokenCard::sign(std::uint16_t key, const Bytes& input)
{
    const Answer answer = link_.send(0x80, 0xFC, high(key), low(key), input, true);
    return answer.ok() ? std::optional<Bytes>(answer.data) : std::nullopt;
}

// The peer key and the UKM are joined without a length between them, key first.
std::optional<Bytes> RutokenCard::agree(std::uint16_t key, const Bytes& peerKey, const Bytes& ukm)
{
    Bytes data = peerKey;
    data.insert(data.end(), ukm.begin(), ukm.end());
    const Answer answer = link_.send(0x80, 0xFE, high(key), low(key), data, true);
    return answer.ok() ? std::optional<Bytes>(answer.data) : std::nullopt;
}

bool RutokenCard::deleteKey(std::uint16_t key)
{
    return link_.send(0x80, 0xEE, high(key), low(key)).ok();
}

// The key, hash and signature are sent joined, in this order and without lengths. Only status 6996
// counts as an invalid signature; other failures give nothing, so a transport error is not taken
// for a bad signature.
std::optional<bool> RutokenCard::verify(KeyKind kind, std::uint8_t code, const Bytes& publicKey, const Bytes& hash,
                                        const Bytes& signature)
{
    Bytes data = publicKey;
    data.insert(data.end(), hash.begin(), hash.end());
    data.insert(data.end(), signature.begin(), signature.end());
    const Answer answer = link_.send(0x80, 0xEC, static_cast<std::uint8_t>(kind), code, data);
    if (answer.ok())
        return true;
    if (answer.sw == 0x6996)
        return false;
    return std::nullopt;
}

} // namespace rtstandin
