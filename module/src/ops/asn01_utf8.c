/* UTF-8 text to UTF-16 units, fed in pieces; one accumulator for the whole process. */
#include <stddef.h>
#include <stdint.h>

#include "module/src/ops/asn01.h"

#define UTF8_ERR_BAD (-2)
#define UTF8_ERR_ROOM (-3)
#define UTF8_ERR_CLOSED (-4)

static struct {
  int error;
  uint8_t partial[3];
  uint32_t partial_count;
  uint32_t pos;
  uint32_t free_units;
  uint32_t capacity;
  uint16_t *out;
} utf8_acc;

/* Bytes a sequence with this lead byte needs, 0 for a byte that cannot lead. */
static uint32_t utf8_sequence_len(uint8_t lead)
{
  if (lead < 0x80)
    return 1;
  if ((lead & 0xE0) == 0xC0)
    return 2;
  if ((lead & 0xF0) == 0xE0)
    return 3;
  return 0;
}

static int utf8_emit(const uint8_t *seq, uint32_t n)
{
  uint16_t unit;
  for (uint32_t i = 1; i < n; i++) {
    if ((seq[i] & 0xC0) != 0x80)
      return UTF8_ERR_BAD;
  }
  if (n == 1)
    unit = seq[0];
  else if (n == 2)
    unit = (uint16_t)(((seq[0] & 0x1Fu) << 6) | (seq[1] & 0x3Fu));
  else
    unit = (uint16_t)(((seq[0] & 0x0Fu) << 12) | ((seq[1] & 0x3Fu) << 6) | (seq[2] & 0x3Fu));
  if (utf8_acc.free_units == 0)
    return UTF8_ERR_ROOM;
  utf8_acc.out[utf8_acc.pos++] = unit;
  utf8_acc.free_units--;
  return 0;
}

void asn01_utf8_string_init(uint16_t *buffer, uint32_t capacity)
{
  utf8_acc.error = 0;
  utf8_acc.partial_count = 0;
  utf8_acc.pos = 0;
  utf8_acc.out = buffer;
  utf8_acc.capacity = buffer != NULL ? capacity : 0;
  utf8_acc.free_units = utf8_acc.capacity;
}

int asn01_utf8_string_append(const uint8_t *bytes, uint32_t count)
{
  if (utf8_acc.error != 0)
    return utf8_acc.error;
  uint32_t i = 0;
  while (i < count) {
    uint8_t seq[3];
    uint32_t have = utf8_acc.partial_count;
    for (uint32_t k = 0; k < have; k++)
      seq[k] = utf8_acc.partial[k];
    uint32_t need = utf8_sequence_len(have != 0 ? seq[0] : bytes[i]);
    if (need == 0) {
      utf8_acc.error = UTF8_ERR_BAD;
      return utf8_acc.error;
    }
    while (have < need && i < count)
      seq[have++] = bytes[i++];
    if (have < need) {
      for (uint32_t k = 0; k < have; k++)
        utf8_acc.partial[k] = seq[k];
      utf8_acc.partial_count = have;
      return 0;
    }
    utf8_acc.partial_count = 0;
    int rc = utf8_emit(seq, need);
    if (rc != 0) {
      utf8_acc.error = rc;
      return rc;
    }
  }
  return 0;
}

static int utf8_finish(int ignore_trailing)
{
  if (utf8_acc.error != 0 || (utf8_acc.partial_count != 0 && !ignore_trailing)) {
    int rc = utf8_acc.error == UTF8_ERR_CLOSED ? UTF8_ERR_CLOSED : UTF8_ERR_BAD;
    utf8_acc.error = rc;
    return rc;
  }
  utf8_acc.partial_count = 0;
  if (utf8_acc.free_units == 0) {
    utf8_acc.error = UTF8_ERR_ROOM;
    return UTF8_ERR_ROOM;
  }
  utf8_acc.out[utf8_acc.pos] = 0;
  utf8_acc.error = UTF8_ERR_CLOSED;
  return (int)utf8_acc.pos;
}

int asn01_utf8_string_final(void)
{
  return utf8_finish(0);
}

int asn01_utf8_string_final_ignore_trailing(void)
{
  return utf8_finish(1);
}
