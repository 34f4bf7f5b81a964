#pragma once

#include "dialogs/auth/DialogTypes.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The layouts of the six PIN and password windows, a JSON text parsed once.

// Layout key of each dialog.
extern const std::map<DIALOG_TYPE, std::string> DIALOG_ID_TABLE;

// Widget id of each input field.
extern const std::map<InputFieldType, int> INPUT_FIELD_TABLE;

// Widget ids shared by every layout.
namespace widget_id
{
inline constexpr int subject = 1;
inline constexpr int error = 2;
inline constexpr int ok = 6;
inline constexpr int cancel = 7;
inline constexpr int showPassword = 8;
// The line naming the site that asks (gui::siteLine of AuthenticationInfo::site).
inline constexpr int site = 10;
} // namespace widget_id

// The "type" numbers of the layout's widgets.
namespace widget_type
{
inline constexpr std::int32_t label = 0;
inline constexpr std::int32_t secureInput = 1;
inline constexpr std::int32_t pushButton = 2;
inline constexpr std::int32_t image = 3;
inline constexpr std::int32_t checkBox = 4;
} // namespace widget_type

// One widget of a layout; members missing in the text take these defaults.
struct WidgetData {
    std::int32_t id = 0;
    std::int32_t type = 0;
    std::uint64_t x = 0, y = 0;
    std::uint64_t width = 0, height = 0;
    bool visible = false;
    std::string text;      // catalogue code, empty for none
    std::string imageName; // the image widget shows the built-in icon whatever the name
    std::string fontName;  // empty: the toolkit's own font
    std::uint64_t fontHeight = 0;
};

struct DialogData {
    std::uint64_t width = 0, height = 0;
    std::vector<WidgetData> widgets;
};

// The built-in table, parsed at first use.
const nlohmann::json& dialogDataTable();

// The layout of a dialog: std::out_of_range for an unknown type or a missing key ("position", "size"),
// the JSON library's type error when "widgets" is not an array, GuiInitError for an unknown widget type.
DialogData getDialogData(const nlohmann::json& table, DIALOG_TYPE type);
