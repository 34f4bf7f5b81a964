#include "module/tests/scripted_card.h"

#include "testing/cardsim/hex.h"

namespace didavo_test {

Bytes hex(const std::string& text)
{
  return cardsim::from_hex(text);
}

std::string to_hex(const Bytes& bytes)
{
  return cardsim::hex_line(bytes);
}

}  // namespace didavo_test
