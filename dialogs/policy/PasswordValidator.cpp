/*
 * Evaluates a policy against a password during construction and keeps only the results, not the
 * password. The length verdict is separate from the requirement checks, which run even when the
 * length is out of range.
 */
#include "dialogs/policy/PasswordValidator.h"

#include <locale>
#include <stdexcept>

namespace
{

// Without the Russian locale (not generated on this machine) the process's global one classifies.
std::locale checkLocale()
{
    // The named locale's constructor throws std::runtime_error when the system lacks it.
    try {
        return std::locale(RU_LOCALE);
    } catch (const std::runtime_error&) {
        return std::locale();
    }
}

} // namespace

PasswordValidator::PasswordValidator(const PasswordPolicy& policy, std::wstring_view password)
    : outOfRange_(password.size() > policy.maxLength || password.size() < policy.minLength),
      minLength_(policy.minLength), maxLength_(policy.maxLength), requirements_(policy.requirements)
{
    strongCheck(policy, password);
}

std::vector<PasswordRequirement> PasswordValidator::requirementList() const
{
    std::vector<PasswordRequirement> list;
    list.reserve(requirements_.size());
    for (const auto& [requirement, checker] : requirements_)
        list.push_back(requirement);
    return list;
}

bool PasswordValidator::hasRequirement(PasswordRequirement requirement) const
{
    // Looks up with find, since operator[] would insert an entry for a requirement that was never
    // checked.
    const auto found = results_.find(requirement);
    return found != results_.end() && found->second;
}

void PasswordValidator::strongCheck(const PasswordPolicy& policy, std::wstring_view password)
{
    if (policy.requirements.empty())
        return;
    const std::locale locale = checkLocale();
    for (const auto& [requirement, checker] : policy.requirements) {
        // On a repeated call, met requirements stay met, while failed ones are checked again and
        // overwritten.
        if (hasRequirement(requirement))
            continue;
        results_[requirement] = (*checker)(password, locale);
    }
}
