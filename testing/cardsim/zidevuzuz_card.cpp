/*
 * Simulates a T=1 token that holds user keys and three root keys for signing and checking
 * certificates. An even reference k names a user key and k - 1 its password; making the key or
 * signing with it takes both that password and the PIN. Many operations rest on earlier ones:
 * environment() chooses the references, operation() stores a body or certificate part, and a later
 * operation() uses it up. A certificate that a root key confirms leaves certified_key_, which then
 * checks signatures. reset() ends this session state but keeps keys, passwords and tries.
 */
#include "testing/cardsim/zidevuzuz_card.h"

#include <algorithm>
#include <string>

namespace cardsim {

namespace {

constexpr uint16_t SW_OK = 0x9000;
constexpr uint16_t SW_WRONG_LENGTH = 0x6700;
constexpr uint16_t SW_SECURITY = 0x6982;
constexpr uint16_t SW_CONDITIONS = 0x6985;
constexpr uint16_t SW_WRONG_DATA = 0x6A80;
constexpr uint16_t SW_NOT_FOUND = 0x6A82;
constexpr uint16_t SW_WRONG_P1P2 = 0x6A86;
constexpr uint16_t SW_NO_DATA = 0x6A88;
constexpr uint16_t SW_EXISTS = 0x6A89;
constexpr uint16_t SW_INS = 0x6D00;
constexpr uint16_t APP_DF = 0xD001;
constexpr uint16_t KEY_APP_DF = 0x1001;
constexpr uint8_t PIN_REF = 0x7F;
constexpr size_t TABLE_SIZE = 120;

Bytes ascii(const std::string& text)
{
  return Bytes(text.begin(), text.end());
}

const Bytes& default_pin()
{
  static const Bytes pin = ascii("06190619");
  return pin;
}

const Bytes& initial_password()
{
  static const Bytes password = ascii("90817263");
  return password;
}

const Bytes& root_password()
{
  static const Bytes password = ascii("46029381");
  return password;
}

// The code doubles as the parameter code for GostKey::generate(). private_ref picks the root for
// signing, public_ref for checking a certificate, and the password must be verified before the
// root signs.
struct Root {
  int code;
  uint8_t private_ref, public_ref, password_ref;
};
constexpr Root ROOTS[] = {{1, 0x7C, 0x02, 0x7B}, {2, 0x7A, 0x78, 0x79}, {3, 0x7E, 0x04, 0x7D}};

const Root* root_of_code(int code)
{
  for (const Root& r : ROOTS)
    if (r.code == code)
      return &r;
  return nullptr;
}

std::unique_ptr<File> dedicated(uint16_t fid, Bytes name = {})
{
  auto f = std::make_unique<File>();
  f->fid = fid;
  f->kind = File::KIND_DF;
  f->name = std::move(name);
  return f;
}

// The digest a root key signs a certificate body with, as a big-endian number.
Bytes body_digest(const Bytes& body)
{
  auto digest = gost94_cryptopro(body);
  // The bytes are turned round, so a hash that begins 01 02 ends in 02 01 here. A failed hash
  // gives an empty digest.
  return digest ? Bytes(digest->rbegin(), digest->rend()) : Bytes{};
}

}  // namespace

ZidevUzuzCard::ZidevUzuzCard(const Options& options) : mf_(dedicated(0x3F00))
{
  mf_->data_objects[0xD1] = ascii(options.serial);
  File* app = mf_->add(dedicated(APP_DF));
  // Object 01 starts at 00 when the card has the default PIN and at 01 when the options bring a
  // PIN hash.
  app->data_objects[0x01] = {static_cast<uint8_t>(options.pin_hash.empty() ? 0x00 : 0x01)};
  key_app_ = mf_->add(dedicated(KEY_APP_DF, ascii("VUDerDF")));
  if (options.crypto_pro_printer)
    mf_->add(dedicated(0x5000, ascii("CP_PRNT")));
  refs_[PIN_REF] = ReferenceData{options.pin_hash.empty() ? default_pin() : options.pin_hash, MAX_TRIES, MAX_TRIES,
                                 false};
  // Each slot gets its password entry now, with or without a key: generate() wants that password
  // verified beforehand, and status_table() reads the entries with at(), which throws if one is
  // missing.
  for (int k = FIRST_SLOT; k <= LAST_SLOT; k += 2)
    refs_[static_cast<uint8_t>(k - 1)] = ReferenceData{initial_password(), MAX_TRIES, MAX_TRIES, false};
  for (const Root& r : ROOTS) {
    refs_[r.password_ref] = ReferenceData{root_password(), MAX_TRIES, MAX_TRIES, false};
    root_keys_[r.code] = GostKey::generate(false, r.code);
  }
  at_.mf = mf_.get();
  at_.to_mf();
}

Bytes ZidevUzuzCard::atr() const
{
  // T=1 only (TD1 80, TD2 01), historical bytes naming the token, then TCK.
  Bytes atr = {0x3B, 0x88, 0x80, 0x01, 'Z', 'U', 'V', 'U', 'D', 'E', 'R', 0x4B};
  // TCK is the XOR of everything after the first byte, so the loop starts at 1. XORing T0 through
  // TCK then gives zero, which is how a reader checks the ATR.
  uint8_t tck = 0;
  for (size_t i = 1; i < atr.size(); ++i)
    tck ^= atr[i];
  atr.push_back(tck);
  return atr;
}

void ZidevUzuzCard::reset()
{
  for (auto& [ref, data] : refs_)
    data.verified = false;
  // -1 stands for no choice. References from commands are single bytes, so it cannot clash with
  // one.
  sign_ref_ = verify_ref_ = -1;
  hash_template_ = body_hashed_ = false;
  pending_certificate_.clear();
  certified_key_.reset();
  at_.to_mf();
}

const GostKey* ZidevUzuzCard::key_of(uint8_t slot) const
{
  auto it = keys_.find(slot);
  return it == keys_.end() ? nullptr : it->second.get();
}

ReferenceData* ZidevUzuzCard::reference(uint8_t ref)
{
  auto it = refs_.find(ref);
  return it == refs_.end() ? nullptr : &it->second;
}

// The index is the reference itself: byte k - 1 is 00 while the slot's password is still the
// initial one and 01 after a change, byte k is 00 if the key exists and 1F if not. Positions that
// belong to no slot stay FF.
Bytes ZidevUzuzCard::status_table() const
{
  Bytes table(TABLE_SIZE, 0xFF);
  for (int k = FIRST_SLOT; k <= LAST_SLOT; k += 2) {
    table[static_cast<size_t>(k - 1)] = refs_.at(static_cast<uint8_t>(k - 1)).value == initial_password() ? 0x00 : 0x01;
    table[static_cast<size_t>(k)] = keys_.count(static_cast<uint8_t>(k)) != 0 ? 0x00 : 0x1F;
  }
  return table;
}

bool ZidevUzuzCard::verified(uint8_t ref) const
{
  auto it = refs_.find(ref);
  return it != refs_.end() && it->second.verified;
}

// 0 means no root, which works because the codes in ROOTS start at 1.
int ZidevUzuzCard::root_by_private(int ref) const
{
  for (const Root& r : ROOTS)
    if (r.private_ref == ref)
      return r.code;
  return 0;
}

int ZidevUzuzCard::root_by_public(int ref) const
{
  for (const Root& r : ROOTS)
    if (r.public_ref == ref)
      return r.code;
  return 0;
}

Response ZidevUzuzCard::process(const Command& cmd)
{
  auto forced = forced_sw.find(cmd.ins);
  if (forced != forced_sw.end() && forced->second != 0)
    return Response::status(forced->second);
  if (cmd.cla == 0x80) {
    switch (cmd.ins) {
    // A table supplied by the test wins; otherwise the answer is built afresh from the current
    // passwords and keys.
    case 0x78: return Response{status_table_answer.value_or(status_table()), SW_OK};
    case 0x76: return generate(cmd);
    case 0x52: return end_root_check(cmd);
    default: return Response::status(SW_INS);
    }
  }
  // Class 10 marks a part of a command chain, and the security operation is the one command
  // accepted in that form. Other commands with this class get 6E00 below.
  if (cmd.cla == 0x10 && cmd.ins == 0x2A)
    return operation(cmd);
  if (cmd.cla != 0x00)
    return Response::status(0x6E00);
  switch (cmd.ins) {
  case 0xA4: return select(cmd);
  case 0xCA: return get_data(cmd);
  case 0xDA: return put_data(cmd);
  case 0x20: return verify(cmd);
  case 0x24: return change_reference(cmd);
  case 0x22: return environment(cmd);
  case 0x2A: return operation(cmd);
  case 0x46: return cmd.p1 == 0x01 && cmd.p2 == 0x00 ? read_public_key() : Response::status(SW_WRONG_P1P2);
  case 0x04: return delete_key(cmd);
  case 0xB0: return read_binary(at_, cmd);
  // Inside the key application the update is refused even when the PIN is verified.
  case 0xD6: return in_key_application() ? Response::status(SW_SECURITY) : update_binary(at_, cmd, verified(PIN_REF));
  case 0xE0:
  case 0xE4:
  case 0x44: return file_change(cmd);
  default: return Response::status(SW_INS);
  }
}

Response ZidevUzuzCard::select(const Command& cmd)
{
  // Just the two-byte file id form is handled here; other forms go to the shared select_file().
  if (cmd.p1 != 0x00 || cmd.data.size() != 2)
    return select_file(at_, cmd);
  // By file id: a child of the current DF, else of its parent (so D0 01 is found from "VUDerDF").
  const auto fid = static_cast<uint16_t>(cmd.data[0] << 8 | cmd.data[1]);
  File* f = fid == 0x3F00 ? mf_.get() : at_.current_df->child(fid);
  if (f == nullptr && at_.current_df->parent != nullptr)
    f = at_.current_df->parent->child(fid);
  if (f == nullptr)
    return Response::status(SW_NOT_FOUND);
  // Selecting a key file moves current alone and leaves current_df on its DF. read_public_key()
  // relies on this, since it takes the key from the current file.
  at_.current = f;
  if (f->is_df())
    at_.current_df = f;
  // Both 0C bits set in P2 mean that no answer data is wanted: P2 0C gets a bare 9000, P2 00 gets
  // the FCP.
  return (cmd.p2 & 0x0C) == 0x0C ? Response::status(SW_OK) : Response{f->fcp(), SW_OK};
}

Response ZidevUzuzCard::get_data(const Command& cmd)
{
  if (cmd.p1 != 0x00)
    return Response::status(SW_WRONG_P1P2);
  auto it = at_.current_df->data_objects.find(cmd.p2);
  if (it == at_.current_df->data_objects.end())
    return Response::status(SW_NO_DATA);
  // Tests can drop the data of this one answer or change its status word.
  if (at_.current_df == app() && cmd.p2 == 0x01)
    return Response{pin_flag_without_data ? Bytes{} : it->second, pin_flag_sw};
  return Response{it->second, SW_OK};
}

Response ZidevUzuzCard::put_data(const Command& cmd)
{
  if (cmd.p1 != 0x00 || cmd.p2 != 0x01 || at_.current_df != app())
    return Response::status(SW_WRONG_P1P2);
  // The flag moves one way: PUT DATA can set it to 01 but not back to 00.
  if (cmd.data != Bytes{0x01})
    return Response::status(SW_WRONG_DATA);
  if (!verified(PIN_REF))
    return Response::status(SW_SECURITY);
  at_.current_df->data_objects[0x01] = cmd.data;
  return Response::status(SW_OK);
}

Response ZidevUzuzCard::verify(const Command& cmd)
{
  auto it = refs_.find(cmd.p2);
  if (cmd.p1 != 0x00 || it == refs_.end())
    return Response::status(SW_NO_DATA);
  // VERIFY without data merely asks for the state, so it does not count as an attempt.
  if (!cmd.data.empty())
    ++verify_count;
  return verify_reference(it->second, cmd.data);
}

Response ZidevUzuzCard::change_reference(const Command& cmd)
{
  auto it = refs_.find(cmd.p2);
  if (cmd.p1 != 0x01 || it == refs_.end())
    return Response::status(SW_WRONG_P1P2);
  // Root passwords cannot be changed, not even once verified. Any other reference must itself be
  // verified, so the PIN gives no right over a slot's password.
  for (const Root& r : ROOTS)
    if (r.password_ref == cmd.p2)
      return Response::status(SW_SECURITY);
  if (!it->second.verified)
    return Response::status(SW_SECURITY);
  if (cmd.data.size() != 8)
    return Response::status(SW_WRONG_LENGTH);
  it->second.value = cmd.data;
  it->second.tries = MAX_TRIES;
  return Response::status(SW_OK);
}

Response ZidevUzuzCard::environment(const Command& cmd)
{
  // This drops the chosen references and the hash state. A stored certificate part and the
  // certified key stay.
  if (cmd.p1 == 0xF3) {
    sign_ref_ = verify_ref_ = -1;
    hash_template_ = body_hashed_ = false;
    return Response::status(SW_OK);
  }
  // The data is a tag, the length 01 and a reference: 84 01 0A chooses key 0A for signing, and 83
  // 01 7C chooses root 1 by its private reference, as a root signature needs.
  if (cmd.p1 == 0xC1 && cmd.p2 == 0xB6 && cmd.data.size() == 3 && cmd.data[1] == 0x01) {
    if (cmd.data[0] == 0x84)
      sign_ref_ = cmd.data[2];
    else if (cmd.data[0] == 0x83)
      verify_ref_ = cmd.data[2];
    else
      return Response::status(SW_WRONG_DATA);
    return Response::status(SW_OK);
  }
  if (cmd.p1 == 0xC1 && cmd.p2 == 0xAA) {
    const Bytes ready = {0x80, 0x01, 0x11};
    if (cmd.data != ready)
      return Response::status(SW_WRONG_DATA);  // hashing on the token is not simulated
    // Both storing a body for a root and signing with a user key require this flag.
    hash_template_ = true;
    return Response::status(SW_OK);
  }
  return Response::status(SW_WRONG_P1P2);
}

// Chained commands only store their data, and an unchained one uses it: 90 80 and then 9E 9A for a
// root signature, 00 BE and then 00 AE for a certificate. A wrong order answers 6985.
Response ZidevUzuzCard::operation(const Command& cmd)
{
  const bool chained = cmd.cla == 0x10;
  if (chained && cmd.p1 == 0x90 && cmd.p2 == 0x80) {
    // PSO HASH: the chain's only part holds the whole body.
    if (root_by_private(verify_ref_) == 0 || !hash_template_)
      return Response::status(SW_CONDITIONS);
    hashed_body_ = cmd.data;
    body_hashed_ = true;
    return Response::status(SW_OK);
  }
  if (!chained && cmd.p1 == 0x9E && cmd.p2 == 0x9A) {
    // Without data the stored body is signed by a root key; with data, the data is the hash that a
    // user key signs.
    if (cmd.data.empty()) {
      const int code = root_by_private(verify_ref_);
      if (code == 0 || !body_hashed_)
        return Response::status(SW_CONDITIONS);
      // The code was just found in ROOTS, so root_of_code() cannot return null here.
      if (!verified(root_of_code(code)->password_ref))
        return Response::status(SW_SECURITY);
      // One stored body gives one signature. The flag falls before signing, so even after a
      // failure the body must be sent again.
      body_hashed_ = false;
      auto r_s = root_keys_.at(code)->sign(body_digest(hashed_body_));
      return r_s ? Response{*r_s, SW_OK} : Response::status(0x6F00);
    }
    // With nothing chosen, -1 is cast to FF for this lookup, so the sign test on the next line
    // must stay.
    auto key = keys_.find(static_cast<uint8_t>(sign_ref_));
    if (sign_ref_ < 0 || key == keys_.end() || !hash_template_)
      return Response::status(SW_CONDITIONS);
    if (!verified(PIN_REF) || !verified(static_cast<uint8_t>(sign_ref_ - 1)))
      return Response::status(SW_SECURITY);
    if (cmd.data.size() != key->second->coordinate_size())
      return Response::status(SW_WRONG_LENGTH);
    auto r_s = key->second->sign(cmd.data);
    return r_s ? Response{*r_s, SW_OK} : Response::status(0x6F00);
  }
  if (chained && cmd.p1 == 0x00 && cmd.p2 == 0xBE) {
    const Bytes& d = cmd.data;
    if (root_by_public(verify_ref_) == 0)
      return Response::status(SW_CONDITIONS);
    // The third byte counts what follows the three-byte header: in 100 bytes of data it must be
    // 61, that is 97.
    if (d.size() < 3 || d[0] != 0x7F || d[1] != 0x21 || d[2] != static_cast<uint8_t>(d.size() - 3))
      return Response::status(SW_WRONG_DATA);
    pending_certificate_.assign(d.begin() + 3, d.end());
    return Response::status(SW_OK);
  }
  if (!chained && cmd.p1 == 0x00 && cmd.p2 == 0xAE) {
    const Bytes& d = cmd.data;
    const int code = root_by_public(verify_ref_);
    if (code == 0 || pending_certificate_.empty())
      return Response::status(SW_CONDITIONS);
    // The data is 67 bytes long: 5F 37 40 and a 64-byte signature.
    if (d.size() != 3 + 0x40 || d[0] != 0x5F || d[1] != 0x37 || d[2] != 0x40)
      return Response::status(SW_WRONG_DATA);
    // The stored part is taken out before the check, so it serves one attempt whatever the
    // outcome.
    const Bytes body = pending_certificate_;
    pending_certificate_.clear();
    auto ok = root_keys_.at(code)->verify(body_digest(body), Bytes(d.begin() + 3, d.end()));
    if (!ok || !*ok)
      return Response::status(SW_SECURITY);
    // 42 13 issuer 5F 20 13 holder 5F 49 40 key
    constexpr size_t KEY_AT = 2 + 0x13 + 3 + 0x13 + 3;
    // KEY_AT is 2 + 19 + 3 + 19 + 3 = 46, so the tag 5F 49 must stand at bytes 43 and 44 and at
    // least one key byte must follow. The size test comes first to keep the indexes in range.
    if (body.size() <= KEY_AT || body[KEY_AT - 3] != 0x5F || body[KEY_AT - 2] != 0x49)
      return Response::status(SW_WRONG_DATA);
    // This replaces the key certified before, and if the new one cannot be built, none is left.
    certified_key_ = GostKey::with_public_key(*root_keys_.at(code), Bytes(body.begin() + KEY_AT, body.end()));
    return certified_key_ ? Response::status(SW_OK) : Response::status(SW_WRONG_DATA);
  }
  if (!chained && cmd.p1 == 0x00 && cmd.p2 == 0xA8) {
    const Bytes& d = cmd.data;
    // The layout is 9A, length, hash, 9E, length, signature. With a 32-byte hash and a 64-byte
    // signature, 9E stands at byte 34 and the total is 4 + 32 + 64 = 100. The tests run left to
    // right, and each one makes the next index valid.
    if (d.size() < 2 || d[0] != 0x9A || d.size() < 4u + d[1] || d[2u + d[1]] != 0x9E ||
        d.size() != 4u + d[1] + d[3u + d[1]])
      return Response::status(SW_WRONG_DATA);
    if (!certified_key_)
      return Response::status(SW_CONDITIONS);
    Bytes hash(d.begin() + 2, d.begin() + 2 + d[1]);
    Bytes signature(d.begin() + 4 + d[1], d.end());
    auto ok = certified_key_->verify(hash, signature);
    // No result means the check could not be carried out and answers 6F00; a signature that does
    // not match answers 6982.
    if (!ok)
      return Response::status(0x6F00);
    return Response::status(*ok ? SW_OK : SW_SECURITY);
  }
  return Response::status(SW_WRONG_P1P2);
}

Response ZidevUzuzCard::generate(const Command& cmd)
{
  // P1 51, 52 and 53 stand for parameter codes 1, 2 and 3.
  const int code = cmd.p1 - 0x50;
  const uint8_t k = cmd.p2;
  if (code < 1 || code > 3 || k < FIRST_SLOT || k > LAST_SLOT || k % 2 != 0)
    return Response::status(SW_WRONG_P1P2);
  // The data must name both the key and its password: k = 0A would need 00 0A 09 01 09.
  const Bytes expected = {0x00, k, static_cast<uint8_t>(k - 1), 0x01, 0x09};
  if (cmd.data != expected)
    return Response::status(SW_WRONG_DATA);
  if (!verified(PIN_REF) || !verified(static_cast<uint8_t>(k - 1)))
    return Response::status(SW_SECURITY);
  // A key is not overwritten; it has to be deleted before its slot can be used again.
  if (keys_.count(k) != 0)
    return Response::status(SW_EXISTS);
  auto key = GostKey::generate(false, code);
  if (key == nullptr)
    return Response::status(0x6F00);
  keys_[k] = std::move(key);
  key_codes_[k] = code;
  // The key gets a file with the same id, so that SELECT can make it current for
  // read_public_key().
  auto file = std::make_unique<File>();
  file->fid = k;
  file->kind = File::KIND_OBJECT;
  key_app_->add(std::move(file));
  return Response::status(SW_OK);
}

Response ZidevUzuzCard::delete_key(const Command& cmd)
{
  if (cmd.data.size() != 2 || cmd.data[0] != 0x00)
    return Response::status(SW_WRONG_DATA);
  const uint8_t k = cmd.data[1];
  if (!in_key_application() || keys_.count(k) == 0)
    return Response::status(SW_NOT_FOUND);
  // Deleting takes the slot's password but not the PIN.
  if (!verified(static_cast<uint8_t>(k - 1)))
    return Response::status(SW_SECURITY);
  keys_.erase(k);
  key_codes_.erase(k);
  if (File* f = key_app_->child(k)) {
    // The cursor has to leave the file before it is removed, or it would point at a file no longer
    // in the tree.
    if (at_.current == f)
      at_.current = key_app_;
    key_app_->remove_child(f);
  }
  // The slot goes back to the initial password, unverified and with full tries, so the next
  // generate() there needs a new VERIFY.
  refs_[static_cast<uint8_t>(k - 1)] = ReferenceData{initial_password(), MAX_TRIES, MAX_TRIES, false};
  return Response::status(SW_OK);
}

Response ZidevUzuzCard::read_public_key()
{
  File* f = at_.current;
  // The file id is also the key reference, so a file counts only if it lies directly in the key
  // application and its key exists.
  if (f == nullptr || f->parent != key_app_ || keys_.count(static_cast<uint8_t>(f->fid)) == 0)
    return Response::status(SW_NO_DATA);
  return Response{keys_.at(static_cast<uint8_t>(f->fid))->public_key(), SW_OK};
}

Response ZidevUzuzCard::end_root_check(const Command& cmd)
{
  for (const Root& r : ROOTS) {
    if (r.password_ref != cmd.p2)
      continue;
    if (!verified(r.password_ref))
      return Response::status(SW_SECURITY);
    // P2 names the root by its password reference. Closing it withdraws the password and the
    // certified key together, so later signature checks need a new certificate.
    refs_[r.password_ref].verified = false;
    certified_key_.reset();
    return Response::status(SW_OK);
  }
  return Response::status(SW_WRONG_P1P2);
}

Response ZidevUzuzCard::file_change(const Command& cmd)
{
  if (in_key_application())
    return Response::status(SW_SECURITY);
  const bool allowed = verified(PIN_REF);
  if (cmd.ins == 0xE0)
    return create_file(at_, cmd, allowed);
  // Deleting and activating may name a child of the current DF by its two-byte id, which then
  // becomes the current file. Without data they act on the file already current.
  if (cmd.data.size() == 2) {
    File* f = at_.current_df->child(static_cast<uint16_t>(cmd.data[0] << 8 | cmd.data[1]));
    if (f == nullptr)
      return Response::status(SW_NOT_FOUND);
    at_.current = f;
  } else if (!cmd.data.empty()) {
    return Response::status(SW_WRONG_LENGTH);
  }
  return cmd.ins == 0xE4 ? delete_file(at_, allowed) : set_life_cycle(at_, 0x05, allowed);
}

}  // namespace cardsim
