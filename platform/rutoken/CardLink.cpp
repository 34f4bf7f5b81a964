#include "platform/rutoken/CardLink.h"

namespace rtstandin
{

std::vector<std::string> listReaders()
{
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return {};
    DWORD length = 0;
    std::vector<std::string> readers;
    if (SCardListReaders(context, nullptr, nullptr, &length) == SCARD_S_SUCCESS && length > 0) {
        std::string names(length, '\0');
        if (SCardListReaders(context, nullptr, names.data(), &length) == SCARD_S_SUCCESS) {
            for (std::size_t at = 0; at < names.size() && names[at] != '\0';) {
                const std::size_t end = names.find('\0', at);
                readers.push_back(names.substr(at, end - at));
                at = end + 1;
            }
        }
    }
    SCardReleaseContext(context);
    return readers;
}

CardLink::CardLink(const std::string& reader)
{
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context_) != SCARD_S_SUCCESS) {
        context_ = 0;
        return;
    }
    if (SCardConnect(context_, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card_,
                     &protocol_) != SCARD_S_SUCCESS)
        card_ = 0;
}

CardLink::~CardLink()
{
    if (card_ != 0)
        SCardDisconnect(card_, SCARD_LEAVE_CARD);
    if (context_ != 0)
        SCardReleaseContext(context_);
}

Answer CardLink::send(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data,
                      bool expectData)
{
    if (card_ == 0)
        return {};
    Bytes command{cla, ins, p1, p2};
    const bool extended = data.size() > 255;
    if (!data.empty()) {
        if (extended) {
            command.push_back(0);
            command.push_back(static_cast<unsigned char>(data.size() >> 8));
        }
        command.push_back(static_cast<unsigned char>(data.size()));
        command.insert(command.end(), data.begin(), data.end());
    }
    if (expectData) {
        if (extended)
            command.insert(command.end(), {0, 0});
        else
            command.push_back(0);
    }
    Bytes response(65538);
    DWORD length = static_cast<DWORD>(response.size());
    const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
    if (SCardTransmit(card_, pci, command.data(), static_cast<DWORD>(command.size()), nullptr, response.data(),
                      &length) != SCARD_S_SUCCESS ||
        length < 2)
        return {};
    Answer answer;
    answer.sw = static_cast<std::uint16_t>((response[length - 2] << 8) | response[length - 1]);
    answer.data.assign(response.begin(), response.begin() + static_cast<long>(length - 2));
    return answer;
}

} // namespace rtstandin
