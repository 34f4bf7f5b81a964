/*
 * Maps PC/SC readers to PKCS#11 slots and reads token details from the card in them. A reader's
 * place in the static list is its slot id and also its index in the frame's slots, so refreshSlots
 * extends both together. The other functions find the reader through slotReader, which knows just
 * the readers that a refresh has added. The login map is kept here as plain state; its callers
 * keep it in step with the card.
 */
#include "platform/jacarta/TokenSlots.h"

#include "platform/jacarta/Applet.h"
#include "platform/jacarta/CardError.h"
#include "testing/p11frame/frame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace jc
{

namespace
{

const Bytes JACARTA_ATR{0x3B, 0xDC, 0x18, 0xFF, 0x81, 0x91, 0xFE, 0x1F, 0xC3, 0x80, 0x73,
                        0xC8, 0x21, 0x13, 0x66, 0x01, 0x06, 0x11, 0x59, 0x00, 0x01, 0x28};

std::vector<std::string>& readers()
{
    static std::vector<std::string> known;
    return known;
}

void blankPadded(unsigned char* field, std::size_t size, const std::string& text)
{
    std::memset(field, ' ', size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

bool holdsJaCarta(const std::string& reader)
{
    try {
        return CardChannel(reader).atr() == JACARTA_ATR;
    } catch (const CardError&) {
        // An empty reader or one that fails counts as holding no token, so one bad reader does not
        // stop the refresh of the others.
        return false;
    }
}

std::string hexText(const Bytes& bytes)
{
    std::string text;
    for (const unsigned char byte : bytes) {
        // Two digits and the terminating zero; 0x0A gives "0A", so each byte keeps its leading
        // zero.
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02X", byte);
        text += pair;
    }
    return text;
}

} // namespace

void refreshSlots()
{
    p11frame::Frame& frame = p11frame::Frame::current();
    for (const std::string& reader : listReaders()) {
        // New readers go to the end and none is removed, so ids stay valid; an unplugged reader
        // keeps its slot, without a token.
        if (std::find(readers().begin(), readers().end(), reader) == readers().end()) {
            readers().push_back(reader);
            frame.addSlot(CK_TOKEN_INFO{}, false);
        }
    }
    for (std::size_t i = 0; i < readers().size(); ++i)
        frame.slots[i].tokenPresent = holdsJaCarta(readers()[i]);
}

std::string slotReader(CK_SLOT_ID slot)
{
    if (slot >= readers().size())
        throw CardError(CKR_SLOT_ID_INVALID);
    return readers()[slot];
}

bool isGost2(CK_SLOT_ID slot)
{
    Applet applet(slotReader(slot));
    return applet.chipData().has_value();
}

CK_TOKEN_INFO readTokenInfo(CK_SLOT_ID slot)
{
    Applet applet(slotReader(slot));
    const AppletData data = applet.appletData();
    const std::optional<Bytes> chip = applet.chipData();
    CK_TOKEN_INFO info{};
    blankPadded(info.label, sizeof(info.label), "JaCarta");
    blankPadded(info.manufacturerID, sizeof(info.manufacturerID), "Orvex stand-in");
    blankPadded(info.model, sizeof(info.model), chip ? "JaCarta GOST 2.0" : "JaCarta GOST");
    // The GOST 2.0 model has its serial in the chip data from byte 24 on; the other model gives it
    // in the applet data.
    const Bytes serial = chip ? Bytes(chip->begin() + 24, chip->end()) : data.serial;
    // The field holds 16 characters, so eight bytes fill it exactly and further digits are cut.
    blankPadded(info.serialNumber, sizeof(info.serialNumber), hexText(serial));
    info.flags = CKF_TOKEN_INITIALIZED;
    if (data.pinSet)
        info.flags |= CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED;
    // A limit of 0 is not taken as locked, although 0 failed tries would reach it.
    if (data.tryLimit != 0 && data.triesFailed >= data.tryLimit)
        info.flags |= CKF_USER_PIN_LOCKED;
    info.ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    info.ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    info.ulMinPinLen = 1;
    info.ulMaxPinLen = 32;
    info.ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    info.ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info.ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info.ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info.hardwareVersion = {2, 0};
    info.firmwareVersion = {1, 0};
    return info;
}

std::map<CK_SLOT_ID, CK_USER_TYPE>& logins()
{
    static std::map<CK_SLOT_ID, CK_USER_TYPE> state;
    return state;
}

} // namespace jc
