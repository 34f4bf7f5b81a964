/*
 * Slides a fixed-size window along each sequence and rejects the password at the first window
 * found in it in either direction. The sequences and window size live in the checker and are
 * handed to the predicate on every call.
 */
#include "dialogs/policy/PredefinedSequencesChecker.h"

#include "dialogs/policy/TextSearch.h"
#include "dialogs/policy/WipedText.h"

namespace
{

// Windows are searched as plain text: a sequence holding "(", "[", "." or "\" (a shifted digit row,
// say) must not turn into an expression that fails to compile or matches anything.
bool noWindowOfAnySequence(std::wstring_view password, const std::locale&,
                           const std::vector<std::wstring>& sequences, std::uint8_t substrLength)
{
    // Folded once for all windows; the views passed to the search point into this object, so it
    // must outlive the loops.
    const WipedText folded = foldCase(password);
    for (const std::wstring& sequence : sequences) {
        if (sequence.size() < substrLength)
            continue;
        const std::wstring_view whole = sequence;
        // The last window ends exactly at the sequence's end and none wraps round: ten characters
        // with a window of 4 give starts 0 to 6.
        for (std::size_t i = 0; i + substrLength <= whole.size(); ++i)
            if (containsEitherWay(folded.view(), whole.substr(i, substrLength)))
                return false;
    }
    return true;
}

} // namespace

PredefinedSequencesChecker::PredefinedSequencesChecker(std::vector<std::wstring> sequences,
                                                       std::uint8_t substrLength)
    : sequences_(std::move(sequences)), substrLength_(substrLength), predicate_(noWindowOfAnySequence)
{
}

bool PredefinedSequencesChecker::operator()(std::wstring_view password, const std::locale& locale) const
{
    return predicate_(password, locale, sequences_, substrLength_);
}

const std::vector<std::wstring>& defaultPredefinedSequences()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<std::wstring> sequences{
        L"qwertyuiopasdfghjklzxcvbnm",
        L"йцукенгшщзхъфывапролджэячсмитьбю",
        L"йцукенгшщзхїфівапролджєячсмитьбю",
        L"abcdefghijklmnopqrstuvwxyz",
        L"абвгдеёжзиклмнопрстуфхцчшщьъэюя",
        L"абвгдеєжзиіїйклмнопрстуфхцчшщьюя",
        L"1234567890",
    };
    return sequences;
}
