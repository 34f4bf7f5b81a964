/*
 * Simulates a key-storing card applet by working on an in-memory tree of files. process routes a
 * command by class and instruction to a handler, and the handlers share the cursor at_, which
 * holds the selected file and the current DF. Passwords, verified state and key pairs live in maps
 * keyed by File pointer, beside the tree that mf_ owns. Signing needs an order: create and
 * activate the files, set and verify the key's password, generate the pair, set the environment,
 * then sign. Numbers cross the interface little-endian and are turned round for GostKey.
 */
#include "testing/cardsim/pelmo2key_card.h"

#include <algorithm>

#include <zlib.h>

namespace cardsim {

namespace {

constexpr uint16_t SW_OK = 0x9000;
constexpr uint16_t SW_WRONG_LENGTH = 0x6700;
constexpr uint16_t SW_SECURITY = 0x6982;
constexpr uint16_t SW_CONDITIONS = 0x6985;
constexpr uint16_t SW_WRONG_DATA = 0x6A80;
constexpr uint16_t SW_NOT_FOUND = 0x6A82;
constexpr uint16_t SW_NO_ROOM = 0x6A84;
constexpr uint16_t SW_WRONG_P1P2 = 0x6A86;
constexpr uint16_t SW_NO_DATA = 0x6A88;
constexpr uint16_t SW_INS = 0x6D00;
constexpr uint16_t APP_DF = 0xD001;
constexpr uint16_t PIN_FILE = 0x007F;
// Values of tag 85 inside a file's A5 template: 02 lets key_pair generate into the file, 21 marks
// a slot whose content is a foreign public key.
constexpr uint8_t KEY_FILE_TYPE = 0x02;
constexpr uint8_t OPEN_KEY_FILE_TYPE = 0x21;

Bytes be16(uint16_t v)
{
  return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// A key-information file as the host software writes it on a store without a PIN: every condition 00.
std::unique_ptr<File> transparent(uint16_t fid, Bytes content)
{
  auto f = std::make_unique<File>();
  f->fid = fid;
  // The size has to be taken before the next line moves the content away.
  f->size = static_cast<uint16_t>(content.size());
  f->content = std::move(content);
  f->sa = {0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF};
  return f;
}

// The items of a template, or of the A5 inside it.
std::vector<Tlv> items_of(const Bytes& data, size_t at, size_t end)
{
  std::vector<Tlv> items;
  while (at + 2 <= end && at + 2 + data[at + 1] <= end) {
    items.push_back({data[at], Bytes(data.begin() + static_cast<long>(at + 2),
                                     data.begin() + static_cast<long>(at + 2 + data[at + 1]))});
    at += 2u + data[at + 1];
  }
  return items;
}

// Gives 0 when the tag is absent or its value is not one byte long. No file type tested here is 0,
// and the parameter set check in key_pair rejects it too.
uint8_t a5_value(File& f, uint8_t tag)
{
  Tlv* t = f.a5(tag);
  return t != nullptr && t->value.size() == 1 ? t->value[0] : 0;
}

// Turns the byte order inside r and inside s but leaves r in front: of 64 bytes, 0 to 31 and 32 to
// 63 are reversed separately. Applying it twice restores the input, so it serves both signing and
// verifying.
Bytes reverse_halves(const Bytes& in)
{
  Bytes out(in);
  auto middle = out.begin() + static_cast<long>(out.size() / 2);
  std::reverse(out.begin(), middle);
  std::reverse(middle, out.end());
  return out;
}

}  // namespace

Bytes pack_keys_document(const std::string& xml)
{
  z_stream z{};
  // Window bits 31 are 15 for the largest window plus 16 for a gzip wrapper. deflateBound sizes
  // the buffer so that one deflate call with Z_FINISH can complete the stream.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, xml.size()) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(xml.data()));
  z.avail_in = static_cast<uInt>(xml.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Replaces the ten header bytes zlib wrote, so the operating system byte is zero whatever the
  // platform. The gzip trailer still matches, as its checksum covers the uncompressed text.
  const Bytes header = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::copy(header.begin(), header.end(), out.begin());
  return out;
}

Pelmo2KeyCard::Pelmo2KeyCard(const Options& options)
    : serial_retries(options.serial_retries), mf_(std::make_unique<File>()), chip_(options.chip)
{
  mf_->fid = 0x3F00;
  mf_->kind = File::KIND_DF;
  mf_->proprietary = {{0x81, be16(options.free_memory)}};
  auto df = std::make_unique<File>();
  df->fid = APP_DF;
  df->kind = File::KIND_DF;
  File* app = mf_->add(std::move(df));
  if (options.initialised) {
    Bytes packed = options.legacy_document.empty() ? Bytes{} : pack_keys_document(options.legacy_document);
    app->add(transparent(0xA001, packed));
    if (options.unfinished_write)
      app->add(transparent(0xA002, packed));
  }
  if (!options.pin_hash.empty()) {
    auto pin = std::make_unique<File>();
    pin->fid = PIN_FILE;
    pin->kind = File::KIND_OBJECT;
    pin->proprietary = {{0x85, {0x00}}};
    File* f = app->add(std::move(pin));
    // The map key is the address of the File owned by the tree, so an entry has to be dropped when
    // its file is deleted; remove does that.
    refs_[f] = ReferenceData{options.pin_hash, MAX_TRIES, MAX_TRIES, false};
  }
  at_.mf = mf_.get();
  at_.to_mf();
}

Bytes Pelmo2KeyCard::atr() const
{
  // T=1 only (TD1 80, TD2 01), eight historical bytes naming the applet, then TCK.
  Bytes atr = {0x3B, 0x88, 0x80, 0x01, 'P', 'E', 'L', 'M', 'O', '2', 'K', 0x01};
  uint8_t tck = 0;
  // TCK is the XOR of the bytes from T0 on, so index 0 (TS) is left out. For these bytes it comes
  // to 2A.
  for (size_t i = 1; i < atr.size(); ++i)
    tck ^= atr[i];
  atr.push_back(tck);
  return atr;
}

// Drops what a power-up loses: verified passwords, the security environment and the selection.
// Files, keys and the remaining tries stay as they were.
void Pelmo2KeyCard::reset()
{
  verified_.clear();
  sign_ref_ = verify_ref_ = -1;
  device_hashes_ = false;
  at_.to_mf();
}

File* Pelmo2KeyCard::find(std::initializer_list<uint16_t> path)
{
  File* f = mf_.get();
  for (uint16_t fid : path)
    if (f == nullptr || (f = f->child(fid)) == nullptr)
      return nullptr;
  return f;
}

// The lookup needs no null check of its own: a missing DF or file gives a null pointer, and
// key_pair stores keys under existing files alone.
const GostKey* Pelmo2KeyCard::key_of(uint8_t key_id) const
{
  File* f = mf_->child(APP_DF) != nullptr ? mf_->child(APP_DF)->child(key_id) : nullptr;
  auto it = keys_.find(f);
  return it == keys_.end() ? nullptr : it->second.get();
}

ReferenceData* Pelmo2KeyCard::reference(uint8_t ref)
{
  File* f = password_file(ref);
  auto it = refs_.find(f);
  return it == refs_.end() ? nullptr : &it->second;
}

// Maps a password reference to its file. Reference 7F means file 00 7F of the applet DF, even
// while another DF is current; reference 0 outside the applet DF means file 00 01 of the current
// DF. The answer therefore depends on the selection.
File* Pelmo2KeyCard::password_file(uint8_t ref) const
{
  File* app = mf_->child(APP_DF);
  if (at_.current_df != app && ref == 0)
    return at_.current_df->child(0x0001);  // an application's own PIN file
  return app != nullptr ? app->child(ref) : nullptr;
}

bool Pelmo2KeyCard::password_verified(uint16_t fid) const
{
  File* app = mf_->child(APP_DF);
  return app != nullptr && verified_.count(app->child(fid)) != 0;
}

bool Pelmo2KeyCard::may(const File* f, Access access) const
{
  // A transparent EF of the applet DF answers to its own security attributes; other files follow the
  // store PIN rule of their DF.
  if (f == nullptr || f->kind != File::KIND_TRANSPARENT || f->parent != mf_->child(APP_DF))
    return may_change();
  // No attributes at all means free access, while a list too short to reach the wanted position
  // counts as FF, never. With 00 FF 7F, reading is free, updating needs file 00 7F verified and
  // deleting is refused.
  if (f->sa.empty())
    return true;
  const size_t at = static_cast<size_t>(access);
  const uint8_t condition = at < f->sa.size() ? f->sa[at] : 0xFF;
  if (condition == 0x00)
    return true;
  if (condition == 0xFF)
    return false;
  return password_verified(condition);
}

bool Pelmo2KeyCard::may_change() const
{
  // Inside the applet's DF a store PIN, once set, guards every change; elsewhere nothing does.
  File* app = mf_->child(APP_DF);
  if (at_.current_df != app)
    return true;
  File* pin = app->child(PIN_FILE);
  auto it = refs_.find(pin);
  if (pin == nullptr || it == refs_.end() || it->second.value.empty())
    return true;
  return verified_.count(pin) != 0;
}

Response Pelmo2KeyCard::process(const Command& cmd)
{
  // A forced status comes before any other handling, whatever the class byte, so the command
  // changes nothing on the card. A stored 0 counts as not forced.
  auto forced = forced_sw.find(cmd.ins);
  if (forced != forced_sw.end() && forced->second != 0)
    return Response::status(forced->second);
  // Has to precede the class test below, which would hand this command to the proprietary hook.
  if (cmd.cla == 0x80 && cmd.ins == 0xFE)
    return device(cmd);
  if (cmd.cla != 0x00)
    return proprietary(cmd);
  switch (cmd.ins) {
  case 0xA4: return select(cmd);
  case 0xB0: return read(cmd);
  case 0xD6:
  case 0xD0: return update(cmd);
  case 0xE0: return create(cmd);
  case 0xE4: return remove(cmd);
  case 0x44: return activate(cmd);
  case 0x20: return verify(cmd);
  case 0x24: return change_reference(cmd);
  case 0x46: return key_pair(cmd);
  case 0x22: return environment(cmd);
  case 0x2A: return operation(cmd);
  case 0xDA:
    if (cmd.p1 != 0x5F || cmd.p2 != 0x52)
      return Response::status(SW_WRONG_P1P2);
    if (put_data_sw == SW_OK)
      historical_bytes = cmd.data;
    return Response::status(put_data_sw);
  default: return Response::status(SW_INS);
  }
}

Response Pelmo2KeyCard::select(const Command& cmd)
{
  return select_file(at_, cmd);
}

Response Pelmo2KeyCard::read(const Command& cmd)
{
  File* f = at_.current;
  if (f == nullptr || f->is_df() || f->kind != File::KIND_TRANSPARENT)
    return Response::status(0x6986);
  if (!may(f, Access::Read))
    return Response::status(SW_SECURITY);
  // P1 and P2 together are the offset. An offset at or past the end is refused, so an empty file
  // answers 6B00 even at 0.
  size_t offset = static_cast<size_t>(cmd.p1 << 8 | cmd.p2);
  if (offset >= f->content.size())
    return Response::status(0x6B00);
  // A missing Le asks for 256 bytes and the answer is cut at the end of the file: offset 01 00 in
  // a 300-byte file returns 44 bytes with 9000.
  size_t n = std::min(cmd.le.value_or(256), f->content.size() - offset);
  return Response{Bytes(f->content.begin() + static_cast<long>(offset),
                        f->content.begin() + static_cast<long>(offset + n)),
                  SW_OK};
}

Response Pelmo2KeyCard::update(const Command& cmd)
{
  File* f = at_.current;
  if (f == nullptr || f->is_df() || f->kind != File::KIND_TRANSPARENT)
    return Response::status(0x6986);
  if (!may(f, Access::Update))
    return Response::status(SW_SECURITY);
  if (f->lcs == 0x04)
    return Response::status(SW_CONDITIONS);
  size_t offset = static_cast<size_t>(cmd.p1 << 8 | cmd.p2);
  // Writing stays inside the size the file already has; data that would pass the end is refused
  // whole, with nothing copied.
  if (offset + cmd.data.size() > f->content.size())
    return Response::status(SW_NO_ROOM);
  std::copy(cmd.data.begin(), cmd.data.end(), f->content.begin() + static_cast<long>(offset));
  return Response::status(SW_OK);
}

// Lets create_file build the file, then goes over the same template again for items kept here. It
// relies on the new file being the selected one afterwards.
Response Pelmo2KeyCard::create(const Command& cmd)
{
  Response r = create_file(at_, cmd, may_change());
  if (r.sw != SW_OK)
    return r;
  // Keep the proprietary items (key type, parameter set) of the template.
  size_t end = std::min(cmd.data.size(), 2u + size_t{cmd.data[1]});
  for (const Tlv& item : items_of(cmd.data, 2, end)) {
    if (item.tag == 0xA5)
      at_.current->proprietary = items_of(item.value, 0, item.value.size());
    // A one-byte tag 80 sets the length of a transparent file: 80 01 40 gives 64 zero bytes, which
    // update can then overwrite.
    if (item.tag == 0x80 && item.value.size() == 1 && at_.current->kind == File::KIND_TRANSPARENT) {
      at_.current->size = item.value[0];
      at_.current->content.assign(item.value[0], 0x00);
    }
  }
  // An object file in the applet DF starts with an empty password value, which means not set:
  // verify answers 6985 until change_reference stores one.
  if (at_.current->kind == File::KIND_OBJECT && at_.current_df == mf_->child(APP_DF))
    refs_[at_.current] = ReferenceData{{}, MAX_TRIES, MAX_TRIES, false};
  return r;
}

// Empty data keeps the present selection. Otherwise the child becomes the current file while the
// current DF stays, and that selection remains even if the calling command then fails.
Response Pelmo2KeyCard::select_child(const Command& cmd)
{
  if (cmd.data.empty())
    return Response::status(SW_OK);
  if (cmd.data.size() != 2)
    return Response::status(SW_WRONG_LENGTH);
  File* f = at_.current_df->child(static_cast<uint16_t>(cmd.data[0] << 8 | cmd.data[1]));
  if (f == nullptr)
    return Response::status(SW_NOT_FOUND);
  at_.current = f;
  return Response::status(SW_OK);
}

Response Pelmo2KeyCard::remove(const Command& cmd)
{
  Response r = select_child(cmd);
  if (r.sw != SW_OK)
    return r;
  // The pointer is kept because the file is gone after delete_file; from then on it serves as a
  // map key and must not be dereferenced. Entries left behind could pass to a new file allocated
  // at the same address.
  const File* f = at_.current;
  r = delete_file(at_, may(f, Access::Delete));
  if (r.sw == SW_OK) {
    refs_.erase(f);
    verified_.erase(f);
    keys_.erase(f);
  }
  return r;
}

Response Pelmo2KeyCard::activate(const Command& cmd)
{
  Response r = select_child(cmd);
  return r.sw != SW_OK ? r : set_life_cycle(at_, 0x05, may(at_.current, Access::Activate));
}

Response Pelmo2KeyCard::verify(const Command& cmd)
{
  File* f = password_file(cmd.p2);
  auto it = refs_.find(f);
  if (f == nullptr || it == refs_.end())
    return Response::status(SW_NOT_FOUND);
  // The password must have been set and its file activated (life cycle 05) before a comparison
  // takes place, so no try is spent here.
  if (it->second.value.empty() || f->lcs != 0x05)
    return Response::status(SW_CONDITIONS);
  Response r = verify_reference(it->second, cmd.data);
  if (r.sw == SW_OK)
    verified_.insert(f);
  else
    verified_.erase(f);
  return r;
}

Response Pelmo2KeyCard::change_reference(const Command& cmd)
{
  if (cmd.p1 != 0x01)
    return Response::status(SW_WRONG_P1P2);
  File* cur = at_.current;
  if (cmd.p2 == 0x00 && cur != nullptr && cur->kind == File::KIND_OBJECT && a5_value(*cur, 0x85) == OPEN_KEY_FILE_TYPE) {
    cur->content = cmd.data;  // a foreign public key, X then Y big-endian
    return Response::status(SW_OK);
  }
  File* f = password_file(cmd.p2);
  if (f == nullptr)
    return Response::status(SW_NOT_FOUND);
  auto& ref = refs_[f];
  // A first password can be set freely; replacing one needs the old one verified. Storing it does
  // not mark the file as verified, so verify has to follow a first setting.
  if (!ref.value.empty() && verified_.count(f) == 0)
    return Response::status(SW_SECURITY);
  if (cmd.data.size() != 8)
    return Response::status(SW_WRONG_LENGTH);
  ref.value = cmd.data;
  ref.tries = MAX_TRIES;
  return Response::status(SW_OK);
}

Response Pelmo2KeyCard::key_pair(const Command& cmd)
{
  File* f = at_.current;
  bool key_file = f != nullptr && f->kind == File::KIND_OBJECT;
  if (cmd.p1 == 0x01 && cmd.p2 == 0x00) {
    if (key_file && a5_value(*f, 0x85) == OPEN_KEY_FILE_TYPE && !f->content.empty())
      return Response{f->content, SW_OK};
    auto it = keys_.find(f);
    if (it == keys_.end())
      return Response::status(SW_NO_DATA);
    return Response{it->second->public_key(), SW_OK};
  }
  if (cmd.p1 != 0x02 || cmd.p2 != 0x00)
    return Response::status(SW_WRONG_P1P2);
  if (!key_file || a5_value(*f, 0x85) != KEY_FILE_TYPE || f->lcs != 0x05)
    return Response::status(SW_CONDITIONS);
  // The password file sits one below its key file: key file 00 02 needs 00 01 verified.
  if (!password_verified(static_cast<uint16_t>(f->fid - 1)))
    return Response::status(SW_SECURITY);
  const Bytes prefix = {0xA6, 0x22, 0x94, 0x20};
  // The template is A6 of 34 bytes holding 94 of 32 bytes, 36 bytes in all. Those 32 bytes are
  // recorded in last_seed for tests and do not enter the key generation.
  if (cmd.data.size() != 36 || !std::equal(prefix.begin(), prefix.end(), cmd.data.begin()))
    return Response::status(SW_WRONG_DATA);
  uint8_t code = a5_value(*f, 0x8E);
  if (code < 1 || code > 3)
    return Response::status(SW_WRONG_DATA);
  auto key = GostKey::generate(false, code);
  if (key == nullptr)
    return Response::status(0x6F00);
  last_seed.assign(cmd.data.begin() + 4, cmd.data.end());
  // Generating again in the same file replaces its earlier pair.
  keys_[f] = std::move(key);
  return Response::status(SW_OK);
}

Response Pelmo2KeyCard::environment(const Command& cmd)
{
  if (cmd.p1 == 0xF3) {
    sign_ref_ = verify_ref_ = -1;
    device_hashes_ = false;
    return Response::status(SW_OK);
  }
  if ((cmd.p1 == 0xF2 && cmd.p2 == 0x01) || (cmd.p1 == 0x81 && cmd.p2 == 0xA4))
    return Response::status(SW_OK);  // the CSP application's environment: kept, not used here
  // Data is a tag, length 01 and the key reference: 84 01 02 selects key file 00 02 for signing,
  // 83 the slot for verifying. Whether the file exists is found out when it is used.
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
    const Bytes on_device = {0x80, 0x01, 0x11, 0x8B, 0x01, 0x02};
    if (cmd.data != ready && cmd.data != on_device)
      return Response::status(SW_WRONG_DATA);
    // With the extra 8B item the hash is to be made on the device, and operation then refuses a
    // finished digest with 6985.
    device_hashes_ = cmd.data == on_device;
    return Response::status(SW_OK);
  }
  return Response::status(SW_WRONG_P1P2);
}

// Checks the key, then its password, then the digest length, so a missing key answers 6985 even
// when no password is verified. The digest is reversed to big-endian for signing and the halves of
// the result are reversed back.
Response Pelmo2KeyCard::sign_digest(const Bytes& digest_le)
{
  File* app = mf_->child(APP_DF);
  File* f = sign_ref_ < 0 || app == nullptr ? nullptr : app->child(static_cast<uint16_t>(sign_ref_));
  auto it = keys_.find(f);
  if (it == keys_.end())
    return Response::status(SW_CONDITIONS);
  if (!password_verified(static_cast<uint16_t>(sign_ref_ - 1)))
    return Response::status(SW_SECURITY);
  if (digest_le.size() != it->second->coordinate_size())
    return Response::status(SW_WRONG_LENGTH);
  auto r_s = it->second->sign(Bytes(digest_le.rbegin(), digest_le.rend()));
  return r_s ? Response{reverse_halves(*r_s), SW_OK} : Response::status(0x6F00);
}

Response Pelmo2KeyCard::operation(const Command& cmd)
{
  if (cmd.p1 == 0x9E && cmd.p2 == 0x9A) {
    if (device_hashes_)
      return Response::status(SW_CONDITIONS);
    return sign_digest(cmd.data);
  }
  if (cmd.p1 == 0x00 && cmd.p2 == 0xA8) {
    // 9A Lh hash 9E Ls signature, both halves of the signature little-endian.
    const Bytes& d = cmd.data;
    // Each length is tested before the byte behind it is read, so the order of these conditions
    // matters. A 32-byte hash and a 64-byte signature make 100 bytes, with 9E at index 34 and the
    // signature from 36.
    if (d.size() < 2 || d[0] != 0x9A || d.size() < 4u + d[1] || d[2u + d[1]] != 0x9E ||
        d.size() != 4u + d[1] + d[3u + d[1]])
      return Response::status(SW_WRONG_DATA);
    Bytes hash(d.begin() + 2, d.begin() + 2 + d[1]);
    Bytes signature(d.begin() + 4 + d[1], d.end());
    File* app = mf_->child(APP_DF);
    File* f = verify_ref_ < 0 ? nullptr : app->child(static_cast<uint16_t>(verify_ref_));
    if (f == nullptr || f->content.empty())
      return Response::status(SW_CONDITIONS);
    uint8_t code = a5_value(*f, 0x8E);
    // A throwaway key of the slot's parameter set serves as the model from which the stored public
    // key is built.
    auto model = GostKey::generate(false, code);
    auto key = model ? GostKey::with_public_key(*model, f->content) : nullptr;
    if (key == nullptr)
      return Response::status(SW_WRONG_DATA);
    auto ok = key->verify(Bytes(hash.rbegin(), hash.rend()), reverse_halves(signature));
    // No result means the check could not be carried out, answered with 6F00; a signature that
    // does not match gets 6982.
    if (!ok)
      return Response::status(0x6F00);
    return Response::status(*ok ? SW_OK : SW_SECURITY);
  }
  return extra_operation(cmd);
}

Response Pelmo2KeyCard::device(const Command& cmd)
{
  if (cmd.p1 == 0x06 && cmd.p2 == 0x00) {
    // A not-ready answer still carries 9000, so the host has to look at the data. With
    // serial_retries at 2, the third request gets the serial.
    if (serial_retries > 0) {
      --serial_retries;
      return Response{{0xA0, 0x00, 0x00, 0x00}, SW_OK};
    }
    return Response{serial, SW_OK};
  }
  if (cmd.p1 == 0x00 && cmd.p2 == 0x00) {
    Bytes info = encode_tlvs({{0x80, Bytes(chip_.begin(), chip_.end())}, {0x81, {0x01, 0x00}}});
    return Response{info, SW_OK};
  }
  return Response::status(SW_WRONG_P1P2);
}

}  // namespace cardsim
