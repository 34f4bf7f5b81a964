#include <string.h>

#include "module/src/app_internal.h"

#define PIN_STATE_TAG 0x01

static uint32_t verify_in_key_df(sc_card *card, int ref, const uint8_t *value, uint32_t len)
{
  if (card == NULL)
    return RC_APP_NO_CARD;
  uint32_t rc = sc_begin(card);
  if (rc != 0)
    return rc;
  rc = app_select_key_df(card);
  if (rc == 0)
    rc = ang_verify_secret(card, ref, value, (int32_t)(len & 0xFF));
  return app_end(card, rc);
}

uint32_t app_verify_pin(sc_card *card, const uint8_t *value, uint32_t len)
{
  return verify_in_key_df(card, APP_USER_PIN_REF, value, len);
}

uint32_t app_verify_puk(sc_card *card, const uint8_t *value, uint32_t len)
{
  return verify_in_key_df(card, APP_PUK_REF, value, len);
}

/* Reads the one-byte PIN state of the object DF (selected by the caller). */
static uint32_t read_pin_state(sc_card *card, uint8_t *state)
{
  uint8_t data[ANG_RESPONSE_MAX];
  uint32_t len = 0;
  uint32_t rc = ang_get_df_data(card, PIN_STATE_TAG, 1, data, &len);
  if (rc != 0)
    return rc;
  if (len != 1)
    return RC_APP_CONTENT;
  *state = data[0];
  return 0;
}

static uint32_t write_pin_state(sc_card *card, uint8_t state)
{
  return ang_put_df_data(card, PIN_STATE_TAG, &state, 1);
}

static int given(const uint8_t *value, uint32_t len)
{
  return value != NULL && len != 0;
}

static uint32_t change_pin_steps(sc_card *card, int by_so, const uint8_t *old_value, uint32_t old_len,
                                 const uint8_t *new_value, uint32_t new_len)
{
  int old_given = given(old_value, old_len);
  int old_ref = by_so ? APP_PUK_REF : APP_USER_PIN_REF;
  uint32_t rc = app_select_key_df(card);
  if (rc == 0 && old_given)
    rc = ang_verify_secret(card, old_ref, old_value, (int32_t)(old_len & 0xFF));
  if (rc == 0 && by_so) {
    rc = app_deactivate_all_keypairs(card);
    if (rc == 0)
      rc = ang_reset_retry_counter(card, APP_USER_PIN_REF);
  }
  if (rc == 0)
    rc = ang_change_reference_data(card, APP_USER_PIN_REF, new_value, (int32_t)(new_len & 0xFF));
  uint8_t state = 0;
  if (rc == 0)
    rc = app_select_obj_df(card);
  if (rc == 0)
    rc = read_pin_state(card, &state);
  if (rc == 0 && old_given && (state & 0x0F) == 0)
    rc = write_pin_state(card, 0x01);
  if (rc == 0 && by_so) {
    rc = app_select_key_df(card);
    if (rc == 0)
      rc = ang_verify_secret(card, APP_USER_PIN_REF, new_value, (int32_t)(new_len & 0xFF));
    if (rc == 0)
      rc = app_remove_all_data(card);
    if (rc == 0)
      rc = app_select_obj_df(card);
    if (rc == 0)
      rc = write_pin_state(card, 0x00);
    if (rc == 0)
      rc = ang_forget_secret(card, APP_USER_PIN_REF);
  }
  if (rc == 0 && old_given)
    rc = ang_forget_secret(card, old_ref);
  return rc;
}

uint32_t app_change_pin(sc_card *card, int by_so, const uint8_t *old_value, uint32_t old_len,
                        const uint8_t *new_value, uint32_t new_len)
{
  if (card == NULL)
    return RC_APP_NO_CARD;
  if (new_value == NULL || new_len == 0)
    return RC_APP_BAD_ARG;
  uint32_t rc = sc_begin(card);
  if (rc != 0)
    return rc;
  rc = change_pin_steps(card, by_so, old_value, old_len, new_value, new_len);
  return rc == RC_APP_CONTENT ? app_end_own(card, rc) : app_end(card, rc);
}

uint32_t app_change_puk(sc_card *card, const uint8_t *old_value, uint32_t old_len, const uint8_t *new_value,
                        uint32_t new_len)
{
  if (card == NULL)
    return RC_APP_NO_CARD;
  if (new_value == NULL || new_len == 0)
    return RC_APP_BAD_ARG;
  int old_given = given(old_value, old_len);
  uint32_t rc = sc_begin(card);
  if (rc != 0)
    return rc;
  rc = app_select_key_df(card);
  if (rc == 0 && old_given)
    rc = ang_verify_secret(card, APP_PUK_REF, old_value, (int32_t)(old_len & 0xFF));
  if (rc == 0)
    rc = ang_change_reference_data(card, APP_PUK_REF, new_value, (int32_t)(new_len & 0xFF));
  if (rc == 0 && old_given)
    rc = ang_forget_secret(card, APP_PUK_REF);
  return app_end(card, rc);
}

/* Ends verified states (ref 0: all of them) and, on success, starts the file cache afresh. */
static uint32_t forget(sc_card *card, int ref)
{
  if (card == NULL)
    return RC_APP_NO_CARD;
  uint32_t rc = sc_begin(card);
  if (rc != 0)
    return rc;
  rc = ref == 0 ? ang_forget_all_secrets(card) : ang_forget_secret(card, ref);
  if (rc == 0) {
    if (card->cache_release != NULL)
      card->cache_release(card->cache);
    card->cache = NULL;
    card->cache_release = NULL;
    app_cache_of(card);
  }
  return app_end(card, rc);
}

uint32_t app_forget_pin(sc_card *card)
{
  return forget(card, 0);
}

uint32_t app_forget_pin_only(sc_card *card)
{
  return forget(card, APP_USER_PIN_REF);
}

uint32_t app_forget_puk(sc_card *card)
{
  return forget(card, APP_PUK_REF);
}

static uint32_t pin_state_flag(sc_card *card, uint32_t *flag, int user)
{
  if (card == NULL)
    return RC_APP_NO_CARD;
  if (flag == NULL)
    return RC_APP_BAD_ARG;
  uint32_t rc = sc_begin(card);
  if (rc != 0)
    return rc;
  *flag = 0;
  uint8_t state = 0;
  rc = app_select_obj_df(card);
  if (rc == 0)
    rc = read_pin_state(card, &state);
  rc = rc == RC_APP_CONTENT ? app_end_own(card, rc) : app_end(card, rc);
  if (rc == 0)
    *flag = user ? (state & 0x0F) != 0 : state > 0x0F;
  return rc;
}

uint32_t app_is_user_pin(sc_card *card, uint32_t *flag)
{
  return pin_state_flag(card, flag, 1);
}

uint32_t app_is_user_puk(sc_card *card, uint32_t *flag)
{
  return pin_state_flag(card, flag, 0);
}

/* Remaining tries from the answer to VERIFY without data: 90 00 means verified (full count),
 * 63 Cx leaves x tries and 69 83 means this secret is blocked. Anything else is an error. */
static uint32_t tries_of(uint32_t rc, uint32_t *tries)
{
  if (rc == 0) {
    *tries = APP_UNBLOCKED_TRIES;
    return 0;
  }
  if ((rc & 0xFFF0) == 0x63C0 && rc <= 0xFFFF) {
    *tries = rc & 0x0F;
    return 0;
  }
  if (rc == 0x6983) {
    *tries = 0;
    return 0;
  }
  if ((rc & 0xFF00) == 0x6300 && rc <= 0xFFFF) {
    *tries = rc & 0xFF;
    return 0;
  }
  return rc;
}

uint32_t app_is_verified(sc_card *card, int puk, bool *verified)
{
  if (card == NULL)
    return RC_APP_NO_CARD;
  if (verified == NULL)
    return RC_APP_BAD_ARG;
  uint32_t rc = sc_begin(card);
  if (rc != 0)
    return rc;
  rc = app_select_key_df(card);
  if (rc == 0) {
    uint32_t tries = 0;
    uint32_t answer = ang_get_retry_counter(card, puk ? APP_PUK_REF : APP_USER_PIN_REF);
    rc = tries_of(answer, &tries);
    *verified = answer == 0;
  }
  return app_end(card, rc);
}

uint32_t app_get_retry_counters(sc_card *card, uint32_t *user_tries, uint32_t *puk_tries)
{
  if (card == NULL)
    return RC_APP_NO_CARD;
  if (user_tries == NULL || puk_tries == NULL)
    return RC_APP_BAD_ARG;
  uint32_t rc = sc_begin(card);
  if (rc != 0)
    return rc;
  rc = app_select_key_df(card);
  if (rc == 0)
    rc = tries_of(ang_get_retry_counter(card, APP_USER_PIN_REF), user_tries);
  if (rc == 0)
    rc = tries_of(ang_get_retry_counter(card, APP_PUK_REF), puk_tries);
  return app_end(card, rc);
}
