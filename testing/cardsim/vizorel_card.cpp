/*
 * Collects a text sent in pieces, records it as shown, takes the next scripted user answer, and
 * signs the text's GOST hash if it was confirmed. Pieces gather in pending_ until the P2 80
 * command uses them up, and a reset drops them. Other commands go to the base class.
 */
#include "testing/cardsim/vizorel_card.h"

namespace cardsim {

void VizorelCard::reset()
{
  Pelmo2KeyCard::reset();
  pending_.clear();
}

Response VizorelCard::proprietary(const Command& cmd)
{
  if (cmd.cla == 0xBF && cmd.ins == 0xBF && cmd.p1 == 0x00) {
    if (cmd.p2 < min_font_size || cmd.p2 > max_font_size)
      return Response::status(0x6A86);
    font_size = cmd.p2;
    return Response::status(0x9000);
  }
  return Pelmo2KeyCard::proprietary(cmd);
}

Response VizorelCard::extra_operation(const Command& cmd)
{
  if (cmd.p1 != 0x9E || (cmd.p2 != 0xA0 && cmd.p2 != 0x80))
    return Pelmo2KeyCard::extra_operation(cmd);
  if (!device_hashes_)
    return Response::status(0x6985);
  if (cmd.data.empty() || cmd.data.size() > 255 || (cmd.p2 == 0xA0 && cmd.data.size() != 255))
    return Response::status(0x6700);
  pending_.insert(pending_.end(), cmd.data.begin(), cmd.data.end());
  if (cmd.p2 == 0xA0)
    return Response::status(0x9000);
  Bytes text;
  // The swap empties pending_ before the answer is known, so a cancel or a failed hash leaves
  // nothing behind for the next signature.
  text.swap(pending_);
  shown.push_back(text);
  bool confirmed = decisions.empty() || decisions.front();
  if (!decisions.empty())
    decisions.pop_front();
  if (!confirmed)
    return Response::status(0x69F0);
  auto digest = gost94_cryptopro(text);
  if (!digest)
    return Response::status(0x6F00);
  // The engine writes the hash so that it reads as a little-endian number.
  return sign_digest(*digest);
}

}  // namespace cardsim
