/* The two recognisers of structured-data signing and the dispatch of headers and values to them. */
#include <string.h>

#include "module/src/ops/asn01.h"

#define STATE(step, depth, tag) (((uint32_t)(step) << 16) | ((uint32_t)(depth) << 8) | (uint32_t)(tag))
#define STATE_STEP(s) ((s) >> 16)
#define STATE_DEPTH(s) (((s) >> 8) & 0xFFu)
#define STATE_TAG(s) ((s) & 0xFFu)

#define TAG_INTEGER 0x02
#define TAG_BIT_STRING 0x03
#define TAG_OID 0x06
#define TAG_SEQUENCE 0x30
#define TAG_SET 0x31
#define TAG_CONTEXT_0 0xA0

static const uint8_t OID_CONTENT_TYPE[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03};
static const uint8_t OID_MESSAGE_DIGEST[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};
static const uint8_t OID_GOST2001[] = {0x2A, 0x85, 0x03, 0x02, 0x02, 0x13};
static const uint8_t OID_GOST2012_256[] = {0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x01};
static const uint8_t OID_GOST2012_512[] = {0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x02};

int asn01parser_check_OID(const asn01_tlv *tlv, const uint8_t *expected, uint32_t len)
{
  if (tlv->len != len || tlv->avail < len)
    return 0;
  return len == 0 || memcmp(tlv->value, expected, len) == 0;
}

static void asn01_expect(asn01_reader *r, uint32_t state)
{
  r->state = state;
  r->skip = 0;
}

static void asn01_skip_to(asn01_reader *r, uint32_t state, uint32_t max_depth)
{
  r->skip = state;
  r->max_depth = max_depth;
}

static int asn01_noop_final(asn01_reader *r)
{
  (void)r;
  return 0;
}

/* Signed attributes: SET { SEQUENCE { OID, SET {...} } ... } with contentType and messageDigest once. */

static void asn01sign_start(asn01_reader *r)
{
  r->state = STATE(0, 0, TAG_SET);
  r->skip = 0;
  r->max_depth = ASN01_MAX_LEVELS;
  r->refused = 0;
  r->data.attrs = 0;
}

static int asn01sign_tag(asn01_reader *r, const asn01_tlv *tlv)
{
  switch (STATE_STEP(r->state)) {
  case 0:
    asn01_expect(r, STATE(1, 1, TAG_SEQUENCE));
    return 0;
  case 1:
    asn01_expect(r, STATE(2, 2, TAG_OID));
    return 0;
  case 2: {
    uint32_t flag = 0;
    if (asn01parser_check_OID(tlv, OID_CONTENT_TYPE, sizeof OID_CONTENT_TYPE))
      flag = ASN01_ATTR_CONTENT_TYPE;
    else if (asn01parser_check_OID(tlv, OID_MESSAGE_DIGEST, sizeof OID_MESSAGE_DIGEST))
      flag = ASN01_ATTR_MESSAGE_DIGEST;
    if ((r->data.attrs & flag) != 0)
      return ASN01_ERR_STEP;
    r->data.attrs |= flag;
    asn01_expect(r, STATE(3, 2, TAG_SET));
    return 0;
  }
  case 3:
    asn01_skip_to(r, STATE(1, 1, TAG_SEQUENCE), ASN01_MAX_LEVELS);
    return 0;
  default:
    return ASN01_ERR_STEP;
  }
}

static int asn01sign_value(asn01_reader *r, uint8_t tag, uint32_t len, const uint8_t *bytes)
{
  (void)r;
  (void)tag;
  (void)len;
  (void)bytes;
  return 0;
}

void asn01sign_init(asn01_reader *r)
{
  r->init = asn01sign_start;
  r->tag = asn01sign_tag;
  r->value = asn01sign_value;
  r->final = asn01_noop_final;
  r->init(r);
}

int asn01sign_is_valid(const asn01_reader *r)
{
  return r->state != ASN01_READER_FAILED && r->skip == STATE(1, 1, TAG_SEQUENCE) &&
         r->data.attrs == (ASN01_ATTR_CONTENT_TYPE | ASN01_ATTR_MESSAGE_DIGEST);
}

uint32_t asn01sign_get_attr_set(const asn01_reader *r)
{
  return r->data.attrs;
}

/* Certification-request info: SEQUENCE { INTEGER, Name, SubjectPublicKeyInfo, [0] attributes }. */

static void asn01cert_start(asn01_reader *r)
{
  r->state = STATE(0, 0, TAG_SEQUENCE);
  r->skip = 0;
  r->max_depth = ASN01_MAX_LEVELS;
  r->refused = 0;
  memset(&r->data, 0, sizeof r->data);
}

static uint32_t asn01cert_algorithm(const asn01_tlv *tlv)
{
  if (asn01parser_check_OID(tlv, OID_GOST2001, sizeof OID_GOST2001))
    return 1;
  if (asn01parser_check_OID(tlv, OID_GOST2012_256, sizeof OID_GOST2012_256))
    return 2;
  if (asn01parser_check_OID(tlv, OID_GOST2012_512, sizeof OID_GOST2012_512))
    return 3;
  return 0;
}

static int asn01cert_tag(asn01_reader *r, const asn01_tlv *tlv)
{
  switch (STATE_STEP(r->state)) {
  case 0:
    asn01_expect(r, STATE(1, 1, TAG_INTEGER));
    return 0;
  case 1:
    asn01_expect(r, STATE(2, 1, TAG_SEQUENCE));
    return 0;
  case 2:
    asn01_skip_to(r, STATE(3, 1, TAG_SEQUENCE), ASN01_MAX_LEVELS);
    return 0;
  case 3:
    asn01_expect(r, STATE(4, 2, TAG_SEQUENCE));
    return 0;
  case 4:
    asn01_expect(r, STATE(5, 3, TAG_OID));
    return 0;
  case 5:
    r->data.cert.alg = asn01cert_algorithm(tlv);
    asn01_skip_to(r, STATE(6, 2, TAG_BIT_STRING), ASN01_MAX_LEVELS);
    return 0;
  case 6:
    asn01_skip_to(r, STATE(7, 1, TAG_CONTEXT_0), 1);
    return 0;
  case 7:
    asn01_expect(r, STATE(8, 2, TAG_SEQUENCE));
    return 0;
  case 8:
    asn01_skip_to(r, STATE(8, 2, TAG_SEQUENCE), ASN01_MAX_LEVELS);
    return 0;
  default:
    return ASN01_ERR_STEP;
  }
}

/* Keeps the public key of the BIT STRING that step 6 matched; the value must arrive in one piece. */
static int asn01cert_value(asn01_reader *r, uint8_t tag, uint32_t len, const uint8_t *bytes)
{
  static const uint8_t prefix256[] = {0x00, 0x04, 0x40};
  static const uint8_t prefix512[] = {0x00, 0x04, 0x81, 0x80};
  if (tag != TAG_BIT_STRING || r->skip != STATE(7, 1, TAG_CONTEXT_0) || r->data.cert.pubkey_len != 0)
    return 0;
  uint32_t alg = r->data.cert.alg;
  const uint8_t *key = NULL;
  uint32_t key_len = 0;
  if (alg == 1 || alg == 2) {
    if (len == 67 && memcmp(bytes, prefix256, sizeof prefix256) == 0)
      key = bytes + 3, key_len = 64;
  } else if (alg == 3) {
    if (len == 132 && memcmp(bytes, prefix512, sizeof prefix512) == 0)
      key = bytes + 4, key_len = 128;
    else if (len == 129 && bytes[0] == 0x00)
      key = bytes + 1, key_len = 128;
    else if (len == 128)
      key = bytes, key_len = 128;
  } else {
    return 0;
  }
  if (key == NULL)
    return ASN01_ERR_VALUE;
  memcpy(r->data.cert.pubkey, key, key_len);
  r->data.cert.pubkey_len = key_len;
  return 0;
}

void asn01cert_init(asn01_reader *r)
{
  r->init = asn01cert_start;
  r->tag = asn01cert_tag;
  r->value = asn01cert_value;
  r->final = asn01_noop_final;
  r->init(r);
}

int asn01cert_is_valid(const asn01_reader *r)
{
  return r->state == STATE(8, 2, TAG_SEQUENCE);
}

uint32_t asn01cert_get_pubkey(const asn01_reader *r, const uint8_t **key)
{
  uint32_t alg = r->data.cert.alg;
  if (alg == 0 || r->data.cert.pubkey_len == 0) {
    *key = NULL;
    return 0;
  }
  *key = r->data.cert.pubkey;
  return alg == 3 ? 128 : 64;
}

uint32_t asn01cert_get_pubkey_alg(const asn01_reader *r)
{
  return r->data.cert.alg;
}

/* Dispatch. */

static void asn01_reader_fail(asn01_reader *r)
{
  r->state = ASN01_READER_FAILED;
  r->skip = 0;
}

static void asn01_reader_tag(asn01_reader *r, const asn01_tlv *tlv)
{
  if (r->state == ASN01_READER_FAILED)
    return;
  if (tlv->depth > r->max_depth) {
    asn01_reader_fail(r);
    return;
  }
  if (r->skip != 0) {
    uint32_t depth = STATE_DEPTH(r->skip);
    if (tlv->depth > depth)
      return;
    if (tlv->depth < depth) {
      asn01_reader_fail(r);
      return;
    }
    r->state = r->skip;
    r->skip = 0;
    r->max_depth = ASN01_MAX_LEVELS;
  }
  uint32_t step = STATE_STEP(r->state);
  if (tlv->depth != STATE_DEPTH(r->state) || tlv->tag != STATE_TAG(r->state) ||
      (step < 32 && (r->refused & (1u << step)) != 0) || r->tag(r, tlv) != 0)
    asn01_reader_fail(r);
}

void asn01parser_init(asn01_decoder *d)
{
  asn01sign_init(&d->sign);
  asn01cert_init(&d->cert);
}

void asn01parser_parse_tag(asn01_decoder *d, const asn01_tlv *tlv)
{
  asn01_reader_tag(&d->sign, tlv);
  asn01_reader_tag(&d->cert, tlv);
}

void asn01parser_parse_value(asn01_decoder *d, uint8_t tag, uint32_t len, const uint8_t *bytes)
{
  asn01_reader *readers[2] = {&d->sign, &d->cert};
  for (int i = 0; i < 2; i++) {
    if (readers[i]->state != ASN01_READER_FAILED && readers[i]->value(readers[i], tag, len, bytes) != 0)
      asn01_reader_fail(readers[i]);
  }
}

void asn01parser_final(asn01_decoder *d)
{
  asn01_reader *readers[2] = {&d->sign, &d->cert};
  for (int i = 0; i < 2; i++) {
    if (readers[i]->state != ASN01_READER_FAILED && readers[i]->final(readers[i]) != 0)
      asn01_reader_fail(readers[i]);
  }
}

void asn01parser_halt(asn01_decoder *d)
{
  asn01_reader_fail(&d->sign);
  asn01_reader_fail(&d->cert);
}
