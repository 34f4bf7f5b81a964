#pragma once

// The Rutoken commands the stand-in sends: the token's identity and PIN, and the store of PKCS#11
// objects and key pairs that the card keeps for its library.
#include "platform/rutoken/CardLink.h"

#include <cstdint>
#include <optional>
#include <string>

namespace rtstandin
{

enum class KeyKind : std::uint8_t { Gost2001 = 1, Gost2012 = 2, Rsa = 3 };

class RutokenCard
{
  public:
    explicit RutokenCard(const std::string& reader) : link_(reader) {}

    bool connected() const { return link_.connected(); }
    // The card stopped answering: the library answers CKR_DEVICE_ERROR for the operation.
    bool silent() const { return link_.silent(); }
    // The 8-byte serial; nothing for a card that is not a Rutoken.
    std::optional<Bytes> serial();
    // Whether the user PIN was changed since the token left the factory.
    bool pinChanged();
    // VERIFY of the user PIN: its status word (9000, 63Cx, 6983).
    std::uint16_t verifyPin(const Bytes& pin);
    // The tries query: 9000 when verified, 63Cx, 6983 when blocked.
    std::uint16_t pinState();
    bool changePin(const Bytes& pin);
    void resetRights();

    std::vector<std::uint16_t> listObjects();
    std::optional<Bytes> readObject(std::uint16_t handle);
    // Writes an object's whole value (handle 0: a new object); its handle, or nothing.
    std::optional<std::uint16_t> writeObject(std::uint16_t handle, bool isPrivate, const Bytes& value);
    bool deleteObject(std::uint16_t handle);

    std::optional<std::uint16_t> generateKey(KeyKind kind, std::uint8_t code, std::uint16_t bits);
    std::optional<Bytes> publicKey(std::uint16_t key);
    std::optional<Bytes> sign(std::uint16_t key, const Bytes& input);
    std::optional<Bytes> agree(std::uint16_t key, const Bytes& peerKey, const Bytes& ukm);
    bool deleteKey(std::uint16_t key);
    // True for a valid signature, false for an invalid one, nothing when the card refused the input.
    std::optional<bool> verify(KeyKind kind, std::uint8_t code, const Bytes& publicKey, const Bytes& hash,
                               const Bytes& signature);

  private:
    std::optional<Bytes> readChunked(std::uint8_t ins, std::uint16_t handle);

    CardLink link_;
};

} // namespace rtstandin
