/* A small streaming DER decoder and the two recognisers behind structured-data signing: CMS signed
 * attributes and a certification-request info. The decoder keeps only the nesting state it needs and
 * hands every header and primitive value to both readers; a reader that leaves its expected structure
 * fails for good. Also a UTF-8 to UTF-16 accumulator with one process-wide state. */
#ifndef DIDAVO_OPS_ASN01_H
#define DIDAVO_OPS_ASN01_H

#include <stdint.h>

#define ASN01_MAX_LEVELS 20
#define ASN01_PENDING_MAX 6
#define ASN01_ERR_MALFORMED (-2)
#define ASN01_ERR_CLOSED (-3)
#define ASN01_ERR_VALUE (-4)
#define ASN01_ERR_STEP (-5)
#define ASN01_READER_FAILED 0xFFFFFFFFu
#define ASN01_PUBKEY_MAX 128

#define ASN01_ATTR_CONTENT_TYPE 1u
#define ASN01_ATTR_MESSAGE_DIGEST 2u

typedef struct asn01_tlv {
  uint8_t depth;
  uint8_t tag;
  uint8_t header_len;
  uint32_t len;          /* value length; for a primitive value being read, the bytes still to come */
  const uint8_t *value;  /* value bytes in the current piece */
  uint32_t avail;        /* value bytes present in the current piece after the header */
} asn01_tlv;

typedef struct asn01_reader asn01_reader;

struct asn01_reader {
  uint32_t state;   /* (step << 16) | (depth << 8) | tag, or ASN01_READER_FAILED */
  uint32_t skip;    /* an expected TLV that deeper TLVs may precede, 0 for none */
  uint32_t max_depth;
  uint32_t refused; /* steps whose match counts as a failure */
  union {
    uint32_t attrs; /* signed attributes: ASN01_ATTR_* seen */
    struct {
      uint8_t pubkey[ASN01_PUBKEY_MAX];
      uint32_t alg;
      uint32_t pubkey_len;
    } cert;
  } data;
  void (*init)(asn01_reader *r);
  int (*tag)(asn01_reader *r, const asn01_tlv *tlv);
  int (*value)(asn01_reader *r, uint8_t tag, uint32_t len, const uint8_t *bytes);
  int (*final)(asn01_reader *r);
};

typedef struct asn01_decoder {
  uint8_t pending[ASN01_PENDING_MAX];
  uint32_t pending_count;
  int32_t error;
  uint32_t remaining[ASN01_MAX_LEVELS];
  asn01_tlv current;
  int32_t level;
  asn01_reader sign;
  asn01_reader cert;
} asn01_decoder;

void asn01_der_decoder_init(asn01_decoder *d);
int asn01_der_decoder_append(asn01_decoder *d, const uint8_t *bytes, uint32_t count);
int asn01_der_decoder_final(asn01_decoder *d, const uint8_t *bytes, uint32_t count);

void asn01parser_init(asn01_decoder *d);
void asn01parser_parse_tag(asn01_decoder *d, const asn01_tlv *tlv);
void asn01parser_parse_value(asn01_decoder *d, uint8_t tag, uint32_t len, const uint8_t *bytes);
void asn01parser_final(asn01_decoder *d);
void asn01parser_halt(asn01_decoder *d);
int asn01parser_check_OID(const asn01_tlv *tlv, const uint8_t *expected, uint32_t len);

void asn01sign_init(asn01_reader *r);
int asn01sign_is_valid(const asn01_reader *r);
uint32_t asn01sign_get_attr_set(const asn01_reader *r);

void asn01cert_init(asn01_reader *r);
int asn01cert_is_valid(const asn01_reader *r);
uint32_t asn01cert_get_pubkey(const asn01_reader *r, const uint8_t **key);
uint32_t asn01cert_get_pubkey_alg(const asn01_reader *r);

void asn01_utf8_string_init(uint16_t *buffer, uint32_t capacity);
int asn01_utf8_string_append(const uint8_t *bytes, uint32_t count);
int asn01_utf8_string_final(void);
int asn01_utf8_string_final_ignore_trailing(void);

#endif
