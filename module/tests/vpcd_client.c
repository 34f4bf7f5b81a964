/* Integration client: runs the module's transport and application layer against the simulated
 * token served through the real pcscd. usage: vpcd_client PIN-VALUE-HEX */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "module/src/app.h"
#include "module/src/p11.h"
#include "module/src/sc.h"

static int failures;

static void expect(const char *what, uint32_t got, uint32_t want)
{
  if (got != want) {
    fprintf(stderr, "FAIL %s: %08x, expected %08x\n", what, got, want);
    failures++;
  } else {
    printf("ok   %s\n", what);
  }
}

static void parse_hex(const char *text, uint8_t *out, size_t len)
{
  for (size_t i = 0; i < len; ++i) {
    unsigned v = 0;
    sscanf(text + 2 * i, "%2x", &v);
    out[i] = (uint8_t)v;
  }
}

/* The first reader whose name contains `part`, or NULL. */
static const char *find_reader(const char *list, const char *part)
{
  for (const char *name = list; *name != '\0'; name += strlen(name) + 1)
    if (strstr(name, part) != NULL)
      return name;
  return NULL;
}

int main(int argc, char **argv)
{
  if (argc != 2 || strlen(argv[1]) != 16) {
    fprintf(stderr, "usage: %s PIN-VALUE-HEX (8 bytes)\n", argv[0]);
    return 2;
  }
  uint8_t pin[8], wrong[8];
  parse_hex(argv[1], pin, 8);
  memcpy(wrong, pin, 8);
  wrong[7] ^= 0xFF;

  char *readers = NULL;
  expect("reader list", sc_get_rds_list(&readers), 0);
  if (readers == NULL)
    return 1;
  for (const char *name = readers; *name != '\0'; name += strlen(name) + 1)
    printf("     reader: %s\n", name);
  const char *token_reader = find_reader(readers, "Orvex Sim 00 00");
  const char *blank_reader = find_reader(readers, "Orvex Sim 00 01");
  if (token_reader == NULL || blank_reader == NULL) {
    fprintf(stderr, "FAIL the simulated readers are not listed\n");
    return 1;
  }

  sc_card card;
  memset(&card, 0, sizeof card);
  expect("connect with T=0", sc_connect(token_reader, "T0", &card), 0);
  expect("structure check", app_check_structure(&card), 0);
  expect("wrong PIN", app_verify_pin(&card, wrong, 8), 0x63C9);
  expect("right PIN", app_verify_pin(&card, pin, 8), 0);
  uint32_t user = 0, so = 0;
  expect("retry counters", app_get_retry_counters(&card, &user, &so), 0);
  expect("user PIN tries", user, 10);
  expect("PUK tries", so, 10);
  uint8_t serial[256];
  uint32_t serial_len = 0;
  expect("serial number (6Cxx rule)", app_get_dev_sn(&card, serial, &serial_len), 0);
  expect("serial number length", serial_len, 8);
  uint64_t number = 0;
  uint8_t contents[600];
  for (size_t i = 0; i < sizeof contents; ++i)
    contents[i] = (uint8_t)i;
  expect("create a 600-byte data file", app_create_data_file(&card, contents, sizeof contents, &number), 0);
  expect("logout", app_forget_pin(&card), 0);
  uint8_t *read = NULL;
  uint32_t read_len = 0;
  expect("read it back", app_read_data_file(&card, number, &read, &read_len), 0);
  expect("same contents", read_len == sizeof contents && memcmp(read, contents, read_len) == 0, 1);
  free(read);
  expect("disconnect", sc_disconnect(&card), 0);

  memset(&card, 0, sizeof card);
  expect("connect to the blank card", sc_connect(blank_reader, "T0", &card), 0);
  expect("blank card has no application", app_check_structure(&card), 0x6A82);
  sc_disconnect(&card);
  free(readers);
  return failures == 0 ? 0 : 1;
}
