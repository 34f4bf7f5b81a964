#include "testing/cardsim/t0_card.h"

#include <algorithm>

namespace cardsim {

Bytes with_sw(Bytes data, uint16_t sw)
{
  data.push_back(static_cast<uint8_t>(sw >> 8));
  data.push_back(static_cast<uint8_t>(sw));
  return data;
}

void T0Card::reset()
{
  pending_.clear();
}

Bytes T0Card::get_response(size_t le)
{
  if (pending_.empty())
    return with_sw({}, 0x6985);
  size_t n = std::min(le, pending_.size());
  Bytes chunk(pending_.begin(), pending_.begin() + static_cast<long>(n));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
  if (!pending_.empty())
    return with_sw(chunk, static_cast<uint16_t>(0x6100 | std::min<size_t>(pending_.size(), 0xFF)));
  return with_sw(chunk, pending_sw_);
}

Bytes T0Card::transmit(const Bytes& apdu)
{
  if (apdu.size() < 4)
    return with_sw({}, 0x6700);
  Command cmd{apdu[0], apdu[1], apdu[2], apdu[3], {}, std::nullopt};
  size_t p3 = apdu.size() > 4 ? apdu[4] : 0;
  if (cmd.ins == 0xC0 && cmd.cla == 0x00)
    return get_response(p3 == 0 ? 256 : p3);
  pending_.clear();
  if (apdu.size() > 4 && is_case2(cmd.cla, cmd.ins)) {
    if (apdu.size() != 5)
      return with_sw({}, 0x6700);
    size_t le = p3 == 0 ? 256 : p3;
    cmd.le = le;
    Response r = process(cmd);
    if (r.sw != 0x9000 && r.sw != 0x6200)
      return with_sw({}, r.sw);
    if (r.data.size() != le && r.data.size() < 256)
      return with_sw({}, static_cast<uint16_t>(0x6C00 | r.data.size()));
    return with_sw(r.data, r.sw);
  }
  if (apdu.size() > 5)
    cmd.data.assign(apdu.begin() + 5, apdu.end());
  if (apdu.size() > 4 && cmd.data.size() != p3)
    return with_sw({}, 0x6700);
  Response r = process(cmd);
  if (r.data.empty() || (r.sw != 0x9000 && r.sw != 0x6200))
    return with_sw({}, r.sw);
  pending_ = r.data;
  pending_sw_ = r.sw;
  return with_sw({}, static_cast<uint16_t>(0x6100 | (r.data.size() >= 256 ? 0 : r.data.size())));
}

}  // namespace cardsim
