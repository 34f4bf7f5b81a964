#include "dialogs/window/tests/ScriptedDialogTest.h"

#include "dialogs/auth/AuthenticationDialogs.h"

#include "provider/errors/ProviderErrors.h"

#include <string>
#include <vector>

namespace
{

const AuthenticationInfo TOKEN{"Token 1", "Token 1 (0123)"};

struct StorageCase {
    const char* name;
    std::vector<s::WindowStep> steps;
    std::wstring value;
};

class SecureFieldStorageTable : public ScriptedDialogTest, public ::testing::WithParamInterface<StorageCase>
{
};

// The value handed to the action is exactly what the edits left, whatever their kind; the field never
// shows it.
TEST_P(SecureFieldStorageTable, ActionGetsExactlyWhatWasTyped)
{
    const StorageCase& c = GetParam();
    std::vector<s::WindowStep> steps = c.steps;
    steps.push_back(s::pressReturn());
    scripted->addWindowSteps(steps);
    std::wstring received;
    pinDialog(TOKEN, [&](std::wstring_view pin) { received = pin; });
    EXPECT_EQ(received, c.value);
    std::string masks;
    for (std::size_t i = 0; i < c.value.size(); ++i)
        masks += "\u25CF";
    EXPECT_EQ(lastLine("#5 shows "), "#5 shows \"" + masks + "\"");
}

INSTANTIATE_TEST_SUITE_P(
    Edits, SecureFieldStorageTable,
    ::testing::Values(
        StorageCase{"typing", {s::type("1234")}, L"1234"},
        StorageCase{"backspace", {s::type("1234"), s::backspace()}, L"123"},
        StorageCase{"backspaceInside", {s::type("1234"), s::left(), s::left(), s::backspace()}, L"134"},
        StorageCase{"deleteAtStart", {s::type("1234"), s::home(), s::del()}, L"234"},
        StorageCase{"deleteAtEndDoesNothing", {s::type("12"), s::del(), s::right()}, L"12"},
        StorageCase{"typeAfterCursorMoves",
                    {s::type("14"), s::left(), s::type("23"), s::end(), s::type("5")},
                    L"12345"},
        StorageCase{
            "selectionReplacedBySameLength", {s::type("1234"), s::select(1, 3), s::type("xy")}, L"1xy4"},
        StorageCase{"selectionReplacedByShorter", {s::type("123456"), s::select(1, 5), s::type("x")}, L"1x6"},
        StorageCase{
            "selectionReplacedByLonger", {s::type("1234"), s::select(2, 1), s::type("abc")}, L"1abc34"},
        StorageCase{"pasteOverSelection", {s::type("1234"), s::select(0, 4), s::paste("ab")}, L"ab"},
        StorageCase{"pasteAtStart", {s::paste("12"), s::home(), s::paste("ab")}, L"ab12"},
        StorageCase{"backspaceOverSelection", {s::type("12345"), s::select(3, 1), s::backspace()}, L"145"},
        StorageCase{"deleteOverSelection", {s::type("12345"), s::select(1, 4), s::del()}, L"15"},
        StorageCase{"selectAllAndType", {s::type("old"), s::selectAll(), s::type("n")}, L"n"},
        StorageCase{"cyrillicSignsAndBackslash", {s::type("Пароль№\\\"")}, L"Пароль№\\\""}),
    [](const auto& info) { return info.param.name; });

// Show password shows the typed text; typing goes on into the storage; switching off shows masks again.
TEST_F(ScriptedDialogTest, ShowPasswordOnAndOff)
{
    scripted->addWindowSteps(
        {s::type("abc"), s::click(8), s::click(3), s::type("d"), s::click(8), s::pressReturn()});
    std::wstring received;
    passwordDialog(TOKEN, [&](std::wstring_view password) { received = password; });
    EXPECT_EQ(received, L"abcd");
    const auto lines = scripted->transcript();
    const std::vector<std::string> shown{"#5 shows \"\u25CF\u25CF\u25CF\"",
                                         "#6 checked",
                                         "#5 shows \"abc\"",
                                         "#5 shows \"abcd\"",
                                         "#6 unchecked",
                                         "#5 shows \"\u25CF\u25CF\u25CF\u25CF\""};
    auto from = lines.begin();
    for (const std::string& line : shown) {
        from = std::find(from, lines.end(), line);
        EXPECT_NE(from, lines.end()) << line;
    }
}

// 160 characters fill a field; the 161st is dropped and the PIN of 160 passes the check.
TEST_F(ScriptedDialogTest, TheHundredAndSixtyFirstCharacterIsDropped)
{
    scripted->addWindowSteps({s::type(std::string(161, '7')), s::paste("8"), s::pressReturn()});
    std::wstring received;
    pinDialog(TOKEN, [&](std::wstring_view pin) { received = pin; });
    EXPECT_EQ(received, std::wstring(160, L'7'));
    EXPECT_TRUE(transcriptHas("#5 refused an edit over the length limit"));
}

// The change dialog applies the limit to every field.
TEST_F(ScriptedDialogTest, EveryFieldHasTheLimit)
{
    const std::string full(160, 'a');
    scripted->addWindowSteps({s::type(full + "b"), s::click(4), s::paste(full + "c"), s::type(full),
                              s::click(5), s::type(full + "A1"), s::pressEscape()});
    EXPECT_THROW(changePasswordDialog(TOKEN, {}, PasswordPolicy{1, 160, {}}), FunctionCanceled);
    std::string masks;
    for (int i = 0; i < 160; ++i)
        masks += "\u25CF";
    for (const std::string field : {"#5 shows ", "#7 shows ", "#9 shows "})
        EXPECT_EQ(lastLine(field), field + "\"" + masks + "\"");
}

} // namespace
