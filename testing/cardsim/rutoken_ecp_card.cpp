#include "testing/cardsim/rutoken_ecp_card.h"

#include <algorithm>

namespace cardsim {

namespace {

constexpr uint16_t SW_OK = 0x9000;
constexpr uint16_t SW_WRONG_LENGTH = 0x6700;
constexpr uint16_t SW_SECURITY = 0x6982;
constexpr uint16_t SW_CONDITIONS = 0x6985;
constexpr uint16_t SW_WRONG_SIGNATURE = 0x6996;
constexpr uint16_t SW_WRONG_DATA = 0x6A80;
constexpr uint16_t SW_NOT_FOUND = 0x6A82;
constexpr uint16_t SW_WRONG_P1P2 = 0x6A86;
constexpr uint16_t SW_NO_DATA = 0x6A88;
constexpr uint16_t SW_INS = 0x6D00;
constexpr uint8_t PIN_REF = 0x02;
constexpr uint16_t PASSWORDS = 0x6005;
constexpr uint16_t PRIVATE_KEYS = 0x6001;
constexpr uint16_t PUBLIC_KEYS = 0x6002;
constexpr uint8_t PASSWORD_OBJECT = 0x21;
constexpr uint8_t PRIVATE_OBJECT = 0x03;
constexpr uint8_t PUBLIC_OBJECT = 0x13;

std::unique_ptr<File> dedicated(uint16_t fid)
{
  auto f = std::make_unique<File>();
  f->fid = fid;
  f->kind = File::KIND_DF;
  return f;
}

Bytes reverse_halves(const Bytes& in)
{
  Bytes out(in);
  auto middle = out.begin() + static_cast<long>(out.size() / 2);
  std::reverse(out.begin(), middle);
  std::reverse(middle, out.end());
  return out;
}

// The value of a tag in a CREATE FILE template (62 L items), or nothing.
Bytes template_item(const Bytes& fcp, uint8_t tag)
{
  if (fcp.size() < 2 || fcp[0] != 0x62)
    return {};
  size_t end = std::min(fcp.size(), 2u + size_t{fcp[1]});
  for (size_t at = 2; at + 2 <= end && at + 2 + fcp[at + 1] <= end; at += 2u + fcp[at + 1])
    if (fcp[at] == tag)
      return Bytes(fcp.begin() + static_cast<long>(at + 2), fcp.begin() + static_cast<long>(at + 2 + fcp[at + 1]));
  return {};
}

// The GOST engine's code (gost_key.h) of the token's parameter code; 0 for the test set it lacks.
int engine_code(uint8_t n)
{
  switch (n) {
  case 0x20: return 2;
  case 0x30: return 1;
  case 0x40: return 3;
  default: return 0;
  }
}

}  // namespace

RutokenEcpCard::RutokenEcpCard(const Options& options)
    : serial(options.serial), mf_(dedicated(0x3F00)), pin_{options.pin, PIN_TRIES, PIN_TRIES, false}
{
  model_answer = options.family_2_0 ? Bytes{0x20, options.model_2100 ? uint8_t{0x36} : uint8_t{0x30}, 0x00, 0x00,
                                           0x17, 0x02, 0, 0, 0, 0, 0, 0}
                                    : Bytes{0x20, 0x00, 0x00, 0x00, 0x10, 0x01, 0, 0, 0, 0, 0, 0};
  pin_changed = options.pin_changed;
  File* outer = mf_->add(dedicated(0x1000));
  File* inner = outer->add(dedicated(0x1000));
  for (uint16_t df : {PRIVATE_KEYS, PUBLIC_KEYS, PASSWORDS})
    inner->add(dedicated(df));
  if (options.with_application_df)
    mf_->add(dedicated(0xD001));
  mf_->data_objects[0x83] = {options.state, 0x00, 0x00, 0x00};
  at_.mf = mf_.get();
  at_.to_mf();
}

Bytes RutokenEcpCard::atr() const
{
  // T=1 only (TD1 80, TD2 01), historical bytes naming the token, then TCK.
  Bytes atr = {0x3B, 0x88, 0x80, 0x01, 'R', 'U', 'T', 'O', 'K', 'E', 'N', 0x45};
  uint8_t tck = 0;
  for (size_t i = 1; i < atr.size(); ++i)
    tck ^= atr[i];
  atr.push_back(tck);
  return atr;
}

void RutokenEcpCard::reset()
{
  pin_.verified = false;
  for (auto& [k, local] : locals_)
    local.verified = false;
  sign_key_ = -1;
  at_.to_mf();
}

File* RutokenEcpCard::find(std::initializer_list<uint16_t> path)
{
  File* f = mf_.get();
  for (uint16_t fid : path)
    if (f == nullptr || (f = f->child(fid)) == nullptr)
      return nullptr;
  return f;
}

File* RutokenEcpCard::objects(uint16_t df)
{
  return find({0x1000, 0x1000, df});
}

const GostKey* RutokenEcpCard::key_of(uint8_t k) const
{
  auto it = keys_.find(k);
  return it == keys_.end() ? nullptr : it->second.get();
}

ReferenceData* RutokenEcpCard::local_password(uint8_t k)
{
  auto it = locals_.find(k);
  return it == locals_.end() ? nullptr : &it->second;
}

bool RutokenEcpCard::local_verified(uint8_t k) const
{
  auto it = locals_.find(k);
  return it != locals_.end() && it->second.verified;
}

Response RutokenEcpCard::process(const Command& cmd)
{
  auto forced = forced_sw.find(cmd.ins);
  if (forced != forced_sw.end() && forced->second != 0)
    return Response::status(forced->second);
  auto canned = forced_data.find(cmd.ins);
  if (canned != forced_data.end())
    return Response{canned->second, SW_OK};
  if (auto answer = store_.process(cmd, pin_.verified))
    return *answer;
  if (cmd.cla == 0x80) {
    if (cmd.ins == 0x40) {
      pin_.verified = false;
      for (auto& [k, local] : locals_)
        local.verified = false;
      return Response::status(SW_OK);
    }
    return cmd.ins == 0x7E ? self_test(cmd) : Response::status(SW_INS);
  }
  if (cmd.cla != 0x00)
    return Response::status(0x6E00);
  switch (cmd.ins) {
  case 0xCA: return get_data(cmd);
  case 0xA4: return select(cmd);
  case 0x20: return verify(cmd);
  case 0x24: return change_reference(cmd);
  case 0xE0: return create(cmd);
  case 0xE4: return remove(cmd);
  case 0x46: return key_pair(cmd);
  case 0x22: return environment(cmd);
  case 0x2A: return operation(cmd);
  case 0xB0: return read_binary(at_, cmd);
  case 0xD6: return update_binary(at_, cmd, pin_.verified);
  default: return Response::status(SW_INS);
  }
}

Response RutokenEcpCard::get_data(const Command& cmd)
{
  if (cmd.p1 != 0x01)
    return Response::status(SW_WRONG_P1P2);
  switch (cmd.p2) {
  case 0x81: return Response{serial, SW_OK};
  case 0x83: return Response{mf_->data_objects[0x83], SW_OK};
  case 0x89: return Response{model_answer, SW_OK};
  case 0x8B: return Response{{static_cast<uint8_t>(pin_changed ? 1 : 0)}, SW_OK};
  default: return Response::status(SW_NO_DATA);
  }
}

Response RutokenEcpCard::select(const Command& cmd)
{
  if (cmd.p1 == 0x00 && cmd.p2 == 0x04 && cmd.data.empty() && short_ids_in_walk)
    return Response{{0x62, 0x03, 0x83, 0x01, 0x05}, SW_OK};
  if (!(cmd.p1 == 0x00 && cmd.p2 == 0x02)) {
    // An EF selected by path makes its DF the current one, as DELETE FILE by id then expects.
    Response r = select_file(at_, cmd);
    if (r.sw == SW_OK && at_.current != nullptr && !at_.current->is_df() && at_.current->parent != nullptr)
      at_.current_df = at_.current->parent;
    return r;
  }
  // The file after the one named in the data, in creation order.
  if (cmd.data.size() != 2)
    return Response::status(SW_WRONG_LENGTH);
  auto& kids = at_.current_df->children;
  const auto fid = static_cast<uint16_t>(cmd.data[0] << 8 | cmd.data[1]);
  auto it = std::find_if(kids.begin(), kids.end(), [fid](const auto& c) { return c->fid == fid; });
  if (it == kids.end())
    return Response::status(SW_NOT_FOUND);
  if (!repeat_in_walk && ++it == kids.end())
    return Response::status(SW_NOT_FOUND);
  at_.current = it->get();
  return Response{at_.current->fcp(), SW_OK};
}

Response RutokenEcpCard::verify(const Command& cmd)
{
  ReferenceData* ref = nullptr;
  if (cmd.p2 == PIN_REF)
    ref = &pin_;
  else if ((cmd.p2 & 0x80) != 0)
    ref = local_password(static_cast<uint8_t>(cmd.p2 & 0x7F));
  if (cmd.p1 != 0x00 || ref == nullptr)
    return Response::status(SW_NO_DATA);
  if (cmd.data.empty() && tries_query_answers_ok)
    return Response::status(SW_OK);
  if (ref->value.empty())
    return Response::status(SW_CONDITIONS);
  return verify_reference(*ref, cmd.data);
}

Response RutokenEcpCard::change_reference(const Command& cmd)
{
  const Bytes& d = cmd.data;
  if (cmd.p1 != 0x01 || d.size() < 6 || d[0] != 0x80 || d[1] != 0x02 || d[2] != 0x00 || d[4] != 0xA5 ||
      d[3] != d[5] || d.size() != 6u + d[5])
    return Response::status(SW_WRONG_DATA);
  Bytes value(d.begin() + 6, d.end());
  if (!pin_.verified)
    return Response::status(SW_SECURITY);
  if (cmd.p2 == PIN_REF) {
    pin_.value = value;
    pin_.tries = PIN_TRIES;
    pin_changed = true;
    return Response::status(SW_OK);
  }
  File* f = at_.current;
  if (cmd.p2 != 0x00 || f == nullptr || f->parent != objects(PASSWORDS))
    return Response::status(SW_CONDITIONS);
  auto& local = locals_[static_cast<uint8_t>(f->fid)];
  if (!local.value.empty() && !local.verified)
    return Response::status(SW_SECURITY);
  local.value = value;
  local.tries = LOCAL_TRIES;
  return Response::status(SW_OK);
}

Response RutokenEcpCard::create(const Command& cmd)
{
  if (!pin_.verified)
    return Response::status(SW_SECURITY);
  const Bytes kind = template_item(cmd.data, 0x85);
  uint16_t target = 0;
  if (!kind.empty() && kind[0] == PASSWORD_OBJECT)
    target = PASSWORDS;
  else if (!kind.empty() && kind[0] == PRIVATE_OBJECT)
    target = PRIVATE_KEYS;
  else if (!kind.empty() && kind[0] == PUBLIC_OBJECT)
    target = PUBLIC_KEYS;
  if (target == 0)
    return create_file(at_, cmd, true);
  // Key objects go to their own DF whatever DF is current; the selection stays where it was.
  const FileCursor saved = at_;
  at_.current_df = at_.current = objects(target);
  Response r = create_file(at_, cmd, true);
  File* made = at_.current;
  at_ = saved;
  if (r.sw != SW_OK)
    return r;
  const auto k = static_cast<uint8_t>(made->fid);
  if (target == PASSWORDS)
    locals_[k] = ReferenceData{{}, LOCAL_TRIES, LOCAL_TRIES, false};
  if (target == PRIVATE_KEYS && kind.size() >= 2)
    param_codes_[k] = kind[1];
  return r;
}

Response RutokenEcpCard::remove(const Command& cmd)
{
  if (!pin_.verified)
    return Response::status(SW_SECURITY);
  if (cmd.data.size() != 2)
    return Response::status(SW_WRONG_LENGTH);
  File* df = at_.current_df;
  File* f = df->child(static_cast<uint16_t>(cmd.data[0] << 8 | cmd.data[1]));
  if (f == nullptr)
    return Response::status(SW_NOT_FOUND);
  const auto k = static_cast<uint8_t>(f->fid);
  if (df == objects(PASSWORDS))
    locals_.erase(k);
  if (df == objects(PRIVATE_KEYS)) {
    keys_.erase(k);
    param_codes_.erase(k);
  }
  if (at_.current == f)
    at_.current = df;
  df->remove_child(f);
  return Response::status(SW_OK);
}

int RutokenEcpCard::code_of(uint8_t k) const
{
  auto it = param_codes_.find(k);
  return it == param_codes_.end() ? 0 : engine_code(it->second);
}

Response RutokenEcpCard::key_pair(const Command& cmd)
{
  const uint8_t k = cmd.p2;
  if (cmd.p1 == 0x81) {
    auto it = keys_.find(k);
    return it == keys_.end() ? Response::status(SW_NO_DATA) : Response{reverse_halves(it->second->public_key()), SW_OK};
  }
  if (cmd.p1 != 0x80)
    return Response::status(SW_WRONG_P1P2);
  if (!pin_.verified)
    return Response::status(SW_SECURITY);
  if (objects(PRIVATE_KEYS)->child(k) == nullptr || objects(PUBLIC_KEYS)->child(k) == nullptr)
    return Response::status(SW_NOT_FOUND);
  const int code = code_of(k);
  auto key = code == 0 ? nullptr : GostKey::generate(false, code);
  if (key == nullptr)
    return Response::status(SW_WRONG_DATA);
  Bytes answer = reverse_halves(key->public_key());
  keys_[k] = std::move(key);
  return Response{answer, SW_OK};
}

Response RutokenEcpCard::environment(const Command& cmd)
{
  if (cmd.p1 == 0xF4 && cmd.p2 == 0x00) {
    sign_key_ = -1;
    return Response::status(SW_OK);
  }
  const Bytes prefix = {0x95, 0x01, 0x40, 0x84, 0x01};
  if (cmd.p1 == 0x41 && cmd.p2 == 0xB6 && cmd.data.size() == 6 &&
      std::equal(prefix.begin(), prefix.end(), cmd.data.begin())) {
    sign_key_ = cmd.data[5];
    return Response::status(SW_OK);
  }
  return Response::status(SW_WRONG_DATA);
}

Response RutokenEcpCard::operation(const Command& cmd)
{
  if (!pin_.verified)
    return Response::status(SW_SECURITY);
  if (cmd.p1 == 0x9E && cmd.p2 == 0x9A) {
    auto it = keys_.find(static_cast<uint8_t>(sign_key_));
    if (sign_key_ < 0 || it == keys_.end())
      return Response::status(SW_CONDITIONS);
    if (!local_verified(static_cast<uint8_t>(sign_key_)))
      return Response::status(SW_SECURITY);
    if (cmd.data.size() != it->second->coordinate_size())
      return Response::status(SW_WRONG_LENGTH);
    auto r_s = it->second->sign(Bytes(cmd.data.rbegin(), cmd.data.rend()));
    return r_s ? Response{reverse_halves(*r_s), SW_OK} : Response::status(0x6F00);
  }
  if (cmd.p1 == 0x00 && cmd.p2 == 0xA8) {
    // 9A L hash, 9E L signature, 9C L public key, 80 01 n
    std::map<uint8_t, Bytes> items;
    const Bytes& d = cmd.data;
    for (size_t at = 0; at + 2 <= d.size() && at + 2 + d[at + 1] <= d.size(); at += 2u + d[at + 1])
      items[d[at]] = Bytes(d.begin() + static_cast<long>(at + 2), d.begin() + static_cast<long>(at + 2 + d[at + 1]));
    if (items.count(0x9A) == 0 || items.count(0x9E) == 0 || items.count(0x9C) == 0 || items[0x80].size() != 1)
      return Response::status(SW_WRONG_DATA);
    const int code = engine_code(items[0x80][0]);
    auto model = code == 0 ? nullptr : GostKey::generate(false, code);
    auto key = model ? GostKey::with_public_key(*model, reverse_halves(items[0x9C])) : nullptr;
    if (key == nullptr)
      return Response::status(SW_WRONG_DATA);
    const Bytes& hash = items[0x9A];
    auto ok = key->verify(Bytes(hash.rbegin(), hash.rend()), reverse_halves(items[0x9E]));
    if (!ok)
      return Response::status(0x6F00);
    return Response::status(*ok ? SW_OK : SW_WRONG_SIGNATURE);
  }
  return Response::status(SW_WRONG_P1P2);
}

Response RutokenEcpCard::self_test(const Command& cmd)
{
  auto sw = self_test_sw.find(cmd.p1);
  if (sw != self_test_sw.end())
    return Response::status(sw->second);
  auto data = self_test_data.find(cmd.p1);
  if (data != self_test_data.end())
    return Response{data->second, SW_OK};
  switch (cmd.p1) {
  case 0x00:
  case 0x31: return Response{{0x01, 0x00, 0x00, 0x00}, SW_OK};
  case 0x10:
  case 0x11: return Response{{0x00, 0x00, 0x00, 0x00}, SW_OK};
  case 0x21:
  case 0x22:
  case 0x23: return Response::status(SW_OK);
  default: return Response::status(SW_WRONG_P1P2);
  }
}

}  // namespace cardsim
