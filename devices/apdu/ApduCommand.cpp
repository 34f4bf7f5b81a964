#include "devices/apdu/ApduCommand.h"

#include "base/text/Encoding.h"
#include "base/text/Hex.h"
#include "base/text/SecureZero.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>

namespace apdu
{

namespace
{

constexpr std::size_t extendedFrom = 256;

std::invalid_argument malformed(const char* utf8)
{
    return std::invalid_argument(encoding::utf8_to_cp1251(utf8));
}

} // namespace

Command::Command(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2)
    : cla_(cla), ins_(ins), p1_(p1), p2_(p2)
{
}

Command::Command(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, std::int16_t le)
    : cla_(cla), ins_(ins), p1_(p1), p2_(p2), le_(le)
{
}

Command::Command(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, Bytes data)
    : cla_(cla), ins_(ins), p1_(p1), p2_(p2), data_(std::move(data))
{
}

Command::Command(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, Bytes data, std::int16_t le)
    : cla_(cla), ins_(ins), p1_(p1), p2_(p2), data_(std::move(data)), le_(le)
{
}

Command::Command(std::string_view hex)
{
    std::string upper(hex);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const Bytes bytes = conv::hex_to_bytes(upper);
    if (bytes.size() < 4)
        throw malformed("Команда APDU должна быть не менее 4 байт");
    cla_ = bytes[0];
    ins_ = bytes[1];
    p1_ = bytes[2];
    p2_ = bytes[3];
    if (bytes.size() == 4)
        return;
    const std::size_t lc = bytes[4];
    if (bytes.size() != lc + 5 && bytes.size() != lc + 6)
        throw malformed("Некорректный размер данных APDU команды");
    data_.assign(bytes.begin() + 5, bytes.begin() + 5 + static_cast<std::ptrdiff_t>(lc));
    if (bytes.size() == lc + 6)
        le_ = bytes.back();
}

Command::~Command()
{
    qs::secureZero(&data_);
}

Bytes Command::getRequest() const
{
    const bool extended = data_.size() >= extendedFrom;
    // The data may be a PIN: the buffer has its final size before the data goes in, so no
    // reallocation leaves a copy behind in freed memory.
    const std::size_t lcBytes = data_.empty() ? 0 : (extended ? 3 : 1);
    const std::size_t leBytes = le_ < 0 ? 0 : (extended ? 2 : 1);
    Bytes out(4 + lcBytes + data_.size() + leBytes);
    auto at = out.begin();
    for (const std::uint8_t header : {cla_, ins_, p1_, p2_})
        *at++ = header;
    if (!data_.empty()) {
        if (extended) {
            *at++ = 0x00;
            *at++ = static_cast<std::uint8_t>(data_.size() >> 8);
        }
        *at++ = static_cast<std::uint8_t>(data_.size());
        at = std::copy(data_.begin(), data_.end(), at);
    }
    if (le_ >= 0) {
        if (extended)
            *at++ = 0x00;
        *at = static_cast<std::uint8_t>(le_);
    }
    return out;
}

} // namespace apdu
