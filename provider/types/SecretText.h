#pragma once

#include "base/text/SecureZero.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// Storage for PINs and key passwords: every buffer the text ever occupied is overwritten before it is
// given back, whether the text grew, shrank or went out of scope.
template <class T> struct WipingAllocator {
    using value_type = T;

    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept // NOLINT: rebinding converts implicitly
    {
    }

    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept
    {
        qs::secureZero(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }

    template <class U> bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

using WipedWString = std::basic_string<wchar_t, std::char_traits<wchar_t>, WipingAllocator<wchar_t>>;

// A wide text (one code point per element) that wipes itself, the short-text buffer inside the object
// included, when it goes.
class SecretWString : public WipedWString
{
  public:
    using WipedWString::WipedWString;
    SecretWString() = default;
    explicit SecretWString(std::wstring_view text) : WipedWString(text.data(), text.size()) {}
    SecretWString(const SecretWString&) = default;
    SecretWString(SecretWString&&) = default;
    SecretWString& operator=(const SecretWString&) = default;
    SecretWString& operator=(SecretWString&&) = default;
    ~SecretWString() { qs::secureZero(data(), (capacity() + 1) * sizeof(wchar_t)); }

    std::wstring_view view() const { return {data(), size()}; }
};
