/* The streaming DER decoder: headers may be cut anywhere between pieces; value bytes are handed to
 * the readers as they arrive. */
#include <string.h>

#include "module/src/ops/asn01.h"

#define HEADER_INCOMPLETE 1

/* Parses one header from `bytes`: 0 with tag, length and header length, HEADER_INCOMPLETE when more
 * bytes are needed, or ASN01_ERR_MALFORMED. */
static int asn01_read_header(const uint8_t *bytes, uint32_t count, uint8_t *tag, uint32_t *len,
                             uint8_t *header_len)
{
  if (count < 2)
    return HEADER_INCOMPLETE;
  uint8_t first = bytes[1];
  if (first == 0x80 || first > 0x84)
    return ASN01_ERR_MALFORMED;
  *tag = bytes[0];
  if (first < 0x80) {
    *len = first;
    *header_len = 2;
    return 0;
  }
  uint32_t n = first & 0x7Fu;
  if (count < 2 + n)
    return HEADER_INCOMPLETE;
  uint64_t value = 0;
  for (uint32_t i = 0; i < n; i++)
    value = (value << 8) | bytes[2 + i];
  if (value < 0x80 || value >= 0x80000000ull)
    return ASN01_ERR_MALFORMED;
  *len = (uint32_t)value;
  *header_len = (uint8_t)(2 + n);
  return 0;
}

static void asn01_fail(asn01_decoder *d, int32_t code)
{
  d->error = code;
  asn01parser_halt(d);
}

/* Accounts for a parsed header and hands it to the readers. `value` points at what follows the header
 * in the current piece, `avail` bytes of it. */
static int asn01_take_header(asn01_decoder *d, uint8_t tag, uint32_t len, uint8_t header_len,
                             const uint8_t *value, uint32_t avail)
{
  if (d->level > 0) {
    uint32_t *parent = &d->remaining[d->level - 1];
    uint64_t need = (uint64_t)header_len + len;
    if (need > *parent)
      return ASN01_ERR_MALFORMED;
    *parent -= (uint32_t)need;
  }
  asn01_tlv *t = &d->current;
  t->depth = (uint8_t)d->level;
  t->tag = tag;
  t->header_len = header_len;
  t->len = len;
  t->value = value;
  t->avail = avail;
  int constructed = (tag & 0x20) != 0;
  if (constructed && len != 0) {
    if (d->level >= ASN01_MAX_LEVELS)
      return ASN01_ERR_MALFORMED;
    d->remaining[d->level] = len;
    d->level++;
  } else if (d->level == 0) {
    d->level = -1;
  } else {
    while (d->level > 0 && d->remaining[d->level - 1] == 0)
      d->level--;
    if (d->level == 0)
      d->level = -1;
  }
  asn01parser_parse_tag(d, t);
  /* From here on `len` counts the primitive value bytes still to come. */
  if (constructed)
    t->len = 0;
  return 0;
}

/* Processes a run of bytes that starts with no pending header. */
static int asn01_process(asn01_decoder *d, const uint8_t *bytes, uint32_t count)
{
  uint32_t pos = 0;
  while (pos < count) {
    asn01_tlv *t = &d->current;
    if (t->len != 0) {
      uint32_t n = count - pos < t->len ? count - pos : t->len;
      asn01parser_parse_value(d, t->tag, n, bytes + pos);
      t->len -= n;
      pos += n;
      continue;
    }
    if (d->level < 0)
      return ASN01_ERR_MALFORMED;
    uint8_t tag = 0, header_len = 0;
    uint32_t len = 0;
    int rc = asn01_read_header(bytes + pos, count - pos, &tag, &len, &header_len);
    if (rc == HEADER_INCOMPLETE) {
      d->pending_count = count - pos;
      memcpy(d->pending, bytes + pos, d->pending_count);
      return 0;
    }
    if (rc != 0)
      return rc;
    pos += header_len;
    rc = asn01_take_header(d, tag, len, header_len, bytes + pos, count - pos);
    if (rc != 0)
      return rc;
  }
  return 0;
}

/* Completes a pending header from the front of the piece; *used receives the piece bytes taken. */
static int asn01_complete_pending(asn01_decoder *d, const uint8_t *bytes, uint32_t count, uint32_t *used)
{
  uint8_t held[ASN01_PENDING_MAX];
  uint32_t old = d->pending_count;
  uint32_t add = ASN01_PENDING_MAX - old;
  if (add > count)
    add = count;
  memcpy(held, d->pending, old);
  memcpy(held + old, bytes, add);
  if (d->level < 0)
    return ASN01_ERR_MALFORMED;
  uint8_t tag = 0, header_len = 0;
  uint32_t len = 0;
  int rc = asn01_read_header(held, old + add, &tag, &len, &header_len);
  if (rc == HEADER_INCOMPLETE) {
    memcpy(d->pending, held, old + add);
    d->pending_count = old + add;
    *used = count;
    return 0;
  }
  if (rc != 0)
    return rc;
  d->pending_count = 0;
  *used = header_len - old;
  return asn01_take_header(d, tag, len, header_len, bytes + *used, count - *used);
}

static int asn01_piece(asn01_decoder *d, const uint8_t *bytes, uint32_t count)
{
  uint32_t used = 0;
  int rc = 0;
  if (count != 0 && bytes == NULL)
    return ASN01_ERR_MALFORMED;
  if (d->pending_count != 0 && count != 0)
    rc = asn01_complete_pending(d, bytes, count, &used);
  if (rc == 0 && d->pending_count == 0 && used < count)
    rc = asn01_process(d, bytes + used, count - used);
  return rc;
}

void asn01_der_decoder_init(asn01_decoder *d)
{
  memset(d, 0, sizeof *d);
  asn01parser_init(d);
}

int asn01_der_decoder_append(asn01_decoder *d, const uint8_t *bytes, uint32_t count)
{
  if (d->error != 0)
    return d->error;
  int rc = asn01_piece(d, bytes, count);
  if (rc != 0)
    asn01_fail(d, rc);
  return 0;
}

int asn01_der_decoder_final(asn01_decoder *d, const uint8_t *bytes, uint32_t count)
{
  if (d->error != 0)
    return d->error;
  int rc = asn01_piece(d, bytes, count);
  if (rc != 0)
    asn01_fail(d, rc);
  if (d->level == -1 && d->pending_count == 0 && d->current.len == 0) {
    asn01parser_final(d);
    d->error = ASN01_ERR_CLOSED;
    return 0;
  }
  asn01_fail(d, ASN01_ERR_MALFORMED);
  return ASN01_ERR_MALFORMED;
}
