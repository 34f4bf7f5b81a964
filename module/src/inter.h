/* Token interface layer: PIN texts to reference values, the token description, and key slots
 * ("containers") for the PKCS#11 functions. */
#ifndef DIDAVO_INTER_H
#define DIDAVO_INTER_H

#include <stdbool.h>
#include <stdint.h>

#include "module/src/p11.h"
#include "module/src/sc.h"

#define INTER_PIN_VALUE_LEN 8
#define INTER_FIELD_LEN 16

typedef struct inter_token_info {
  uint8_t serial[INTER_FIELD_LEN];
  uint8_t manufacturer[INTER_FIELD_LEN];
  uint8_t model[INTER_FIELD_LEN];
  uint8_t label[INTER_FIELD_LEN];
  uint8_t tag82[INTER_FIELD_LEN];
  uint32_t firmware;
  uint32_t user_pin_set;
  int32_t user_pin_tries;
  int32_t so_pin_tries;
  uint32_t total_memory;
  uint32_t free_memory;
  uint32_t pin_info_read;
} inter_token_info;

uint32_t normalize_pwd(const uint8_t *pin, uint32_t len, uint8_t out[INTER_PIN_VALUE_LEN]);
uint32_t inter_login(sc_card *card, int puk, const uint8_t *pin, uint32_t len);
uint32_t inter_logout(sc_card *card);
uint32_t inter_is_logged_in(sc_card *card, int puk, bool *logged_in);
uint32_t inter_change_pin(sc_card *card, int mode, const uint8_t *old_pin, uint32_t old_len,
                          const uint8_t *new_pin, uint32_t new_len);
uint32_t inter_change_puk(sc_card *card, const uint8_t *old_puk, uint32_t old_len, const uint8_t *new_puk,
                          uint32_t new_len);
uint32_t inter_clean_token(sc_card *card);
uint32_t inter_get_token_info(sc_card *card, inter_token_info *info);
uint32_t inter_is_app_present(sc_card *card, uint32_t *present);
uint32_t inter_get_containers(sc_card *card, CK_ULONG **list, uint32_t *count);
uint32_t inter_get_priv_key(sc_card *card, uint64_t slot, uint32_t *family, uint32_t *param_code,
                            uint32_t *usage, int32_t *size_field);
uint32_t inter_get_pub_key(sc_card *card, uint64_t slot, uint8_t *buffer, uint32_t *len);
uint32_t inter_get_raw_info(sc_card *card, uint64_t slot, uint8_t *buffer, uint32_t *size);
uint32_t inter_update_container(sc_card *card, uint64_t slot, const uint8_t *record, uint32_t size);
uint32_t inter_new_container(sc_card *card, uint64_t *slot, const void *gen_params, const uint8_t *record,
                             uint32_t size);
uint32_t inter_new_container_by_id(sc_card *card, uint64_t slot, const void *gen_params, const uint8_t *record,
                                   uint32_t size);
uint32_t inter_erase_container(sc_card *card, uint64_t slot, void *extra);
uint32_t inter_lock_container(sc_card *card, uint64_t slot, void *extra);
uint32_t inter_sign(sc_card *card, uint64_t slot, const uint8_t *hash, uint32_t hash_len, uint8_t *sig,
                    uint32_t *sig_len);
uint32_t inter_verify(sc_card *card, uint64_t slot, const uint8_t *hash, uint32_t hash_len, const uint8_t *sig,
                      uint32_t sig_len);

/* What key generation passes on to the token (the generation parameters of inter_new_container). */
typedef struct inter_gen_params {
  int alg2012;
  int key_type;
  int param_code;
  const uint8_t *block;
} inter_gen_params;

#endif
