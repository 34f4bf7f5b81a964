/*
 * Fills the layout records from the layout file's JSON. A widget's conversion reads its own
 * members and hands the same object on to the WidgetInfo conversion, which takes size and position
 * from "disposition" and turns the text member into the text to show. Members read with at() are
 * required; coordinates, the text and a menu entry's command fall back to zero or empty.
 */
#include "panel/src/layout/LayoutRecords.h"

#include "panel/src/layout/AppDataManager.h"

void from_json(const nlohmann::json& json, Vector2u& vector)
{
    // The default covers a missing member only; one of another type still throws. {"x": 10} gives
    // 10 and 0.
    vector.x = json.value(ui::X_COORD, std::uint64_t{0});
    vector.y = json.value(ui::Y_COORD, std::uint64_t{0});
}

void from_json(const nlohmann::json& json, WidgetInfo& info)
{
    const auto& disposition = json.at(ui::DISPOSITION);
    disposition.at(ui::SIZE).get_to(info.size);
    disposition.at(ui::POSITION).get_to(info.position);
    info.textCode = json.value(ui::widget::TEXT, std::string());
    info.text = utils::getTextByCode(info.textCode);
    if (info.text.empty()) {
        // No catalogue code: a live keyword or a literal text, which a language switch leaves alone.
        info.text = utils::liveText(info.textCode);
        info.textCode.clear();
    }
    json.at(ui::widget::TAB_INDEX).get_to(info.tabIndex);
}

void from_json(const nlohmann::json& json, LabelInfo& info)
{
    json.at(ui::widget::ID).get_to(info.id);
    json.get_to(info.info);
}

void from_json(const nlohmann::json& json, ButtonInfo& info)
{
    json.at(ui::widget::ID).get_to(info.id);
    // The cast accepts any number; whether a command exists for it is settled when the application
    // creates the command.
    info.commandId = static_cast<COMMAND_ID>(json.at(ui::widget::COMMNAD_ID).get<std::int32_t>());
    json.get_to(info.info);
    info.command.reset();
}

void from_json(const nlohmann::json& json, ComboboxInfo& info)
{
    json.at(ui::widget::ID).get_to(info.id);
    info.commandId = static_cast<COMMAND_ID>(json.at(ui::widget::COMMNAD_ID).get<std::int32_t>());
    json.get_to(info.info);
    info.values = json.at(ui::widget::VALUES);
    info.command.reset();
}

void from_json(const nlohmann::json& json, TabpanelInfo& info)
{
    json.at(ui::widget::ID).get_to(info.id);
    json.get_to(info.info);
    info.tabs.clear();
    for (const auto& tab : json.at(ui::widget::TABS))
        info.tabs.push_back(tab.get<std::string>());
}

void from_json(const nlohmann::json& json, MenuItemInfo& info)
{
    info.commandId = static_cast<COMMAND_ID>(json.value(ui::widget::COMMNAD_ID, std::int32_t{0}));
    info.text = json.value(ui::widget::TEXT, std::string());
}
