#include "testing/cardsim/rutoken_object_store.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/bn.h>

#include <algorithm>

namespace cardsim {

namespace {

constexpr uint16_t SW_OK = 0x9000;
constexpr uint16_t SW_WRONG_LENGTH = 0x6700;
constexpr uint16_t SW_SECURITY = 0x6982;
constexpr uint16_t SW_WRONG_SIGNATURE = 0x6996;
constexpr uint16_t SW_WRONG_DATA = 0x6A80;
constexpr uint16_t SW_NOT_FOUND = 0x6A82;
constexpr uint16_t SW_FULL = 0x6A84;
constexpr uint16_t SW_WRONG_P1P2 = 0x6A86;
constexpr size_t CHUNK = 240;
constexpr size_t MAX_OBJECTS = 200;
constexpr size_t MAX_OBJECT_SIZE = 8192;
constexpr uint8_t KIND_GOST2001 = 1;
constexpr uint8_t KIND_GOST2012 = 2;
constexpr uint8_t KIND_RSA = 3;

uint16_t number(uint8_t high, uint8_t low)
{
  return static_cast<uint16_t>((high << 8) | low);
}

Bytes two_bytes(uint16_t value)
{
  return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

// A chunk of value from the big-endian offset in the command data.
Response chunk_of(const Bytes& value, const Bytes& data)
{
  if (data.size() != 2)
    return Response::status(SW_WRONG_LENGTH);
  size_t offset = number(data[0], data[1]);
  if (offset > value.size())
    return Response::status(SW_WRONG_DATA);
  size_t n = std::min(CHUNK, value.size() - offset);
  return Response{Bytes(value.begin() + static_cast<long>(offset), value.begin() + static_cast<long>(offset + n)),
                  SW_OK};
}

}  // namespace

struct RutokenObjectStore::Key {
  std::unique_ptr<GostKey> gost;
  EVP_PKEY* rsa = nullptr;
  ~Key() { EVP_PKEY_free(rsa); }
};

RutokenObjectStore::RutokenObjectStore() = default;
RutokenObjectStore::~RutokenObjectStore() = default;

std::optional<Response> RutokenObjectStore::process(const Command& cmd, bool pin_verified)
{
  if (cmd.cla != 0x80)
    return std::nullopt;
  switch (cmd.ins) {
  case 0xF0: return list(pin_verified);
  case 0xF2: return read(cmd, pin_verified);
  case 0xEC: return verify(cmd);
  case 0xFA: return public_key(cmd);
  default: break;
  }
  if (cmd.ins != 0xF4 && cmd.ins != 0xF6 && cmd.ins != 0xF8 && cmd.ins != 0xFC && cmd.ins != 0xFE && cmd.ins != 0xEE)
    return std::nullopt;
  if (!pin_verified)
    return Response::status(SW_SECURITY);
  switch (cmd.ins) {
  case 0xF4: return write(cmd);
  case 0xF6: return erase(cmd);
  case 0xF8: return generate(cmd);
  case 0xFC: return sign(cmd);
  case 0xFE: return agree(cmd);
  default: return delete_key(cmd);
  }
}

Response RutokenObjectStore::list(bool pin_verified) const
{
  Bytes out;
  for (const auto& [handle, object] : objects_) {
    if (object.is_private && !pin_verified)
      continue;
    Bytes id = two_bytes(handle);
    out.insert(out.end(), id.begin(), id.end());
  }
  return Response{out, SW_OK};
}

Response RutokenObjectStore::read(const Command& cmd, bool pin_verified) const
{
  auto found = objects_.find(number(cmd.p1, cmd.p2));
  if (found == objects_.end())
    return Response::status(SW_NOT_FOUND);
  if (found->second.is_private && !pin_verified)
    return Response::status(SW_SECURITY);
  return chunk_of(found->second.value, cmd.data);
}

// Data: flags (01 private), the big-endian offset, the bytes. Handle 0000 with offset 0 makes a new
// object; offset 0 on an object starts its value again. The answer is the object's handle.
Response RutokenObjectStore::write(const Command& cmd)
{
  if (cmd.data.size() < 3)
    return Response::status(SW_WRONG_LENGTH);
  uint16_t handle = number(cmd.p1, cmd.p2);
  size_t offset = number(cmd.data[1], cmd.data[2]);
  if (handle == 0) {
    if (offset != 0)
      return Response::status(SW_WRONG_DATA);
    if (objects_.size() >= MAX_OBJECTS || next_object_ == 0xFFFF)
      return Response::status(SW_FULL);
    handle = next_object_++;
    objects_[handle] = Object{};
  }
  auto found = objects_.find(handle);
  if (found == objects_.end())
    return Response::status(SW_NOT_FOUND);
  Object& object = found->second;
  if (offset == 0) {
    object.value.clear();
    object.is_private = (cmd.data[0] & 0x01) != 0;
  }
  if (offset != object.value.size() || offset + cmd.data.size() - 3 > MAX_OBJECT_SIZE)
    return Response::status(SW_WRONG_DATA);
  object.value.insert(object.value.end(), cmd.data.begin() + 3, cmd.data.end());
  return Response{two_bytes(handle), SW_OK};
}

Response RutokenObjectStore::erase(const Command& cmd)
{
  return objects_.erase(number(cmd.p1, cmd.p2)) == 1 ? Response::status(SW_OK) : Response::status(SW_NOT_FOUND);
}

// P1 the kind (01 GOST R 34.10-2001, 02 GOST R 34.10-2012, 03 RSA), P2 the GOST parameter-set code of
// gost_key.h; RSA takes the modulus bits as two big-endian data bytes. The answer is the key's number.
Response RutokenObjectStore::generate(const Command& cmd)
{
  if (keys_.size() >= MAX_OBJECTS || next_key_ == 0xFFFF)
    return Response::status(SW_FULL);
  auto key = std::make_unique<Key>();
  if (cmd.p1 == KIND_GOST2001 || cmd.p1 == KIND_GOST2012) {
    key->gost = GostKey::generate(cmd.p1 == KIND_GOST2012, cmd.p2);
    if (!key->gost)
      return Response::status(SW_WRONG_P1P2);
  } else if (cmd.p1 == KIND_RSA) {
    if (cmd.data.size() != 2)
      return Response::status(SW_WRONG_LENGTH);
    const unsigned bits = number(cmd.data[0], cmd.data[1]);
    if (bits < 512 || bits > 4096)
      return Response::status(SW_WRONG_DATA);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    bool ok = ctx != nullptr && EVP_PKEY_keygen_init(ctx) > 0 &&
              EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(bits)) > 0 && EVP_PKEY_keygen(ctx, &key->rsa) > 0;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
      return Response::status(SW_WRONG_DATA);
  } else {
    return Response::status(SW_WRONG_P1P2);
  }
  uint16_t handle = next_key_++;
  keys_[handle] = std::move(key);
  return Response{two_bytes(handle), SW_OK};
}

// GOST: X then Y, each big-endian. RSA: the public exponent's length byte and bytes, then the modulus.
Response RutokenObjectStore::public_key(const Command& cmd) const
{
  auto found = keys_.find(number(cmd.p1, cmd.p2));
  if (found == keys_.end())
    return Response::status(SW_NOT_FOUND);
  Bytes value;
  if (found->second->gost) {
    value = found->second->gost->public_key();
  } else {
    const RSA* rsa = EVP_PKEY_get0_RSA(found->second->rsa);
    const BIGNUM* n = nullptr;
    const BIGNUM* e = nullptr;
    RSA_get0_key(rsa, &n, &e, nullptr);
    Bytes exponent(static_cast<size_t>(BN_num_bytes(e)));
    BN_bn2bin(e, exponent.data());
    Bytes modulus(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, modulus.data());
    value.push_back(static_cast<uint8_t>(exponent.size()));
    value.insert(value.end(), exponent.begin(), exponent.end());
    value.insert(value.end(), modulus.begin(), modulus.end());
  }
  return chunk_of(value, cmd.data);
}

// GOST: the hash as a big-endian number, answered r then s, each big-endian. RSA: the data block
// (a DigestInfo) padded as PKCS#1 v1.5 type 1 and raised to the private exponent.
Response RutokenObjectStore::sign(const Command& cmd) const
{
  auto found = keys_.find(number(cmd.p1, cmd.p2));
  if (found == keys_.end())
    return Response::status(SW_NOT_FOUND);
  if (found->second->gost) {
    auto signature = found->second->gost->sign(cmd.data);
    return signature ? Response{*signature, SW_OK} : Response::status(SW_WRONG_LENGTH);
  }
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(found->second->rsa, nullptr);
  size_t length = static_cast<size_t>(EVP_PKEY_get_size(found->second->rsa));
  Bytes out(length);
  bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
            EVP_PKEY_sign(ctx, out.data(), &length, cmd.data.data(), cmd.data.size()) > 0;
  EVP_PKEY_CTX_free(ctx);
  if (!ok)
    return Response::status(SW_WRONG_DATA);
  out.resize(length);
  return Response{out, SW_OK};
}

// The peer's public key (X then Y, big-endian, as long as this key's) then the UKM: the agreed 32 bytes.
Response RutokenObjectStore::agree(const Command& cmd) const
{
  auto found = keys_.find(number(cmd.p1, cmd.p2));
  if (found == keys_.end() || !found->second->gost)
    return Response::status(SW_NOT_FOUND);
  size_t point = 2 * found->second->gost->coordinate_size();
  if (cmd.data.size() <= point)
    return Response::status(SW_WRONG_LENGTH);
  auto agreed = found->second->gost->derive(Bytes(cmd.data.begin(), cmd.data.begin() + static_cast<long>(point)),
                                            Bytes(cmd.data.begin() + static_cast<long>(point), cmd.data.end()));
  return agreed ? Response{*agreed, SW_OK} : Response::status(SW_WRONG_DATA);
}

Response RutokenObjectStore::delete_key(const Command& cmd)
{
  return keys_.erase(number(cmd.p1, cmd.p2)) == 1 ? Response::status(SW_OK) : Response::status(SW_NOT_FOUND);
}

// P1 the kind and P2 the parameter-set code as for generation; data: the public key (X then Y,
// big-endian), the hash, the signature r then s (big-endian), in equal thirds of point halves.
Response RutokenObjectStore::verify(const Command& cmd) const
{
  if (cmd.p1 != KIND_GOST2001 && cmd.p1 != KIND_GOST2012)
    return Response::status(SW_WRONG_P1P2);
  auto model = GostKey::generate(cmd.p1 == KIND_GOST2012, cmd.p2);
  if (!model)
    return Response::status(SW_WRONG_P1P2);
  size_t half = model->coordinate_size();
  if (cmd.data.size() != 5 * half)
    return Response::status(SW_WRONG_LENGTH);
  auto at = [&](size_t from, size_t n) {
    return Bytes(cmd.data.begin() + static_cast<long>(from), cmd.data.begin() + static_cast<long>(from + n));
  };
  auto key = GostKey::with_public_key(*model, at(0, 2 * half));
  if (!key)
    return Response::status(SW_WRONG_DATA);
  auto valid = key->verify(at(2 * half, half), at(3 * half, 2 * half));
  if (!valid)
    return Response::status(SW_WRONG_DATA);
  return Response::status(*valid ? SW_OK : SW_WRONG_SIGNATURE);
}

}  // namespace cardsim
