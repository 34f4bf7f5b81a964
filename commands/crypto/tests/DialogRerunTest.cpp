#include "commands/crypto/tests/ScriptedWindowsTest.h"

#include "api/json/ResultEncoding.h"
#include "base/text/Encoding.h"
#include "commands/detector/DetectorCommand.h"
#include "commands/detector/testing/FakeSystemFacts.h"
#include "dialogs/toolkit/NoDisplayToolkit.h"
#include "dialogs/toolkit/scripted/ScriptedToolkit.h"
#include "provider/errors/ProviderErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace s = toolkit::scripted;
using fake::FakeCryptoProvider;
using namespace std::chrono_literals;

// The scripted window back-end is installed for every test; every scripted step must be used.
class DialogRerunTest : public ScriptedWindowsTest
{
  protected:
    bool shown(const std::string& line) const
    {
        const auto lines = scripted->transcript();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::vector<std::string> typed(const char* operation) const
    {
        std::vector<std::string> values;
        for (const auto& call : provider->calls(operation))
            values.push_back(call.arguments.at(0));
        return values;
    }

    std::shared_ptr<FakeCryptoProvider> provider = std::make_shared<FakeCryptoProvider>();
};

// The case meets PinRequired, the dialog names the store, the PIN reaches the provider and the whole
// command runs again; that run answers.
TEST_F(DialogRerunTest, AcceptedPinRerunsTheCommand)
{
    provider->throws("getKeyStoreInfo", PinRequired());
    provider->alwaysReturns("getKeyStoreInfo", tokenStore("Rutoken", "0A1B"));
    scripted->addWindowSteps({s::type("1234"), s::pressReturn()});
    auto command = cryptoCommand(108, provider);
    command.execute();
    EXPECT_EQ(command.error().code(), 0);
    EXPECT_EQ(command.result(), nlohmann::json(tokenStore("Rutoken", "0A1B")));
    EXPECT_TRUE(shown("#2 text \"Enter PIN-code for keystore:\""));
    EXPECT_TRUE(shown("#3 text \"Rutoken (0A1B)\""));
    // The window names the site of the session whose command asks.
    EXPECT_TRUE(shown("#11 text \"Requested by the site: https://bank.example\""));
    // First run, the dialog's subject, the PIN, the second run.
    EXPECT_EQ(provider->operations(),
              (std::vector<std::string>{"getKeyStoreInfo", "getKeyStoreInfo", "setPin", "getKeyStoreInfo"}));
    EXPECT_EQ(typed("setPin"), std::vector<std::string>{"1234"});
}

TEST_F(DialogRerunTest, StoreWithoutShortNameIsNamedByItsId)
{
    provider->throws("getKeyStoreInfo", PinRequired());
    provider->alwaysReturns("getKeyStoreInfo", tokenStore("", "C:/keys/main.key"));
    scripted->addWindowSteps({s::type("1"), s::pressReturn()});
    auto command = cryptoCommand(108, provider);
    command.execute();
    EXPECT_TRUE(shown("#3 text \"C:/keys/main.key\""));
    EXPECT_EQ(command.error().code(), 0);
}

// A PIN the store refuses keeps the same dialog open with the store's text; the next one is accepted.
TEST_F(DialogRerunTest, WrongPinKeepsTheDialogWithItsText)
{
    provider->throws("getKeyStoreInfo", PinRequired());
    provider->alwaysReturns("getKeyStoreInfo", tokenStore());
    provider->throws("setPin", InvalidPassword(2));
    scripted->addWindowSteps({s::type("1111"), s::pressReturn(), s::type("2222"), s::pressReturn()});
    auto command = cryptoCommand(108, provider);
    command.execute();
    EXPECT_EQ(command.error().code(), 0);
    EXPECT_EQ(scripted->windowsCreated(), 1u);
    EXPECT_TRUE(shown("#7 text \"" + encoding::cp1251_to_utf8(InvalidPassword(2).what()) + "\""));
    EXPECT_EQ(typed("setPin"), (std::vector<std::string>{"1111", "2222"}));
    EXPECT_EQ(provider->count("getKeyStoreInfo"), 3u);
}

// A rerun that needs a PIN again shows a second dialog; there is no limit.
TEST_F(DialogRerunTest, EveryPinRequiredShowsAnotherDialog)
{
    provider->throws("getKeyStoreInfo", PinRequired());
    provider->returns("getKeyStoreInfo", tokenStore());
    provider->throws("getKeyStoreInfo", PinRequired());
    provider->returns("getKeyStoreInfo", tokenStore());
    provider->throws("getKeyStoreInfo", PinRequired());
    provider->alwaysReturns("getKeyStoreInfo", tokenStore());
    scripted->addWindowSteps(
        {s::type("a"), s::pressReturn(), s::type("b"), s::pressReturn(), s::type("c"), s::pressReturn()});
    auto command = cryptoCommand(108, provider);
    command.execute();
    EXPECT_EQ(command.error().code(), 0);
    EXPECT_EQ(scripted->windowsCreated(), 3u);
    EXPECT_EQ(typed("setPin"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(provider->count("getKeyStoreInfo"), 7u);
}

TEST_F(DialogRerunTest, CancelAnswers325InTheLanguageOfTheCall)
{
    struct Case {
        Language language;
        std::string text;
    };
    for (const Case& c : {Case{Language::EN, "User canceled PIN-code enter"},
                          Case{Language::RU, "Пользователь отменил ввод PIN-кода"}}) {
        setAllLanguages(c.language);
        const auto fresh = std::make_shared<FakeCryptoProvider>();
        fresh->throws("getKeyStoreInfo", PinRequired());
        fresh->alwaysReturns("getKeyStoreInfo", tokenStore());
        scripted->addWindowSteps({s::type("12"), s::pressEscape()});
        auto command = cryptoCommand(108, fresh);
        command.execute();
        EXPECT_EQ(command.error().code(), 325);
        EXPECT_EQ(encoding::cp1251_to_utf8(command.error().what()), c.text);
        EXPECT_EQ(command.error().data(), "");
        EXPECT_EQ(fresh->operations(), (std::vector<std::string>{"getKeyStoreInfo", "getKeyStoreInfo"}));
    }
}

// The key that needs its password is named in the dialog; the password reaches the provider and the
// command runs again.
TEST_F(DialogRerunTest, PasswordRequiredAsksForTheKeysPassword)
{
    provider->throws("getKeyStoreInfo", PasswordRequired("Подпись 2024"));
    provider->alwaysReturns("getKeyStoreInfo", tokenStore());
    scripted->addWindowSteps({s::type("Пароль"), s::pressReturn()});
    auto command = cryptoCommand(108, provider);
    command.execute();
    EXPECT_EQ(command.error().code(), 0);
    EXPECT_TRUE(shown("#2 text \"Enter password to access key:\""));
    EXPECT_TRUE(shown("#3 text \"Подпись 2024\""));
    EXPECT_TRUE(shown("#11 text \"Requested by the site: https://bank.example\""));
    EXPECT_EQ(typed("setKeyPassword"), std::vector<std::string>{"Пароль"});
    EXPECT_EQ(provider->operations(), (std::vector<std::string>{"getKeyStoreInfo", "getKeyStoreInfo",
                                                                "setKeyPassword", "getKeyStoreInfo"}));
}

// The command counts as done before the password dialog is prepared.
TEST_F(DialogRerunTest, PasswordPathMarksTheCommandDoneFirst)
{
    provider->throws("getKeyStoreInfo", PasswordRequired("k"));
    provider->alwaysReturns("getKeyStoreInfo", tokenStore());
    auto command = cryptoCommand(108, provider);
    std::vector<bool> doneAtCall;
    provider->onCall("getKeyStoreInfo", [&] { doneAtCall.push_back(command.isDone()); });
    scripted->addWindowSteps({s::type("p"), s::pressReturn()});
    command.execute();
    EXPECT_EQ(doneAtCall, (std::vector<bool>{false, true, true}));
}

TEST_F(DialogRerunTest, PasswordCancelAnswers325)
{
    provider->throws("getKeyStoreInfo", PasswordRequired("k"));
    provider->alwaysReturns("getKeyStoreInfo", tokenStore());
    scripted->addWindowSteps({s::closeRequest()});
    auto command = cryptoCommand(108, provider);
    command.execute();
    EXPECT_EQ(command.error().code(), 325);
    EXPECT_STREQ(command.error().what(), "User canceled password enter");
    EXPECT_EQ(provider->count("setKeyPassword"), 0u);
}

// In legacy mode a page has no dialogs: the request itself is the answer.
TEST_F(DialogRerunTest, LegacyModeAnswers300WithoutADialog)
{
    struct Case {
        std::exception_ptr request;
        const char* text;
    };
    for (const Case& c : {Case{std::make_exception_ptr(PinRequired()), "PIN-code required"},
                          Case{std::make_exception_ptr(PasswordRequired("k")), "Password required"}}) {
        const auto fresh = std::make_shared<FakeCryptoProvider>();
        fresh->throws("getKeyStoreInfo", c.request);
        fresh->alwaysReturns("getKeyStoreInfo", tokenStore());
        auto command = cryptoCommand(108, fresh, true);
        command.execute();
        EXPECT_EQ(command.error().code(), 300);
        EXPECT_STREQ(command.error().what(), c.text);
        EXPECT_EQ(fresh->operations(), std::vector<std::string>{"getKeyStoreInfo"});
    }
    EXPECT_EQ(scripted->windowsCreated(), 0u);
}

// The store cannot be described for the dialog: no window, and the failure's text with 300 (the ladder is
// not consulted there).
TEST_F(DialogRerunTest, FailureWhilePreparingTheDialogAnswers300)
{
    provider->throws("getKeyStoreInfo", PinRequired());
    provider->throws("getKeyStoreInfo", KeyStoreNotSelected());
    auto command = cryptoCommand(108, provider);
    command.execute();
    EXPECT_EQ(command.error().code(), 300);
    EXPECT_STREQ(command.error().what(), "Keystore not selected");
    EXPECT_EQ(command.error().data(), "");
    EXPECT_EQ(scripted->windowsCreated(), 0u);

    const auto second = std::make_shared<FakeCryptoProvider>();
    second->throws("getKeyStoreInfo", PasswordRequired("k"));
    second->throws("getKeyStoreInfo", DeviceNotFound("0A1B"));
    auto password = cryptoCommand(108, second);
    password.execute();
    EXPECT_EQ(password.error().code(), 300);
    EXPECT_EQ(password.error().data(), "");
}

// Without a display nobody was asked: 300 with the window system's text, never 325, and no PIN or password
// reaches the provider.
TEST_F(DialogRerunTest, NoDisplayAnswersGuiInitializationError)
{
    toolkit::install(std::make_shared<toolkit::NoDisplayToolkit>());
    struct Case {
        Language language;
        std::string text;
    };
    for (const Case& c : {Case{Language::EN, "GUI initialization error"},
                          Case{Language::RU, "Ошибка инициализации графического интерфейса"}}) {
        setAllLanguages(c.language);
        for (const auto& request :
             {std::make_exception_ptr(PinRequired()), std::make_exception_ptr(PasswordRequired("k"))}) {
            const auto fresh = std::make_shared<FakeCryptoProvider>();
            fresh->throws("getKeyStoreInfo", request);
            fresh->alwaysReturns("getKeyStoreInfo", tokenStore());
            auto command = cryptoCommand(108, fresh);
            command.execute();
            EXPECT_EQ(command.error().code(), 300);
            EXPECT_EQ(encoding::cp1251_to_utf8(command.error().what()), c.text);
            EXPECT_EQ(fresh->operations(), (std::vector<std::string>{"getKeyStoreInfo", "getKeyStoreInfo"}));
        }
    }
}

// A command of another session that arrives while a dialog waits starts only once the dialog is closed
// and the first command has answered.
TEST_F(DialogRerunTest, AnotherSessionsCommandWaitsForTheDialog)
{
    provider->throws("getKeyStoreInfo", PinRequired());
    provider->alwaysReturns("getKeyStoreInfo", tokenStore());
    scripted->addWindowSteps({s::waitForSignal(), s::type("1234"), s::pressReturn()});
    auto first = cryptoCommand(108, provider);
    std::thread firstThread([&] { first.execute(); });
    ASSERT_TRUE(scripted->waitUntilWaiting(30s));

    const auto other = std::make_shared<FakeCryptoProvider>();
    other->alwaysReturns("getKeyStoreInfo", tokenStore("JaCarta", "77"));
    auto second = cryptoCommand(108, other);
    std::promise<void> started;
    std::thread secondThread([&] {
        started.set_value();
        second.execute();
    });
    started.get_future().wait();
    // Time for a command that ignored the lock to reach its provider; with the lock it cannot.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(other->count("getKeyStoreInfo"), 0u);

    scripted->signal();
    firstThread.join();
    secondThread.join();
    EXPECT_EQ(first.error().code(), 0);
    EXPECT_EQ(second.error().code(), 0);
    EXPECT_EQ(second.result()["id"], "77");
    EXPECT_GT(other->calls().front().sequence, provider->calls().back().sequence);
}

// Other command classes have locks of their own: the environment detector answers while a crypto
// command's dialog waits.
TEST_F(DialogRerunTest, DetectorCommandRunsWhileACryptoCommandWaitsInADialog)
{
    provider->throws("getKeyStoreInfo", PinRequired());
    provider->alwaysReturns("getKeyStoreInfo", tokenStore());
    scripted->addWindowSteps({s::waitForSignal(), s::type("1234"), s::pressReturn()});
    auto crypto = cryptoCommand(108, provider);
    std::thread cryptoThread([&] { crypto.execute(); });
    ASSERT_TRUE(scripted->waitUntilWaiting(30s));

    const detector::testing::FakeSystemFacts facts;
    const ClientProperties globalStore("/nonexistent/orvex-test-global-properties", false, "", "");
    DetectorCommand environment(json_api::CommandId(401), {{"commandIds", {1}}}, "", globalStore, facts);
    auto answered = std::async(std::launch::async, [&] { environment.execute(); });
    const bool inTime = answered.wait_for(30s) == std::future_status::ready;
    const bool dialogStillOpen = scripted->waitUntilWaiting(0ms);
    scripted->signal();
    cryptoThread.join();
    answered.wait();

    EXPECT_TRUE(inTime);
    EXPECT_TRUE(dialogStillOpen);
    EXPECT_EQ(environment.error().code(), 0);
    EXPECT_EQ(environment.result()["1"]["compName"], "desk");
    EXPECT_EQ(crypto.error().code(), 0);
}

} // namespace
