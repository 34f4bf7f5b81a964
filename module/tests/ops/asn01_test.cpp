// The streaming DER reader: decoder errors, both recognisers, and the same result for any split of
// the input that keeps OIDs and BIT STRINGs whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

extern "C" {
#include "module/src/ops/asn01.h"
}

namespace {

using Bytes = std::vector<uint8_t>;

Bytes tlv(uint8_t tag, const Bytes& value)
{
  Bytes out{tag};
  size_t n = value.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(n));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
  }
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
  Bytes out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes OID_CONTENT_TYPE = tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03});
const Bytes OID_MESSAGE_DIGEST = tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04});
const Bytes OID_SIGNING_TIME = tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05});
const Bytes OID_DATA = tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01});

Bytes attribute(const Bytes& oid, const Bytes& value) { return tlv(0x30, cat({oid, tlv(0x31, value)})); }

Bytes contentType() { return attribute(OID_CONTENT_TYPE, OID_DATA); }
Bytes messageDigest() { return attribute(OID_MESSAGE_DIGEST, tlv(0x04, Bytes(32, 0xAB))); }
Bytes signingTime() { return attribute(OID_SIGNING_TIME, tlv(0x17, Bytes(13, '0'))); }

Bytes signedAttributes(std::initializer_list<Bytes> attrs) { return tlv(0x31, cat(attrs)); }

Bytes keyBytes(size_t n)
{
  Bytes k(n);
  for (size_t i = 0; i < n; i++)
    k[i] = static_cast<uint8_t>(i * 7 + 1);
  return k;
}

// CertificationRequestInfo with a GOST key of the given algorithm OID and BIT STRING value.
Bytes requestInfo(const Bytes& algOid, const Bytes& bitStringValue, const Bytes& attributes,
                  const Bytes& extraAfterKey = {})
{
  Bytes name = tlv(0x30, tlv(0x31, tlv(0x30, cat({tlv(0x06, {0x55, 0x04, 0x03}), tlv(0x0C, {'T', 'e', 's', 't'})}))));
  Bytes params = tlv(0x30, cat({tlv(0x06, {0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x01}),
                                tlv(0x06, {0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02})}));
  Bytes spki = tlv(0x30, cat({tlv(0x30, cat({tlv(0x06, algOid), params})), tlv(0x03, bitStringValue)}));
  return tlv(0x30, cat({tlv(0x02, {0x00}), name, spki, extraAfterKey, tlv(0xA0, attributes)}));
}

const Bytes ALG_2012_256{0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x01};
const Bytes ALG_2012_512{0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x02};

Bytes bitString256(const Bytes& key) { return cat({{0x00}, tlv(0x04, key)}); }

struct Outcome {
  int final_rc;
  int sign_valid;
  uint32_t attrs;
  int cert_valid;
  uint32_t alg;
  Bytes key;
  bool operator==(const Outcome& o) const
  {
    return final_rc == o.final_rc && sign_valid == o.sign_valid && attrs == o.attrs && cert_valid == o.cert_valid &&
           alg == o.alg && key == o.key;
  }
};

Outcome finish(asn01_decoder& d, int rc)
{
  Outcome out{rc, asn01sign_is_valid(&d.sign), asn01sign_get_attr_set(&d.sign), asn01cert_is_valid(&d.cert),
              asn01cert_get_pubkey_alg(&d.cert), {}};
  const uint8_t* key = nullptr;
  uint32_t n = asn01cert_get_pubkey(&d.cert, &key);
  if (key != nullptr)
    out.key.assign(key, key + n);
  return out;
}

Outcome decodeWhole(const Bytes& data)
{
  asn01_decoder d;
  asn01_der_decoder_init(&d);
  return finish(d, asn01_der_decoder_final(&d, data.data(), static_cast<uint32_t>(data.size())));
}

// Feeds the data in pieces ending at the given cut positions.
Outcome decodeSplit(const Bytes& data, const std::vector<size_t>& cuts)
{
  asn01_decoder d;
  asn01_der_decoder_init(&d);
  size_t start = 0;
  for (size_t cut : cuts) {
    // A piece that finds an error still answers 0; the error shows in later calls and the readers.
    asn01_der_decoder_append(&d, data.data() + start, static_cast<uint32_t>(cut - start));
    start = cut;
  }
  return finish(d, asn01_der_decoder_final(&d, data.data() + start, static_cast<uint32_t>(data.size() - start)));
}

// Positions inside OIDs or BIT STRING values (including their headers) where a cut is not allowed.
std::vector<bool> protectedPositions(const Bytes& data)
{
  std::vector<bool> prot(data.size() + 1, false);
  // Walk the encoding, marking (start, end] of every OID and BIT STRING TLV.
  std::vector<std::pair<size_t, size_t>> stack{{0, data.size()}};
  size_t pos = 0;
  while (pos < data.size()) {
    uint8_t tag = data[pos];
    size_t len = data[pos + 1], hl = 2;
    if (len & 0x80) {
      size_t n = len & 0x7F;
      len = 0;
      for (size_t i = 0; i < n; i++)
        len = (len << 8) | data[pos + 2 + i];
      hl = 2 + n;
    }
    if (tag == 0x06 || tag == 0x03) {
      for (size_t i = pos + 1; i < pos + hl + len; i++)
        prot[i] = true;
    }
    pos += (tag & 0x20) ? hl : hl + len;
  }
  return prot;
}

}  // namespace

TEST(DerDecoder, MalformedEncodingsFailWithMinusTwo)
{
  const std::vector<Bytes> bad{
      {0x30, 0x80, 0x02, 0x01, 0x00, 0x00, 0x00},            // indefinite length
      {0x30, 0x81, 0x05, 0x02, 0x01, 0x00, 0x05, 0x00},      // long form for a short length
      {0x30, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01, 0x05, 0x00},// five length bytes
      {0x30, 0x84, 0x80, 0x00, 0x00, 0x00},                  // length 2^31
      {0x30, 0x03, 0x04, 0x05, 0x00, 0x00, 0x00, 0x00},      // child longer than its parent
      {0x30, 0x05, 0x02, 0x01},                              // unfinished
  };
  for (const auto& b : bad) {
    asn01_decoder d;
    asn01_der_decoder_init(&d);
    EXPECT_EQ(asn01_der_decoder_final(&d, b.data(), static_cast<uint32_t>(b.size())), ASN01_ERR_MALFORMED);
    EXPECT_FALSE(asn01sign_is_valid(&d.sign));
    EXPECT_FALSE(asn01cert_is_valid(&d.cert));
    // The error is sticky.
    EXPECT_EQ(asn01_der_decoder_append(&d, b.data(), 1), ASN01_ERR_MALFORMED);
  }
}

TEST(DerDecoder, LongFormWithLeadingZeroIsAccepted)
{
  Bytes data{0x30, 0x82, 0x00, 0x80};
  Bytes content = tlv(0x04, Bytes(126, 0x11));
  data.insert(data.end(), content.begin(), content.end());
  EXPECT_EQ(decodeWhole(data).final_rc, 0);
}

TEST(DerDecoder, TwentyLevelsOpenTwentyOneFail)
{
  auto nest = [](int levels) {
    Bytes b = tlv(0x05, {});
    for (int i = 0; i < levels; i++)
      b = tlv(0x30, b);
    return b;
  };
  EXPECT_EQ(decodeWhole(nest(20)).final_rc, 0);
  EXPECT_EQ(decodeWhole(nest(21)).final_rc, ASN01_ERR_MALFORMED);
}

TEST(DerDecoder, ClosedAfterFinal)
{
  Bytes data{0x05, 0x00};
  asn01_decoder d;
  asn01_der_decoder_init(&d);
  EXPECT_EQ(asn01_der_decoder_final(&d, data.data(), 2), 0);
  EXPECT_EQ(asn01_der_decoder_append(&d, data.data(), 2), ASN01_ERR_CLOSED);
}

TEST(DerDecoder, ByteAfterTopLevelElementFailsBothReaders)
{
  Bytes data = signedAttributes({contentType(), messageDigest()});
  data.push_back(0x00);
  Outcome o = decodeWhole(data);
  EXPECT_EQ(o.final_rc, 0);
  EXPECT_FALSE(o.sign_valid);
  EXPECT_FALSE(o.cert_valid);
}

TEST(SignedAttributesReader, AcceptsExactlyOneContentTypeAndOneMessageDigest)
{
  struct Case {
    const char* name;
    Bytes data;
    int valid;
  };
  const std::vector<Case> cases{
      {"both", signedAttributes({contentType(), messageDigest()}), 1},
      {"reversed order, other between", signedAttributes({messageDigest(), signingTime(), contentType()}), 1},
      {"no messageDigest", signedAttributes({contentType(), signingTime()}), 0},
      {"second contentType", signedAttributes({contentType(), messageDigest(), contentType()}), 0},
      {"empty set", {0x31, 0x00}, 0},
      {"sequence instead of set", tlv(0x30, cat({contentType(), messageDigest()})), 0},
      {"attribute without value set", tlv(0x31, cat({tlv(0x30, OID_CONTENT_TYPE), messageDigest()})), 0},
  };
  for (const auto& c : cases) {
    Outcome o = decodeWhole(c.data);
    EXPECT_EQ(o.final_rc, 0) << c.name;
    EXPECT_EQ(o.sign_valid, c.valid) << c.name;
    EXPECT_FALSE(o.cert_valid) << c.name;
  }
}

TEST(CertificationRequestReader, ExtractsAlgorithmAndKey)
{
  Bytes key64 = keyBytes(64);
  Bytes key128 = keyBytes(128);
  Bytes attr = tlv(0x30, cat({tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x0E}),
                              tlv(0x31, tlv(0x30, {}))}));
  struct Case {
    const char* name;
    Bytes data;
    int valid;
    uint32_t alg;
    Bytes key;
  };
  Bytes bs512{0x00, 0x04, 0x81, 0x80};
  bs512.insert(bs512.end(), key128.begin(), key128.end());
  Bytes bs512short{0x00};
  bs512short.insert(bs512short.end(), key128.begin(), key128.end());
  const std::vector<Case> cases{
      {"2012-256", requestInfo(ALG_2012_256, bitString256(key64), attr), 1, 2, key64},
      {"2001", requestInfo({0x2A, 0x85, 0x03, 0x02, 0x02, 0x13}, bitString256(key64), attr), 1, 1, key64},
      {"2012-512 wrapped", requestInfo(ALG_2012_512, bs512, {}), 1, 3, key128},
      {"2012-512 bits only", requestInfo(ALG_2012_512, bs512short, attr), 1, 3, key128},
      {"2012-512 bare", requestInfo(ALG_2012_512, key128, attr), 1, 3, key128},
      {"unknown algorithm", requestInfo({0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01}, bitString256(key64), attr), 1, 0, {}},
      {"256-bit key of wrong form", requestInfo(ALG_2012_256, cat({{0x00}, tlv(0x04, keyBytes(63))}), attr), 0, 2, {}},
      {"extra element before attributes", requestInfo(ALG_2012_256, bitString256(key64), attr, tlv(0x02, {0x01})), 0,
       2, key64},
  };
  for (const auto& c : cases) {
    Outcome o = decodeWhole(c.data);
    EXPECT_EQ(o.final_rc, 0) << c.name;
    EXPECT_EQ(o.cert_valid, c.valid) << c.name;
    EXPECT_EQ(o.alg, c.alg) << c.name;
    if (c.valid) {
      EXPECT_EQ(o.key, c.key) << c.name;
    }
    EXPECT_FALSE(o.sign_valid) << c.name;
  }
}

TEST(DerDecoder, SameResultForEverySplit)
{
  Bytes attr = tlv(0x30, cat({tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x0E}),
                              tlv(0x31, tlv(0x30, tlv(0x04, Bytes(200, 0x5A))))}));
  const std::vector<Bytes> inputs{
      signedAttributes({messageDigest(), signingTime(), contentType()}),
      signedAttributes({contentType(), contentType(), messageDigest()}),
      requestInfo(ALG_2012_256, bitString256(keyBytes(64)), attr),
      {0x30, 0x80, 0x00, 0x00},
  };
  for (const auto& data : inputs) {
    Outcome whole = decodeWhole(data);
    auto prot = protectedPositions(data);
    // Every single cut position, then one byte at a time wherever allowed.
    for (size_t cut = 1; cut < data.size(); cut++) {
      if (!prot[cut]) {
        EXPECT_EQ(decodeSplit(data, {cut}), whole) << "cut at " << cut;
      }
    }
    std::vector<size_t> cuts;
    for (size_t cut = 1; cut < data.size(); cut++) {
      if (!prot[cut])
        cuts.push_back(cut);
    }
    EXPECT_EQ(decodeSplit(data, cuts), whole);
  }
}

TEST(Utf8Accumulator, DecodesAcrossCallsAndReportsErrors)
{
  uint16_t out[8] = {};
  asn01_utf8_string_init(out, 8);
  const uint8_t p1[] = {0xD0, 0x9F}, p2[] = {0xD1, 0x80};
  EXPECT_EQ(asn01_utf8_string_append(p1, 2), 0);
  EXPECT_EQ(asn01_utf8_string_append(p2, 2), 0);
  EXPECT_EQ(asn01_utf8_string_final(), 2);
  EXPECT_EQ(out[0], 0x041F);
  EXPECT_EQ(out[1], 0x0440);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(asn01_utf8_string_append(p1, 2), -4);

  // A sequence split between calls.
  asn01_utf8_string_init(out, 8);
  const uint8_t e1[] = {'a', 0xE2, 0x82}, e2[] = {0xAC};
  EXPECT_EQ(asn01_utf8_string_append(e1, 3), 0);
  EXPECT_EQ(asn01_utf8_string_append(e2, 1), 0);
  EXPECT_EQ(asn01_utf8_string_final(), 2);
  EXPECT_EQ(out[1], 0x20AC);

  const uint8_t lone[] = {0xD0};
  asn01_utf8_string_init(out, 8);
  asn01_utf8_string_append(lone, 1);
  EXPECT_EQ(asn01_utf8_string_final(), -2);
  asn01_utf8_string_init(out, 8);
  asn01_utf8_string_append(lone, 1);
  EXPECT_EQ(asn01_utf8_string_final_ignore_trailing(), 0);

  const uint8_t four[] = {0xF0, 0x9F, 0x98, 0x80};
  asn01_utf8_string_init(out, 8);
  EXPECT_EQ(asn01_utf8_string_append(four, 4), -2);
  const uint8_t bad_cont[] = {0xD0, 0x41};
  asn01_utf8_string_init(out, 8);
  EXPECT_EQ(asn01_utf8_string_append(bad_cont, 2), -2);
  const uint8_t three[] = {'a', 'b', 'c'};
  asn01_utf8_string_init(out, 2);
  EXPECT_EQ(asn01_utf8_string_append(three, 3), -3);
}
