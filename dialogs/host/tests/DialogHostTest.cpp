// The dialogs through the dialog host on a virtual X display, driven by synthetic keyboard and mouse
// input at the layout's coordinates.
#include "dialogs/host/tests/ReportingToolkit.h"
#include "dialogs/host/tests/VirtualDisplay.h"

#include "dialogs/auth/AuthenticationDialogs.h"
#include "dialogs/toolkit/WindowBackOff.h"
#include "dialogs/window/DialogDataTable.h"
#include "dialogs/window/Panels.h"

#include "base/errors/CommandErrors.h"
#include "base/l10n/SignerTexts.h"
#include "base/text/Encoding.h"
#include "provider/errors/CpTexts.h"
#include "provider/errors/ProviderErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <future>
#include <sstream>
#include <thread>

namespace
{

using namespace std::chrono_literals;

constexpr char SITE[] = "https://bank.example";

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

// The newest of at least count visible host windows, activated and taking input; fails the test after
// 20 s.
std::string waitForWindows(std::size_t count = 1, bool mustTakeInput = true)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<std::string> windows = hostWindows();
        if (windows.size() >= count) {
            xdotool("windowactivate --sync " + windows.back());
            // A modal question keeps the focus from the panel under it: whichever of them has it.
            bool ready = !mustTakeInput;
            while (!ready && std::chrono::steady_clock::now() < deadline) {
                for (const std::string& window : hostWindows())
                    ready = ready || takesInput(window);
                std::this_thread::sleep_for(20ms);
            }
            EXPECT_TRUE(ready) << "no dialog window took input";
            return windows.back();
        }
        std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "no dialog window appeared";
    return {};
}

// The visible host window with this title, once it shows (activated, and once it takes input when asked
// to); fails the test after 20 s. Titles tell a panel from its question: a window's id is no name for it,
// as a host that starts after another ended may be given the same ids.
std::string waitForWindowTitled(const std::string& title, bool mustTakeInput = true)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::string shown;
    while (std::chrono::steady_clock::now() < deadline) {
        shown.clear();
        for (const std::string& window : hostWindows()) {
            std::string name = xdotool("getwindowname " + window);
            if (!name.empty() && name.back() == '\n')
                name.pop_back();
            shown += " " + window + " \"" + name + "\"";
            if (name != title)
                continue;
            if (mustTakeInput) {
                xdotool("windowactivate --sync " + window);
                EXPECT_TRUE(waitUntilTakesInput(window)) << "the window took no input: " << title;
            }
            return window;
        }
        std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "no window titled \"" << title << "\" appeared; showing:" << shown;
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
        // each case stands alone: the windows an earlier case closed must not hold its site back
        toolkit::windowBackOff().clear();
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

    // Shows a dialog on a thread of its own while drive plays the user's part, and waits for its end; the
    // host's reports of its window, one per user event.
    std::vector<nlohmann::json> reportsOf(const std::function<void()>& show, const std::function<void()>& drive)
    {
        // each window of these cases stands alone: the cancels before it must not hold its site back
        toolkit::windowBackOff().clear();
        host = std::make_shared<ReportingToolkit>(DIALOG_HOST);
        toolkit::install(host);
        auto dialog = std::async(std::launch::async, [&] {
            try {
                show();
            } catch (const FunctionCanceled&) {
            }
        });
        waitForWindows();
        drive();
        if (dialog.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "the dialog did not end";
            key("Escape");
        }
        dialog.get();
        return host->reports();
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
    bindSpareKeys({"Cyrillic_zhe Cyrillic_ZHE", "numerosign"});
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

// The dialog of the type showing the subject, with the action (called with whatever values the dialog
// hands over).
template <class Action>
std::function<void()> dialogWith(DIALOG_TYPE type, const AuthenticationInfo& info, Action action)
{
    switch (type) {
    case loginPin:
        return [=] { pinDialog(info, action); };
    case loginPassword:
        return [=] { passwordDialog(info, action); };
    case changePin:
        return [=] { changePinDialog(info, action, STANDART_PASSWORD_POLICY); };
    case changePassword:
        return [=] { changePasswordDialog(info, action, STANDART_PASSWORD_POLICY); };
    case setPin:
        return [=] { setPinDialog(info, action, STANDART_PASSWORD_POLICY); };
    default:
        return [=] { setPasswordDialog(info, action, STANDART_PASSWORD_POLICY); };
    }
}

// Every PIN and password dialog, with an action that accepts anything.
const std::vector<std::pair<DIALOG_TYPE, std::function<void()>>>& everyDialog()
{
    static const std::vector<std::pair<DIALOG_TYPE, std::function<void()>>> dialogs = [] {
        std::vector<std::pair<DIALOG_TYPE, std::function<void()>>> all;
        for (const DIALOG_TYPE type :
             {loginPin, loginPassword, changePin, changePassword, setPin, setPassword})
            all.emplace_back(type, dialogWith(type, {}, [](auto&&...) {}));
        return all;
    }();
    return dialogs;
}

TEST_F(DialogHostTest, TabMovesThroughTheFieldsInOrderFromTheFirst)
{
    // Field ids in the order Tab visits them, from the one focused at the start.
    const std::map<DIALOG_TYPE, std::vector<int>> orders{
        {changePin, {3, 4, 5}}, {changePassword, {3, 4, 5}}, {setPin, {4, 5}}, {setPassword, {4, 5}}};
    for (const auto& [dialogType, show] : everyDialog()) {
        if (!orders.contains(dialogType))
            continue;
        SCOPED_TRACE(dialogType);
        const std::vector<int>& fields = orders.at(dialogType);
        const auto reports = reportsOf(show, [&] {
            // One character in the first field, two in the second, three in the third.
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (i > 0)
                    key("Tab");
                type(std::string(i + 1, static_cast<char>('1' + i)));
            }
            key("Escape");
        });
        ASSERT_FALSE(reports.empty());
        for (std::size_t i = 0; i < fields.size(); ++i)
            EXPECT_EQ(widgetReport(reports.front(), dialogType, fields[i]).at("text"), masks(i + 1))
                << "field " << fields[i];
    }
}

TEST_F(DialogHostTest, FieldsTellInputMethodsTheyHoldAPinOrAPassword)
{
    const std::map<DIALOG_TYPE, std::string> purposes{{loginPin, "pin"},           {changePin, "pin"},
                                                      {setPin, "pin"},             {loginPassword, "password"},
                                                      {changePassword, "password"}, {setPassword, "password"}};
    for (const auto& [dialogType, show] : everyDialog()) {
        SCOPED_TRACE(dialogType);
        const auto reports = reportsOf(show, [] { key("Escape"); });
        ASSERT_FALSE(reports.empty());
        const DialogData data = getDialogData(dialogDataTable(), dialogType);
        std::size_t fields = 0;
        for (std::size_t i = 0; i < data.widgets.size(); ++i)
            if (data.widgets[i].type == widget_type::secureInput) {
                ++fields;
                EXPECT_EQ(reports.front().at("widgets").at(i).at("purpose"), purposes.at(dialogType))
                    << "widget " << i;
            }
        EXPECT_GT(fields, 0u);
    }
}

TEST_F(DialogHostTest, EveryLayoutFrameIsTheWidgetsAllocation)
{
    for (const auto& [type, show] : everyDialog()) {
        SCOPED_TRACE(type);
        const auto reports = reportsOf(show, [] { key("Escape"); });
        ASSERT_FALSE(reports.empty());
        const nlohmann::json& report = reports.front();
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

// The dialog of the type showing the subject, whose action refuses every value with the message
// (Windows-1251, as the catalogues hold it).
std::function<void()> refusingDialog(DIALOG_TYPE type, const AuthenticationInfo& info, const std::string& message)
{
    return dialogWith(type, info, [message](auto&&...) { throw std::runtime_error(message); });
}

// The longest text, in the current language, that the dialog's error line can show: the messages of its
// own checks and those of a wrong, blocked or badly sized PIN or password. The login layouts give their
// error line one row between the check box and the buttons: the token's blocked-PIN text (CP-008030)
// cannot be whole there and is left to the next test.
std::string longestErrorText(DIALOG_TYPE type)
{
    const Localization& signer = orvex_signer::localization();
    const Localization& provider = cp::localization();
    const bool pin = type == loginPin || type == changePin || type == setPin;
    const std::string nominative = signer.message(pin ? "QS-003002" : "QS-003005");
    std::vector<std::string> texts{
        provider.message("CP-008006"), provider.message("CP-008007", "10"), provider.message("CP-008008", "3"),
        provider.message("CP-008009"), provider.message("CP-008010"),       provider.message("CP-008012"),
        signer.message("QS-003012", nominative.c_str())};
    if (type != loginPin && type != loginPassword) {
        texts.push_back(provider.message("CP-008030"));
        for (const char* name : pin ? std::vector{"QS-003015", "QS-003016"} : std::vector{"QS-003017", "QS-003018"}) {
            texts.push_back(signer.message("QS-003012", signer.message(name)));
            texts.push_back(signer.message("QS-003019", signer.message(name)));
        }
        texts.push_back(signer.message("QS-003013", signer.message(pin ? "QS-003004" : "QS-003007"), "10", "160"));
        texts.push_back(signer.message("QS-003014", signer.message(pin ? "QS-003003" : "QS-003006")));
        for (const char* requirement : {"QS-003008", "QS-003009", "QS-003010", "QS-003011", "QS-003020",
                                        "QS-003021", "QS-003022", "QS-003023"})
            texts.push_back(nominative + " " + signer.message(requirement));
    }
    // One byte a character in Windows-1251.
    return *std::max_element(texts.begin(), texts.end(),
                             [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
}

// Types a valid value into each field of the dialog, then presses OK and Cancel.
void fillOkAndCancel(DIALOG_TYPE dialog)
{
    if (dialog == loginPin || dialog == loginPassword)
        type("1");
    else if (dialog == changePin || dialog == changePassword)
        type("1"), key("Tab"), type("22"), key("Tab"), type("22");
    else
        type("22"), key("Tab"), type("22");
    key("Return");
    key("Escape");
}

bool overlaps(const nlohmann::json& a, const nlohmann::json& b)
{
    const auto [ax, ay, aw, ah] = a.get<std::array<std::int64_t, 4>>();
    const auto [bx, by, bw, bh] = b.get<std::array<std::int64_t, 4>>();
    return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

bool inside(const nlohmann::json& inner, const nlohmann::json& outer)
{
    const auto [ix, iy, iw, ih] = inner.get<std::array<std::int64_t, 4>>();
    const auto [ox, oy, ow, oh] = outer.get<std::array<std::int64_t, 4>>();
    return ix >= ox && iy >= oy && ix + iw <= ox + ow && iy + ih <= oy + oh;
}

// Every label's text lies inside its frame and meets neither another widget nor another label's text.
void expectTextsApart(const nlohmann::json& report)
{
    const nlohmann::json& widgets = report.at("widgets");
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        const nlohmann::json& widget = widgets[i];
        if (!widget.at("visible").get<bool>())
            continue;
        const nlohmann::json& text = widget.at("textBox");
        if (text.is_null())
            continue;
        EXPECT_TRUE(inside(text, widget.at("frame"))) << "widget " << i << ": " << text << " in " << widget.at("frame");
        for (std::size_t j = 0; j < widgets.size(); ++j) {
            const nlohmann::json& other = widgets[j];
            if (j == i || !other.at("visible").get<bool>())
                continue;
            const nlohmann::json& area = other.at("kind") == "label" ? other.at("textBox") : other.at("frame");
            if (!area.is_null())
                EXPECT_FALSE(overlaps(text, area)) << "widget " << i << " " << text << " meets widget " << j << " "
                                                   << area;
        }
    }
}

TEST_F(DialogHostTest, TheLongestTextsAreShownWholeWithinTheirFramesInBothLanguages)
{
    for (const Language language : {Language::RU, Language::EN}) {
        orvex_signer::localization().setLanguage(language);
        cp::localization().setLanguage(language);
        for (const auto& [dialogType, unused] : everyDialog()) {
            SCOPED_TRACE(std::to_string(dialogType) + (language == Language::RU ? " ru" : " en"));
            const std::string message = longestErrorText(dialogType);
            const auto reports = reportsOf(refusingDialog(dialogType,
                                                          {"token", "Rutoken ECP (0123456789)",
                                                           "https://online.bank-example.com:8443"},
                                                          message),
                                           [&] { fillOkAndCancel(dialogType); });
            ASSERT_EQ(reports.size(), 2u);
            const nlohmann::json error = widgetReport(reports.back(), dialogType, widget_id::error);
            EXPECT_TRUE(error.at("visible").get<bool>());
            EXPECT_EQ(error.at("text"), encoding::cp1251_to_utf8(message));
            expectTextsApart(reports.back());
            for (const nlohmann::json& widget : reports.back().at("widgets"))
                EXPECT_FALSE(widget.at("visible").get<bool>() && widget.at("cut").get<bool>())
                    << "cuts " << widget.at("text");
        }
    }
    cp::localization().setLanguage(Language::RU);
}

TEST_F(DialogHostTest, AnErrorTooLongForItsRowIsCutAndWholeInTheTooltip)
{
    const std::string message = cp::localization().message("CP-008030");
    for (const DIALOG_TYPE dialogType : {loginPin, loginPassword}) {
        SCOPED_TRACE(dialogType);
        const auto reports = reportsOf(refusingDialog(dialogType, {"token", "Rutoken"}, message),
                                       [&] { fillOkAndCancel(dialogType); });
        ASSERT_EQ(reports.size(), 2u);
        const nlohmann::json error = widgetReport(reports.back(), dialogType, widget_id::error);
        EXPECT_TRUE(error.at("cut").get<bool>());
        EXPECT_EQ(error.at("tooltip"), encoding::cp1251_to_utf8(message));
        EXPECT_TRUE(inside(error.at("textBox"), error.at("frame")));
    }
}

TEST_F(DialogHostTest, ALongStoreNameKeepsEveryWindowAtItsLayoutSize)
{
    const std::string subject = "Rutoken ECP 2.0 (" + std::string(200, 'W') + ")";
    for (const auto& [dialogType, unused] : everyDialog()) {
        SCOPED_TRACE(dialogType);
        const auto reports = reportsOf(refusingDialog(dialogType, {"token", subject}, "-"), [] { key("Escape"); });
        ASSERT_FALSE(reports.empty());
        const DialogData data = getDialogData(dialogDataTable(), dialogType);
        EXPECT_EQ(reports.front().at("window"), nlohmann::json({data.width, data.height}));
        expectTextsApart(reports.front());
        const nlohmann::json shown = widgetReport(reports.front(), dialogType, widget_id::subject);
        // What does not fit even in the smallest size is cut, and its whole text is the label's tooltip.
        EXPECT_TRUE(shown.at("cut").get<bool>());
        EXPECT_EQ(shown.at("tooltip"), subject);
    }
}

// Every PIN and password window names the site whose command asks, in a line of its own that lies
// within its frame and meets nothing, in both languages.
TEST_F(DialogHostTest, EveryWindowNamesTheSiteInBothLanguages)
{
    const std::string site = "https://bank.example:8443";
    for (const Language language : {Language::RU, Language::EN}) {
        orvex_signer::localization().setLanguage(language);
        for (const DIALOG_TYPE dialogType : {loginPin, loginPassword, changePin, changePassword, setPin, setPassword}) {
            SCOPED_TRACE(std::to_string(dialogType) + (language == Language::RU ? " ru" : " en"));
            const auto reports =
                reportsOf(dialogWith(dialogType, {"token", "Token 1 (0123)", site}, [](auto&&...) {}), [] { key("Escape"); });
            ASSERT_FALSE(reports.empty());
            const nlohmann::json line = widgetReport(reports.front(), dialogType, widget_id::site);
            EXPECT_EQ(line.at("text"), (language == Language::RU ? "Запрашивает сайт: " : "Requested by the site: ") + site);
            EXPECT_TRUE(line.at("visible").get<bool>());
            EXPECT_FALSE(line.at("cut").get<bool>());
            expectTextsApart(reports.front());
        }
    }
}

// A page that names no start folder, or one that is refused, gets a panel in the user's Downloads
// folder, else in the home folder: never in the request process's working folder. The name it proposes
// never makes a hidden file.
TEST_F(DialogHostTest, APanelWithoutAStartFolderOpensInDownloadsElseTheHome)
{
    const std::string home = display->home();
    const std::string downloads = home + "/Downloads";
    std::filesystem::remove_all(downloads);
    const auto saveWithReturn = [](const std::string& name) {
        auto chosen = std::async(std::launch::async, [&] { return selectFile(false, "Save", {}, name, "", true, true, SITE); });
        waitForWindows();
        key("Return");
        EXPECT_EQ(chosen.wait_for(30s), std::future_status::ready);
        return chosen.get();
    };
    EXPECT_EQ(saveWithReturn("a.txt"), home + "/a.txt");
    std::filesystem::create_directory(downloads);
    EXPECT_EQ(saveWithReturn("a.txt"), downloads + "/a.txt");
    EXPECT_EQ(saveWithReturn(".bash_aliases"), downloads + "/bash_aliases");
    std::filesystem::remove_all(downloads);
}

// The titles of a save panel titled "Save" and of a question, both of the site SITE.
const std::string PANEL_TITLE = "Requested by the site: " + std::string(SITE) + " \u2014 Save";
const std::string QUESTION_TITLE = "Requested by the site: " + std::string(SITE);

// Choosing an existing file for data to be added to asks about adding, in our own question, and a stray
// Return does not agree: the panel comes back.
TEST_F(DialogHostTest, AddingToAnExistingFileIsAskedAboutAndReturnDoesNotAgree)
{
    char folder[] = "/tmp/orvex-append-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    std::ofstream(std::string(folder) + "/notes.txt") << "kept";
    auto chosen = std::async(std::launch::async,
                             [&] { return selectFile(false, "Save", {}, "notes.txt", folder, false, true, SITE, true); });
    waitForWindowTitled(PANEL_TITLE);
    key("Return");
    waitForWindowTitled(QUESTION_TITLE);
    key("Return");
    waitForWindowTitled(PANEL_TITLE);
    EXPECT_NE(chosen.wait_for(0s), std::future_status::ready);
    key("Escape");
    ASSERT_EQ(chosen.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(chosen.get(), "");
    std::filesystem::remove_all(folder);
}

// Choosing a file that exists asks whether to replace it, in our own question: it names the site, keys
// that come as it shows reach nothing (a page cannot time a second Return onto it), Return answers no
// and brings the panel back; only a deliberate yes, once it takes input, gives the path.
TEST_F(DialogHostTest, SavingOverAnExistingFileAsksFirst)
{
    char folder[] = "/tmp/orvex-save-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string existing = std::string(folder) + "/exists.txt";
    std::ofstream(existing) << "kept";

    auto chosen = std::async(std::launch::async,
                             [&] { return selectFile(false, "Save", {}, "exists.txt", folder, true, true, SITE); });
    waitForWindowTitled(PANEL_TITLE);
    key("Return");
    const std::string question = waitForWindowTitled(QUESTION_TITLE, false);
    // yes, had they reached the question (Left moves to "Да", space presses it), and the second Return
    xdotool("key --window " + question + " Left space");
    xdotool("key Return Left space");
    xdotool("windowactivate --sync " + question);
    ASSERT_TRUE(waitUntilTakesInput(question));
    EXPECT_NE(chosen.wait_for(0s), std::future_status::ready) << "keys sent as the question showed answered it";
    key("Return");
    waitForWindowTitled(PANEL_TITLE);
    EXPECT_NE(chosen.wait_for(0s), std::future_status::ready);
    key("Escape");
    ASSERT_EQ(chosen.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(chosen.get(), "");

    toolkit::windowBackOff().clear();
    auto agreed = std::async(std::launch::async,
                             [&] { return selectFile(false, "Save", {}, "exists.txt", folder, true, true, SITE); });
    waitForWindowTitled(PANEL_TITLE);
    key("Return");
    waitForWindowTitled(QUESTION_TITLE);
    key("Left space");
    ASSERT_EQ(agreed.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(agreed.get(), existing);

    auto fresh = std::async(std::launch::async,
                            [&] { return selectFile(false, "Save", {}, "new.txt", folder, true, true, SITE); });
    waitForWindows();
    key("Return");
    ASSERT_EQ(fresh.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(fresh.get(), std::string(folder) + "/new.txt");
    std::remove(existing.c_str());
    ::rmdir(folder);
}

// A page proposes the name: with folders in it, Enter would save a new file (no question asked)
// wherever the page named.
TEST_F(DialogHostTest, ANameWithFoldersSavesInTheStartFolder)
{
    char start[] = "/tmp/orvex-start-XXXXXX";
    char other[] = "/tmp/orvex-other-XXXXXX";
    ASSERT_NE(::mkdtemp(start), nullptr);
    ASSERT_NE(::mkdtemp(other), nullptr);
    const std::string name = std::string(other) + "/x.desktop";
    auto chosen = std::async(std::launch::async,
                             [&] { return selectFile(false, "Save", {}, name, start, true, true, SITE); });
    waitForWindows();
    key("Return");
    ASSERT_EQ(chosen.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(chosen.get(), std::string(start) + "/x.desktop");
    ::rmdir(start);
    ::rmdir(other);
}

// A yes grants the page something: neither a stray Return nor Escape gives it.
TEST_F(DialogHostTest, TheQuestionAnswersNoToReturnAndEscape)
{
    for (const char* keys : {"Return", "Escape"}) {
        auto asked = std::async(std::launch::async, [] { return questionDialog("Replace?", "It exists.", SITE); });
        waitForWindows();
        key(keys);
        ASSERT_EQ(asked.wait_for(30s), std::future_status::ready);
        EXPECT_FALSE(asked.get()) << keys;
    }
}

// A page that asks its question again each time the user closes it is held back as for any other window
// the user closes (Escape, the window manager's close); "Нет" is the user's answer and holds nothing back.
TEST_F(DialogHostTest, QuestionsClosedWithoutAnAnswerHoldTheSiteBack)
{
    struct Case {
        const char* keys;
        bool held;
    };
    for (const Case& asked : {Case{"Escape", true}, Case{"alt+F4", true}, Case{"Return", false}}) {
        SCOPED_TRACE(asked.keys);
        toolkit::windowBackOff().clear();
        for (int question = 0; question < toolkit::WindowBackOff::HOLD_AFTER; ++question) {
            auto answer = std::async(std::launch::async, [] { return questionDialog("Allow?", "The folder.", SITE); });
            waitForWindows();
            key(asked.keys);
            ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
            EXPECT_FALSE(answer.get());
        }
        // the next question: refused at once when held, else shown (and closed)
        auto next = std::async(std::launch::async, [] {
            try {
                questionDialog("Allow?", "The folder.", SITE);
                return false;
            } catch (const WindowsHeldBack&) {
                return true;
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (next.wait_for(20ms) != std::future_status::ready && hostWindows().empty() &&
               std::chrono::steady_clock::now() < deadline) {
        }
        if (next.wait_for(0s) != std::future_status::ready) {
            waitForWindows();
            key("Escape");
        }
        ASSERT_EQ(next.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(next.get(), asked.held);
    }
    toolkit::windowBackOff().clear();
}

TEST_F(DialogHostTest, TheCertificateViewerShowsOnlyACertificate)
{
    // Bytes that are no certificate show nothing: the call returns without a window to close.
    for (const std::vector<std::uint8_t>& bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(64, 0x5A)})
        showCertificateInfo(bytes, SITE);
    EXPECT_TRUE(hostWindows().empty());

    std::ifstream file(CERTIFICATE_DER, std::ios::binary);
    const std::vector<std::uint8_t> der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(der.empty());
    auto shown = std::async(std::launch::async, [&] { showCertificateInfo(der, SITE); });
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
        EXPECT_EQ(selectFolder("/tmp", "Folder", SITE), "");
        EXPECT_FALSE(questionDialog("Sure?", "", SITE));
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
