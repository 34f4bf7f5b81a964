#include "pki/asn1/Asn1Time.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "pki/asn1/Asn1Error.h"
#include "pki/asn1/Tlv.h"

namespace {

constexpr std::size_t UTC_TIME_LENGTH = 13;
constexpr std::size_t GENERALIZED_TIME_LENGTH = 15;
constexpr int FIRST_UTC_YEAR = 1950;
constexpr int LAST_UTC_YEAR = 2049;

// "Incorrect ASN.1 tag", Windows-1251.
const char* const INCORRECT_TAG_TEXT =
    "\xcd\xe5\xea\xee\xf0\xf0\xe5\xea\xf2\xed\xfb\xe9 ASN.1 \xf2\xfd\xe3";

std::tm utcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    return parts;
}

std::string formatNow(std::uint8_t tag, const std::tm& now)
{
    const int year = now.tm_year + 1900;
    char text[32];
    if (tag == Asn1Time::UTC_TIME)
        std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", (year - 2000 + 100) % 100,
                      now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    else
        std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", year, now.tm_mon + 1, now.tm_mday,
                      now.tm_hour, now.tm_min, now.tm_sec);
    return text;
}

}  // namespace

Asn1Time::Asn1Time()
{
    const std::tm now = utcNow();
    const int year = now.tm_year + 1900;
    tag_ = (year >= FIRST_UTC_YEAR && year <= LAST_UTC_YEAR) ? UTC_TIME : GENERALIZED_TIME;
    time_ = formatNow(tag_, now);
}

Asn1Time::Asn1Time(std::uint8_t tag)
{
    if (tag != UTC_TIME && tag != GENERALIZED_TIME) throw std::logic_error(INCORRECT_TAG_TEXT);
    tag_ = tag;
    time_ = formatNow(tag, utcNow());
}

Asn1Time::Asn1Time(std::string_view text) : time_(text)
{
    if (text.empty()) return;
    const bool zulu = text.back() == 'Z';
    if (zulu && text.size() == UTC_TIME_LENGTH)
        tag_ = UTC_TIME;
    else if (zulu && text.size() == GENERALIZED_TIME_LENGTH)
        tag_ = GENERALIZED_TIME;
    else
        throw std::invalid_argument(asn1::localization().message("ASN1-001002"));
}

ByteVector Asn1Time::derEncoding() const { return Tlv(tag_, ByteVector(time_.begin(), time_.end())).data(); }

std::string Asn1Time::calendareDate() const
{
    if (time_.empty()) return {};
    const std::string full = conv::utc_to_generalized(time_);
    if (full.size() < 8) return {};
    return full.substr(6, 2) + "." + full.substr(4, 2) + "." + full.substr(0, 4);
}

bool Asn1Time::operator==(const Asn1Time& other) const
{
    return conv::utc_to_generalized(time_) == conv::utc_to_generalized(other.time_);
}

bool Asn1Time::operator<(const Asn1Time& other) const
{
    return conv::utc_to_generalized(time_) < conv::utc_to_generalized(other.time_);
}

namespace conv {

std::string utc_to_generalized(std::string_view text)
{
    if (text.size() == GENERALIZED_TIME_LENGTH && text.back() == 'Z') return std::string(text);
    // Two-digit years below 50 belong to this century; shorter texts compare on their own length.
    const std::size_t n = text.size() < 2 ? text.size() : 2;
    const int order = text.substr(0, n).compare(std::string_view("50").substr(0, n));
    const bool twentyFirst = order < 0 || (order == 0 && n < 2);
    return std::string(twentyFirst ? "20" : "19") + std::string(text);
}

}  // namespace conv
