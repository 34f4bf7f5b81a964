#include "testing/cardsim/t1_card.h"

namespace cardsim {

Bytes T1Card::transmit(const Bytes& apdu)
{
  if (apdu.size() < 4)
    return with_sw({}, 0x6700);
  Command cmd{apdu[0], apdu[1], apdu[2], apdu[3], {}, std::nullopt};
  if (apdu.size() == 4) {
    // Case 1: the header alone.
  } else if (apdu.size() == 5) {
    cmd.le = apdu[4] == 0 ? 256 : apdu[4];
  } else if (apdu[4] == 0 && apdu.size() == 7) {
    size_t le = size_t{apdu[5]} << 8 | apdu[6];
    cmd.le = le == 0 ? 65536 : le;
  } else if (apdu[4] == 0 && apdu.size() > 7) {
    // Extended form: Lc 00 HH LL, then the data and an optional two-byte Le.
    size_t lc = size_t{apdu[5]} << 8 | apdu[6];
    if (lc == 0 || (apdu.size() != 7 + lc && apdu.size() != 9 + lc))
      return with_sw({}, 0x6700);
    cmd.data.assign(apdu.begin() + 7, apdu.begin() + 7 + static_cast<long>(lc));
    if (apdu.size() == 9 + lc) {
      size_t le = size_t{apdu[7 + lc]} << 8 | apdu[8 + lc];
      cmd.le = le == 0 ? 65536 : le;
    }
  } else if (apdu.size() > 5) {
    size_t lc = apdu[4];
    if (lc == 0 || (apdu.size() != 5 + lc && apdu.size() != 6 + lc))
      return with_sw({}, 0x6700);
    cmd.data.assign(apdu.begin() + 5, apdu.begin() + 5 + static_cast<long>(lc));
    if (apdu.size() == 6 + lc)
      cmd.le = apdu.back() == 0 ? 256 : apdu.back();
  }
  Response r = process(cmd);
  if (cmd.le && r.data.size() > *cmd.le)
    r.data.resize(*cmd.le);
  if (!cmd.le && !answers_without_le(cmd))
    r.data.clear();  // a command without Le gets no data back
  return with_sw(r.data, r.sw);
}

}  // namespace cardsim
