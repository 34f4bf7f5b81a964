#define OPENSSL_SUPPRESS_DEPRECATED
#include "testing/cardsim/gost_key.h"

#include <algorithm>

#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

namespace cardsim {

static ENGINE* gost_engine()
{
  static ENGINE* engine = [] {
    ENGINE* e = ENGINE_by_id("gost");
    if (e != nullptr && (!ENGINE_init(e) || !ENGINE_set_default(e, ENGINE_METHOD_PKEY_METHS | ENGINE_METHOD_PKEY_ASN1_METHS))) {
      ENGINE_free(e);
      e = nullptr;
    }
    return e;
  }();
  return engine;
}

// The token's parameter-set codes for 256-bit keys: 1 CryptoPro B, 2 CryptoPro A, 3 CryptoPro C,
// 5 TC26 256-bit A; 0 asks for the default, CryptoPro B.
static const char* paramset_of(int code)
{
  switch (code) {
  case 2: return "A";
  case 3: return "C";
  case 5: return "TCA";
  default: return "B";
  }
}

std::unique_ptr<GostKey> GostKey::generate(bool gost2012, int param_code)
{
  ENGINE* e = gost_engine();
  if (e == nullptr)
    return nullptr;
  int nid = OBJ_txt2nid(gost2012 ? "gost2012_256" : "gost2001");
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(nid, e);
  EVP_PKEY* pkey = nullptr;
  bool ok = ctx != nullptr && EVP_PKEY_keygen_init(ctx) > 0 &&
            EVP_PKEY_CTX_ctrl_str(ctx, "paramset", paramset_of(param_code)) > 0 && EVP_PKEY_keygen(ctx, &pkey) > 0;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return std::unique_ptr<GostKey>(new GostKey(pkey));
}

GostKey::~GostKey()
{
  EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_));
}

Bytes GostKey::public_key_der() const
{
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(static_cast<EVP_PKEY*>(pkey_), &der);
  if (len <= 0)
    return {};
  Bytes out(der, der + len);
  OPENSSL_free(der);
  return out;
}

Bytes GostKey::public_key() const
{
  // The key info ends with an OCTET STRING of X then Y, each little-endian.
  Bytes der = public_key_der();
  if (der.size() < 64)
    return {};
  Bytes x(der.end() - 64, der.end() - 32), y(der.end() - 32, der.end());
  std::reverse(x.begin(), x.end());
  std::reverse(y.begin(), y.end());
  x.insert(x.end(), y.begin(), y.end());
  return x;
}

std::optional<Bytes> GostKey::sign(const Bytes& hash) const
{
  // The engine reads the hash as a little-endian number and writes s then r.
  Bytes digest(hash.rbegin(), hash.rend());
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(static_cast<EVP_PKEY*>(pkey_), gost_engine());
  Bytes sig(64);
  size_t len = sig.size();
  bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) > 0 &&
            EVP_PKEY_sign(ctx, sig.data(), &len, digest.data(), digest.size()) > 0 && len == 64;
  EVP_PKEY_CTX_free(ctx);
  if (!ok)
    return std::nullopt;
  Bytes r_s(sig.begin() + 32, sig.end());
  r_s.insert(r_s.end(), sig.begin(), sig.begin() + 32);
  return r_s;
}

std::optional<Bytes> GostKey::derive(const Bytes& peer_public_key, const Bytes& ukm) const
{
  // The peer's key info: ours with the point replaced (X then Y, each little-endian).
  Bytes der = public_key_der();
  if (der.size() < 64 || peer_public_key.size() != 64)
    return std::nullopt;
  std::reverse_copy(peer_public_key.begin(), peer_public_key.begin() + 32, der.end() - 64);
  std::reverse_copy(peer_public_key.begin() + 32, peer_public_key.end(), der.end() - 32);
  const unsigned char* p = der.data();
  EVP_PKEY* peer = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  Bytes ukm_le(ukm.rbegin(), ukm.rend());
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(static_cast<EVP_PKEY*>(pkey_), gost_engine());
  Bytes secret(64);
  size_t len = secret.size();
  bool ok = peer != nullptr && ctx != nullptr && EVP_PKEY_derive_init(ctx) > 0 &&
            EVP_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_SET_IV, static_cast<int>(ukm_le.size()),
                              ukm_le.data()) > 0 &&
            EVP_PKEY_derive_set_peer(ctx, peer) > 0 && EVP_PKEY_derive(ctx, secret.data(), &len) > 0;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  if (!ok)
    return std::nullopt;
  secret.resize(len);
  return secret;
}

}  // namespace cardsim
