#define OPENSSL_SUPPRESS_DEPRECATED
#include "testing/cardsim/gost_key.h"

#include <algorithm>

#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

namespace cardsim {

namespace {
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
}  // namespace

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

// The token's parameter-set codes: for 256-bit keys 1 CryptoPro B, 2 CryptoPro A, 3 CryptoPro C,
// 5 TC26 256-bit A, and 0 (or any other code) asks for the default, CryptoPro B; for 512-bit
// keys 9, 10, 11 the TC26 512-bit sets A, B, C.
struct KeyKind {
  const char* algorithm;
  const char* paramset;
  size_t coordinate_size;
};

static std::optional<KeyKind> key_kind_of(bool gost2012, int code)
{
  switch (code) {
  case 9: case 10: case 11: {
    if (!gost2012)
      return std::nullopt;
    static const char* const sets[] = {"A", "B", "C"};
    return KeyKind{"gost2012_512", sets[code - 9], 64};
  }
  default: {
    const char* set = code == 2 ? "A" : code == 3 ? "C" : code == 5 ? "TCA" : "B";
    return KeyKind{gost2012 ? "gost2012_256" : "gost2001", set, 32};
  }
  }
}

std::unique_ptr<GostKey> GostKey::generate(bool gost2012, int param_code)
{
  ENGINE* e = gost_engine();
  auto kind = key_kind_of(gost2012, param_code);
  if (e == nullptr || !kind)
    return nullptr;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(OBJ_txt2nid(kind->algorithm), e));
  EVP_PKEY* made = nullptr;
  bool ok = ctx != nullptr && EVP_PKEY_keygen_init(ctx.get()) > 0 &&
            EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", kind->paramset) > 0 &&
            EVP_PKEY_keygen(ctx.get(), &made) > 0;
  PkeyPtr pkey(made);
  if (!ok)
    return nullptr;
  return std::unique_ptr<GostKey>(new GostKey(pkey.release(), kind->coordinate_size));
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

// Each of the two halves reversed: X then Y big-endian <-> X then Y little-endian, and back.
static Bytes reverse_halves(Bytes point)
{
  auto middle = point.begin() + static_cast<long>(point.size() / 2);
  std::reverse(point.begin(), middle);
  std::reverse(middle, point.end());
  return point;
}

Bytes GostKey::public_key() const
{
  // The key info ends with an OCTET STRING of X then Y, each little-endian.
  Bytes der = public_key_der();
  size_t n = 2 * coordinate_size_;
  if (der.size() < n)
    return {};
  return reverse_halves(Bytes(der.end() - static_cast<long>(n), der.end()));
}

std::optional<Bytes> GostKey::sign(const Bytes& hash) const
{
  // The engine reads the hash as a little-endian number and writes s then r.
  Bytes digest(hash.rbegin(), hash.rend());
  size_t half = coordinate_size_;
  if (hash.size() != half)
    return std::nullopt;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(static_cast<EVP_PKEY*>(pkey_), gost_engine()));
  Bytes sig(2 * half);
  size_t len = sig.size();
  bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx.get()) > 0 &&
            EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()) > 0 && len == sig.size();
  if (!ok)
    return std::nullopt;
  Bytes r_s(sig.begin() + static_cast<long>(half), sig.end());
  r_s.insert(r_s.end(), sig.begin(), sig.begin() + static_cast<long>(half));
  return r_s;
}

std::optional<Bytes> GostKey::derive(const Bytes& peer_public_key, const Bytes& ukm) const
{
  // The peer's key info: ours with the point replaced (X then Y, each little-endian).
  Bytes der = public_key_der();
  size_t n = 2 * coordinate_size_;
  if (der.size() < n || peer_public_key.size() != n)
    return std::nullopt;
  Bytes point = reverse_halves(peer_public_key);
  std::copy(point.begin(), point.end(), der.end() - static_cast<long>(n));
  const unsigned char* p = der.data();
  PkeyPtr peer(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  Bytes ukm_le(ukm.rbegin(), ukm.rend());
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(static_cast<EVP_PKEY*>(pkey_), gost_engine()));
  Bytes secret(64);
  size_t len = secret.size();
  bool ok = peer != nullptr && ctx != nullptr && EVP_PKEY_derive_init(ctx.get()) > 0 &&
            EVP_PKEY_CTX_ctrl(ctx.get(), -1, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_SET_IV,
                              static_cast<int>(ukm_le.size()), ukm_le.data()) > 0 &&
            EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) > 0 && EVP_PKEY_derive(ctx.get(), secret.data(), &len) > 0;
  if (!ok)
    return std::nullopt;
  secret.resize(len);
  return secret;
}

std::optional<bool> GostKey::verify(const Bytes& hash, const Bytes& r_s) const
{
  size_t half = coordinate_size_;
  if (hash.size() != half || r_s.size() != 2 * half)
    return false;
  // The engine reads the hash as a little-endian number and takes s then r.
  Bytes digest(hash.rbegin(), hash.rend());
  Bytes s_r(r_s.begin() + static_cast<long>(half), r_s.end());
  s_r.insert(s_r.end(), r_s.begin(), r_s.begin() + static_cast<long>(half));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(static_cast<EVP_PKEY*>(pkey_), gost_engine()));
  if (ctx == nullptr || EVP_PKEY_verify_init(ctx.get()) <= 0)
    return std::nullopt;
  return EVP_PKEY_verify(ctx.get(), s_r.data(), s_r.size(), digest.data(), digest.size()) == 1;
}

std::unique_ptr<GostKey> GostKey::with_public_key(const GostKey& model, const Bytes& public_key)
{
  Bytes der = model.public_key_der();
  size_t n = 2 * model.coordinate_size_;
  if (der.size() < n || public_key.size() != n)
    return nullptr;
  Bytes point = reverse_halves(public_key);
  std::copy(point.begin(), point.end(), der.end() - static_cast<long>(n));
  const unsigned char* p = der.data();
  EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  return pkey == nullptr ? nullptr : std::unique_ptr<GostKey>(new GostKey(pkey, model.coordinate_size_));
}

static std::optional<Bytes> engine_digest(int nid, const Bytes& data)
{
  ENGINE* engine = gost_engine();
  const EVP_MD* md = engine != nullptr ? ENGINE_get_digest(engine, nid) : nullptr;
  if (md == nullptr)
    return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  if (ctx == nullptr || EVP_DigestInit_ex(ctx.get(), md, engine) <= 0 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) <= 0 || EVP_DigestFinal_ex(ctx.get(), out.data(), &len) <= 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

std::optional<Bytes> gost94_cryptopro(const Bytes& data)
{
  return engine_digest(NID_id_GostR3411_94, data);
}

std::optional<Bytes> streebog512(const Bytes& data)
{
  return engine_digest(NID_id_GostR3411_2012_512, data);
}

}  // namespace cardsim
