/* Helpers shared by the application-layer operations: transactions, the file cache, FCP lookups. */
#ifndef DIDAVO_APP_INTERNAL_H
#define DIDAVO_APP_INTERNAL_H

#include <stdint.h>

#include "module/src/ang.h"
#include "module/src/app.h"
#include "module/src/p11.h"

extern const uint8_t APP_PATH_KEY_DF[2];  /* 05 1F */
extern const uint8_t APP_PATH_OBJ_DF[2];  /* BF 11 */
extern const uint8_t APP_OBJ_DF_NAME[8];  /* "ORVKCS11" */
extern const uint8_t APP_FILE_SA[6];      /* security attributes of key-information and data files */

/* A buffer for file control parameters and its length. */
typedef struct app_fcp {
  uint8_t bytes[ANG_RESPONSE_MAX];
  uint32_t len;
} app_fcp;

/* The file cache of the connection, made when missing; NULL when it cannot be made. */
app_cache *app_cache_of(sc_card *card);

/* Ends the transaction: the earlier failure wins, else the end's result. */
uint32_t app_end(sc_card *card, uint32_t rc);
/* Ends the transaction after a failure the layer found itself: the end's failure wins. */
uint32_t app_end_own(sc_card *card, uint32_t rc);

/* Lookups in an FCP: a tag in template 62, or a tag inside A5 inside 62. */
uint32_t fcp_find(const app_fcp *fcp, int tag, const uint8_t **value, uint32_t *len);
uint32_t fcp_find_a5(const app_fcp *fcp, int tag, const uint8_t **value, uint32_t *len);
/* 0 when the tag holds exactly the expected bytes, 0x92000007 when it holds others, else the lookup's code. */
uint32_t fcp_expect(const app_fcp *fcp, int tag, const uint8_t *expected, uint32_t expected_len);
uint32_t fcp_expect_a5(const app_fcp *fcp, int tag, const uint8_t *expected, uint32_t expected_len);
uint32_t fcp_number(const uint8_t *value, uint32_t len);

uint32_t app_select_key_df(sc_card *card);
uint32_t app_select_obj_df(sc_card *card);
/* SELECT by the object DF's name asking for the FCP; its FID must be BF 11. */
uint32_t app_select_obj_df_checked(sc_card *card);
uint32_t app_select_in_dir(sc_card *card, int fid, app_fcp *fcp);

/* Visits the files of the current DF in the token's order, each with its control parameters, from
 * SELECT FIRST until a selection fails (the walk is complete). The visitor returns 0 to go on,
 * APP_WALK_STOP to end the walk there, or an error code, which ends the walk and is its result. */
#define APP_WALK_STOP 1u
typedef uint32_t (*app_visit_fn)(sc_card *card, const app_fcp *fcp, void *ctx);
uint32_t app_walk_dir(sc_card *card, app_visit_fn visit, void *ctx);

/* 0x92000001 without a record, 0x92000003 for a key slot above 110, else 0. */
uint32_t app_check_slot(const sc_card *card, uint64_t slot);

void app_store_bytes(uint8_t **slot, uint32_t *slot_len, const uint8_t *bytes, uint32_t len);
void app_put_list_entry(uint8_t *entry, uint8_t number, uint16_t fid, uint16_t size);

#endif
