// The dialogs through the dialog host on a virtual X display, driven by synthetic keyboard and mouse
// input at the layout's coordinates.
#include "dialogs/host/tests/ReportingToolkit.h"
#include "dialogs/host/tests/VirtualDisplay.h"

#include "dialogs/auth/AuthenticationDialogs.h"
#include "dialogs/window/DialogDataTable.h"
#include "dialogs/window/Panels.h"

#include "base/errors/CommandErrors.h"
#include "base/l10n/SignerTexts.h"
#include "provider/errors/ProviderErrors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace
{

using namespace std::chrono_literals;

// What a dialog ended with: the value its action accepted, a cancel, or no window at all.
struct Outcome {
    std::wstring value;
    bool canceled = false;
    bool noWindow = false;
};

std::vector<std::string> hostWindows()
{
    std::istringstream ids(xdotool("search --onlyvisible --classname ORVEXDialogHost"));
    std::vector<std::string> windows;
    for (std::string id; ids >> id;)
        windows.push_back(id);
    return windows;
}

// The newest of at least count visible host windows, activated; fails the test after 20 s.
std::string waitForWindows(std::size_t count = 1)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<std::string> windows = hostWindows();
        if (windows.size() >= count) {
            xdotool("windowactivate --sync " + windows.back());
            return windows.back();
        }
        std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "no dialog window appeared";
    return {};
}

void type(const std::string& text)
{
    xdotool("type --delay 25 -- '" + text + "'");
}

void key(const std::string& keys)
{
    xdotool("key --delay 25 " + keys);
}

// The widget of a layout with the given id: its place in creation order and its frame.
std::pair<std::size_t, WidgetData> layoutWidget(DIALOG_TYPE type, int id)
{
    const DialogData data = getDialogData(dialogDataTable(), type);
    for (std::size_t i = 0; i < data.widgets.size(); ++i)
        if (data.widgets[i].id == id)
            return {i, data.widgets[i]};
    throw std::out_of_range("no such widget");
}

void clickWidget(const std::string& window, DIALOG_TYPE type, int id)
{
    const DialogData data = getDialogData(dialogDataTable(), type);
    const WidgetData widget = layoutWidget(type, id).second;
    const std::uint64_t x = widget.x + widget.width / 2;
    const std::uint64_t y = data.height - widget.y - widget.height / 2;
    xdotool("mousemove --sync --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
            " click 1");
}

class DialogHostTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite() { display = new VirtualDisplay(); }
    static void TearDownTestSuite()
    {
        delete display;
        display = nullptr;
    }
    void SetUp() override
    {
        host = std::make_shared<ReportingToolkit>(DIALOG_HOST);
        toolkit::install(host);
        orvex_signer::localization().setLanguage(Language::EN);
    }
    void TearDown() override
    {
        toolkit::install(nullptr);
        orvex_signer::localization().setLanguage(Language::RU);
    }

    // Runs the PIN dialog on a thread of its own while drive plays the user's part.
    Outcome pinDialogDriven(const std::function<void(const std::string& window)>& drive)
    {
        auto dialog = std::async(std::launch::async, [] {
            Outcome outcome;
            try {
                pinDialog({"token", "Token 1 (0123)"},
                          [&](std::wstring_view pin) { outcome.value = std::wstring(pin); });
            } catch (const FunctionCanceled&) {
                outcome.canceled = true;
            } catch (const GuiInitError&) {
                outcome.noWindow = true;
            }
            return outcome;
        });
        drive(waitForWindows());
        if (dialog.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "the dialog did not end";
            key("Escape");
        }
        return dialog.get();
    }

    // The host's report at the first user event of the last window.
    nlohmann::json firstReport() const
    {
        const auto reports = host->reports();
        return reports.empty() ? nlohmann::json::object() : reports.front();
    }

    static nlohmann::json widgetReport(const nlohmann::json& report, DIALOG_TYPE type, int id)
    {
        return report.at("widgets").at(layoutWidget(type, id).first);
    }

    static VirtualDisplay* display;
    std::shared_ptr<ReportingToolkit> host;
};

VirtualDisplay* DialogHostTest::display = nullptr;

std::string masks(std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += "\u25CF";
    return text;
}

TEST_F(DialogHostTest, TypedTextReachesTheActionWhileTheEntryShowsOnlyMasks)
{
    const Outcome outcome = pinDialogDriven([](const std::string&) {
        type("aZ9 жЖ№\\");
        key("Return");
    });
    EXPECT_EQ(outcome.value, L"aZ9 жЖ№\\");
    const nlohmann::json field = widgetReport(firstReport(), loginPin, 3);
    EXPECT_EQ(field.at("text"), masks(8));
    EXPECT_TRUE(field.at("focused").get<bool>());
}

TEST_F(DialogHostTest, EditsOfTheMaskedFieldAreStoredExactly)
{
    const Outcome outcome = pinDialogDriven([](const std::string&) {
        type("abcd");
        key("BackSpace");       // abc
        key("ctrl+a");
        type("wxyz");           // wxyz
        key("shift+Left shift+Left");
        type("Q");              // wxQ
        key("Home");
        type("1");              // 1wxQ
        key("Return");
    });
    EXPECT_EQ(outcome.value, L"1wxQ");
    EXPECT_EQ(widgetReport(firstReport(), loginPin, 3).at("text"), masks(4));
}

TEST_F(DialogHostTest, ShowPasswordShowsTheTypedTextAndKeepsStoring)
{
    const Outcome outcome = pinDialogDriven([](const std::string& window) {
        type("abc");
        clickWidget(window, loginPin, widget_id::showPassword);
        xdotool("windowactivate --sync " + window);
        // The field keeps the focus it had: typing goes on at its end.
        clickWidget(window, loginPin, 3);
        key("End");
        type("d");
        key("Return");
    });
    EXPECT_EQ(outcome.value, L"abcd");
    const auto reports = host->reports();
    ASSERT_GE(reports.size(), 2u);
    // The first event is the check box, the last OK: the field then shows the text itself.
    EXPECT_EQ(widgetReport(reports.back(), loginPin, 3).at("text"), "abcd");
}

TEST_F(DialogHostTest, TheHundredAndSixtyFirstCharacterIsDropped)
{
    const Outcome outcome = pinDialogDriven([](const std::string&) {
        type(std::string(161, '7'));
        key("Return");
    });
    EXPECT_EQ(outcome.value, std::wstring(160, L'7'));
    EXPECT_EQ(widgetReport(firstReport(), loginPin, 3).at("text"), masks(160));
}

TEST_F(DialogHostTest, EscapeAndTheWindowManagersCloseCancel)
{
    for (const std::string keys : {"Escape", "alt+F4"}) {
        SCOPED_TRACE(keys);
        const Outcome outcome = pinDialogDriven([&](const std::string&) {
            type("12");
            key(keys);
        });
        EXPECT_TRUE(outcome.canceled);
        EXPECT_TRUE(outcome.value.empty());
    }
}

TEST_F(DialogHostTest, AnEmptyOkShowsTheErrorLineRedAndCentred)
{
    const Outcome outcome = pinDialogDriven([&](const std::string&) {
        key("Return");
        // The error line is drawn after OK; Escape then records what the screen shows.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline && host->reports().empty())
            std::this_thread::sleep_for(20ms);
        std::this_thread::sleep_for(200ms);
        key("Escape");
    });
    EXPECT_TRUE(outcome.canceled);
    const auto reports = host->reports();
    ASSERT_EQ(reports.size(), 2u);
    const nlohmann::json error = widgetReport(reports.back(), loginPin, widget_id::error);
    EXPECT_TRUE(error.at("visible").get<bool>());
    EXPECT_FALSE(error.at("text").get<std::string>().empty());
    EXPECT_GT(error.at("redPixels").get<std::size_t>(), 20u);
    EXPECT_EQ(error.at("xalign").get<float>(), 0.5F);
    EXPECT_EQ(widgetReport(reports.front(), loginPin, widget_id::error).at("visible"), false);
}

TEST_F(DialogHostTest, EveryLayoutFrameIsTheWidgetsAllocation)
{
    const std::vector<std::pair<DIALOG_TYPE, std::function<void()>>> dialogs{
        {loginPin, [] { pinDialog({}, [](std::wstring_view) {}); }},
        {loginPassword, [] { passwordDialog({}, [](std::wstring_view) {}); }},
        {changePin, [] { changePinDialog({}, [](auto, auto, auto) {}, STANDART_PASSWORD_POLICY); }},
        {changePassword, [] { changePasswordDialog({}, [](auto, auto, auto) {}, STANDART_PASSWORD_POLICY); }},
        {setPin, [] { setPinDialog({}, [](auto, auto, auto) {}, STANDART_PASSWORD_POLICY); }},
        {setPassword, [] { setPasswordDialog({}, [](auto, auto, auto) {}, STANDART_PASSWORD_POLICY); }},
    };
    for (const auto& [type, show] : dialogs) {
        SCOPED_TRACE(type);
        host = std::make_shared<ReportingToolkit>(DIALOG_HOST);
        toolkit::install(host);
        auto dialog = std::async(std::launch::async, [&] {
            try {
                show();
            } catch (const FunctionCanceled&) {
            }
        });
        waitForWindows();
        key("Escape");
        ASSERT_EQ(dialog.wait_for(30s), std::future_status::ready);
        const nlohmann::json report = firstReport();
        const DialogData data = getDialogData(dialogDataTable(), type);
        EXPECT_EQ(report.at("window"), nlohmann::json({data.width, data.height}));
        ASSERT_EQ(report.at("widgets").size(), data.widgets.size());
        for (std::size_t i = 0; i < data.widgets.size(); ++i) {
            const WidgetData& widget = data.widgets[i];
            const nlohmann::json& shown = report.at("widgets").at(i);
            EXPECT_EQ(shown.at("visible").get<bool>(), widget.visible) << "widget " << i;
            if (widget.visible) {
                EXPECT_EQ(shown.at("frame"), nlohmann::json({widget.x, widget.y, widget.width, widget.height}))
                    << "widget " << i;
            }
        }
    }
}

TEST_F(DialogHostTest, SavingOverAnExistingFileAsksFirst)
{
    char folder[] = "/tmp/orvex-save-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string existing = std::string(folder) + "/exists.txt";
    std::ofstream(existing) << "kept";

    auto chosen = std::async(std::launch::async,
                             [&] { return selectFile(false, "Save", {}, "exists.txt", folder, true, true); });
    waitForWindows();
    key("Return");
    // The replace question is a window of its own above the panel.
    waitForWindows(2);
    key("Escape");
    key("Escape");
    ASSERT_EQ(chosen.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(chosen.get(), "");

    auto fresh = std::async(std::launch::async,
                            [&] { return selectFile(false, "Save", {}, "new.txt", folder, true, true); });
    waitForWindows();
    key("Return");
    ASSERT_EQ(fresh.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(fresh.get(), std::string(folder) + "/new.txt");
    std::remove(existing.c_str());
    ::rmdir(folder);
}

TEST_F(DialogHostTest, TheQuestionAnswersYesWithReturnAndNoWithEscape)
{
    for (const auto& [keys, answer] : {std::pair{"Return", true}, std::pair{"Escape", false}}) {
        auto asked = std::async(std::launch::async, [] { return questionDialog("Replace?", "It exists."); });
        waitForWindows();
        key(keys);
        ASSERT_EQ(asked.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(asked.get(), answer) << keys;
    }
}

TEST_F(DialogHostTest, TheCertificateViewerShowsOnlyACertificate)
{
    // Bytes that are no certificate show nothing: the call returns without a window to close.
    for (const std::vector<std::uint8_t>& bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(64, 0x5A)})
        showCertificateInfo(bytes);
    EXPECT_TRUE(hostWindows().empty());

    std::ifstream file(CERTIFICATE_DER, std::ios::binary);
    const std::vector<std::uint8_t> der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(der.empty());
    auto shown = std::async(std::launch::async, [&] { showCertificateInfo(der); });
    waitForWindows();
    EXPECT_NE(shown.wait_for(300ms), std::future_status::ready);
    key("Escape");
    EXPECT_EQ(shown.wait_for(30s), std::future_status::ready);
}

TEST_F(DialogHostTest, NoWindowSystemLibraryIsLoadedIntoTheCaller)
{
    const Outcome outcome = pinDialogDriven([](const std::string&) { key("Escape"); });
    EXPECT_TRUE(outcome.canceled);
    std::ifstream maps("/proc/self/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    EXPECT_EQ(mapped.find("libgtk"), std::string::npos);
    EXPECT_EQ(mapped.find("libgdk"), std::string::npos);
}

// Each case with a display the test takes away or spoils.
class DialogHostWithoutDisplayTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        toolkit::install(std::make_shared<toolkit::remote::RemoteToolkit>(DIALOG_HOST));
        orvex_signer::localization().setLanguage(Language::EN);
    }
    void TearDown() override
    {
        toolkit::install(nullptr);
        orvex_signer::localization().setLanguage(Language::RU);
    }

    // The PIN dialog raises GuiInitError and the folder panel answers "" at once.
    static void expectNoDisplayAnswers()
    {
        const auto start = std::chrono::steady_clock::now();
        bool actionRan = false;
        EXPECT_THROW(pinDialog({}, [&](std::wstring_view) { actionRan = true; }), GuiInitError);
        EXPECT_FALSE(actionRan);
        EXPECT_EQ(selectFolder("/tmp", "Folder"), "");
        EXPECT_FALSE(questionDialog("Sure?", ""));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    }
};

TEST_F(DialogHostWithoutDisplayTest, KillingTheDisplayUnderAnOpenPinDialogCancelsIt)
{
    VirtualDisplay display;
    auto dialog = std::async(std::launch::async, [] {
        try {
            pinDialog({}, [](std::wstring_view) {});
        } catch (const FunctionCanceled&) {
            return true;
        }
        return false;
    });
    waitForWindows();
    display.kill();
    ASSERT_EQ(dialog.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(dialog.get());
}

TEST_F(DialogHostWithoutDisplayTest, NoDisplayVariableGivesTheNoDisplayAnswers)
{
    VirtualDisplay display;
    ::unsetenv("DISPLAY");
    expectNoDisplayAnswers();
}

TEST_F(DialogHostWithoutDisplayTest, AWrongOrMissingAuthorityGivesTheNoDisplayAnswers)
{
    VirtualDisplay display;
    const std::string wrong = display.authority() + ".wrong";
    std::ofstream(wrong) << "not a cookie file";
    for (const std::string& authority : {wrong, display.authority() + ".missing"}) {
        SCOPED_TRACE(authority);
        ::setenv("XAUTHORITY", authority.c_str(), 1);
        expectNoDisplayAnswers();
    }
    std::remove(wrong.c_str());
}

} // namespace
