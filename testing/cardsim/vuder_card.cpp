/*
 * Answers a token's commands from state held in memory: a file tree, the PIN and PUK entries, GOST
 * keys and a security environment. process() picks a handler by INS, and the handlers share the
 * file cursor at_. A key lives in two places tied by its key reference, a file in the tree and an
 * entry in keys_, and using it needs both. To sign, the user PIN must be verified, env_ must hold
 * a key reference, and the key's file must be in life cycle state 05.
 */
#include "testing/cardsim/vuder_card.h"

#include "testing/cardsim/file_ops.h"
#include "testing/cardsim/reference_data.h"
#include "testing/cardsim/security_environment.h"

#include <algorithm>

namespace cardsim {

namespace {

constexpr uint16_t SW_OK = 0x9000;
constexpr uint16_t SW_WRONG_LENGTH = 0x6700;
constexpr uint16_t SW_SECURITY = 0x6982;
constexpr uint16_t SW_CONDITIONS = 0x6985;
constexpr uint16_t SW_WRONG_DATA = 0x6A80;
constexpr uint16_t SW_NOT_SUPPORTED = 0x6A81;
constexpr uint16_t SW_NOT_FOUND = 0x6A82;
constexpr uint16_t SW_WRONG_P1P2 = 0x6A86;
constexpr uint16_t SW_NO_DATA = 0x6A88;
constexpr uint16_t SW_EXISTS = 0x6A89;
constexpr uint16_t SW_INS = 0x6D00;

const Bytes KEY_DF_NAME = {'V', 'U', 'D', 'e', 'r', 'D', 'F'};
const Bytes OBJ_DF_NAME = {'O', 'R', 'V', 'K', 'C', 'S', '1', '1'};
const Bytes KEY_FILE_SA = {0xFF, 0x06, 0xFF, 0x05, 0xFF, 0xFF, 0xFF, 0x05, 0x00, 0xFF};
constexpr uint32_t TOTAL_MEMORY = 0x010000;
constexpr uint32_t FREE_MEMORY = 0x00C000;

std::unique_ptr<File> make_df(uint16_t fid, const Bytes& name, const Bytes& sa)
{
  auto f = std::make_unique<File>();
  f->fid = fid;
  f->kind = File::KIND_DF;
  f->name = name;
  f->sa = sa;
  f->proprietary = {{0x8A, {0x01}}};
  return f;
}

std::unique_ptr<File> make_secret(uint16_t fid, const Bytes& sa, std::vector<Tlv> proprietary)
{
  auto f = std::make_unique<File>();
  f->fid = fid;
  f->kind = File::KIND_OBJECT;
  f->sa = sa;
  f->proprietary = std::move(proprietary);
  return f;
}

// Gives the low 24 bits, high byte first: FREE_MEMORY becomes 00 C0 00.
Bytes be24(uint32_t v)
{
  return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

}  // namespace

VuderCard::VuderCard() : mf_(std::make_unique<File>())
{
  mf_->fid = 0x3F00;
  mf_->kind = File::KIND_DF;
  mf_->proprietary = {{0x80, be24(TOTAL_MEMORY)}, {0x81, be24(FREE_MEMORY)}};
  // The cursor borrows the root that mf_ owns, and it must be set before any command selects a
  // file.
  at_.mf = mf_.get();
  at_.to_mf();
}

std::unique_ptr<VuderCard> VuderCard::blank()
{
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<VuderCard>(new VuderCard());
}

std::unique_ptr<VuderCard> VuderCard::personalised(const Bytes& pin_value, const Bytes& puk_value)
{
  auto card = blank();
  File* key_df = card->mf_->add(make_df(0x051F, KEY_DF_NAME, {0xFF, 0xFF, 0x02, 0xFF, 0xD1}));
  key_df->add(make_secret(0x0005, {0xFF, 0xFF, 0xFF, 0x00, 0x02, 0x06, 0x06, 0xFF, 0xFF, 0xFF},
                          {{0x87, {0x05}}, {0x89, {0x0A}}}));
  key_df->add(make_secret(0x0007, {0xFF, 0xFF, 0xFF, 0x00, 0x02, 0x07, 0xFF, 0xFF, 0xFF, 0xFF}, {{0x87, {0x07}}}));
  File* obj_df = card->mf_->add(make_df(0xBF11, OBJ_DF_NAME, {0xFF, 0xFF, 0x02, 0x05, 0x05}));
  obj_df->data_objects[0x01] = {0x00};
  // These entries are what sets the token apart from a blank card, where VERIFY finds no reference
  // and answers 6A82 until a test adds one.
  card->secrets_[USER_PIN].value = pin_value;
  card->secrets_[PUK].value = puk_value;
  return card;
}

Bytes VuderCard::atr() const
{
  return atr_value;
}

void VuderCard::reset()
{
  T0Card::reset();
  // Secret values and remaining tries outlive a reset; just the verified state is lost.
  for (auto& [ref, s] : secrets_)
    s.verified = false;
  at_.to_mf();
  env_.clear();
  hash_input_.clear();
}

// Walks down from the MF one file id at a time and gives null at the first one missing. An empty
// path gives the MF itself.
File* VuderCard::find(std::initializer_list<uint16_t> path)
{
  File* f = mf_.get();
  for (uint16_t fid : path)
    if (f == nullptr || (f = f->child(fid)) == nullptr)
      return nullptr;
  return f;
}

File* VuderCard::add_key_file(int slot, bool gost2012, int param_code, uint8_t usage)
{
  File* df = key_df();
  // Slot n has key reference n + 8, which serves as file id, as key in keys_ and as the value of
  // tags 87 and 88. Slot 0 is therefore 08.
  uint8_t kk = static_cast<uint8_t>(slot + 8);
  auto f = std::make_unique<File>();
  f->fid = kk;
  f->kind = File::KIND_OBJECT;
  f->sa = KEY_FILE_SA;
  f->proprietary = {{0x8B, {0x01}},
                    {0x85, {static_cast<uint8_t>(gost2012 ? 0x23 : 0x21)}},
                    {0x8E, {static_cast<uint8_t>(param_code)}},
                    {0x86, {usage}},
                    {0x87, {kk}},
                    {0x88, {kk}},
                    {0x89, {0x03}}};
  // The key may come back null, and the null then stays in the map. That is why the handlers test
  // the pointer as well as the entry.
  auto& key = keys_[kk] = GostKey::generate(gost2012, param_code);
  // Key size field: 01 00 for a 256-bit key, 02 00 for a 512-bit key.
  f->size = f->size81 = key != nullptr && key->coordinate_size() == 64 ? 0x0200 : 0x0100;
  return df->add(std::move(f));
}

const GostKey* VuderCard::key_of(int slot) const
{
  auto it = keys_.find(slot + 8);
  return it == keys_.end() ? nullptr : it->second.get();
}

// Under T=0 the fifth header byte is either the length of the data sent or the length of the
// answer wanted, and nothing on the wire says which, so the INS has to decide. For these four it
// is the answer length.
bool VuderCard::is_case2(uint8_t cla, uint8_t ins) const
{
  return ins == 0xB0 || ins == 0xCA || ins == 0x84 || ins == 0xB2;
}

bool VuderCard::user_verified() const
{
  auto it = secrets_.find(USER_PIN);
  return it != secrets_.end() && it->second.verified;
}

// File changes and PUT DATA are content with whichever secret is verified, the PUK included.
// Generating a key, signing and key agreement ask for user_verified() instead.
bool VuderCard::any_verified() const
{
  for (const auto& [ref, s] : secrets_)
    if (s.verified)
      return true;
  return false;
}

Response VuderCard::process(const Command& cmd)
{
  // A forced status is returned before a handler runs, so the command leaves the card's state as
  // it was. It stays in force until the test sets it to 0 or removes it.
  auto forced = forced_sw.find(cmd.ins);
  if (forced != forced_sw.end() && forced->second != 0)
    return Response::status(forced->second);
  switch (cmd.ins) {
  case 0xA4: return select_file(at_, cmd);
  case 0xCA: return get_data(cmd);
  case 0xDA: return put_data(cmd);
  case 0xFE: return device(cmd);
  case 0x20: return verify(cmd);
  case 0x24: return change_reference(cmd);
  case 0x2C: return reset_retry(cmd);
  case 0x52: return forget(cmd);
  case 0xE0: return create_file(at_, cmd, any_verified());
  case 0xE4: return delete_file(at_, any_verified());
  // INS 44 asks for state 05, the one that signing and key agreement require of a key file; INS 04
  // asks for state 04.
  case 0x44: return set_life_cycle(at_, 0x05, any_verified());
  case 0x04: return set_life_cycle(at_, 0x04, any_verified());
  case 0xB0: return read_binary(at_, cmd);
  case 0xD6:
  case 0xD0: return update_binary(at_, cmd, any_verified());
  case 0x76: return create_and_generate(cmd);
  case 0x46: return public_key(cmd);
  case 0x22: return manage_security_environment(env_, cmd);
  case 0x2A: return perform_operation(cmd);
  case 0x84: return challenge(cmd);
  case 0x50: return key_agreement(cmd);
  case 0xB2:
  case 0xE2:
  case 0xDC: return Response::status(SW_NOT_SUPPORTED);
  default: return Response::status(SW_INS);
  }
}

Response VuderCard::get_data(const Command& cmd)
{
  if (cmd.p1 != 0x00)
    return Response::status(SW_NO_DATA);
  // In the MF, D1 is answered from the serial field before data_objects is looked at.
  if (at_.current_df == mf_.get() && cmd.p2 == 0xD1)
    return Response{serial, SW_OK};
  auto it = at_.current_df->data_objects.find(cmd.p2);
  if (it == at_.current_df->data_objects.end())
    return Response::status(SW_NO_DATA);
  return Response{it->second, SW_OK};
}

Response VuderCard::put_data(const Command& cmd)
{
  if (cmd.p1 != 0x00)
    return Response::status(SW_WRONG_P1P2);
  if (!any_verified())
    return Response::status(SW_SECURITY);
  // An object that does not exist yet is created, so the same command adds and replaces.
  at_.current_df->data_objects[cmd.p2] = cmd.data;
  return Response::status(SW_OK);
}

Response VuderCard::device(const Command& cmd)
{
  switch (cmd.p1) {
  case 0x00: return Response{encode_tlvs(device_info), SW_OK};
  case 0x01: return Response{{0x00}, SW_OK};
  case 0x03: return Response{{0x00}, SW_OK};
  case 0x05: return Response{{0x3F}, SW_OK};
  case 0x06: return Response{serial, SW_OK};
  default: return Response::status(SW_WRONG_P1P2);
  }
}

Response VuderCard::verify(const Command& cmd)
{
  auto it = secrets_.find(cmd.p2);
  if (it == secrets_.end())
    return Response::status(SW_NOT_FOUND);
  return verify_reference(it->second, cmd.data);
}

Response VuderCard::change_reference(const Command& cmd)
{
  auto it = secrets_.find(cmd.p2);
  if (cmd.p1 != 0x01 || it == secrets_.end())
    return Response::status(SW_WRONG_P1P2);
  // A verified PUK may change any secret, itself included; a verified user PIN may change the PIN
  // alone.
  bool allowed = secrets_[PUK].verified || (cmd.p2 == USER_PIN && secrets_[USER_PIN].verified);
  if (!allowed)
    return Response::status(SW_SECURITY);
  it->second.value = cmd.data;
  // The new value starts with a full set of tries, while the verified flag keeps its state.
  it->second.tries = MAX_TRIES;
  return Response::status(SW_OK);
}

Response VuderCard::reset_retry(const Command& cmd)
{
  auto it = secrets_.find(cmd.p2);
  if (cmd.p1 != 0x03 || it == secrets_.end())
    return Response::status(SW_WRONG_P1P2);
  if (!secrets_[PUK].verified)
    return Response::status(SW_SECURITY);
  // Only the counter is restored. The value stays, so the holder must still know it.
  it->second.tries = MAX_TRIES;
  return Response::status(SW_OK);
}

Response VuderCard::forget(const Command& cmd)
{
  if (cmd.cla != 0x80)
    return Response::status(SW_INS);
  // P2 00 clears every secret, another P2 just the one with that reference. A reference the card
  // lacks still answers 9000.
  for (auto& [ref, s] : secrets_)
    if (cmd.p2 == 0x00 || cmd.p2 == ref)
      s.verified = false;
  return Response::status(SW_OK);
}

Response VuderCard::create_and_generate(const Command& cmd)
{
  if (cmd.cla != 0x80)
    return Response::status(SW_INS);
  File* df = key_df();
  if (df == nullptr)
    return Response::status(SW_NOT_FOUND);
  if (!user_verified())
    return Response::status(SW_SECURITY);
  // The data starts with 00 kk 05 00, where kk repeats P2: for key 09 it is 00 09 05 00. The
  // longer form has six more bytes, which are not looked at. Testing the size first keeps the
  // indexes in range.
  if ((cmd.data.size() != 4 && cmd.data.size() != 10) || cmd.data[0] != 0x00 || cmd.data[1] != cmd.p2 ||
      cmd.data[2] != 0x05 || cmd.data[3] != 0x00)
    return Response::status(SW_WRONG_DATA);
  int kk = cmd.p2;
  if (kk < 8 || kk > 0x76)
    return Response::status(SW_WRONG_DATA);
  if (df->child(static_cast<uint16_t>(kk)) != nullptr)
    return Response::status(SW_EXISTS);
  // P1 packs three choices: bit 80 asks for a 2012 key, bits 30 set the usage, and the low four
  // bits are the parameter code. P1 91 gives a 2012 key with usage 08 and code 1. With bits 30
  // both set or both clear the usage is 28.
  uint8_t usage_bits = cmd.p1 & 0x30;
  uint8_t usage = usage_bits == 0x10 ? 0x08 : usage_bits == 0x20 ? 0x20 : 0x28;
  File* f = add_key_file(kk - 8, (cmd.p1 & 0x80) != 0, cmd.p1 & 0x0F, usage);
  // The file is already in the tree here, so after a failed generation it has to come out again,
  // or a retry with the same reference would answer 6A89.
  if (keys_[kk] == nullptr) {
    df->remove_child(f);
    return Response::status(0x6F00);
  }
  return Response::status(SW_OK);
}

Response VuderCard::public_key(const Command& cmd)
{
  if (cmd.p1 != 0x01)
    return Response::status(SW_WRONG_P1P2);
  auto it = keys_.find(cmd.p2);
  // Deleting a key file takes it out of the tree but leaves its entry in keys_, so the file
  // decides whether the key still counts as present.
  if (it == keys_.end() || it->second == nullptr || key_df()->child(cmd.p2) == nullptr)
    return Response::status(SW_NO_DATA);
  return Response{it->second->public_key(), SW_OK};
}

Response VuderCard::perform_operation(const Command& cmd)
{
  if (cmd.p1 == 0x9E && cmd.p2 == 0x9A) {
    if (!user_verified())
      return Response::status(SW_SECURITY);
    // A negative sign_ref means that no signing key has been chosen.
    File* key_file = env_.sign_ref < 0 ? nullptr : key_df()->child(static_cast<uint16_t>(env_.sign_ref));
    auto it = keys_.find(env_.sign_ref);
    if (key_file == nullptr || it == keys_.end() || it->second == nullptr)
      return Response::status(SW_CONDITIONS);
    if (key_file->lcs != 0x05)
      return Response::status(SW_CONDITIONS);
    // The hash must be as long as one coordinate: 32 bytes for a 256-bit key, 64 for a 512-bit
    // one.
    if (cmd.data.size() != it->second->coordinate_size())
      return Response::status(SW_WRONG_LENGTH);
    auto sig = it->second->sign(cmd.data);
    return sig ? Response{*sig, SW_OK} : Response::status(0x6F00);
  }
  // Token-side hashing, verification on the token: not offered by this personality.
  return Response::status(SW_NOT_SUPPORTED);
}

Response VuderCard::key_agreement(const Command& cmd)
{
  if (cmd.cla != 0x80 || cmd.p1 != 0x01)
    return Response::status(SW_WRONG_P1P2);
  if (!user_verified())
    return Response::status(SW_SECURITY);
  auto it = keys_.find(cmd.p2);
  File* key_file = key_df()->child(cmd.p2);
  if (it == keys_.end() || it->second == nullptr || key_file == nullptr || key_file->lcs != 0x05)
    return Response::status(SW_CONDITIONS);
  // The data is the other side's point, two coordinates long, then 8 bytes of UKM: 64 + 8 = 72
  // bytes for a 256-bit key, 128 + 8 = 136 for a 512-bit one.
  long point_size = 2 * static_cast<long>(it->second->coordinate_size());
  if (cmd.data.size() != static_cast<size_t>(point_size) + 8)
    return Response::status(SW_WRONG_LENGTH);
  Bytes point(cmd.data.begin(), cmd.data.begin() + point_size), ukm(cmd.data.begin() + point_size, cmd.data.end());
  auto secret = it->second->derive(point, ukm);
  // A failed derivation is put down to the data received, hence 6A80 and not the 6F00 of a failed
  // signature.
  return secret ? Response{*secret, SW_OK} : Response::status(SW_WRONG_DATA);
}

Response VuderCard::challenge(const Command& cmd)
{
  // Le gives the number of random bytes and must be present.
  return Response{random_.next(*cmd.le), SW_OK};
}

}  // namespace cardsim
