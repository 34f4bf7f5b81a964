#include "module/src/ang.h"
#include "module/src/ang_apdu.h"

#define SW_WRONG_DATA 0x6A80u

static void create_header(apdu *cmd, int lc)
{
  apdu_header(cmd, 0x00, 0xE0, 0x00, 0x00);
  apdu_byte(cmd, lc);
}

static void fid_bytes(apdu *cmd, int fid)
{
  apdu_byte(cmd, 0x83);
  apdu_byte(cmd, 0x02);
  apdu_byte(cmd, fid >> 8);
  apdu_byte(cmd, fid);
}

static void one_byte_tlv(apdu *cmd, int tag, int value)
{
  apdu_byte(cmd, tag);
  apdu_byte(cmd, 0x01);
  apdu_byte(cmd, value);
}

static void security_attributes(apdu *cmd, const uint8_t *sa, int32_t sa_len)
{
  apdu_byte(cmd, 0x86);
  apdu_byte(cmd, sa_len);
  apdu_bytes(cmd, sa, (uint32_t)sa_len);
}

uint32_t ang_create_bf(sc_card *card, int fid, int size, const uint8_t *sa, int32_t sa_len)
{
  if (sa == NULL || sa_len != 6)
    return SW_WRONG_DATA;
  apdu cmd;
  create_header(&cmd, 0x15);
  apdu_byte(&cmd, 0x62);
  apdu_byte(&cmd, 0x13);
  apdu_byte(&cmd, 0x80);
  apdu_byte(&cmd, 0x02);
  apdu_byte(&cmd, size >> 8);
  apdu_byte(&cmd, size);
  one_byte_tlv(&cmd, 0x82, 0x01);
  fid_bytes(&cmd, fid);
  security_attributes(&cmd, sa, sa_len);
  return apdu_run(card, &cmd, NULL, NULL);
}

uint32_t ang_create_dir(sc_card *card, int fid, int lcs, const uint8_t *sa, int32_t sa_len, const uint8_t *name,
                        int32_t name_len)
{
  if (sa == NULL || sa_len != 5 || name_len < 0 || name_len > 232 || (name == NULL && name_len != 0))
    return SW_WRONG_DATA;
  apdu cmd;
  create_header(&cmd, name_len + 23);
  apdu_byte(&cmd, 0x62);
  apdu_byte(&cmd, name_len + 21);
  one_byte_tlv(&cmd, 0x82, 0x38);
  fid_bytes(&cmd, fid);
  apdu_byte(&cmd, 0xA5);
  apdu_byte(&cmd, 0x03);
  one_byte_tlv(&cmd, 0x8A, lcs);
  security_attributes(&cmd, sa, sa_len);
  apdu_byte(&cmd, 0x84);
  apdu_byte(&cmd, name_len);
  apdu_bytes(&cmd, name, (uint32_t)name_len);
  return apdu_run(card, &cmd, NULL, NULL);
}

static int32_t attributes_len_for(int fdb)
{
  switch (fdb) {
  case 0x01: case 0x02: case 0x04: return 6;
  case 0x06: case 0x12: case 0x13: case 0x38: case 0x39: return 5;
  case 0x11: return 10;
  default: return -1;
  }
}

uint32_t ang_create(sc_card *card, int fdb, int fid, int rec_len, int rec_count, const uint8_t *sa,
                    int32_t sa_len)
{
  if (sa == NULL || attributes_len_for(fdb & 0xFF) != sa_len)
    return SW_WRONG_DATA;
  apdu cmd;
  create_header(&cmd, sa_len + 16);
  apdu_byte(&cmd, 0x62);
  apdu_byte(&cmd, sa_len + 14);
  apdu_byte(&cmd, 0x82);
  apdu_byte(&cmd, 0x06);
  apdu_byte(&cmd, fdb);
  apdu_byte(&cmd, 0xE1);
  apdu_byte(&cmd, 0x00);
  apdu_byte(&cmd, rec_len);
  apdu_byte(&cmd, 0x00);
  apdu_byte(&cmd, rec_count);
  fid_bytes(&cmd, fid);
  security_attributes(&cmd, sa, sa_len);
  return apdu_run(card, &cmd, NULL, NULL);
}

uint32_t ang_create_crf(sc_card *card, int fid, int rec_len, int rec_count, const uint8_t *sa, int32_t sa_len)
{
  return ang_create(card, 0x06, fid, rec_len, rec_count, sa, sa_len);
}

uint32_t ang_create_frf(sc_card *card, int fid, int rec_len, int rec_count, const uint8_t *sa, int32_t sa_len)
{
  return ang_create(card, 0x02, fid, rec_len, rec_count, sa, sa_len);
}

uint32_t ang_create_vrf(sc_card *card, int fid, int rec_len, int rec_count, const uint8_t *sa, int32_t sa_len)
{
  return ang_create(card, 0x04, fid, rec_len, rec_count, sa, sa_len);
}

uint32_t ang_create_password(sc_card *card, int fid, int value87, int value88, int value89, const uint8_t *sa,
                             int32_t sa_len)
{
  if (sa == NULL || sa_len != 10)
    return SW_WRONG_DATA;
  apdu cmd;
  create_header(&cmd, 0x23);
  apdu_byte(&cmd, 0x62);
  apdu_byte(&cmd, 0x21);
  one_byte_tlv(&cmd, 0x82, 0x11);
  fid_bytes(&cmd, fid);
  apdu_byte(&cmd, 0xA5);
  apdu_byte(&cmd, 0x0C);
  one_byte_tlv(&cmd, 0x85, 0x00);
  one_byte_tlv(&cmd, 0x87, value87);
  one_byte_tlv(&cmd, 0x88, value88);
  one_byte_tlv(&cmd, 0x89, value89);
  security_attributes(&cmd, sa, sa_len);
  return apdu_run(card, &cmd, NULL, NULL);
}

uint32_t ang_create_key(sc_card *card, int fid, int value85, int value8e, const uint8_t *sa, int32_t sa_len,
                        int value86)
{
  if (sa == NULL || sa_len != 10)
    return SW_WRONG_DATA;
  apdu cmd;
  create_header(&cmd, 0x20);
  apdu_byte(&cmd, 0x62);
  apdu_byte(&cmd, 0x1E);
  one_byte_tlv(&cmd, 0x82, 0x11);
  fid_bytes(&cmd, fid);
  apdu_byte(&cmd, 0xA5);
  apdu_byte(&cmd, 0x09);
  one_byte_tlv(&cmd, 0x85, value85);
  one_byte_tlv(&cmd, 0x8E, value8e);
  one_byte_tlv(&cmd, 0x86, value86);
  security_attributes(&cmd, sa, sa_len);
  return apdu_run(card, &cmd, NULL, NULL);
}

static uint32_t current_file_command(sc_card *card, int ins)
{
  apdu cmd;
  apdu_header(&cmd, 0x00, ins, 0x00, 0x00);
  apdu_byte(&cmd, 0x00);
  return apdu_run(card, &cmd, NULL, NULL);
}

uint32_t ang_delete(sc_card *card)
{
  return current_file_command(card, 0xE4);
}

uint32_t ang_activate(sc_card *card)
{
  return current_file_command(card, 0x44);
}

uint32_t ang_deactivate(sc_card *card)
{
  return current_file_command(card, 0x04);
}

static void offset_header(apdu *cmd, int ins, uint16_t offset)
{
  apdu_header(cmd, 0x00, ins, (offset >> 8) & 0x7F, offset & 0xFF);
}

uint32_t ang_read_binary(sc_card *card, uint16_t offset, uint8_t *out, uint32_t *len)
{
  apdu cmd;
  offset_header(&cmd, 0xB0, offset);
  apdu_byte(&cmd, len != NULL ? (int)(*len & 0xFF) : 0);
  uint32_t ignored = 0;
  return apdu_run(card, &cmd, out, len != NULL ? len : &ignored);
}

static uint32_t write_command(sc_card *card, int ins, uint16_t offset, const uint8_t *data, int32_t len)
{
  apdu cmd;
  offset_header(&cmd, ins, offset);
  apdu_byte(&cmd, len);
  apdu_bytes(&cmd, data, (uint32_t)len & 0xFF);
  return apdu_run(card, &cmd, NULL, NULL);
}

uint32_t ang_update_binary(sc_card *card, uint16_t offset, const uint8_t *data, int32_t len)
{
  return write_command(card, 0xD6, offset, data, len);
}

uint32_t ang_write_binary(sc_card *card, uint16_t offset, const uint8_t *data, int32_t len)
{
  return write_command(card, 0xD0, offset, data, len);
}
