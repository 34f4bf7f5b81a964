#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pki/asn1/ByteVector.h"

// A UTC time of a certificate or an attribute: UTCTime (YYMMDDhhmmssZ), GeneralizedTime
// (YYYYMMDDhhmmssZ) or the empty time.
class Asn1Time {
public:
    static constexpr std::uint8_t UTC_TIME = 0x17;
    static constexpr std::uint8_t GENERALIZED_TIME = 0x18;

    // The current time, as UTCTime for the years 1950 to 2049, else as GeneralizedTime.
    Asn1Time();
    // The current time in the given form; other tags raise std::logic_error.
    explicit Asn1Time(std::uint8_t tag);
    // A stored text; other than empty, 13 or 15 characters ending in 'Z' raises std::invalid_argument.
    explicit Asn1Time(std::string_view text);

    ByteVector derEncoding() const;
    std::string time() const { return time_; }
    std::uint8_t tag() const { return tag_; }
    // DD.MM.YYYY, or empty for the empty time.
    std::string calendareDate() const;

    // Times compare by their four-digit-year form; the tag does not matter.
    bool operator==(const Asn1Time& other) const;
    bool operator!=(const Asn1Time& other) const { return !(*this == other); }
    bool operator<(const Asn1Time& other) const;
    bool operator<=(const Asn1Time& other) const { return !(other < *this); }
    bool operator>(const Asn1Time& other) const { return other < *this; }
    bool operator>=(const Asn1Time& other) const { return !(*this < other); }

private:
    std::uint8_t tag_ = 0;
    std::string time_;
};

namespace conv {
// Puts the century in front of a UTCTime text; a 15-character text ending in 'Z' is kept.
std::string utc_to_generalized(std::string_view text);
}
