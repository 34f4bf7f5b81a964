#pragma once

// The GOST applet of a JaCarta card as the module uses it, over one connection: selection, applet and
// chip data, the PIN commands, the object store with its typed attributes, signing and verification.
#include "platform/jacarta/CardChannel.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace jc
{

using AttributeId = std::array<unsigned char, 4>;

// Applet object types: the module keeps certificates and data objects as a type of their own.
constexpr std::uint8_t PRIVATE_KEY_OBJECT = 1;
constexpr std::uint8_t PUBLIC_KEY_OBJECT = 2;
constexpr std::uint8_t OTHER_OBJECT = 3;

// The applet's own attribute: DER OID of a public key's parameter set.
constexpr AttributeId PUBLIC_KEY_OID{0x01, 0x10, 0x32, 0xC4};

// PIN references of the verify command.
constexpr std::uint8_t USER_PIN = 0x01;
constexpr std::uint8_t ADMIN_PIN = 0x02;

struct AppletData {
    bool userMode = false;
    std::uint8_t tryLimit = 0;
    std::uint8_t triesFailed = 0;
    bool initialised = false;
    bool pinSet = false;
    Bytes serial; // 8 bytes
};

class Applet
{
  public:
    // Connects and selects the applet; CardError(CKR_TOKEN_NOT_RECOGNIZED) when the card has none.
    explicit Applet(const std::string& reader);

    AppletData appletData();
    // The 32 bytes of the GOST 2.0 chip data; nothing on a card that does not know the command.
    std::optional<Bytes> chipData();
    void returnToGuestMode();
    void verifyPin(std::uint8_t reference, const Bytes& pin);
    void changePin(const Bytes& oldPin, const Bytes& newPin);

    // (id, type) of every object, in the card's order.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> objects();
    std::uint8_t createObject(std::uint8_t type);
    // The key pair at objects k and k + 1, with the applet's parameter-set code.
    void generateKeyPairAt(std::uint8_t k, std::uint8_t paramCode);
    void deleteObject(std::uint8_t id);
    // Nothing when the attribute was never written.
    std::optional<Bytes> readAttribute(std::uint8_t id, const AttributeId& attribute);
    void writeAttribute(std::uint8_t id, const AttributeId& attribute, const Bytes& value);
    // r then s, each big-endian, of a hash taken as a big-endian number.
    Bytes sign(std::uint8_t k, const Bytes& hash);
    // False for a signature that does not match.
    bool verify(std::uint8_t publicKeyId, const Bytes& hash, const Bytes& rs);

  private:
    CardChannel channel_;
};

} // namespace jc
