/* The token's command set: one function per card command. Each builds its APDU, sends it through
 * sc_transmit and returns 0, a transport code or the card's status word. */
#ifndef DIDAVO_ANG_H
#define DIDAVO_ANG_H

#include <stdint.h>

#include "module/src/sc.h"

#define ANG_RESPONSE_MAX 258
#define ANG_DATA_MAX 256

/* Device information and data objects */
uint32_t ang_get_dev_info(sc_card *card, uint8_t *out, uint32_t *out_len);
uint32_t ang_get_dev_sn(sc_card *card, uint8_t *serial, uint32_t *len);
uint32_t ang_run_dev_selftest(sc_card *card);
uint32_t ang_get_data(sc_card *card, int tag, uint8_t *out, uint32_t *out_len);
uint32_t ang_get_df_data(sc_card *card, int tag, int le, uint8_t *out, uint32_t *out_len);
uint32_t ang_put_df_data(sc_card *card, int tag, const uint8_t *data, int32_t len);
uint32_t ang_put_data(sc_card *card, int tag, const uint8_t *data, int32_t len);

/* Selection; with an output buffer the file control parameters come back */
uint32_t ang_select_mf(sc_card *card, uint8_t *out, uint32_t *out_len);
uint32_t ang_select_by_aid(sc_card *card, const uint8_t *name, int32_t len, uint8_t *out, uint32_t *out_len);
uint32_t ang_select_from_mf(sc_card *card, const uint8_t *path, int32_t len, uint8_t *out, uint32_t *out_len);
uint32_t ang_select_from_cur_dir(sc_card *card, const uint8_t *path, int32_t len, uint8_t *out,
                                 uint32_t *out_len);
uint32_t ang_select_parent(sc_card *card, uint8_t *out, uint32_t *out_len);
uint32_t ang_select_first(sc_card *card, uint8_t *out, uint32_t *out_len);
uint32_t ang_select_next(sc_card *card, uint8_t *out, uint32_t *out_len);

/* File creation, life cycle and contents */
uint32_t ang_create_bf(sc_card *card, int fid, int size, const uint8_t *sa, int32_t sa_len);
uint32_t ang_create_dir(sc_card *card, int fid, int lcs, const uint8_t *sa, int32_t sa_len, const uint8_t *name,
                        int32_t name_len);
uint32_t ang_create(sc_card *card, int fdb, int fid, int rec_len, int rec_count, const uint8_t *sa,
                    int32_t sa_len);
uint32_t ang_create_crf(sc_card *card, int fid, int rec_len, int rec_count, const uint8_t *sa, int32_t sa_len);
uint32_t ang_create_frf(sc_card *card, int fid, int rec_len, int rec_count, const uint8_t *sa, int32_t sa_len);
uint32_t ang_create_vrf(sc_card *card, int fid, int rec_len, int rec_count, const uint8_t *sa, int32_t sa_len);
uint32_t ang_create_password(sc_card *card, int fid, int value87, int value88, int value89, const uint8_t *sa,
                             int32_t sa_len);
uint32_t ang_create_key(sc_card *card, int fid, int value85, int value8e, const uint8_t *sa, int32_t sa_len,
                        int value86);
uint32_t ang_delete(sc_card *card);
uint32_t ang_activate(sc_card *card);
uint32_t ang_deactivate(sc_card *card);
uint32_t ang_read_binary(sc_card *card, uint16_t offset, uint8_t *out, uint32_t *len);
uint32_t ang_update_binary(sc_card *card, uint16_t offset, const uint8_t *data, int32_t len);
uint32_t ang_write_binary(sc_card *card, uint16_t offset, const uint8_t *data, int32_t len);

/* Records */
uint32_t ang_read_record(sc_card *card, int record, uint8_t *out, uint32_t *out_len);
uint32_t ang_read_record_by_tag(sc_card *card, int tag, uint8_t *out, uint32_t *out_len);
uint32_t ang_read_next_record_by_tag(sc_card *card, int tag, uint8_t *out, uint32_t *out_len);
uint32_t ang_append_record(sc_card *card, const uint8_t *data, int32_t len);
uint32_t ang_append_record_with_tag(sc_card *card, int tag, const uint8_t *data, int32_t len);
uint32_t ang_update_record(sc_card *card, int record, const uint8_t *data, int32_t len);

/* Secrets */
uint32_t ang_verify_secret(sc_card *card, int ref, const uint8_t *data, int32_t len);
uint32_t ang_get_retry_counter(sc_card *card, int ref);
uint32_t ang_change_reference_data(sc_card *card, int ref, const uint8_t *data, int32_t len);
uint32_t ang_reset_retry_counter(sc_card *card, int ref);
uint32_t ang_forget_secret(sc_card *card, int ref);
uint32_t ang_forget_all_secrets(sc_card *card);

/* Security environment */
uint32_t ang_mse_set(sc_card *card, int p1, int p2, const uint8_t *data, int32_t len);
uint32_t ang_mse_store(sc_card *card, int se);
uint32_t ang_mse_restore(sc_card *card, int se);
uint32_t ang_mse_erase(sc_card *card, int se);

/* Keys and cryptographic operations */
uint32_t ang_create_and_gen_keypair(sc_card *card, int fid, int alg2012, int usage, int param_code,
                                    const uint8_t *block);
uint32_t ang_gen_keypair(sc_card *card, int p2, int p1, const uint8_t *data, int32_t len, uint8_t *out,
                         uint32_t *out_len);
uint32_t ang_pso_digest(sc_card *card, int more, const uint8_t *data, int32_t len, uint8_t *out,
                        uint32_t *out_len);
uint32_t ang_pso_sign(sc_card *card, const uint8_t *hash, int32_t len, uint8_t *out, uint32_t *out_len);
uint32_t ang_pso_sign_data(sc_card *card, uint8_t *out, uint32_t *out_len);
uint32_t ang_pso_verify(sc_card *card, const uint8_t *hash, int32_t hash_len, const uint8_t *sig,
                        int32_t sig_len);
uint32_t ang_pso_verify_data(sc_card *card, const uint8_t *sig, int32_t sig_len);
uint32_t ang_gen_dh_key(sc_card *card, int key_ref, const uint8_t *data, int32_t len, uint8_t *out,
                        uint32_t *out_len);
uint32_t ang_get_challenge(sc_card *card, uint8_t *out, uint32_t *len);

#endif
