#pragma once

#include <cctype>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pki/asn1/ByteVector.h"

// Test helper: "30 03 02 01 05" -> bytes (spaces and line breaks ignored), and back.
inline ByteVector hexBytes(std::string_view text)
{
    ByteVector out;
    int high = -1;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("bad hex in test data");
        const int nibble = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
        if (high < 0) {
            high = nibble;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + nibble));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd hex in test data");
    return out;
}

inline std::string hexText(const ByteVector& bytes)
{
    static const char* const digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}
