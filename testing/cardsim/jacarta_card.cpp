#include "testing/cardsim/jacarta_card.h"

#include <algorithm>

namespace cardsim {

namespace {

constexpr uint16_t SW_OK = 0x9000;
constexpr uint16_t SW_WRONG_LENGTH = 0x6700;
constexpr uint16_t SW_CONDITIONS = 0x6985;
constexpr uint16_t SW_NOT_FOUND = 0x6A82;
constexpr uint16_t SW_WRONG_P1P2 = 0x6B00;
constexpr uint16_t SW_UNKNOWN_INS = 0x6D00;
constexpr uint16_t SW_UNKNOWN_CLA = 0x6E00;
// The applet's own codes.
constexpr uint16_t SW_FAILED = 0x0006;
constexpr uint16_t SW_BAD_VALUE = 0x0013;
constexpr uint16_t SW_NO_MEMORY = 0x0031;
constexpr uint16_t SW_NO_KEY = 0x0060;
constexpr uint16_t SW_NO_OBJECT = 0x0082;
constexpr uint16_t SW_NEEDS_USER = 0x0101;
constexpr uint16_t SW_NO_USER_PIN = 0x0102;
constexpr uint16_t SW_NOT_GUEST = 0x0104;
constexpr uint16_t SW_PIN_INCORRECT = 0x00A0;
constexpr uint16_t SW_PIN_LENGTH = 0x00A2;
constexpr uint16_t SW_PIN_BLOCKED = 0x00A4;
constexpr uint16_t SW_SIGNATURE_INVALID = 0x00C0;
constexpr size_t MAX_PIN = 32;

const JaCartaCard::AttributeId PUBLIC_KEY_DATA{0x11, 0x00, 0x00, 0x00};
const JaCartaCard::AttributeId PUBLIC_KEY_OID{0x01, 0x10, 0x32, 0xC4};
const JaCartaCard::AttributeId PUBLIC_KEY_VALUE_LEN{0x61, 0x01, 0x00, 0x00};
// DER of 1.2.643.2.2.35 without its last arc.
const Bytes CRYPTOPRO_SETS{0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23};

// The applet's parameter-set codes (1 A, 2 B, 3 C) as the key generator's codes.
int generator_code(uint8_t code)
{
  return code == 1 ? 2 : code == 2 ? 1 : 3;
}

Bytes cut(const Bytes& bytes, size_t n)
{
  return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(std::min(n, bytes.size())));
}

}  // namespace

const Bytes JaCartaCard::AID{0xA0, 0x00, 0x00, 0x04, 0x48, 0x01, 0x01, 0x01, 0x06, 0x02};

JaCartaCard::JaCartaCard(const Options& options)
    : pin(options.pin), pin_try_limit(options.pin_try_limit), admin_pin(options.admin_pin),
      numbers_from_top_(options.numbers_from_top), gost2_(options.gost2), initialised_(options.initialised)
{
}

Bytes JaCartaCard::atr() const
{
  return {0x3B, 0xDC, 0x18, 0xFF, 0x81, 0x91, 0xFE, 0x1F, 0xC3, 0x80, 0x73,
          0xC8, 0x21, 0x13, 0x66, 0x01, 0x06, 0x11, 0x59, 0x00, 0x01, 0x28};
}

void JaCartaCard::reset()
{
  selected_ = false;
  user_mode = false;
  admin_mode = false;
}

const GostKey* JaCartaCard::key_of(uint8_t id) const
{
  auto it = objects.find(id);
  return it == objects.end() ? nullptr : it->second.key.get();
}

Response JaCartaCard::process(const Command& cmd)
{
  if (auto forced = forced_sw.find(cmd.ins); forced != forced_sw.end())
    return Response::status(forced->second);
  if (cmd.cla == 0x00 && cmd.ins == 0xA4) {
    selected_ = cmd.p1 == 0x04 && cmd.data == AID;
    return Response::status(selected_ ? SW_OK : SW_NOT_FOUND);
  }
  if (cmd.cla != 0x80)
    return Response::status(SW_UNKNOWN_CLA);
  // The chip data belong to the card, not to the applet: no selection needed.
  if (cmd.ins == 0x38)
    return gost2_ && cmd.p1 == 0x20 ? chip_data() : Response::status(SW_UNKNOWN_INS);
  if (!selected_)
    return Response::status(SW_CONDITIONS);
  if (!allowed(cmd))
    return Response::status(SW_NEEDS_USER);
  switch (cmd.ins) {
  case 0x10: return pin_command(cmd);
  case 0x11: return objects_command(cmd);
  case 0x12: return object_command(cmd);
  case 0x13: return attribute_command(cmd);
  case 0x14: return signature_command(cmd);
  case 0x15: return applet(cmd);
  case 0x18: {
    Response answer = self_test(cmd.p1, cmd.data);
    if (altered_self_test == cmd.p1) {
      if (answer.data.empty())
        answer.sw = SW_OK;
      else
        answer.data[0] ^= 0x01;
    }
    return answer;
  }
  default: return Response::status(SW_UNKNOWN_INS);
  }
}

bool JaCartaCard::allowed(const Command& cmd) const
{
  // With a user PIN set, the object store is open in the user mode only; the GOST 2.0 model opens its
  // public objects (every type but the private key) in the other modes too.
  const bool store_command = cmd.ins >= 0x11 && cmd.ins <= 0x14;
  if (!store_command || pin.empty() || user_mode)
    return true;
  if (!gost2_)
    return false;
  const auto it = cmd.data.size() >= 2 && cmd.data[0] == 0x00 ? objects.find(cmd.data[1]) : objects.end();
  const bool private_key = it != objects.end() && it->second.type == 1;
  switch (cmd.ins) {
  case 0x11: return cmd.p1 == 0x10;
  case 0x12: return cmd.p1 == 0x20 || !private_key;
  case 0x13: return !private_key;
  default: return cmd.p1 == 0x20;
  }
}

Response JaCartaCard::chip_data() const
{
  Bytes data(32, 0x00);
  data[12] = pin_try_limit;
  data[13] = pin_tries_failed;
  std::copy(serial.begin(), serial.begin() + static_cast<long>(std::min<size_t>(8, serial.size())), data.begin() + 24);
  return Response{data, SW_OK};
}

Response JaCartaCard::applet(const Command& cmd)
{
  if (cmd.p1 == 0x20) {
    user_mode = false;
    admin_mode = false;
    return Response::status(SW_OK);
  }
  if (cmd.p1 != 0x10)
    return Response::status(SW_WRONG_P1P2);
  Bytes data(24, 0x00);
  data[0] = user_mode ? 0x01 : 0x00;
  data[11] = pin_try_limit;
  data[12] = pin_tries_failed;
  const uint16_t flags = forced_flags ? *forced_flags
                                      : static_cast<uint16_t>((initialised_ ? 0x0400 : 0) | (pin.empty() ? 0 : 0x0008));
  data[14] = static_cast<uint8_t>(flags >> 8);
  data[15] = static_cast<uint8_t>(flags);
  std::copy(serial.begin(), serial.begin() + static_cast<long>(std::min<size_t>(8, serial.size())), data.begin() + 16);
  data.resize(applet_data_size, 0x00);
  return Response{data, SW_OK};
}

Response JaCartaCard::check_pin(const Bytes& presented)
{
  if (pin_tries_failed >= pin_try_limit)
    return Response::status(SW_PIN_BLOCKED);
  if (presented != pin) {
    ++pin_tries_failed;
    return Response::status(SW_PIN_INCORRECT);
  }
  pin_tries_failed = 0;
  return Response::status(SW_OK);
}

Response JaCartaCard::check_admin_pin(const Bytes& presented)
{
  if (admin_tries_failed >= pin_try_limit)
    return Response::status(SW_PIN_BLOCKED);
  if (presented != admin_pin) {
    ++admin_tries_failed;
    return Response::status(SW_PIN_INCORRECT);
  }
  admin_tries_failed = 0;
  return Response::status(SW_OK);
}

Response JaCartaCard::pin_command(const Command& cmd)
{
  const Bytes& d = cmd.data;
  if (cmd.p1 == 0x20 && gost2_ && !d.empty() && d[0] == 0x02) {
    // 02, length, administrator PIN
    if (d.size() < 2 || d.size() != 2u + d[1])
      return Response::status(SW_WRONG_LENGTH);
    if (user_mode || admin_mode)
      return Response::status(SW_NOT_GUEST);
    if (admin_pin.empty())
      return Response::status(SW_NO_USER_PIN);
    if (d[1] == 0 || d[1] > MAX_PIN)
      return Response::status(SW_PIN_LENGTH);
    Response r = check_admin_pin(Bytes(d.begin() + 2, d.end()));
    admin_mode = r.sw == SW_OK;
    return r;
  }
  if (cmd.p1 == 0x20) {
    // 01, length, PIN
    if (d.size() < 2 || d[0] != 0x01 || d.size() != 2u + d[1])
      return Response::status(SW_WRONG_LENGTH);
    if (user_mode || admin_mode)
      return Response::status(SW_NOT_GUEST);
    if (pin.empty())
      return Response::status(SW_NO_USER_PIN);
    if (d[1] == 0 || d[1] > MAX_PIN)
      return Response::status(SW_PIN_LENGTH);
    Response r = check_pin(Bytes(d.begin() + 2, d.end()));
    user_mode = r.sw == SW_OK;
    return r;
  }
  if (cmd.p1 == 0x10) {
    // 01, old length, new length, old PIN, new PIN
    if (d.size() < 3 || d[0] != 0x01 || d.size() != 3u + d[1] + d[2])
      return Response::status(SW_WRONG_LENGTH);
    if (d[2] == 0 || d[2] > MAX_PIN)
      return Response::status(SW_PIN_LENGTH);
    if (!pin.empty()) {
      Response r = check_pin(Bytes(d.begin() + 3, d.begin() + 3 + d[1]));
      if (r.sw != SW_OK)
        return r;
    }
    pin.assign(d.begin() + 3 + d[1], d.end());
    pin_tries_failed = 0;
    user_mode = false;  // the new PIN is presented next
    return Response::status(SW_OK);
  }
  return Response::status(SW_WRONG_P1P2);
}

std::optional<uint8_t> JaCartaCard::free_key_id() const
{
  const auto free = [this](unsigned k) { return !objects.count(static_cast<uint8_t>(k)) && !objects.count(static_cast<uint8_t>(k + 1)); };
  if (numbers_from_top_) {
    for (int k = 253; k >= 1; k -= 2)
      if (free(static_cast<unsigned>(k)))
        return static_cast<uint8_t>(k);
    return std::nullopt;
  }
  for (unsigned k = 1; k <= 253; k += 2)
    if (free(k))
      return static_cast<uint8_t>(k);
  return std::nullopt;
}

Response JaCartaCard::objects_command(const Command& cmd)
{
  if (cmd.p1 == 0x10) {
    Bytes data{0x00, static_cast<uint8_t>(objects.size() >> 8), static_cast<uint8_t>(objects.size())};
    for (const auto& [id, object] : objects)
      data.insert(data.end(), {0x00, id, object.type});
    return Response{data, SW_OK};
  }
  if (cmd.p1 == 0x30) {
    // 00 k, code: the key pair at objects k and k + 1, which must both be free.
    const Bytes& d = cmd.data;
    if (d.size() != 3)
      return Response::status(SW_WRONG_LENGTH);
    if (d[0] != 0x00 || d[1] == 0 || d[1] == 255 || objects.count(d[1]) || objects.count(static_cast<uint8_t>(d[1] + 1)))
      return Response::status(SW_BAD_VALUE);
    return generate_at(d[1], d[2]);
  }
  if (cmd.p1 != 0x20)
    return Response::status(SW_WRONG_P1P2);
  if (cmd.data.size() != 1)
    return Response::status(SW_WRONG_LENGTH);
  const auto k = free_key_id();
  if (!k)
    return Response::status(SW_NO_MEMORY);
  return generate_at(*k, cmd.data[0]);
}

Response JaCartaCard::generate_at(uint8_t k, uint8_t code)
{
  if (code < 1 || code > 3)
    return Response::status(SW_BAD_VALUE);
  std::shared_ptr<GostKey> key = GostKey::generate(gost2_, generator_code(code));
  if (!key)
    return Response::status(SW_FAILED);
  Object& public_key = objects[static_cast<uint8_t>(k + 1)];
  public_key.type = 2;
  public_key.attributes[PUBLIC_KEY_DATA] = key->public_key();
  public_key.attributes[PUBLIC_KEY_VALUE_LEN] = {static_cast<uint8_t>(key->public_key().size())};
  Bytes oid = CRYPTOPRO_SETS;
  oid.push_back(code);
  public_key.attributes[PUBLIC_KEY_OID] = oid;
  Object& private_key = objects[k];
  private_key.type = 1;
  private_key.key = std::move(key);
  return Response{{0x00, k}, SW_OK};
}

Response JaCartaCard::object_command(const Command& cmd)
{
  if (cmd.p1 == 0x20) {
    if (cmd.data != Bytes{0x02} && cmd.data != Bytes{0x03})
      return Response::status(SW_BAD_VALUE);
    // Scratch public keys and other objects come from the top, away from the key pairs.
    for (unsigned id = 255; id >= 1; --id) {
      if (!objects.count(static_cast<uint8_t>(id))) {
        objects[static_cast<uint8_t>(id)].type = cmd.data[0];
        return Response{{0x00, static_cast<uint8_t>(id)}, SW_OK};
      }
    }
    return Response::status(SW_NO_MEMORY);
  }
  if (cmd.p1 != 0x30)
    return Response::status(SW_WRONG_P1P2);
  if (cmd.data.size() != 2)
    return Response::status(SW_WRONG_LENGTH);
  if (object_at(cmd.data) == nullptr)
    return Response::status(SW_NO_OBJECT);
  objects.erase(cmd.data[1]);
  return Response::status(SW_OK);
}

JaCartaCard::Object* JaCartaCard::object_at(const Bytes& data)
{
  if (data.size() < 2 || data[0] != 0x00)
    return nullptr;
  auto it = objects.find(data[1]);
  return it == objects.end() ? nullptr : &it->second;
}

Response JaCartaCard::attribute_command(const Command& cmd)
{
  const Bytes& d = cmd.data;
  if (d.size() < 6)
    return Response::status(SW_WRONG_LENGTH);
  Object* object = object_at(d);
  if (object == nullptr)
    return Response::status(SW_NO_OBJECT);
  const AttributeId attribute{d[2], d[3], d[4], d[5]};
  if (cmd.p1 == 0x20) {
    if (d.size() != 6)
      return Response::status(SW_WRONG_LENGTH);
    auto it = object->attributes.find(attribute);
    if (it == object->attributes.end())
      return Response::status(SW_OK);  // an attribute never written reads as no data
    Bytes answer = cut(d, 6);
    answer.push_back(static_cast<uint8_t>(it->second.size() >> 8));
    answer.push_back(static_cast<uint8_t>(it->second.size()));
    answer.insert(answer.end(), it->second.begin(), it->second.end());
    return Response{answer, SW_OK};
  }
  if (cmd.p1 != 0x30)
    return Response::status(SW_WRONG_P1P2);
  if (d.size() < 8 || d.size() != 8u + (size_t{d[6]} << 8 | d[7]))
    return Response::status(SW_WRONG_LENGTH);
  object->attributes[attribute].assign(d.begin() + 8, d.end());
  return Response::status(SW_OK);
}

Response JaCartaCard::signature_command(const Command& cmd)
{
  const Bytes& d = cmd.data;
  Object* object = object_at(d);
  if (cmd.p1 == 0x10) {
    if (d.size() != 2 + 32)
      return Response::status(SW_WRONG_LENGTH);
    if (object == nullptr || object->type != 1 || !object->key)
      return Response::status(SW_NO_KEY);
    auto r_s = object->key->sign(Bytes(d.begin() + 2, d.end()));
    return r_s ? Response{*r_s, SW_OK} : Response::status(SW_FAILED);
  }
  if (cmd.p1 != 0x20)
    return Response::status(SW_WRONG_P1P2);
  if (d.size() != 2 + 32 + 64)
    return Response::status(SW_WRONG_LENGTH);
  if (object == nullptr || object->type != 2)
    return Response::status(SW_NO_OBJECT);
  const auto oid = object->attributes.find(PUBLIC_KEY_OID);
  const auto value = object->attributes.find(PUBLIC_KEY_DATA);
  if (oid == object->attributes.end() || value == object->attributes.end() || oid->second.size() != 9 ||
      cut(oid->second, 8) != CRYPTOPRO_SETS)
    return Response::status(SW_BAD_VALUE);
  auto model = GostKey::generate(gost2_, generator_code(oid->second[8]));
  auto key = model ? GostKey::with_public_key(*model, value->second) : nullptr;
  if (!key)
    return Response::status(SW_BAD_VALUE);
  auto ok = key->verify(Bytes(d.begin() + 2, d.begin() + 34), Bytes(d.begin() + 34, d.end()));
  if (!ok)
    return Response::status(SW_FAILED);
  return Response::status(*ok ? SW_OK : SW_SIGNATURE_INVALID);
}

Response JaCartaCard::self_test(uint8_t p1, const Bytes& input)
{
  // Answers of this simulator's own: GOST R 34.11-2012 (512 bits) of the input, cut or chained.
  const auto digest = [](const Bytes& data) { return streebog512(data).value_or(Bytes(64, 0x00)); };
  switch (p1) {
  case 0x10:
    return input.size() == 97 ? Response{digest(input), SW_OK} : Response::status(SW_WRONG_LENGTH);
  case 0x30:
    return input.size() == 40 ? Response{cut(digest(input), 12), SW_OK} : Response::status(SW_WRONG_LENGTH);
  case 0x40: {
    if (input.size() != 224)
      return Response::status(SW_WRONG_LENGTH);
    Bytes answer;
    for (Bytes block = digest(input); answer.size() < 160; block = digest(block))
      answer.insert(answer.end(), block.begin(), block.end());
    return Response{cut(answer, 160), SW_OK};
  }
  case 0x50:
    // 06, a six-character PIN, eight bytes: the test PIN is always refused.
    return input.size() == 15 && input[0] == 6 ? Response::status(SW_PIN_INCORRECT)
                                                : Response::status(SW_WRONG_LENGTH);
  default: return Response::status(SW_WRONG_P1P2);
  }
}

}  // namespace cardsim
