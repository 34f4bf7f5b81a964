#pragma once

// The little DER that the CSP writes and reads itself: its container and store files, public-key
// records and the length of a certificate handed over without one. Malformed input throws
// CspError(NTE_BAD_DATA).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace csp::der
{

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

enum Tag : std::uint8_t {
    INTEGER = 0x02,
    BIT_STRING = 0x03,
    OCTET_STRING = 0x04,
    OBJECT = 0x06,
    SEQUENCE = 0x30,
    CONTEXT_0 = 0xA0,
    CONTEXT_1 = 0xA1,
};

Bytes tlv(std::uint8_t tag, View content);
Bytes sequence(std::initializer_list<Bytes> parts);
Bytes integer(std::uint64_t value);
Bytes octets(View content);
Bytes octets(std::string_view text);
// An OBJECT IDENTIFIER from its dotted text.
Bytes objectId(std::string_view dotted);
std::string objectIdText(View content);

// The length of the whole element that starts the bytes, read from its header only.
std::size_t elementLength(View bytes);

struct Element {
    std::uint8_t tag;
    View content;
    View whole;
};

class Reader
{
  public:
    explicit Reader(View bytes) : rest_(bytes) {}
    bool atEnd() const { return rest_.empty(); }
    std::uint8_t peekTag() const;
    Element next();
    View expect(std::uint8_t tag);
    std::uint64_t integer();
    std::string text(std::uint8_t tag = OCTET_STRING);

  private:
    View rest_;
};

} // namespace csp::der
