/*
 * Checks a password's length against two inclusive bounds held by the checker. With min 8 and max
 * 12, lengths 8 and 12 both pass; if min exceeds max, nothing does.
 */
#include "dialogs/policy/LengthChecker.h"

namespace
{

bool lengthWithin(std::wstring_view password, const std::locale&, std::uint8_t min, std::uint8_t max)
{
    return min <= password.size() && password.size() <= max;
}

} // namespace

LengthChecker::LengthChecker(std::uint8_t min, std::uint8_t max)
    : min_(min), max_(max), predicate_(lengthWithin)
{
}

bool LengthChecker::operator()(std::wstring_view password, const std::locale& locale) const
{
    return predicate_(password, locale, min_, max_);
}
