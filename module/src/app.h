/* The on-token application: file structure, PINs and PUK, device queries, key slots and key pairs,
 * key-information and data files. Every operation is one PC/SC transaction (they nest). */
#ifndef DIDAVO_APP_H
#define DIDAVO_APP_H

#include <stdbool.h>
#include <stdint.h>

#include "module/src/sc.h"

#define APP_KEY_SLOTS 110     /* slots 0..109 are generated into and cached */
#define APP_MAX_KEY_SLOT 110  /* operations on a given slot accept 0..110 */
#define APP_DATA_FILES 255    /* data-file numbers 1..255 */
#define APP_LIST_ENTRY 5      /* number, FID (host order), size (host order) */
#define APP_KEY_REF_BASE 8    /* key reference and FID low byte of slot n: n + 8 */
#define APP_USER_PIN_REF 0x05
#define APP_PUK_REF 0x07
#define APP_UNBLOCKED_TRIES 10

typedef struct app_key_entry {
  uint32_t valid;
  uint32_t family;
  uint32_t param_code;
  uint32_t usage;
  uint8_t *record;
  uint32_t record_len;
  int32_t size_field;
} app_key_entry;

typedef struct app_data_entry {
  uint32_t valid;
  uint8_t *contents;
  uint32_t len;
} app_data_entry;

typedef struct app_cache {
  app_key_entry keys[APP_KEY_SLOTS];
  app_data_entry data[APP_DATA_FILES]; /* index = data-file number, 1..254 used */
} app_cache;

void cache_free(void *cache);
uint32_t get_tlv_data(const uint8_t *list, uint32_t list_len, int tag, const uint8_t **value,
                      uint32_t *value_len);

/* Structure, secrets and device queries */
uint32_t app_check_structure(sc_card *card);
uint32_t app_verify_pin(sc_card *card, const uint8_t *value, uint32_t len);
uint32_t app_verify_puk(sc_card *card, const uint8_t *value, uint32_t len);
uint32_t app_change_pin(sc_card *card, int by_so, const uint8_t *old_value, uint32_t old_len,
                        const uint8_t *new_value, uint32_t new_len);
uint32_t app_change_puk(sc_card *card, const uint8_t *old_value, uint32_t old_len, const uint8_t *new_value,
                        uint32_t new_len);
uint32_t app_forget_pin(sc_card *card);
uint32_t app_forget_pin_only(sc_card *card);
uint32_t app_forget_puk(sc_card *card);
uint32_t app_is_user_pin(sc_card *card, uint32_t *flag);
uint32_t app_is_user_puk(sc_card *card, uint32_t *flag);
uint32_t app_get_retry_counters(sc_card *card, uint32_t *user_tries, uint32_t *puk_tries);
/* Whether the user PIN (or, with puk set, the PUK) is verified on the token now; asks without a value. */
uint32_t app_is_verified(sc_card *card, int puk, bool *verified);
uint32_t app_get_dev_info(sc_card *card, uint8_t *buffer, uint32_t *len);
uint32_t app_get_dev_sn(sc_card *card, uint8_t *buffer, uint32_t *len);
uint32_t app_get_mf_memory(sc_card *card, uint32_t *total, uint32_t *free_memory);
uint32_t app_run_dev_selftest(sc_card *card);
uint32_t app_get_challenge(sc_card *card, uint8_t *buffer, uint32_t *len);

/* Key slots and key pairs */
uint32_t app_enum_keypairs(sc_card *card, uint8_t *list, uint32_t *count);
uint32_t check_for_new_key_slot(sc_card *card, uint64_t slot);
uint32_t app_generate_keypair(sc_card *card, uint64_t *slot, int alg2012, int key_type, int param_code,
                              const uint8_t *block);
uint32_t app_generate_keypair_by_id(sc_card *card, uint64_t slot, int alg2012, int key_type, int param_code,
                                    const uint8_t *block);
uint32_t app_get_public_key(sc_card *card, uint64_t slot, uint8_t *buffer, uint32_t *len);
uint32_t app_get_key_params(sc_card *card, uint64_t slot, uint32_t *family, uint32_t *param_code,
                            uint32_t *usage, int32_t *size_field);
uint32_t app_deactivate_keypair(sc_card *card, uint64_t slot);
uint32_t app_deactivate_all_keypairs(sc_card *card);
uint32_t set_sign_params(sc_card *card, uint64_t slot);
uint32_t set_verify_params(sc_card *card, uint64_t slot);
uint32_t set_digest_params(sc_card *card);
uint32_t app_sign_hash(sc_card *card, uint64_t slot, const uint8_t *hash, uint32_t hash_len, uint8_t *buffer,
                       uint32_t *len);
uint32_t app_verify_sign(sc_card *card, uint64_t slot, const uint8_t *hash, uint32_t hash_len,
                         const uint8_t *sig, uint32_t sig_len);
uint32_t app_sign_data(sc_card *card, uint64_t slot, const uint8_t *data, uint32_t data_len, uint8_t *buffer,
                       uint32_t *len);
uint32_t app_verify_sign_data(sc_card *card, uint64_t slot, const uint8_t *data, uint32_t data_len,
                              const uint8_t *sig, uint32_t sig_len);
uint32_t app_get_shared_secret(sc_card *card, uint64_t slot, const uint8_t *data, uint32_t data_len,
                               uint8_t *buffer, uint32_t *len);

/* Key-information and data files */
uint32_t app_set_key_info(sc_card *card, uint64_t slot, const uint8_t *record, uint32_t len);
uint32_t app_get_key_info(sc_card *card, uint64_t slot, uint8_t *buffer, uint32_t len);
uint32_t app_update_key_info(sc_card *card, uint64_t slot, const uint8_t *record, uint32_t len);
uint32_t app_remove_key_info(sc_card *card, uint64_t slot);
uint32_t app_enum_data_files(sc_card *card, uint8_t *list, uint32_t *count);
uint32_t app_read_data_file(sc_card *card, uint64_t number, uint8_t **contents, uint32_t *len);
/* The file cache forgets what it holds of a data file, of a key slot (parameters and key-info record),
 * or of everything: another application may have changed it, the next read asks the token. */
void app_cache_forget_file(sc_card *card, uint64_t number);
void app_cache_forget_key(sc_card *card, uint64_t slot);
void app_cache_forget_all(sc_card *card);
uint32_t app_write_data_file(sc_card *card, uint64_t number, const uint8_t *contents, uint32_t len);
uint32_t app_create_data_file(sc_card *card, const uint8_t *contents, uint32_t len, uint64_t *number);
uint32_t app_remove_data_file(sc_card *card, uint64_t number);
uint32_t app_remove_all_data(sc_card *card);

#endif
