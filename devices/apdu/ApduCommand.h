#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace apdu
{

using Bytes = std::vector<std::uint8_t>;

// An ISO 7816-4 command APDU. le = -1 means the command has no Le field.
class Command
{
  public:
    Command(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2);
    Command(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, std::int16_t le);
    Command(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, Bytes data);
    Command(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, Bytes data, std::int16_t le);
    // A whole APDU written in hexadecimal: header, then optionally Lc, data and one Le byte.
    explicit Command(std::string_view hex);
    // The data may be a PIN or a key password: it is wiped with the command.
    ~Command();
    Command(const Command&) = default;
    Command(Command&&) = default;
    Command& operator=(const Command&) = default;
    Command& operator=(Command&&) = default;

    std::uint8_t getCla() const { return cla_; }
    std::uint8_t getIns() const { return ins_; }
    std::uint8_t getP1() const { return p1_; }
    std::uint8_t getP2() const { return p2_; }
    Bytes getData() const { return data_; }
    std::int16_t getLe() const { return le_; }

    // The bytes to transmit: the short form, or the extended one once the data reaches 256 bytes.
    Bytes getRequest() const;

  private:
    std::uint8_t cla_ = 0;
    std::uint8_t ins_ = 0;
    std::uint8_t p1_ = 0;
    std::uint8_t p2_ = 0;
    Bytes data_;
    std::int16_t le_ = -1;
};

} // namespace apdu
