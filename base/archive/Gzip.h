#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

// Failures of the gzip helpers; a failing call throws a copy of one of them. Their texts are
// fixed Windows-1251 texts, whatever the current language.
extern const std::runtime_error DEFLATE_ERROR;
extern const std::runtime_error INFLATE_ERROR;

namespace gzip
{

// One gzip member (RFC 1952) holding the input; empty input gives empty output.
std::vector<std::uint8_t> deflateBuffer(const std::vector<std::uint8_t>& input);

// The contents of the first gzip member of the input; input after its end is ignored.
// A member that ends before its trailer, or any other damage, throws INFLATE_ERROR.
std::vector<std::uint8_t> inflateBuffer(const std::vector<std::uint8_t>& input);

} // namespace gzip
