#pragma once

#include <cstdint>
#include <vector>

// The byte string in which every DER item, content and key travels through the ASN.1 layer.
using ByteVector = std::vector<std::uint8_t>;
