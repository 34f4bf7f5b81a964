// A GOST R 34.10 key pair of the simulated card, generated and used through OpenSSL's GOST engine.
#pragma once

#include <memory>
#include <optional>

#include "testing/cardsim/card.h"

namespace cardsim {

class GostKey {
public:
  // GOST R 34.10-2012 or -2001 with the token's parameter-set code: 256-bit keys for codes 0..5,
  // 512-bit keys (2012 only) for codes 9, 10, 11. Null when the engine or the code refuses.
  static std::unique_ptr<GostKey> generate(bool gost2012, int param_code);
  ~GostKey();
  GostKey(const GostKey&) = delete;
  GostKey& operator=(const GostKey&) = delete;

  // Bytes of one coordinate (and of the hash it signs): 32 for 256-bit keys, 64 for 512-bit keys.
  size_t coordinate_size() const { return coordinate_size_; }
  // X then Y, each big-endian.
  Bytes public_key() const;
  // Signs a hash of coordinate_size() bytes given as a big-endian number; the signature is r then s,
  // each big-endian and coordinate_size() bytes long.
  std::optional<Bytes> sign(const Bytes& hash) const;
  // VKO key agreement with a peer public key (X then Y, each big-endian, same size and parameter set) and a
  // big-endian UKM: the engine's 32-byte result.
  std::optional<Bytes> derive(const Bytes& peer_public_key, const Bytes& ukm) const;
  // Checks a signature (r then s, each big-endian) of a hash given as a big-endian number; null when
  // the engine fails.
  std::optional<bool> verify(const Bytes& hash, const Bytes& r_s) const;
  // A public key alone (X then Y, each big-endian) on the curve of the model key; null when refused.
  static std::unique_ptr<GostKey> with_public_key(const GostKey& model, const Bytes& public_key);
  // The key in DER SubjectPublicKeyInfo form, for cross-checks with openssl.
  Bytes public_key_der() const;

private:
  GostKey(void* pkey, size_t coordinate_size) : pkey_(pkey), coordinate_size_(coordinate_size) {}
  void* pkey_;
  size_t coordinate_size_;
};

// GOST R 34.11-94 with the CryptoPro parameter set through the engine, in the bytes OpenSSL writes; null
// without the engine.
std::optional<Bytes> gost94_cryptopro(const Bytes& data);

// GOST R 34.11-2012 with a 512-bit result through the engine, in the bytes OpenSSL writes; null
// without the engine.
std::optional<Bytes> streebog512(const Bytes& data);

}  // namespace cardsim
