#pragma once

#include "dialogs/policy/AbstractChecker.h"

#include <cstdint>
#include <string>
#include <vector>

// Holds when no window of substrLength neighbouring characters of any sequence appears in the
// case-folded password, forwards or backwards. Sequences are taken as given (not folded); one shorter
// than the window contributes nothing.
class PredefinedSequencesChecker : public AbstractChecker
{
  public:
    using Predicate = std::function<bool(std::wstring_view, const std::locale&,
                                         const std::vector<std::wstring>&, std::uint8_t)>;

    PredefinedSequencesChecker(std::vector<std::wstring> sequences, std::uint8_t substrLength);

    bool operator()(std::wstring_view password, const std::locale& locale) const override;

    const std::vector<std::wstring>& sequences() const { return sequences_; }
    std::uint8_t substrLength() const { return substrLength_; }

  private:
    std::vector<std::wstring> sequences_;
    std::uint8_t substrLength_;
    Predicate predicate_;
};

// The keyboard rows and alphabets checked when a policy names no sequences: the Latin and Russian
// keyboard rows, the Ukrainian keyboard row, the Latin, Russian and Ukrainian alphabets and the digits
// from one to nine followed by zero.
const std::vector<std::wstring>& defaultPredefinedSequences();
