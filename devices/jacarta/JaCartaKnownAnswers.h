#pragma once

#include "base/text/Hex.h"

#include <cstdint>
#include <vector>

// Inputs of the four self tests and the exact answers expected of the device.
struct JaCartaKnownAnswers {
    std::vector<std::uint8_t> signInput;          // 97 bytes: one byte, then three 32-byte blocks
    std::vector<std::uint8_t> signAnswer;         // 64 bytes
    std::vector<std::uint8_t> cryptInput;         // 40 bytes: a 32-byte block and an 8-byte block
    std::vector<std::uint8_t> cryptAnswer;        // 12 bytes
    std::vector<std::uint8_t> randomInput;        // 224 bytes: 96, 96 and 32 bytes
    std::vector<std::uint8_t> randomAnswer;       // 160 bytes
    std::vector<std::uint8_t> authenticationTail; // the 8 bytes after the test PIN
};

const JaCartaKnownAnswers& jacartaKnownAnswers();
