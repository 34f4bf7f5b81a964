/* Text forms read by the certificate code: braced key=value lists and hexadecimal strings. */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "module/src/cert/cert.h"
#include "module/src/p11.h"

static char *copy_span(const char *from, const char *to)
{
  size_t len = (size_t)(to - from);
  char *text = malloc(len + 1);
  if (text) {
    memcpy(text, from, len);
    text[len] = '\0';
  }
  return text;
}

static uint32_t append_text(char ***list, size_t count, char *text)
{
  char **grown = realloc(*list, (count + 1) * sizeof(char *));
  if (!grown)
    return CERT_NO_MEMORY;
  grown[count] = text;
  *list = grown;
  return 0;
}

uint32_t parse_key_value(const char *text, char ***keys, char ***values, size_t *count)
{
  if (!keys || !values || !count)
    return CERT_BAD_ARG;
  *count = 0;
  if (!text)
    return 0;
  const char *end = text + strlen(text);
  const char *pos = text;
  while (pos && pos < end) {
    const char *open = strchr(pos, '{');
    const char *close = strchr(pos, '}');
    const char *equals = strchr(pos, '=');
    if (!open || !close || !equals || !(open + 1 < equals && equals + 1 < close))
      return CERT_BAD_ARG;
    char *key = copy_span(open + 1, equals);
    char *value = copy_span(equals + 1, close);
    if (!key || !value) {
      free(key);
      free(value);
      return CERT_NO_MEMORY;
    }
    for (char *c = key; *c; c++)
      *c = (char)toupper((unsigned char)*c);
    if (append_text(keys, *count, key) != 0) {
      free(key);
      free(value);
      return CERT_NO_MEMORY;
    }
    /* The key is in the list: from here the count covers it and the caller releases it. */
    if (append_text(values, *count, value) != 0) {
      (*keys)[*count] = NULL;
      free(key);
      free(value);
      return CERT_NO_MEMORY;
    }
    (*count)++;
    pos = strchr(open + 1, '{');
  }
  return 0;
}

static int hex_value(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  c = (char)tolower((unsigned char)c);
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

static uint32_t release_buffer(uint8_t **buffer, size_t *len, uint32_t rc)
{
  free(*buffer);
  *buffer = NULL;
  *len = 0;
  return rc;
}

uint32_t str2bin(const char *hex, uint8_t **buffer, size_t *len)
{
  if (!hex || !buffer || !len)
    return RC_BAD_STATE;
  size_t digits = strlen(hex);
  if (digits % 2)
    return release_buffer(buffer, len, RC_BAD_STATE);
  size_t bytes = digits / 2;
  size_t size = *len > bytes ? *len : bytes;
  if (size != *len || !*buffer) {
    uint8_t *grown = realloc(*buffer, size ? size : 1);
    if (!grown)
      return release_buffer(buffer, len, RC_NO_MEMORY);
    *buffer = grown;
    *len = size;
  }
  memset(*buffer, 0, size);
  uint8_t *out = *buffer + size - bytes;
  for (size_t i = 0; i < bytes; i++) {
    int high = hex_value(hex[2 * i]), low = hex_value(hex[2 * i + 1]);
    if (high < 0 || low < 0)
      return release_buffer(buffer, len, RC_BAD_STATE);
    out[i] = (uint8_t)(high << 4 | low);
  }
  return 0;
}
