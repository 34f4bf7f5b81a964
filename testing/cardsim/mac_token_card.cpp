#include "testing/cardsim/mac_token_card.h"

#include <algorithm>
#include <optional>

namespace cardsim {

namespace {

// The token's data fields: one-byte tags, lengths of one byte or 00 HH LL.
std::optional<std::vector<std::pair<uint8_t, Bytes>>> parse_items(const Bytes& data)
{
  std::vector<std::pair<uint8_t, Bytes>> items;
  size_t p = 0;
  while (p < data.size()) {
    if (p + 2 > data.size())
      return std::nullopt;
    uint8_t tag = data[p];
    size_t length = data[p + 1];
    p += 2;
    if (length == 0 && p + 2 <= data.size()) {
      length = size_t{data[p]} << 8 | data[p + 1];
      p += 2;
    }
    if (p + length > data.size())
      return std::nullopt;
    items.emplace_back(tag, Bytes(data.begin() + static_cast<long>(p), data.begin() + static_cast<long>(p + length)));
    p += length;
  }
  return items;
}

// The values of exactly these tags, in this order.
std::optional<std::pair<Bytes, Bytes>> two_items(const Bytes& data, uint8_t first, uint8_t second)
{
  auto items = parse_items(data);
  if (!items || items->size() != 2 || (*items)[0].first != first || (*items)[1].first != second)
    return std::nullopt;
  return std::make_pair((*items)[0].second, (*items)[1].second);
}

Bytes ascii_digits(const char* digits)
{
  return Bytes(digits, digits + std::char_traits<char>::length(digits));
}

}  // namespace

Bytes mac_token_factory_pin()
{
  Bytes pin;
  for (char digit = '3'; digit <= '8'; ++digit)
    pin.push_back(static_cast<uint8_t>(digit));
  return pin;
}

MacTokenCard::MacTokenCard(State initial)
    : state(initial), device_key_(GostKey::generate(true, 9)), random_(4242)
{
  pin.value = mac_token_factory_pin();
  pin.tries = pin.max_tries = MAX_TRIES;
}

Bytes MacTokenCard::atr() const
{
  Bytes atr = {0x3B, 0x9B, 0x96, 0x01, 0x80, 0x31, 0x01, 0x61, 0x00, 0x73, 0x00, 0x21, atr_byte12, 0x81, state};
  uint8_t tck = 0;
  for (size_t i = 1; i < atr.size(); ++i)
    tck ^= atr[i];
  atr.push_back(tck);
  return atr;
}

void MacTokenCard::reset()
{
  session_.clear();
  if (activated_ && state == Fresh)
    state = Usable;
  activated_ = false;
  if (state == Usable && pin.tries == 0)
    state = Blocked;
}

Response MacTokenCard::process(const Command& cmd)
{
  if (cmd.cla != 0x00)
    return Response::status(0x6E00);
  switch (cmd.ins) {
  case 0xF5: return device_information();
  case 0x20: return session(cmd);
  case 0x24: return change_pin(cmd);
  case 0x2A: return sign(cmd);
  case 0xF0: return activate(cmd);
  default: return Response::status(0x6D00);
  }
}

Response MacTokenCard::device_information() const
{
  Bytes data = {0x95, static_cast<uint8_t>(serial.size())};
  data.insert(data.end(), serial.begin(), serial.end());
  data.insert(data.end(), {0x96, 0x01, static_cast<uint8_t>(default_pin ? 1 : 0)});
  if (report_tries)
    data.insert(data.end(), {0x97, 0x01, static_cast<uint8_t>(pin.tries)});
  return Response{data, 0x9000};
}

Response MacTokenCard::session(const Command& cmd)
{
  if (cmd.p2 != 0x01)
    return Response::status(0x6A86);
  if (cmd.p1 == CLOSE_SESSION) {
    if (session_.empty() || cmd.data != session_)
      return Response::status(0x6A80);
    session_.clear();
    ++sessions_closed;
    return Response::status(0x9000);
  }
  if (cmd.p1 != 0x01)
    return Response::status(0x6A86);
  if (state != Usable)
    return Response::status(0x6985);
  if (cmd.data.empty())
    return Response::status(0x6700);
  Response verdict = verify_reference(pin, cmd.data);
  if (verdict.sw != 0x9000)
    return verdict;
  pin.verified = false;  // a PIN counts only for the session it opens
  session_ = random_.next(4);
  ++sessions_opened;
  return Response{session_, 0x9000};
}

Response MacTokenCard::change_pin(const Command& cmd)
{
  if (session_.empty())
    return Response::status(0x6982);
  auto pins = two_items(cmd.data, 0x01, 0x02);
  if (!pins || pins->second.empty())
    return Response::status(0x6A80);
  if (pins->first != pin.value)
    return Response::status(0x6982);
  pin.value = pins->second;
  pin.tries = pin.max_tries;
  default_pin = false;
  return Response::status(0x9000);
}

Response MacTokenCard::sign(const Command& cmd)
{
  if (cmd.p1 != 0x9E || cmd.p2 != 0x80)
    return Response::status(0x6A86);
  auto items = two_items(cmd.data, 0x82, 0x01);
  if (session_.empty() || !items || items->first != session_)
    return Response::status(0x6982);
  auto hash = streebog512(items->second);
  if (!hash || !device_key_)
    return Response::status(0x6F00);
  // The key signs the hash read as a little-endian number, as the engine reads it.
  auto r_s = device_key_->sign(Bytes(hash->rbegin(), hash->rend()));
  if (!r_s)
    return Response::status(0x6F00);
  const auto half = static_cast<long>(r_s->size() / 2);
  Bytes s_r(r_s->begin() + half, r_s->end());
  s_r.insert(s_r.end(), r_s->begin(), r_s->begin() + half);
  return Response{s_r, 0x9000};
}

Response MacTokenCard::activate(const Command& cmd)
{
  if (cmd.p1 != 0x01 || cmd.p2 != 0x00)
    return Response::status(0x6A86);
  if (state != Fresh || activated_)
    return Response::status(0x6985);
  auto items = two_items(cmd.data, 0x01, 0x02);
  if (!items || items->second.size() != 400)
    return Response::status(0x6A80);
  if (items->first != ascii_digits("59038416"))
    return Response::status(0x6982);
  activation_random = items->second;
  activated_ = true;
  return Response::status(0x9000);
}

}  // namespace cardsim
