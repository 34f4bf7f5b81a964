#include "module/src/inter.h"

#include <stdlib.h>
#include <string.h>

#include "modcrypto/common.h"
#include "modcrypto/digest.h"
#include "module/src/app.h"

#define STREEBOG_256_PARAM 38
#define STREEBOG_ALG 5
#define STREEBOG_256_LEN 32
#define SERIAL_BUFFER 256

static const char MANUFACTURER[] = "ZidevUzuz";

uint32_t normalize_pwd(const uint8_t *pin, uint32_t len, uint8_t out[INTER_PIN_VALUE_LEN])
{
  cr_handle_t *digest = digest_alloc();
  if (digest == NULL)
    return 0x90000002u;
  uint8_t hash[64];
  uint32_t hash_len = 0;
  int rc = digest_init(digest, STREEBOG_ALG, STREEBOG_256_PARAM, NULL, 0);
  if (rc == 0)
    rc = digest_update(digest, pin, len);
  if (rc == 0)
    rc = digest_dofinal(digest, hash, &hash_len);
  digest_free(digest);
  if (rc == 0) {
    /* The last eight bytes of the digest, last byte first. */
    for (int i = 0; i < INTER_PIN_VALUE_LEN; ++i)
      out[i] = hash[STREEBOG_256_LEN - 1 - i];
  }
  secure_set(hash, 0, sizeof hash);
  return (uint32_t)rc;
}

uint32_t inter_login(sc_card *card, int puk, const uint8_t *pin, uint32_t len)
{
  uint8_t value[INTER_PIN_VALUE_LEN];
  uint32_t rc = normalize_pwd(pin, len, value);
  if (rc == 0)
    rc = puk ? app_verify_puk(card, value, sizeof value) : app_verify_pin(card, value, sizeof value);
  secure_set(value, 0, sizeof value);
  return rc;
}

uint32_t inter_logout(sc_card *card)
{
  return app_forget_pin(card);
}

uint32_t inter_is_logged_in(sc_card *card, int puk, bool *logged_in)
{
  return app_is_verified(card, puk, logged_in);
}

/* Reference values of a new PIN and, when given, of the old one; then the token's change. */
static uint32_t change_secret(sc_card *card, int puk, int mode, const uint8_t *old_pin, uint32_t old_len,
                              const uint8_t *new_pin, uint32_t new_len)
{
  uint8_t new_value[INTER_PIN_VALUE_LEN];
  uint8_t old_value[INTER_PIN_VALUE_LEN];
  int old_given = old_pin != NULL && old_len != 0;
  uint32_t rc = normalize_pwd(new_pin, new_len, new_value);
  if (rc == 0 && old_given)
    rc = normalize_pwd(old_pin, old_len, old_value);
  if (rc == 0) {
    const uint8_t *old_ref = old_given ? old_value : NULL;
    uint32_t old_ref_len = old_given ? INTER_PIN_VALUE_LEN : 0;
    rc = puk ? app_change_puk(card, old_ref, old_ref_len, new_value, INTER_PIN_VALUE_LEN)
             : app_change_pin(card, mode, old_ref, old_ref_len, new_value, INTER_PIN_VALUE_LEN);
  }
  secure_set(new_value, 0, sizeof new_value);
  secure_set(old_value, 0, sizeof old_value);
  return rc;
}

uint32_t inter_change_pin(sc_card *card, int mode, const uint8_t *old_pin, uint32_t old_len,
                          const uint8_t *new_pin, uint32_t new_len)
{
  return change_secret(card, 0, mode, old_pin, old_len, new_pin, new_len);
}

uint32_t inter_change_puk(sc_card *card, const uint8_t *old_puk, uint32_t old_len, const uint8_t *new_puk,
                          uint32_t new_len)
{
  return change_secret(card, 1, 0, old_puk, old_len, new_puk, new_len);
}

uint32_t inter_clean_token(sc_card *card)
{
  uint32_t rc = app_deactivate_all_keypairs(card);
  return rc != 0 ? rc : app_remove_all_data(card);
}

/* A text tag of the device information: up to 16 bytes whole, a longer value cut to 15. */
static void copy_text_tag(const uint8_t *list, uint32_t list_len, int tag, uint8_t *field)
{
  const uint8_t *value;
  uint32_t len;
  if (get_tlv_data(list, list_len, tag, &value, &len) != 0)
    return;
  memcpy(field, value, len <= INTER_FIELD_LEN ? len : INTER_FIELD_LEN - 1);
}

uint32_t inter_get_token_info(sc_card *card, inter_token_info *info)
{
  memset(info, 0, sizeof *info);
  uint8_t buffer[SERIAL_BUFFER];
  uint32_t len = 0;
  if (app_get_dev_info(card, buffer, &len) == 0) {
    copy_text_tag(buffer, len, 0x80, info->model);
    copy_text_tag(buffer, len, 0x81, info->label);
    copy_text_tag(buffer, len, 0x82, info->tag82);
    const uint8_t *firmware;
    uint32_t firmware_len;
    if (get_tlv_data(buffer, len, 0x83, &firmware, &firmware_len) == 0 && firmware_len == 2)
      info->firmware = (uint32_t)firmware[0] << 8 | firmware[1];
  }
  len = 0;
  if (app_get_dev_sn(card, buffer, &len) == 0 && len <= INTER_FIELD_LEN)
    memcpy(info->serial, buffer, len);
  if (app_get_mf_memory(card, &info->total_memory, &info->free_memory) != 0)
    info->total_memory = info->free_memory = 0;
  uint32_t pin_set = 0;
  if (app_is_user_pin(card, &pin_set) == 0) {
    info->user_pin_set = pin_set;
    info->pin_info_read = 1;
  }
  uint32_t user_tries = 0, so_tries = 0;
  if (app_get_retry_counters(card, &user_tries, &so_tries) == 0) {
    info->user_pin_tries = (int32_t)user_tries;
    info->so_pin_tries = (int32_t)so_tries;
  } else {
    info->pin_info_read = 0;
  }
  memcpy(info->manufacturer, MANUFACTURER, sizeof MANUFACTURER - 1);
  return 0;
}

uint32_t inter_is_app_present(sc_card *card, uint32_t *present)
{
  /* a token that could not be asked says nothing about its application */
  uint32_t rc = app_check_structure(card);
  *present = rc == 0;
  return RC_IS_TRANSPORT(rc) ? rc : 0;
}

uint32_t inter_get_containers(sc_card *card, CK_ULONG **list, uint32_t *count)
{
  uint8_t entries[110 * 5];
  uint32_t found = 0;
  uint32_t rc = app_enum_keypairs(card, entries, &found);
  if (rc != 0)
    return rc;
  CK_ULONG *slots = calloc(found != 0 ? found : 1, sizeof *slots);
  if (slots == NULL)
    return 0x90000002u;
  for (uint32_t i = 0; i < found; ++i)
    slots[i] = entries[i * 5];
  *list = slots;
  *count = found;
  return 0;
}

uint32_t inter_get_priv_key(sc_card *card, uint64_t slot, uint32_t *family, uint32_t *param_code,
                            uint32_t *usage, int32_t *size_field)
{
  return app_get_key_params(card, slot, family, param_code, usage, size_field);
}

static void reverse(uint8_t *bytes, uint32_t len)
{
  for (uint32_t i = 0; i < len / 2; ++i) {
    uint8_t t = bytes[i];
    bytes[i] = bytes[len - 1 - i];
    bytes[len - 1 - i] = t;
  }
}

uint32_t inter_get_pub_key(sc_card *card, uint64_t slot, uint8_t *buffer, uint32_t *len)
{
  uint32_t rc = app_get_public_key(card, slot, buffer, len);
  if (rc == 0) {
    uint32_t half = *len / 2;
    reverse(buffer, half);
    reverse(buffer + half, half);
  }
  return rc;
}

uint32_t inter_get_raw_info(sc_card *card, uint64_t slot, uint8_t *buffer, uint32_t *size)
{
  return app_get_key_info(card, slot, buffer, *size);
}

uint32_t inter_update_container(sc_card *card, uint64_t slot, const uint8_t *record, uint32_t size)
{
  uint32_t rc = app_update_key_info(card, slot, record, size);
  if (rc == 0x92000006u)
    rc = app_set_key_info(card, slot, record, size);
  return rc;
}

static uint32_t store_record(sc_card *card, uint64_t slot, const uint8_t *record, uint32_t size)
{
  return record != NULL && size != 0 ? app_set_key_info(card, slot, record, size) : 0;
}

uint32_t inter_new_container(sc_card *card, uint64_t *slot, const void *gen_params, const uint8_t *record,
                             uint32_t size)
{
  const inter_gen_params *p = gen_params;
  uint32_t rc = app_generate_keypair(card, slot, p->alg2012, p->key_type, p->param_code, p->block);
  return rc != 0 ? rc : store_record(card, *slot, record, size);
}

uint32_t inter_new_container_by_id(sc_card *card, uint64_t slot, const void *gen_params, const uint8_t *record,
                                   uint32_t size)
{
  const inter_gen_params *p = gen_params;
  uint32_t rc = app_generate_keypair_by_id(card, slot, p->alg2012, p->key_type, p->param_code, p->block);
  return rc != 0 ? rc : store_record(card, slot, record, size);
}

uint32_t inter_erase_container(sc_card *card, uint64_t slot, void *extra)
{
  return app_remove_key_info(card, slot);
}

uint32_t inter_lock_container(sc_card *card, uint64_t slot, void *extra)
{
  return app_deactivate_keypair(card, slot);
}

uint32_t inter_sign(sc_card *card, uint64_t slot, const uint8_t *hash, uint32_t hash_len, uint8_t *sig,
                    uint32_t *sig_len)
{
  return app_sign_hash(card, slot, hash, hash_len, sig, sig_len);
}

uint32_t inter_verify(sc_card *card, uint64_t slot, const uint8_t *hash, uint32_t hash_len, const uint8_t *sig,
                      uint32_t sig_len)
{
  return app_verify_sign(card, slot, hash, hash_len, sig, sig_len);
}
