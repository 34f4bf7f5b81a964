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
  // The key in DER SubjectPublicKeyInfo form, for cross-checks with openssl.
  Bytes public_key_der() const;

private:
  explicit GostKey(void* pkey) : pkey_(pkey) {}
  void* pkey_;
};

}  // namespace cardsim
