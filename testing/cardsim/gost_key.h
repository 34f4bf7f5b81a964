// A GOST R 34.10 key pair of the simulated card, generated and used through OpenSSL's GOST engine.
#pragma once

#include <memory>
#include <optional>

#include "testing/cardsim/card.h"

namespace cardsim {

class GostKey {
public:
  // 256-bit keys: GOST R 34.10-2012 or -2001, parameter set A, B or C for codes 1, 2, 3 (else A).
  static std::unique_ptr<GostKey> generate(bool gost2012, int param_code);
  ~GostKey();
  GostKey(const GostKey&) = delete;
  GostKey& operator=(const GostKey&) = delete;

  // X then Y, each big-endian.
  Bytes public_key() const;
  // Signs a hash given as a big-endian number; the signature is r then s, each big-endian.
  std::optional<Bytes> sign(const Bytes& hash) const;
  // VKO key agreement with a peer public key (X then Y, each big-endian, same parameter set) and a
  // big-endian UKM: the engine's 32-byte result.
  std::optional<Bytes> derive(const Bytes& peer_public_key, const Bytes& ukm) const;
  // The key in DER SubjectPublicKeyInfo form, for cross-checks with openssl.
  Bytes public_key_der() const;

private:
  explicit GostKey(void* pkey) : pkey_(pkey) {}
  void* pkey_;
};

}  // namespace cardsim
