#pragma once

#include <cstdint>
#include <vector>

namespace apdu
{

// A response APDU: the data followed by SW1 SW2, as received.
class Response
{
  public:
    Response() = default;
    // Fewer than two bytes throw std::invalid_argument; unless noCheck, a failing status word throws
    // its exception (see StatusWordTable.h).
    Response(std::vector<std::uint8_t> bytes, bool noCheck);

    std::uint16_t getSw() const;
    std::uint8_t getSw1() const;
    std::uint8_t getSw2() const;
    std::vector<std::uint8_t> getData() const;
    // Raises the status word's exception unless the status word is accepted.
    void check() const;
    // Raises the exception of a status word; never returns.
    [[noreturn]] static void handleError(std::uint16_t sw);

  private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace apdu
