#define OPENSSL_SUPPRESS_DEPRECATED
#include "cert_forge.h"

#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace cert_test {

namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using List = std::unique_ptr<X509_CRL, Deleter<X509_CRL, X509_CRL_free>>;
using Name = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using Time = std::unique_ptr<ASN1_TIME, Deleter<ASN1_TIME, ASN1_TIME_free>>;
using Integer = std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER, ASN1_INTEGER_free>>;

ENGINE* gostEngine()
{
  static ENGINE* engine = [] {
    ENGINE* e = ENGINE_by_id("gost");
    if (!e || !ENGINE_init(e))
      throw std::runtime_error("no GOST engine");
    ENGINE_set_default(e, ENGINE_METHOD_ALL);
    return e;
  }();
  return engine;
}

EVP_PKEY* generateKey()
{
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(NID_id_GostR3410_2012_256, gostEngine());
  EVP_PKEY* key = nullptr;
  bool ok = ctx && EVP_PKEY_keygen_init(ctx) > 0 && EVP_PKEY_CTX_ctrl_str(ctx, "paramset", "A") > 0 &&
            EVP_PKEY_keygen(ctx, &key) > 0;
  EVP_PKEY_CTX_free(ctx);
  if (!ok)
    throw std::runtime_error("GOST key generation failed");
  return key;
}

// "CN" alone, or "/type=value/type=value..." with one attribute per relative name.
Name name(const std::string& text)
{
  Name made(X509_NAME_new());
  auto add = [&](const std::string& type, const std::string& value) {
    X509_NAME_add_entry_by_txt(made.get(), type.c_str(), MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()),
                               -1, 0);
  };
  if (text.empty() || text[0] != '/') {
    add("CN", text);
    return made;
  }
  for (size_t at = 1; at < text.size();) {
    size_t end = text.find('/', at);
    if (end == std::string::npos)
      end = text.size();
    const std::string part = text.substr(at, end - at);
    const size_t equals = part.find('=');
    add(part.substr(0, equals), part.substr(equals + 1));
    at = end + 1;
  }
  return made;
}

template <typename T, int (*Encode)(const T*, unsigned char**)>
Bytes der(const T* value)
{
  unsigned char* out = nullptr;
  int len = Encode(value, &out);
  if (len <= 0)
    throw std::runtime_error("DER encoding failed");
  Bytes bytes(out, out + len);
  OPENSSL_free(out);
  return bytes;
}

void addExtension(X509* cert, int nid, const char* value)
{
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

struct Forge::Keys {
  std::vector<EVP_PKEY*> key;
  const EVP_MD* digest;
};

Forge::Forge(int keys) : keys_(new Keys{{}, (gostEngine(), EVP_get_digestbyname("md_gost12_256"))})
{
  if (!keys_->digest)
    throw std::runtime_error("no Streebog-256 digest");
  while (static_cast<int>(keys_->key.size()) < keys)
    keys_->key.push_back(generateKey());
}

Forge::~Forge()
{
  for (EVP_PKEY* key : keys_->key)
    EVP_PKEY_free(key);
}

Bytes Forge::certificate(const std::string& subject, const std::string& issuer, long serial, bool ca, int key) const
{
  Certificate cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_set_subject_name(cert.get(), name(subject).get());
  X509_set_issuer_name(cert.get(), name(issuer).get());
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 86400);
  X509_set_pubkey(cert.get(), keys_->key.at(static_cast<size_t>(key)));
  if (ca) {
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  if (X509_sign(cert.get(), keys_->key.at(static_cast<size_t>(key)), keys_->digest) <= 0)
    throw std::runtime_error("certificate signing failed");
  return der<X509, i2d_X509>(cert.get());
}

Bytes Forge::crl(const std::string& issuer, const std::vector<long>& revoked, int key) const
{
  List list(X509_CRL_new());
  X509_CRL_set_version(list.get(), 1);
  X509_CRL_set_issuer_name(list.get(), name(issuer).get());
  Time now(X509_gmtime_adj(nullptr, 0)), next(X509_gmtime_adj(nullptr, 30L * 86400));
  X509_CRL_set1_lastUpdate(list.get(), now.get());
  X509_CRL_set1_nextUpdate(list.get(), next.get());
  for (long serial : revoked) {
    X509_REVOKED* entry = X509_REVOKED_new();
    Integer number(ASN1_INTEGER_new());
    ASN1_INTEGER_set(number.get(), serial);
    X509_REVOKED_set_serialNumber(entry, number.get());
    X509_REVOKED_set_revocationDate(entry, now.get());
    X509_CRL_add0_revoked(list.get(), entry);
  }
  if (X509_CRL_sign(list.get(), keys_->key.at(static_cast<size_t>(key)), keys_->digest) <= 0)
    throw std::runtime_error("list signing failed");
  return der<X509_CRL, i2d_X509_CRL>(list.get());
}

namespace {

struct Tlv {
  uint8_t tag;
  Bytes content;
  Bytes raw; // as it was encoded
};

std::vector<Tlv> children(const Bytes& der)
{
  std::vector<Tlv> out;
  for (size_t at = 0; at < der.size();) {
    size_t start = at;
    uint8_t tag = der.at(at++);
    uint8_t first = der.at(at++);
    size_t len = first;
    if (first & 0x80) {
      len = 0;
      for (int i = 0; i < (first & 0x7F); i++)
        len = len << 8 | der.at(at++);
    }
    auto begin = der.begin();
    out.push_back({tag, Bytes(begin + static_cast<long>(at), begin + static_cast<long>(at + len)),
                   Bytes(begin + static_cast<long>(start), begin + static_cast<long>(at + len))});
    at += len;
  }
  return out;
}

// The value with its length in the four-byte long form.
Bytes longForm(uint8_t tag, const Bytes& content)
{
  Bytes out{tag, 0x84};
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(content.size() >> shift));
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes join(const std::vector<Bytes>& parts)
{
  Bytes out;
  for (const Bytes& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A Name's sequence, sets, attributes and attribute types in long lengths; the values too when values.
Bytes longFormName(const Tlv& name, bool values)
{
  std::vector<Bytes> sets;
  for (const Tlv& set : children(name.content)) {
    std::vector<Bytes> attributes;
    for (const Tlv& attribute : children(set.content)) {
      std::vector<Tlv> parts = children(attribute.content);
      const Tlv& value = parts.at(1);
      attributes.push_back(longForm(attribute.tag, join({longForm(parts.at(0).tag, parts.at(0).content),
                                                         values ? longForm(value.tag, value.content) : value.raw})));
    }
    sets.push_back(longForm(set.tag, join(attributes)));
  }
  return longForm(name.tag, join(sets));
}

}  // namespace

Bytes longFormNames(const Bytes& der, bool certificate, bool values)
{
  const Tlv outer = children(der).at(0);
  std::vector<Tlv> parts = children(outer.content);
  std::vector<Bytes> signedPart;
  int sequences = 0;
  for (const Tlv& field : children(parts.at(0).content)) {
    bool name = field.tag == 0x30 && (++sequences == 2 || (certificate && sequences == 4));
    signedPart.push_back(name ? longFormName(field, values) : field.raw);
  }
  return longForm(outer.tag, join({longForm(parts.at(0).tag, join(signedPart)), parts.at(1).raw, parts.at(2).raw}));
}

}  // namespace cert_test
