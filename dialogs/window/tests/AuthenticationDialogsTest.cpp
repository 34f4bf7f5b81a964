/*
 * Drives the six PIN and password dialogs (login, change and set, each in two kinds) through their
 * public entry points, with a scripted toolkit in place of a real display. A test queues the
 * user's steps first, because the entry point returns or throws only once its window is done. It
 * then checks three things: what the action received, what the transcript recorded, and which text
 * was thrown or which secret returned. The queue, the transcript and the catalogue's language are
 * shared state, so loops over cases set the language and clear the transcript before each window.
 */
#include "dialogs/window/tests/ScriptedDialogTest.h"

#include "dialogs/auth/AuthenticationDialogs.h"
#include "dialogs/policy/CharacterClassCheckers.h"
#include "dialogs/policy/tests/RussianLocale.h"
#include "dialogs/toolkit/NoDisplayToolkit.h"
#include "dialogs/window/AuthenticationWindows.h"

#include "base/errors/CommandErrors.h"
#include "base/system/Installation.h"
#include "provider/errors/ProviderErrors.h"

#include <functional>
#include <string>
#include <vector>

namespace
{

// The pointer exists only to give the registration an initializer that runs before main starts the
// tests. GoogleTest takes ownership of the environment and deletes it, so nothing here may free
// it.
const auto* const localeCheck = ::testing::AddGlobalTestEnvironment(new RussianLocaleRequired);

// The site that LayoutTest gives as a third value is left out here. The loops below cancel many
// windows in a row without clearing the back-off between them.
const AuthenticationInfo TOKEN{"Token 1", "Token 1 (0123)"};

// Records every value an action receives.
struct LoginRecorder {
    // Owned copies: the views an action receives are not kept, so the values can still be compared
    // after the dialog has gone.
    std::vector<std::wstring> calls;
    login::Callable action()
    {
        // The lambda holds a pointer to this recorder, which must therefore outlive the dialog
        // call that uses the action.
        return [this](std::wstring_view value) { calls.emplace_back(value); };
    }
};

// The counterpart for change and set dialogs. One inner vector is one call, holding current, new
// and confirmation in that order, so both the number of calls and the order of arguments can be
// checked.
struct ChangeRecorder {
    std::vector<std::vector<std::wstring>> calls;
    change::Callable action()
    {
        return [this](std::wstring_view current, std::wstring_view newValue, std::wstring_view confirmation) {
            calls.push_back({std::wstring(current), std::wstring(newValue), std::wstring(confirmation)});
        };
    }
};

// Runs a dialog that is expected to end in a cancel and gives back the text it threw, in the form
// the transcript comparisons use. A dialog that returns normally yields a marker no expected text
// equals, so the caller's comparison fails visibly. Any other exception passes through and fails
// the test.
std::string canceledText(const std::function<void()>& run)
{
    try {
        run();
    } catch (const FunctionCanceled& e) {
        return shownText(e.what());
    }
    return "(not cancelled)";
}

// Length 6 to 32, at least one upper-case letter and one digit. "Abcde1" is the shortest kind of
// value that passes: exactly six characters, with "A" and "1" meeting the two requirements.
PasswordPolicy upperCasePolicy()
{
    PasswordPolicy policy{6, 32, {}};
    policy.requirements[PasswordRequirement::upperCase] = std::make_shared<UpperCaseChecker>();
    policy.requirements[PasswordRequirement::digit] = std::make_shared<DigitChecker>();
    return policy;
}

using AuthenticationDialogsTest = ScriptedDialogTest;

// OK on an empty PIN shows the fill-in message with the PIN's word; the action is not called; Escape then
// cancels with the PIN text of the language current at the call.
TEST_F(AuthenticationDialogsTest, EmptyPinIsRefusedInBothLanguages)
{
    struct Case {
        Language language;
        const char* error;
        const char* canceled;
    };
    for (const Case& c :
         {Case{Language::EN, "Fill input fields \\\"PIN-code\\\"", "User canceled PIN-code enter"},
          Case{Language::RU, "Необходимо заполнить поле ввода \\\"PIN-код\\\"",
               "Пользователь отменил ввод PIN-кода"}}) {
        orvex_signer::localization().setLanguage(c.language);
        scripted->clearTranscript();
        // Return is refused on the empty field and leaves the window open, so Escape is needed to
        // end it.
        scripted->addWindowSteps({s::pressReturn(), s::pressEscape()});
        LoginRecorder recorder;
        EXPECT_EQ(canceledText([&] { pinDialog(TOKEN, recorder.action()); }), c.canceled);
        EXPECT_TRUE(recorder.calls.empty());
        // "#7" is the message line of a login window. The set windows have it at "#9" and the
        // change windows at "#11", two further on for each extra input field. Adding or reordering
        // widgets in a layout shifts these numbers. The quotes inside the message appear escaped
        // in the transcript, hence the doubled escapes in the expected texts.
        EXPECT_EQ(lastLine("#7 text "), std::string("#7 text \"") + c.error + "\"");
        EXPECT_TRUE(transcriptHas("#7 visible"));
        EXPECT_TRUE(transcriptHas("#9 enabled"));
    }
}

// The order of the messages of a change dialog: the first failing step is reported, in both languages.
TEST_F(AuthenticationDialogsTest, ChangeDialogReportsTheFirstFailureInOrder)
{
    struct Case {
        const char* name;
        const char *current, *newValue, *confirmation;
        const char* english;
        const char* russian;
    };
    // Each row passes every check before the one it names. The current value only has to be
    // non-empty: "1" is shorter than the policy's minimum and still gets through. "abcdef" has the
    // right length but lacks both classes, and the upper-case message comes first. The long
    // confirmation has 26 letters and 7 digits, 33 characters against a maximum of 32. The
    // confirmation is held to the policy before it is compared with the new value, and a mismatch
    // is reported before equality with the current one.
    const Case cases[] = {
        {"current empty", "", "", "", "Fill input fields \\\"PIN-code\\\"",
         "Необходимо заполнить поле ввода \\\"PIN-код\\\""},
        {"new empty", "1", "", "", "Fill input fields \\\"New PIN-code\\\"",
         "Необходимо заполнить поле ввода \\\"Новый PIN-код\\\""},
        {"new too short", "1", "Ab1", "", "Allowed length of of PIN-code from 6 to 32 charachters",
         "Допустимая длина PIN-кода от 6 до 32 символов"},
        {"new lacks upper case and digit", "1", "abcdef", "",
         "PIN-code must contain at least one letter in upper case",
         "PIN-код должен содержать хотя бы одну букву в верхнем регистре"},
        {"confirmation empty", "1", "Abcde1", "", "Fill input fields \\\"Confirm PIN-code\\\"",
         "Необходимо заполнить поле ввода \\\"Подтвердите PIN-код\\\""},
        {"confirmation too long", "1", "Abcde1", "Abcdefghijklmnopqrstuvwxyz1234567",
         "Allowed length of of PIN-code from 6 to 32 charachters",
         "Допустимая длина PIN-кода от 6 до 32 символов"},
        {"confirmation lacks a digit", "1", "Abcde1", "Abcdef",
         "PIN-code must contain at least one digital charachter",
         "PIN-код должен содержать хотя бы один цифровой символ"},
        {"mismatch", "1", "Abcde1", "Abcde2", "Entered PIN-codes are not match",
         "Введенные PIN-коды не совпадают"},
        {"mismatch and new equals current", "Abcde1", "Abcde1", "Abcde2", "Entered PIN-codes are not match",
         "Введенные PIN-коды не совпадают"},
        {"new equals current", "Abcde1", "Abcde1", "Abcde1", "New PIN-code match with current",
         "Новый PIN-код совпадает с текущим"},
    };
    for (const Case& c : cases)
        for (Language language : {Language::EN, Language::RU}) {
            SCOPED_TRACE(c.name);
            orvex_signer::localization().setLanguage(language);
            scripted->clearTranscript();
            // Typing goes to the field with the focus, which is the current value when the window
            // opens. Clicks on 4 and 5 move it to the new value and the confirmation. An empty
            // string leaves its field empty, so one script serves every row.
            scripted->addWindowSteps({s::type(c.current), s::click(4), s::type(c.newValue), s::click(5),
                                      s::type(c.confirmation), s::pressReturn(), s::pressEscape()});
            ChangeRecorder recorder;
            EXPECT_THROW(changePinDialog(TOKEN, recorder.action(), upperCasePolicy()), FunctionCanceled);
            // A refused input must not reach the action, whichever check stopped it.
            EXPECT_TRUE(recorder.calls.empty());
            EXPECT_EQ(lastLine("#11 text "),
                      std::string("#11 text \"") + (language == Language::EN ? c.english : c.russian) + "\"");
        }
}

// The password dialogs use the password words in every message and in the cancel text.
TEST_F(AuthenticationDialogsTest, PasswordDialogsUseThePasswordWords)
{
    struct Case {
        const char *current, *newValue, *confirmation;
        const char* english;
        const char* russian;
    };
    // The fourth row fails on length alone: "Abc1" has four characters but holds both an
    // upper-case letter and a digit. "abcde1" has the six characters and the digit, so only the
    // upper-case requirement is left to fail.
    const Case cases[] = {
        {"", "", "", "Fill input fields \\\"Password\\\"", "Необходимо заполнить поле ввода \\\"Пароль\\\""},
        {"1", "", "", "Fill input fields \\\"New password\\\"",
         "Необходимо заполнить поле ввода \\\"Новый пароль\\\""},
        {"1", "Abcde1", "", "Fill input fields \\\"Confirm password\\\"",
         "Необходимо заполнить поле ввода \\\"Подтвердите пароль\\\""},
        {"1", "Abc1", "", "Allowed length of of password from 6 to 32 charachters",
         "Допустимая длина пароля от 6 до 32 символов"},
        {"1", "abcde1", "", "Password must contain at least one letter in upper case",
         "Пароль должен содержать хотя бы одну букву в верхнем регистре"},
        {"1", "Abcde1", "Abcde2", "Entered passwords are not match", "Введенные пароли не совпадают"},
        {"Abcde1", "Abcde1", "Abcde1", "New password match with current", "Новый пароль совпадает с текущим"},
    };
    for (const Case& c : cases)
        for (Language language : {Language::EN, Language::RU}) {
            SCOPED_TRACE(c.english);
            orvex_signer::localization().setLanguage(language);
            scripted->clearTranscript();
            scripted->addWindowSteps({s::type(c.current), s::click(4), s::type(c.newValue), s::click(5),
                                      s::type(c.confirmation), s::pressReturn(), s::pressEscape()});
            // An empty action is enough here, since every row is refused before the action would
            // be called.
            EXPECT_EQ(canceledText([&] { changePasswordDialog(TOKEN, {}, upperCasePolicy()); }),
                      language == Language::EN ? "User canceled password enter"
                                               : "Пользователь отменил ввод пароля");
            EXPECT_EQ(lastLine("#11 text "),
                      std::string("#11 text \"") + (language == Language::EN ? c.english : c.russian) + "\"");
        }
}

// The set dialogs check the new value and the confirmation only.
TEST_F(AuthenticationDialogsTest, SetDialogsCheckNewAndConfirmation)
{
    // Three presses of OK: the first finds the new value empty. "Abcde1" then lands in that field
    // without a click, and the second press finds the confirmation empty. The third, after the
    // confirmation is filled, is accepted and ends the window without a cancel.
    scripted->addWindowSteps({s::pressReturn(), s::type("Abcde1"), s::pressReturn(), s::click(5),
                              s::type("Abcde1"), s::pressReturn()});
    ChangeRecorder recorder;
    setPinDialog(TOKEN, recorder.action(), upperCasePolicy());
    EXPECT_TRUE(transcriptHas("#9 text \"Fill input fields \\\"New PIN-code\\\"\""));
    EXPECT_TRUE(transcriptHas("#9 text \"Fill input fields \\\"Confirm PIN-code\\\"\""));
    // The action has the same three parameters as in a change dialog; with no current field, the
    // first arrives as an empty string.
    EXPECT_EQ(recorder.calls, (std::vector<std::vector<std::wstring>>{{L"", L"Abcde1", L"Abcde1"}}));
}

// A policy {6, 32}: a new password of five characters is out of range; the message names the password's
// genitive word and the bounds.
TEST_F(AuthenticationDialogsTest, ChangePasswordOutOfRangeNamesTheBounds)
{
    // New value and confirmation are equal and the policy has no character requirements, so the
    // length, five against a minimum of six, is the only thing that can fail.
    scripted->addWindowSteps({s::type("old"), s::click(4), s::type("abcde"), s::click(5), s::type("abcde"),
                              s::pressReturn(), s::pressEscape()});
    ChangeRecorder recorder;
    EXPECT_EQ(canceledText([&] {
                  changePasswordDialog(TOKEN, recorder.action(), PasswordPolicy{6, 32, {}});
              }),
              "User canceled password enter");
    EXPECT_EQ(lastLine("#11 text "), "#11 text \"Allowed length of of password from 6 to 32 charachters\"");
}

// A wrong current secret: the field is emptied and focused, the text shown, the window stays open and a
// second OK calls the action again with what was typed after the clearing.
TEST_F(AuthenticationDialogsTest, InvalidPasswordEmptiesAndFocusesTheCurrentField)
{
    // Nothing is selected or deleted between the two attempts. The second call receives exactly
    // "2222" only because the dialog emptied the field itself; otherwise the old digits would
    // still be there.
    scripted->addWindowSteps({s::type("1111"), s::pressReturn(), s::type("2222"), s::pressReturn()});
    std::vector<std::wstring> calls;
    pinDialog(TOKEN, [&](std::wstring_view pin) {
        calls.emplace_back(pin);
        if (calls.size() == 1)
            throw InvalidPassword(3);
    });
    EXPECT_EQ(calls, (std::vector<std::wstring>{L"1111", L"2222"}));
    const auto lines = scripted->transcript();
    const auto cleared = std::find(lines.begin(), lines.end(), "#5 cleared");
    // Stops the test if the line is absent, since the comparisons below read the lines that follow
    // it. They also fix the order: emptied, enabled, focused, and only then the message.
    ASSERT_NE(cleared, lines.end());
    EXPECT_EQ(*(cleared + 1), "#5 enabled");
    EXPECT_EQ(*(cleared + 2), "focus #5");
    EXPECT_EQ(*(cleared + 3), "#7 text \"" + shownText(InvalidPassword(3).what()) + "\"");
    EXPECT_EQ(lines.back(), "window closed");
}

// In a set dialog there is no current field: clearing and focusing do nothing, the text is shown.
TEST_F(AuthenticationDialogsTest, InvalidPasswordInASetDialogOnlyShowsTheText)
{
    scripted->addWindowSteps(
        {s::type("Abcde1"), s::click(5), s::type("Abcde1"), s::pressReturn(), s::pressEscape()});
    EXPECT_THROW(
        setPinDialog(
            TOKEN, [](std::wstring_view, std::wstring_view, std::wstring_view) { throw InvalidPassword(1); },
            upperCasePolicy()),
        FunctionCanceled);
    EXPECT_FALSE(transcriptHas("#5 cleared"));
    EXPECT_EQ(lastLine("#9 text "), "#9 text \"" + shownText(InvalidPassword(1).what()) + "\"");
}

// An action that cancels closes the window; the entry point's own cancel text is thrown, in the language
// of the call, not the action's text nor the language the action switched to.
TEST_F(AuthenticationDialogsTest, ActionCancelEndsWithTheEntryPointsText)
{
    // No Escape is scripted: the exception from the action has to close the window by itself. The
    // action switches to Russian before throwing, yet English is expected, so the cancel text must
    // be settled before the action runs.
    scripted->addWindowSteps({s::type("secret"), s::pressReturn()});
    EXPECT_EQ(canceledText([&] {
                  passwordDialog(TOKEN, [](std::wstring_view) {
                      orvex_signer::localization().setLanguage(Language::RU);
                      throw FunctionCanceled("device says no");
                  });
              }),
              "User canceled password enter");
}

// Any other failure of the action is shown and the window stays open.
TEST_F(AuthenticationDialogsTest, OtherActionFailuresAreShown)
{
    // The second Return comes with no typing in between. An empty PIN would be refused before the
    // action, so a count of two also shows that this kind of failure leaves the typed "1" in its
    // field, unlike InvalidPassword.
    scripted->addWindowSteps({s::type("1"), s::pressReturn(), s::pressReturn()});
    int calls = 0;
    pinDialog(TOKEN, [&](std::wstring_view) {
        if (++calls == 1)
            throw PinBlocked();
    });
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(transcriptHas("#7 text \"" + shownText(PinBlocked().what()) + "\""));
}

// The first value passes the policy but the action refuses it, so the window stays open for
// another. The secret returned must be the one from the call that did not throw, not the first one
// typed.
TEST_F(AuthenticationDialogsTest, SetPasswordReturnsThePasswordTheActionAccepted)
{
    // Both fields still hold the refused password, so each is selected whole before typing to
    // replace its content. Clicking 6 presses OK, as Return does.
    scripted->addWindowSteps({s::type("Passw0rd"), s::click(5), s::type("Passw0rd"), s::pressReturn(),
                              s::click(4), s::selectAll(), s::type("Better1x"), s::click(5), s::selectAll(),
                              s::type("Better1x"), s::click(6)});
    ChangeRecorder recorder;
    int calls = 0;
    const SecretWString accepted = setPasswordDialog(
        TOKEN,
        [&](std::wstring_view current, std::wstring_view newValue, std::wstring_view confirmation) {
            // Recorded before the throw, so the refused attempt is in the list as well.
            recorder.action()(current, newValue, confirmation);
            if (++calls == 1)
                throw std::runtime_error("refused");
        },
        upperCasePolicy());
    EXPECT_EQ(accepted.view(), L"Better1x");
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0], (std::vector<std::wstring>{L"", L"Passw0rd", L"Passw0rd"}));
    EXPECT_EQ(recorder.calls[1], (std::vector<std::wstring>{L"", L"Better1x", L"Better1x"}));
}

// "Old1" has four characters and is accepted, as the policy does not apply to the current value.
// "Новый1" has exactly six, and its only capital is Cyrillic, so the upper-case check must
// recognise letters beyond ASCII.
TEST_F(AuthenticationDialogsTest, ChangeDialogHandsCurrentNewAndConfirmationInOrder)
{
    scripted->addWindowSteps(
        {s::type("Old1"), s::click(4), s::type("Новый1"), s::click(5), s::type("Новый1"), s::pressReturn()});
    ChangeRecorder recorder;
    const SecretWString accepted = changePasswordDialog(TOKEN, recorder.action(), upperCasePolicy());
    EXPECT_EQ(accepted.view(), L"Новый1");
    EXPECT_EQ(recorder.calls, (std::vector<std::vector<std::wstring>>{{L"Old1", L"Новый1", L"Новый1"}}));
}

// Return runs OK, Escape and a close request from the window system cancel.
TEST_F(AuthenticationDialogsTest, ReturnEscapeAndCloseRequest)
{
    LoginRecorder recorder;
    scripted->addWindowSteps({s::type("12"), s::pressReturn()});
    pinDialog(TOKEN, recorder.action());
    EXPECT_EQ(recorder.calls, std::vector<std::wstring>{L"12"});

    scripted->addWindowSteps({s::type("12"), s::pressEscape()});
    EXPECT_EQ(canceledText([&] { pinDialog(TOKEN, recorder.action()); }), "User canceled PIN-code enter");
    scripted->addWindowSteps({s::type("12"), s::closeRequest()});
    EXPECT_EQ(canceledText([&] { passwordDialog(TOKEN, recorder.action()); }),
              "User canceled password enter");
    // Clicking 7 presses the cancel button.
    scripted->addWindowSteps({s::click(7)});
    EXPECT_EQ(canceledText([&] { setPinDialog(TOKEN, ChangeRecorder().action(), {}); }),
              "User canceled PIN-code enter");
    // Still only the "12" confirmed by Return: a filled field is not handed over when the window
    // is cancelled.
    EXPECT_EQ(recorder.calls.size(), 1u);
}

// Without a display none of the six windows can be built: GuiInitError, nothing shown, no action.
TEST_F(AuthenticationDialogsTest, NoDisplayRaisesGuiInitErrorAndCallsNoAction)
{
    // Replaces the scripted toolkit for this test. The fixture's object stays reachable, so its
    // empty transcript at the end shows that no window went to it.
    toolkit::install(std::make_shared<toolkit::NoDisplayToolkit>());
    int calls = 0;
    const login::Callable loginAction = [&](std::wstring_view) { ++calls; };
    const change::Callable changeAction = [&](std::wstring_view, std::wstring_view, std::wstring_view) {
        ++calls;
    };
    const std::vector<std::function<void()>> entryPoints{
        [&] { pinDialog(TOKEN, loginAction); },
        [&] { passwordDialog(TOKEN, loginAction); },
        [&] { changePinDialog(TOKEN, changeAction, {}); },
        [&] { changePasswordDialog(TOKEN, changeAction, {}); },
        [&] { setPinDialog(TOKEN, changeAction, {}); },
        [&] { setPasswordDialog(TOKEN, changeAction, {}); },
    };
    for (const auto& entryPoint : entryPoints) {
        try {
            entryPoint();
            // Records the failure without leaving the test, so the remaining entry points are
            // still tried.
            ADD_FAILURE() << "a dialog ran without a display";
        } catch (const GuiInitError& e) {
            EXPECT_EQ(e.code(), 400);
            EXPECT_STREQ(e.what(), "GUI initialization error");
        }
    }
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(scripted->transcript().empty());
}

// Both kinds of prompt throw at once, with a flag that is still false and with no flag at all, so
// neither waits for the flag.
TEST_F(AuthenticationDialogsTest, PromptIsNotAvailable)
{
    const std::atomic<bool> done{false};
    EXPECT_THROW(prompt::dialog(confirmAccess, &done), FunctionNotImplemented);
    EXPECT_THROW(prompt::dialog(confirmDeletion, nullptr), FunctionNotImplemented);
}

// The expected word comes from orvex_signer::language(), not from the language set in the
// catalogue. Anything other than English or Ukrainian falls back to "ru"; with Ukrainian the first
// name is "/confirm_access_uk.png". A run checks only the branch of the machine's own language.
TEST_F(AuthenticationDialogsTest, BackgroundPictureNamesFollowTheSystemLanguage)
{
    const std::string word = [] {
        switch (orvex_signer::language()) {
        case Language::EN:
            return "en";
        case Language::UK:
            return "uk";
        default:
            return "ru";
        }
    }();
    EXPECT_EQ(backgroundImagePath(confirmAccess), "/confirm_access_" + word + ".png");
    EXPECT_EQ(backgroundImagePath(confirmDeletion), "/confirm_deletion_" + word + ".png");
}

// Among the values 0 to 5 the odd ones are the password kinds, so renumbering DIALOG_TYPE must
// keep each PIN kind even and each password kind odd.
TEST_F(AuthenticationDialogsTest, PasswordKindsAreOneThreeAndFive)
{
    for (int type = 0; type < 6; ++type)
        EXPECT_EQ(isPasswordDialogType(static_cast<DIALOG_TYPE>(type)), type % 2 == 1) << type;
}

} // namespace
