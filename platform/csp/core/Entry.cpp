/*
 * Hands results to callers through their buffers and takes text from them, throwing CspError on
 * refusal. putText() and putWord() only lay out bytes; putData() alone applies the length rules.
 */
#include "platform/csp/core/Entry.h"

#include <cstring>

namespace csp
{

void putData(BYTE* out, DWORD* length, der::View data)
{
    if (length == nullptr)
        throw CspError(ERROR_INVALID_PARAMETER);
    const DWORD needed = static_cast<DWORD>(data.size());
    if (out != nullptr && *length < needed) {
        *length = needed;
        // The needed length is already stored here, so the caller can retry with a buffer of that
        // size.
        throw CspError(ERROR_MORE_DATA);
    }
    if (out != nullptr && needed != 0)
        std::memcpy(out, data.data(), needed);
    *length = needed;
}

void putText(BYTE* out, DWORD* length, const std::string& text)
{
    der::Bytes bytes(text.begin(), text.end());
    // The terminating zero counts towards the length: "abc" needs 4 bytes.
    bytes.push_back(0);
    putData(out, length, bytes);
}

void putWord(BYTE* out, DWORD* length, DWORD value)
{
    const der::Bytes bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                           static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    putData(out, length, bytes);
}

std::string callerText(const BYTE* text, std::size_t limit)
{
    if (text == nullptr)
        throw CspError(ERROR_INVALID_PARAMETER);
    const char* start = reinterpret_cast<const char*>(text);
    // Looking one byte past the limit tells a text of exactly limit bytes from a longer one.
    const std::size_t size = ::strnlen(start, limit + 1);
    if (size > limit)
        throw CspError(NTE_BAD_DATA);
    return std::string(start, size);
}

} // namespace csp
