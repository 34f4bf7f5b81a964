#pragma once

// The frame of every exported CryptoAPI function: no exception crosses the C boundary; a failure
// becomes FALSE (or a null pointer) with its code as the calling thread's last error.

#include "platform/csp/core/CspError.h"
#include "platform/csp/core/Der.h"

#include <new>

namespace csp
{

template <class Result, class Body>
Result guarded(Result failure, Body&& body) noexcept
{
    try {
        return body();
    } catch (const CspError& error) {
        SetLastError(error.code());
    } catch (const std::bad_alloc&) {
        SetLastError(NTE_NO_MEMORY);
    } catch (...) {
        SetLastError(NTE_FAIL);
    }
    return failure;
}

template <class Body>
BOOL entry(Body&& body) noexcept
{
    return guarded<BOOL>(0, [&] {
        body();
        return 1;
    });
}

// The CryptoAPI's two-call pattern for variable-length results: with no buffer, only the length
// is given; a buffer too small gets the length and ERROR_MORE_DATA.
void putData(BYTE* out, DWORD* length, der::View data);
void putText(BYTE* out, DWORD* length, const std::string& text);
void putWord(BYTE* out, DWORD* length, DWORD value);

// A zero-terminated text the caller passed, at most limit bytes long.
std::string callerText(const BYTE* text, std::size_t limit);

} // namespace csp
