/*
 * Splits the raw bytes of a card's answer from the end: the last two are the status word, whatever
 * precedes them is data. The constructor runs check() itself unless noCheck is set, so a failing
 * word can be kept and raised by a later check().
 */
#include "devices/apdu/ApduResponse.h"

#include "base/text/Encoding.h"
#include "devices/apdu/StatusWordTable.h"

#include <stdexcept>

namespace apdu
{

Response::Response(std::vector<std::uint8_t> bytes, bool noCheck) : bytes_(std::move(bytes))
{
    if (bytes_.size() < 2)
        throw std::invalid_argument(encoding::utf8_to_cp1251("Ответ APDU должен быть не менее 2 байт"));
    if (!noCheck)
        check();
}

std::uint16_t Response::getSw() const
{
    return static_cast<std::uint16_t>(getSw1() << 8 | getSw2());
}

std::uint8_t Response::getSw1() const
{
    // The size test serves a default-constructed response, which holds no bytes and so reads as
    // 0000, an accepted word.
    return bytes_.size() < 2 ? 0 : bytes_[bytes_.size() - 2];
}

std::uint8_t Response::getSw2() const
{
    return bytes_.empty() ? 0 : bytes_.back();
}

std::vector<std::uint8_t> Response::getData() const
{
    if (bytes_.size() < 2)
        return {};
    return {bytes_.begin(), bytes_.end() - 2};
}

void Response::check() const
{
    const std::uint16_t sw = getSw();
    if (!isAcceptedStatusWord(sw))
        handleError(sw);
}

void Response::handleError(std::uint16_t sw)
{
    throwStatusWordError(sw);
}

} // namespace apdu
