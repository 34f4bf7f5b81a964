/*
 * Judges typed secrets and reports the first failure as an exception whose text comes from the
 * signer catalogue in its current language. The checks build on each other: the change form checks
 * the current value, then runs the set form, which runs the single-field check on both of its
 * values before comparing them. The order of the steps therefore decides which message the user
 * sees when several things are wrong.
 */
#include "dialogs/auth/FieldChecks.h"

#include "dialogs/policy/PasswordValidator.h"

#include "base/l10n/SignerTexts.h"

#include <map>
#include <stdexcept>
#include <string>

namespace
{

const char* text(const std::string& code)
{
    return orvex_signer::localization().message(code.c_str());
}

const char* requirementCode(PasswordRequirement requirement)
{
    static const std::map<PasswordRequirement, const char*> CODES{
        {PasswordRequirement::regex, "QS-003023"},
        {PasswordRequirement::upperCase, "QS-003008"},
        {PasswordRequirement::lowerCase, "QS-003009"},
        {PasswordRequirement::digit, "QS-003010"},
        {PasswordRequirement::special, "QS-003011"},
        {PasswordRequirement::duplicatedSymbols, "QS-003020"},
        {PasswordRequirement::predefinedSequences, "QS-003021"},
        {PasswordRequirement::duplicatedCombinations, "QS-003022"},
    };
    // A requirement without a row makes at() throw std::out_of_range, which is not the
    // std::invalid_argument that callers expect, so a new requirement needs a row here.
    return CODES.at(requirement);
}

// Typed secrets are compared without an early exit, so the time taken tells nothing of where they differ.
bool sameText(std::wstring_view a, std::wstring_view b)
{
    // The loop below indexes b by the length of a, so the lengths must be equal first.
    if (a.size() != b.size())
        return false;
    wchar_t difference = 0;
    // Each differing pair leaves bits set that later pairs cannot clear: 'a' ^ 'b' is 3, and OR
    // with 0 keeps 3.
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= a[i] ^ b[i];
    return difference == 0;
}

} // namespace

void checkField(const InputField& field, const PasswordPolicy& policy, const FieldNames& words)
{
    const Localization& catalogue = orvex_signer::localization();
    // Tested before the range, so that an empty field is reported by its own name and not as a
    // wrong length.
    if (field.value.empty())
        throw std::invalid_argument(catalogue.message("QS-003012", field.name.c_str()));

    const PasswordValidator validator(policy, field.value);
    if (validator.isOutOfRange())
        throw std::invalid_argument(catalogue.message("QS-003013", text(words.genitive),
                                                      std::to_string(policy.minLength).c_str(),
                                                      std::to_string(policy.maxLength).c_str()));
    for (PasswordRequirement requirement : validator.requirementList())
        if (!validator.hasRequirement(requirement))
            throw std::invalid_argument(std::string(text(words.nominative)) + " " +
                                        catalogue.message(requirementCode(requirement)));
}

void checkSetForm(const SetForm& form, const FieldNames& words, const PasswordPolicy& policy)
{
    checkField(form.newValue, policy, words);
    checkField(form.confirmation, policy, words);
    if (!sameText(form.newValue.value, form.confirmation.value))
        throw std::invalid_argument(orvex_signer::localization().message("QS-003014", text(words.plural)));
}

void checkChangeForm(const ChangeForm& form, const FieldNames& words, const PasswordPolicy& policy)
{
    // The policy for new values is not applied here: with a range of 6 to 8, a current value of
    // one character still passes.
    checkField(form.current, STANDART_PASSWORD_POLICY, words);
    checkSetForm({form.newValue, form.confirmation}, words, policy);
    if (sameText(form.current.value, form.newValue.value))
        throw std::invalid_argument(
            orvex_signer::localization().message("QS-003019", form.newValue.name.c_str()));
}
