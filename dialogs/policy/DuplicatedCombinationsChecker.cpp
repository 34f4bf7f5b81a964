#include "dialogs/policy/DuplicatedCombinationsChecker.h"

#include "dialogs/policy/TextSearch.h"
#include "dialogs/policy/WipedText.h"

namespace
{

// Every substring [i, e) with i in the first half and m <= e - i, e <= half + m - 1, is counted
// together with its mirror image; a second occurrence of either fails the password. The count is a
// plain search, so characters with a meaning in regular expressions (the backslash too) are literal.
bool noCombinationRepeated(std::wstring_view password, const std::locale&, std::uint8_t m)
{
    const std::size_t length = password.size();
    const std::size_t half = length / 2;
    if (length < half + m)
        return true;
    const WipedText folded = foldCase(password);
    const std::wstring_view text = folded.view();
    for (std::size_t i = 0; i < half; ++i) {
        for (std::size_t end = i + m; end <= half + m - 1; ++end) {
            const std::wstring_view combination = text.substr(i, end - i);
            const WipedText mirror = reversed(combination);
            if (countStringOccurences(text, combination, mirror.view()) > 1)
                return false;
        }
    }
    return true;
}

} // namespace

DuplicatedCombinationsChecker::DuplicatedCombinationsChecker(std::uint8_t m)
    : UintChecker(m, noCombinationRepeated)
{
}
