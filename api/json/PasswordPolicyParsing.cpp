#include "api/json/PasswordPolicyParsing.h"

#include "api/json/Members.h"
#include "base/json/Keys.h"
#include "base/text/Encoding.h"
#include "dialogs/policy/CharacterClassCheckers.h"
#include "dialogs/policy/DuplicatedCombinationsChecker.h"
#include "dialogs/policy/DuplicatedSymbolsChecker.h"
#include "dialogs/policy/PredefinedSequencesChecker.h"
#include "dialogs/policy/RegexChecker.h"

#include <stdexcept>
#include <string>
#include <vector>

using json_members::member;
using json_members::memberOrNull;
namespace keys = json_api::password_policy;

namespace
{

constexpr std::int64_t SHORTEST = 6;
constexpr std::int64_t LONGEST = 32;

std::uint8_t lowByte(const nlohmann::json& object, const char* key)
{
    return static_cast<std::uint8_t>(member<std::int64_t>(object, key, 0) & 0xFF);
}

void addClassChecker(PasswordPolicy& policy, const nlohmann::json& object, const char* key,
                     PasswordRequirement requirement, std::shared_ptr<AbstractChecker> checker)
{
    if (member<bool>(object, key, false))
        policy.requirements[requirement] = std::move(checker);
}

void addSequences(PasswordPolicy& policy, const nlohmann::json& object)
{
    const nlohmann::json sequencesPolicy = memberOrNull(object, keys::PREDEFINED_SEQUENCES);
    const std::uint8_t substrLength = lowByte(sequencesPolicy, keys::PREDEFINED_SEQUENCES_SUBSTR_LENGTH);
    if (substrLength < 2)
        return;
    std::vector<std::wstring> sequences;
    for (const auto& text :
         member<std::vector<std::string>>(sequencesPolicy, keys::PREDEFINED_SEQUENCES_SEQUENCES, {}))
        sequences.push_back(encoding::utf8_to_utf16(text));
    if (sequences.empty())
        sequences = defaultPredefinedSequences();
    policy.requirements[PasswordRequirement::predefinedSequences] =
        std::make_shared<PredefinedSequencesChecker>(std::move(sequences), substrLength);
}

} // namespace

namespace cryptoprovider::parse
{

PasswordPolicy passwordPolicy(const nlohmann::json& params)
{
    const nlohmann::json object = memberOrNull(params, json_api::session::PASSWORD_POLICY);
    const std::int64_t minLength = member<std::int64_t>(object, keys::MIN_LENGTH, SHORTEST);
    const std::int64_t maxLength = member<std::int64_t>(object, keys::MAX_LENGTH, LONGEST);
    if (minLength < SHORTEST || minLength > maxLength || maxLength > LONGEST)
        throw std::invalid_argument("Некорректные значения политики паролей");

    PasswordPolicy policy;
    policy.minLength = static_cast<std::uint8_t>(minLength);
    policy.maxLength = static_cast<std::uint8_t>(maxLength);

    const std::string pattern = member<std::string>(object, keys::REGEX, "");
    if (!pattern.empty())
        policy.requirements[PasswordRequirement::regex] =
            std::make_shared<RegexChecker>(encoding::utf8_to_utf16(pattern));
    addClassChecker(policy, object, keys::UPPER_CASE, PasswordRequirement::upperCase,
                    std::make_shared<UpperCaseChecker>());
    addClassChecker(policy, object, keys::LOWER_CASE, PasswordRequirement::lowerCase,
                    std::make_shared<LowerCaseChecker>());
    addClassChecker(policy, object, keys::DIGIT, PasswordRequirement::digit,
                    std::make_shared<DigitChecker>());
    addClassChecker(policy, object, keys::SPECIAL, PasswordRequirement::special,
                    std::make_shared<SpecialChecker>());
    if (const std::uint8_t n = lowByte(object, keys::DUPLICATED_SYMBOLS))
        policy.requirements[PasswordRequirement::duplicatedSymbols] =
            std::make_shared<DuplicatedSymbolsChecker>(n);
    addSequences(policy, object);
    if (const std::uint8_t m = lowByte(object, keys::DUPLICATED_COMBINATIONS))
        policy.requirements[PasswordRequirement::duplicatedCombinations] =
            std::make_shared<DuplicatedCombinationsChecker>(m);
    return policy;
}

} // namespace cryptoprovider::parse
