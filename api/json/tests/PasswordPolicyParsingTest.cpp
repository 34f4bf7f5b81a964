#include "api/json/PasswordPolicyParsing.h"

#include "dialogs/policy/CharacterClassCheckers.h"
#include "dialogs/policy/DuplicatedCombinationsChecker.h"
#include "dialogs/policy/DuplicatedSymbolsChecker.h"
#include "dialogs/policy/PredefinedSequencesChecker.h"
#include "dialogs/policy/RegexChecker.h"

#include <gtest/gtest.h>

#include <locale>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace
{

using Requirement = PasswordRequirement;

nlohmann::json withPolicy(const nlohmann::json& policy)
{
    return {{"passwordPolicy", policy}};
}

// The requirement numbers and the concrete checker type of each.
std::vector<std::pair<int, std::string>> shape(const PasswordPolicy& policy)
{
    std::vector<std::pair<int, std::string>> result;
    for (const auto& [requirement, checker] : policy.requirements)
        result.emplace_back(static_cast<int>(requirement), typeid(*checker).name());
    return result;
}

template <typename Checker> std::pair<int, std::string> entry(Requirement requirement)
{
    return {static_cast<int>(requirement), typeid(Checker).name()};
}

template <typename Checker> const Checker& checkerOf(const PasswordPolicy& policy, Requirement requirement)
{
    return dynamic_cast<const Checker&>(*policy.requirements.at(requirement));
}

TEST(PasswordPolicyParsingTest, AnAbsentPolicyAllowsSixToThirtyTwoWithoutRequirements)
{
    for (const nlohmann::json& params : {nlohmann::json::object(), nlohmann::json{{"other", 1}},
                                         withPolicy(nullptr), withPolicy(nlohmann::json::object())}) {
        const PasswordPolicy policy = cryptoprovider::parse::passwordPolicy(params);
        EXPECT_EQ(policy.minLength, 6) << params.dump();
        EXPECT_EQ(policy.maxLength, 32) << params.dump();
        EXPECT_TRUE(policy.requirements.empty()) << params.dump();
    }
}

TEST(PasswordPolicyParsingTest, EachMemberAloneMakesItsRequirement)
{
    struct Case {
        nlohmann::json policy;
        std::vector<std::pair<int, std::string>> expected;
    };
    const std::vector<Case> cases{
        {{{"regex", "^\\d+$"}}, {entry<RegexChecker>(Requirement::regex)}},
        {{{"regex", ""}}, {}},
        {{{"upperCase", true}}, {entry<UpperCaseChecker>(Requirement::upperCase)}},
        {{{"upperCase", false}}, {}},
        {{{"lowerCase", true}}, {entry<LowerCaseChecker>(Requirement::lowerCase)}},
        {{{"digit", true}}, {entry<DigitChecker>(Requirement::digit)}},
        {{{"special", true}}, {entry<SpecialChecker>(Requirement::special)}},
        {{{"duplicatedSymbols", 3}}, {entry<DuplicatedSymbolsChecker>(Requirement::duplicatedSymbols)}},
        {{{"duplicatedSymbols", 0}}, {}},
        {{{"duplicatedSymbols", 256}}, {}}, // its low byte is 0
        {{{"duplicatedCombinations", 2}},
         {entry<DuplicatedCombinationsChecker>(Requirement::duplicatedCombinations)}},
        {{{"duplicatedCombinations", 512}}, {}},
        {{{"predefinedSequences", {{"substrLength", 3}}}},
         {entry<PredefinedSequencesChecker>(Requirement::predefinedSequences)}},
        {{{"predefinedSequences", {{"substrLength", 1}}}}, {}},
        {{{"predefinedSequences", {{"sequences", {"abc"}}}}}, {}}, // no window length
        {{{"minLength", 8}, {"maxLength", 10}}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shape(cryptoprovider::parse::passwordPolicy(withPolicy(c.policy))), c.expected)
            << c.policy.dump();
}

TEST(PasswordPolicyParsingTest, CountsAndTheWindowLengthAreTakenByTheirLowByte)
{
    const PasswordPolicy policy = cryptoprovider::parse::passwordPolicy(withPolicy({
        {"duplicatedSymbols", 257},
        {"duplicatedCombinations", -1},
        {"predefinedSequences", {{"substrLength", 258}}},
    }));
    EXPECT_EQ(checkerOf<DuplicatedSymbolsChecker>(policy, Requirement::duplicatedSymbols).parameter(), 1);
    EXPECT_EQ(
        checkerOf<DuplicatedCombinationsChecker>(policy, Requirement::duplicatedCombinations).parameter(),
        255);
    EXPECT_EQ(checkerOf<PredefinedSequencesChecker>(policy, Requirement::predefinedSequences).substrLength(),
              2);
}

TEST(PasswordPolicyParsingTest, AbsentOrEmptySequencesGiveTheSevenDefaultRows)
{
    for (const nlohmann::json& sequences :
         {nlohmann::json{{"substrLength", 2}},
          nlohmann::json{{"substrLength", 2}, {"sequences", nlohmann::json::array()}}}) {
        const PasswordPolicy policy =
            cryptoprovider::parse::passwordPolicy(withPolicy({{"predefinedSequences", sequences}}));
        const auto& checker = checkerOf<PredefinedSequencesChecker>(policy, Requirement::predefinedSequences);
        EXPECT_EQ(checker.sequences(), defaultPredefinedSequences()) << sequences.dump();
        EXPECT_EQ(checker.sequences().size(), 7u);
    }
    EXPECT_EQ(defaultPredefinedSequences().back(), L"1234567890");
}

TEST(PasswordPolicyParsingTest, TextsAreReadAsUtf8)
{
    const PasswordPolicy policy = cryptoprovider::parse::passwordPolicy(withPolicy({
        {"regex", "[а-яё]+"},
        {"predefinedSequences", {{"substrLength", 3}, {"sequences", {"пароль", "№;%"}}}},
    }));
    EXPECT_EQ(checkerOf<RegexChecker>(policy, Requirement::regex).pattern(), L"[а-яё]+");
    const auto& sequences = checkerOf<PredefinedSequencesChecker>(policy, Requirement::predefinedSequences);
    EXPECT_EQ(sequences.sequences(), (std::vector<std::wstring>{L"пароль", L"№;%"}));
    const std::locale locale("C");
    EXPECT_FALSE(sequences(L"xлор1", locale)); // "рол" backwards
    EXPECT_TRUE(sequences(L"xпаx", locale));
}

TEST(PasswordPolicyParsingTest, LengthsOutsideSixToThirtyTwoAreRefused)
{
    const std::vector<nlohmann::json> refused{
        {{"minLength", 5}},
        {{"maxLength", 33}},
        {{"minLength", 10}, {"maxLength", 8}},
        {{"minLength", 0}, {"maxLength", 0}},
        {{"minLength", -250}},
        {{"maxLength", 262}}, // no low-byte reading here: 262 is not 6
    };
    for (const nlohmann::json& policy : refused) {
        try {
            cryptoprovider::parse::passwordPolicy(withPolicy(policy));
            ADD_FAILURE() << "accepted " << policy.dump();
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Некорректные значения политики паролей") << policy.dump();
        }
    }
    const std::vector<std::tuple<nlohmann::json, int, int>> accepted{
        {{{"minLength", 6}, {"maxLength", 6}}, 6, 6},
        {{{"minLength", 32}}, 32, 32},
        {{{"maxLength", 6}}, 6, 6},
        {{{"minLength", 7}, {"maxLength", 31}}, 7, 31},
    };
    for (const auto& [json, min, max] : accepted) {
        const PasswordPolicy policy = cryptoprovider::parse::passwordPolicy(withPolicy(json));
        EXPECT_EQ(policy.minLength, min) << json.dump();
        EXPECT_EQ(policy.maxLength, max) << json.dump();
    }
}

TEST(PasswordPolicyParsingTest, AMemberOfTheWrongTypeFailsWithTheJsonTypeError)
{
    for (const nlohmann::json& policy :
         {nlohmann::json{{"minLength", "8"}}, nlohmann::json{{"digit", "yes"}}, nlohmann::json{{"regex", 5}},
          nlohmann::json{{"predefinedSequences", {{"substrLength", 3}, {"sequences", "abc"}}}}})
        EXPECT_THROW(cryptoprovider::parse::passwordPolicy(withPolicy(policy)), nlohmann::json::type_error)
            << policy.dump();
}

} // namespace
