// The layout file's reader: members as spelled, defaults, required members, live keywords and the
// catalogue lookups, and the shipped layout itself.

#include "base/errors/BasicException.h"
#include "base/fs/tests/TestSupport.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/Installation.h"
#include "base/text/Encoding.h"
#include "panel/src/PanelTexts.h"
#include "panel/src/ServerTexts.h"
#include "panel/src/layout/AppDataManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace
{

using control_panel::OrvexSignerHost;
using nlohmann::json;
using utils::AppDataManager;

// The nested pairs start with a string, so nlohmann::json builds objects from them and not arrays.
json disposition(std::uint64_t x, std::uint64_t y, std::uint64_t width, std::uint64_t height)
{
    return {{"position", {{"x", x}, {"y", y}}}, {"size", {{"x", width}, {"y", height}}}};
}

// Also the base for other kinds of widget: tests add commandId, values or tabs to it. The frame 1,
// 2, 3, 4 differs in each number, so swapped coordinates would show.
json label(int id, const std::string& text, int tab = 0)
{
    return {{"id", id}, {"text", text}, {"tabIndex", tab}, {"disposition", disposition(1, 2, 3, 4)}};
}

// Holds the three sections without which a file is refused, and in the window no icon name or
// update time, so that their defaults can be seen.
json minimalLayout()
{
    return {{"window", {{"title", "QSCP-001001"}, {"size", {{"x", 400}, {"y", 300}}}}},
            {"menu", json::object()},
            {"widgets", json::object()}};
}

// Gives a test English texts, an installation folder of its own and readers over layouts written
// to a temporary file. GoogleTest makes a new fixture for each test, so the folders and the read
// counter start afresh.
class LayoutTest : public ::testing::Test
{
  protected:
    // The core library is looked for in an installation folder of the test's own, which holds none:
    // the installation of the user who runs the tests is never read (nor its property file made).
    void SetUp() override
    {
        // The expected texts, such as "Running", are English; the language outlives the test, so
        // TearDown sets it to Russian again.
        control_panel::localization().setLanguage(Language::EN);
        orvex_signer::m_installPathCache = installation_.path();
    }
    void TearDown() override
    {
        // Without this, later tests in the same process would still look into this test's folder.
        orvex_signer::m_installPathCache.clear();
        control_panel::localization().setLanguage(Language::RU);
    }

    // A manager over the layout, whose live texts show info; counts the state reads.
    std::unique_ptr<AppDataManager> manager(const json& layout,
                                            OrvexSignerHost::Info info = {true, "00d. : 01h. : 02m. : 03s.", "4443",
                                                                          "127.0.0.1"})
    {
        // The layout goes through text and a file, so the tests cover parsing as well as the
        // lookups.
        return managerOfText(layout.dump(), info);
    }
    std::unique_ptr<AppDataManager> managerOfText(const std::string& text, OrvexSignerHost::Info info = {})
    {
        // The path is the same for each call within a test, so a new manager's layout replaces the
        // file of the one before.
        const std::string path = folder_.path() + "/QSHControlPanel.json";
        testsupport::writeText(path, text);
        // The callback stands in for the server: it returns its own copy of info and counts the
        // call. It captures the fixture by pointer, so a manager must not outlive the test.
        return std::make_unique<AppDataManager>(path, [this, info] {
            ++stateReads_;
            return info;
        });
    }

    testsupport::TempFolder folder_;
    testsupport::TempFolder installation_;
    // Counts over the managers of one test together, not for each manager.
    int stateReads_ = 0;
};

TEST_F(LayoutTest, WindowDataTakesItsMembersAndDefaults)
{
    auto layout = minimalLayout();
    layout["window"]["statusIconName"] = "Icon";
    layout["window"]["updateTime"] = 7;
    // The manager is a temporary that ends with this statement; auto takes a copy of the data,
    // which stays valid.
    auto data = manager(layout)->windowData();
    EXPECT_EQ(data.titleCode, "QSCP-001001");
    EXPECT_EQ(data.size.x, 400u);
    EXPECT_EQ(data.size.y, 300u);
    EXPECT_EQ(data.statusIconName, "Icon");
    EXPECT_EQ(data.updateTime, 7);
    EXPECT_EQ(manager(layout)->title(), L"ORVEX Darezu Control Panel");

    layout = minimalLayout();
    // This replaces the whole size object, so x is missing rather than 300 or 400: it must read as
    // 0 while y reads as 5.
    layout["window"]["size"] = {{"y", 5}};
    data = manager(layout)->windowData();
    EXPECT_EQ(data.statusIconName, "");
    EXPECT_EQ(data.updateTime, 0);
    EXPECT_EQ(data.size.x, 0u);
    EXPECT_EQ(data.size.y, 5u);

    // The title has no default, unlike the icon name, the update time and the size's coordinates,
    // so its absence throws.
    layout["window"].erase("title");
    EXPECT_THROW(manager(layout)->windowData(), json::exception);
}

// Files that cannot be a layout fail on reading with the panel's data error.
TEST_F(LayoutTest, ABrokenFileIsRefusedWithTheDataError)
{
    const std::string expected = control_panel::localization().message("QSCP-006013");
    // The first, second and fourth texts are not valid JSON. "[1,2]" parses but is no object, and
    // the last three lack one section each: widgets, menu and window, in that order.
    std::vector<std::string> files{"", "{", "[1,2]", "not json", R"({"window":{},"menu":{}})",
                                   R"({"window":{},"widgets":{}})", R"({"menu":{},"widgets":{}})"};
    for (const auto& text : files) {
        // EXPECT_THROW would not show the message, so the exception is caught and its text
        // compared; one of another type leaves the loop and fails the test.
        try {
            managerOfText(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const BasicException& error) {
            EXPECT_EQ(std::string(error.what()), expected) << text;
        }
    }
    try {
        // The state callback can be empty, since the constructor is expected to throw on the
        // missing file before a live text is asked for.
        AppDataManager(folder_.path() + "/missing.json", {});
        ADD_FAILURE() << "a missing file was accepted";
    } catch (const BasicException& error) {
        EXPECT_EQ(std::string(error.what()), expected);
    }
}

// Only the members as the format spells them count: "checkboxs", "comboboxs", "commandId".
TEST_F(LayoutTest, ListsAreReadUnderTheirOwnKeysOnly)
{
    auto layout = minimalLayout();
    auto button = label(5, "QSCP-000001");
    button["commandId"] = 3;
    auto dropDown = label(11, "");
    dropDown["commandId"] = 0;
    dropDown["values"] = {"QSCP-005101", "QSCP-005102"};
    layout["widgets"]["checkboxs"] = {button};
    // The usual spelling holds two entries against one under the format's key: a reader that took
    // it, alone or as well, would return 2 or 3 instead of 1.
    layout["widgets"]["checkboxes"] = {button, button};
    layout["widgets"]["comboboxs"] = {dropDown};
    layout["widgets"]["comboboxes"] = {dropDown, dropDown};
    layout["widgets"]["buttons"] = {button};
    // A number where a list would stand shows that an unknown key does not disturb the reading of
    // the others.
    layout["widgets"]["unknown"] = 12;
    const auto reader = manager(layout);
    ASSERT_EQ(reader->checkboxInfo().size(), 1u);
    EXPECT_EQ(reader->checkboxInfo()[0].commandId, BROWSE_LOGS_FOLDER);
    // The reader fills in the command's id, here 3 for BROWSE_LOGS_FOLDER, and leaves the command
    // itself empty.
    EXPECT_FALSE(reader->checkboxInfo()[0].command);
    ASSERT_EQ(reader->comboboxsInfo().size(), 1u);
    EXPECT_EQ(reader->comboboxsInfo()[0].values, json({"QSCP-005101", "QSCP-005102"}));
    EXPECT_EQ(reader->buttonsInfo().size(), 1u);
    // These keys are absent from the layout, which must give empty lists and no exception.
    for (const auto& list : {reader->labelsInfo(), reader->imagesInfo()})
        EXPECT_TRUE(list.empty());
    EXPECT_TRUE(reader->syslinkInfo().empty());
    EXPECT_TRUE(reader->tabpanelsInfo().empty());
    EXPECT_TRUE(reader->menuItemsInfo().empty());

    auto misspelt = button;
    // Member names are case-sensitive: "commandID" does not stand in for "commandId", so the
    // button lacks a required member.
    misspelt.erase("commandId");
    misspelt["commandID"] = 3;
    layout["widgets"]["buttons"] = {misspelt};
    EXPECT_THROW(manager(layout)->buttonsInfo(), json::exception);
}

TEST_F(LayoutTest, MenuEntriesTakeDefaultsAndKeepTheirCodes)
{
    auto layout = minimalLayout();
    // The second entry has no command and the third no text. Both are accepted, with NO_COMMAND
    // and an empty string, whereas a button without a commandId is refused.
    layout["menu"]["items"] = {{{"commandId", 4}, {"text", "QSCP-003001"}}, {{"text", "QSCP-003002"}},
                               {{"commandId", 6}}};
    const auto items = manager(layout)->menuItemsInfo();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].commandId, SHOW_WINDOW);
    EXPECT_EQ(items[0].text, "QSCP-003001");
    EXPECT_EQ(items[1].commandId, NO_COMMAND);
    EXPECT_EQ(items[2].commandId, EXIT_PANEL);
    EXPECT_EQ(items[2].text, "");
}

// A widget missing a required member ends start-up through the JSON library's exception.
TEST_F(LayoutTest, RequiredWidgetMembersAreEnforced)
{
    struct Case {
        const char* list;
        const char* drop;
    };
    const std::vector<Case> cases{
        {"labels", "tabIndex"},   {"labels", "id"},         {"labels", "disposition"}, {"images", "tabIndex"},
        {"buttons", "commandId"}, {"syslinks", "commandId"}, {"checkboxs", "tabIndex"}, {"comboboxs", "values"},
        {"comboboxs", "commandId"}, {"tabpanels", "tabs"},
    };
    // The widget first gets the members that the tested lists require, then loses one, so the
    // exception can come from that member alone.
    for (const auto& test : cases) {
        auto widget = label(1, "QSCP-000001");
        widget["commandId"] = 0;
        widget["values"] = json::array();
        widget["tabs"] = json::array();
        widget.erase(test.drop);
        auto layout = minimalLayout();
        layout["widgets"][test.list] = {widget};
        // The reader is built outside EXPECT_THROW: the file itself must be accepted, and the
        // exception must come from reading the list.
        const auto reader = manager(layout);
        const std::string list = test.list;
        EXPECT_THROW(
            {
                if (list == "labels")
                    reader->labelsInfo();
                else if (list == "images")
                    reader->imagesInfo();
                else if (list == "buttons")
                    reader->buttonsInfo();
                else if (list == "syslinks")
                    reader->syslinkInfo();
                else if (list == "checkboxs")
                    reader->checkboxInfo();
                else if (list == "comboboxs")
                    reader->comboboxsInfo();
                else
                    reader->tabpanelsInfo();
            },
            json::exception)
            << test.list << " without " << test.drop;
    }

    // both parts of the disposition are required; their coordinates are not
    for (const char* part : {"size", "position"}) {
        auto widget = label(1, "x");
        widget["disposition"].erase(part);
        auto layout = minimalLayout();
        layout["widgets"]["labels"] = {widget};
        EXPECT_THROW(manager(layout)->labelsInfo(), json::exception) << part;
    }
    auto widget = label(1, "x");
    // With y alone, the width falls back to 0 and the height is 9; the position keeps the 1 and 2
    // that label() gave it.
    widget["disposition"]["size"] = {{"y", 9}};
    auto layout = minimalLayout();
    layout["widgets"]["labels"] = {widget};
    const auto info = manager(layout)->labelsInfo().at(0).info;
    EXPECT_EQ(info.size.x, 0u);
    EXPECT_EQ(info.size.y, 9u);
    EXPECT_EQ(info.position.x, 1u);
    EXPECT_EQ(info.position.y, 2u);
}

// What a widget shows for its "text": codes of both catalogues, live keywords, literal texts.
TEST_F(LayoutTest, WidgetTextsByCodeKeywordAndLiteral)
{
    // member is the layout's "text"; code and text are what the reader must make of it in textCode
    // and text.
    struct Case {
        std::string member;
        std::string code;
        std::string text;
    };
    // Keywords match by exact case: "status" gives the server's state, "Status" stays a literal. A
    // keyword or literal leaves the code empty. The literal in Cyrillic is UTF-8 in the file and
    // comes out in CP1251, the encoding of the catalogue texts.
    const std::vector<Case> cases{
        {"QSCP-000009", "QSCP-000009", "Running"},
        {"QS-001001", "QS-001001", orvex_signer::localization().message("QS-001001")},
        {"status", "", "Running"},
        {"Status", "", "Status"},
        {"time", "", "00d. : 01h. : 02m. : 03s."},
        {"address", "", control_panel::serverAddressStr("4443")},
        {"install_id", "", "-"},
        {"lib_version", "", "-"},
        {"", "", ""},
        {"Порт №", "", encoding::utf8_to_cp1251("Порт №")},
    };
    auto layout = minimalLayout();
    // push_back turns the still missing labels member into an array. The index serves as the id,
    // and the reader must keep the order for the comparison below.
    for (std::size_t index = 0; index < cases.size(); ++index)
        layout["widgets"]["labels"].push_back(label(static_cast<int>(index), cases[index].member));
    const auto reader = manager(layout);
    const auto labels = reader->labelsInfo();
    ASSERT_EQ(labels.size(), cases.size());
    for (std::size_t index = 0; index < cases.size(); ++index) {
        EXPECT_EQ(labels[index].info.textCode, cases[index].code) << cases[index].member;
        EXPECT_EQ(labels[index].info.text, cases[index].text) << cases[index].member;
    }
    // the server's state is read once for all widgets, and kept
    reader->labelsInfo();
    EXPECT_EQ(stateReads_, 1);
}

TEST_F(LayoutTest, AStoppedServerShowsStoppedAndADash)
{
    auto layout = minimalLayout();
    layout["widgets"]["labels"] = {label(3, "status"), label(2, "address"), label(4, "time")};
    // The braces give a default Info, for a server that does not run: the status becomes "Stopped"
    // and the time empty, while the address is formatted from an empty port.
    const auto labels = manager(layout, {})->labelsInfo();
    EXPECT_EQ(labels[0].info.text, "Stopped");
    EXPECT_EQ(labels[1].info.text, control_panel::serverAddressStr(""));
    EXPECT_EQ(labels[2].info.text, "");
}

TEST_F(LayoutTest, CodesAreLookedUpInTheLanguageOfTheCall)
{
    auto layout = minimalLayout();
    layout["widgets"]["labels"] = {label(1, "QSCP-000009")};
    // A tab panel shares the label's members, so label() serves here too and the tabs are added to
    // the first element afterwards.
    layout["widgets"]["tabpanels"] = {label(13, "")};
    layout["widgets"]["tabpanels"][0]["tabs"] = {"QSCP-002001", "QSCP-002002"};
    const auto reader = manager(layout);
    EXPECT_EQ(reader->labelsInfo()[0].info.text, "Running");
    // The same reader is asked again after the switch: had it kept the texts of its first reading,
    // the label would still say "Running".
    control_panel::localization().setLanguage(Language::RU);
    EXPECT_EQ(reader->labelsInfo()[0].info.text, encoding::utf8_to_cp1251("Запущен"));
    // tab captions stay codes
    EXPECT_EQ(reader->tabpanelsInfo()[0].tabs, (std::vector<std::string>{"QSCP-002001", "QSCP-002002"}));
}

TEST_F(LayoutTest, UnknownCodesFailAndOtherTextsAreNoCode)
{
    // A text with a known prefix is taken as a code, and one that its catalogue lacks throws
    // instead of giving an empty string.
    EXPECT_THROW(utils::getTextByCode("QSCP-999999"), std::out_of_range);
    EXPECT_THROW(utils::getTextByCode("QS-999999"), std::out_of_range);
    // a prefix anywhere makes it a code, which the catalogue must hold whole
    EXPECT_THROW(utils::getTextByCode("xQSCP-000009"), std::out_of_range);
    // Neither text contains "QSCP-" or "QS-" in capitals, so they are no codes and give an empty
    // string without an exception.
    EXPECT_EQ(utils::getTextByCode("QSC-000009"), "");
    EXPECT_EQ(utils::getTextByCode("qscp-000009"), "");

    auto layout = minimalLayout();
    layout["widgets"]["labels"] = {label(1, "QSCP-999999")};
    // The lookup happens while the list is read, so an unknown code in a layout already fails
    // there and not when the widget is shown.
    EXPECT_THROW(manager(layout)->labelsInfo(), std::out_of_range);
}

TEST_F(LayoutTest, AListGivenAsAnObjectComesInKeyOrder)
{
    auto layout = minimalLayout();
    // nlohmann::json keeps object members sorted by key: "a" comes before "b" although it is
    // written second, which gives the ids 1, 2. In the menu "m" with command 4 likewise precedes
    // "z" with command 6.
    layout["widgets"]["labels"] = {{"b", label(2, "x")}, {"a", label(1, "y")}};
    layout["menu"]["items"] = {{"z", {{"commandId", 6}}}, {"m", {{"commandId", 4}}}};
    const auto reader = manager(layout);
    const auto labels = reader->labelsInfo();
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0].id, 1);
    EXPECT_EQ(labels[1].id, 2);
    EXPECT_EQ(reader->menuItemsInfo()[0].commandId, SHOW_WINDOW);
}

// The layout the installation puts in place: what the window, its refresh and its menu rely on.
TEST_F(LayoutTest, TheShippedLayoutHoldsWhatThePanelUses)
{
    const auto reader = std::make_unique<AppDataManager>(SHIPPED_LAYOUT, [] { return OrvexSignerHost::Info{}; });
    const auto data = reader->windowData();
    // WindowImpNative::updateInterval takes this as seconds, so the panel polls once a second.
    EXPECT_EQ(data.updateTime, 1);
    EXPECT_EQ(data.statusIconName, "QSHStatusIcon");

    std::map<WIDGET_ID, std::string> kinds;
    std::set<int> commands;
    std::vector<std::pair<WIDGET_ID, WidgetInfo>> all;
    // emplace refuses an id that is already there, which reveals a repetition.
    // WindowImpNative::widgetOf stops at the first widget with an id and would not reach a second
    // one.
    const auto take = [&](const std::string& kind, WIDGET_ID id, const WidgetInfo& info) {
        EXPECT_TRUE(kinds.emplace(id, kind).second) << "repeated id " << id;
        all.emplace_back(id, info);
    };
    for (const auto& info : reader->tabpanelsInfo()) {
        take("tabs", info.id, info.info);
        EXPECT_EQ(info.tabs, (std::vector<std::string>{"QSCP-002001", "QSCP-002002", "QSCP-002003"}));
    }
    for (const auto& info : reader->labelsInfo())
        take("label", info.id, info.info);
    for (const auto& info : reader->imagesInfo())
        take("image", info.id, info.info);
    // Buttons, links and check boxes share one info type, so a single loop can record their ids
    // and commands.
    for (const auto& [kind, list] : {std::pair{"button", reader->buttonsInfo()}, std::pair{"link", reader->syslinkInfo()},
                                     std::pair{"checkbox", reader->checkboxInfo()}})
        for (const auto& info : list) {
            take(kind, info.id, info.info);
            commands.insert(info.commandId);
        }
    for (const auto& info : reader->comboboxsInfo()) {
        take("drop-down", info.id, info.info);
        commands.insert(info.commandId);
    }
    // The window finds widgets by id and casts them to the expected kind. With a wrong id or kind
    // the cast gives null and the step is skipped without an error, so a mistake in the layout
    // would show up here first.
    const std::map<WIDGET_ID, std::string> needed{
        {2, "link"},      {3, "label"},     {4, "label"}, {7, "button"}, {8, "button"},
        {11, "drop-down"}, {12, "drop-down"}, {13, "tabs"}, {14, "link"}, {16, "link"},
        {17, "link"},     {18, "link"},     {27, "checkbox"}};
    for (const auto& [id, kind] : needed)
        EXPECT_EQ(kinds[id], kind) << "widget " << id;
    // Checks that these commands are present; further ones in the layout do not fail the test.
    for (int command : {3, 8, 10, 12, 13, 14, 15, 16})
        EXPECT_TRUE(commands.count(command)) << "no control for command " << command;
    // The order matters as much as the codes: the window uses the index of the selected entry as
    // the language or the log level.
    EXPECT_EQ(reader->comboboxsInfo()[0].values, json({"QSCP-005101", "QSCP-005102"}));
    EXPECT_EQ(reader->comboboxsInfo()[1].values, json({"QSCP-005201", "QSCP-005202", "QSCP-005203"}));

    for (const auto& [id, info] : all) {
        // 0 to 2 are the three tabs checked above; -1 is accepted besides them.
        EXPECT_TRUE(info.tabIndex >= -1 && info.tabIndex <= 2) << id;
        // The far edges must lie within the window: a widget at x 300 with width 100 just fits a
        // window 400 wide.
        EXPECT_LE(info.position.x + info.size.x, data.size.x) << id;
        EXPECT_LE(info.position.y + info.size.y, data.size.y) << id;
        // The product is 0 as soon as either side is, so one check covers width and height.
        EXPECT_GT(info.size.x * info.size.y, 0u) << id;
    }

    std::vector<int> menu;
    for (const auto& item : reader->menuItemsInfo()) {
        menu.push_back(item.commandId);
        // Menu entries keep their codes when read, so the lookup has to be made here; for labels
        // the reader makes it.
        EXPECT_NO_THROW(utils::getTextByCode(item.text)) << item.text;
    }
    // Comparing whole vectors fixes the order of the entries as well as their number.
    EXPECT_EQ(menu, (std::vector<int>{4, 1, 6, 7}));
    // every code of the layout is in both languages
    control_panel::localization().setLanguage(Language::RU);
    // The lists were read in English above; reading them again in Russian throws if a code is
    // missing from that catalogue.
    EXPECT_NO_THROW(reader->labelsInfo());
    EXPECT_NO_THROW(reader->syslinkInfo());
    EXPECT_NO_THROW(reader->buttonsInfo());
}

} // namespace
