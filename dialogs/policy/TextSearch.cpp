/*
 * Literal text searches for a password, done without any expression engine, plus the escaping
 * needed where text does go into one.
 */
#include "dialogs/policy/TextSearch.h"

#include "dialogs/policy/WipedText.h"

#include <algorithm>

std::wstring escapeRegex(std::wstring_view text)
{
    static constexpr std::wstring_view special = L"-^$*+?.()|[]{}\\";
    std::wstring escaped;
    // Twice the length covers the worst case, every character escaped, so appending never
    // reallocates.
    escaped.reserve(text.size() * 2);
    for (wchar_t c : text) {
        if (special.find(c) != std::wstring_view::npos)
            escaped += L'\\';
        escaped += c;
    }
    return escaped;
}

std::size_t countStringOccurences(std::wstring_view text, std::wstring_view first, std::wstring_view second)
{
    std::size_t count = 0;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t atFirst = text.find(first, from);
        const std::size_t atSecond = text.find(second, from);
        // npos is the largest size_t, so min prefers a needle that was found and gives npos only
        // when both are missing.
        const std::size_t at = std::min(atFirst, atSecond);
        if (at == std::wstring_view::npos)
            break;
        ++count;
        const std::size_t length = at == atFirst ? first.size() : second.size();
        // An empty needle still advances by one, which ends the loop.
        from = at + std::max<std::size_t>(length, 1);
    }
    return count;
}

bool containsEitherWay(std::wstring_view text, std::wstring_view needle)
{
    const WipedText mirror = reversed(needle);
    return text.find(needle) != std::wstring_view::npos ||
           text.find(mirror.view()) != std::wstring_view::npos;
}
