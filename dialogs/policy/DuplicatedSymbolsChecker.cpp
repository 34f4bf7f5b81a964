#include "dialogs/policy/DuplicatedSymbolsChecker.h"

#include "dialogs/policy/WipedText.h"

#include <algorithm>

namespace
{

// Counts each character over the whole folded text, itself included: with n = 2, three equal
// characters give 3 > 2 and fail. An empty password passes.
bool noCharacterRepeatedMore(std::wstring_view password, const std::locale&, std::uint8_t n)
{
    const WipedText folded = foldCase(password);
    const std::wstring_view text = folded.view();
    return std::none_of(text.begin(), text.end(), [&](wchar_t c) {
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), c)) > n;
    });
}

} // namespace

DuplicatedSymbolsChecker::DuplicatedSymbolsChecker(std::uint8_t n) : UintChecker(n, noCharacterRepeatedMore)
{
}
