/*
 * Holds the layout of the six PIN and password dialogs as JSON text and turns one of them into a
 * DialogData. The text is parsed once, on first use, by dialogDataTable; getDialogData then finds
 * the dialog through its type's name and converts its widgets one by one with widgetData. Parts
 * that a window cannot do without cause an exception when they are absent, while optional ones
 * fall back to zero, false or an empty string. Widget ids link the layout to the code that reads
 * and changes the widgets, so they have to agree with INPUT_FIELD_TABLE.
 */
#include "dialogs/window/DialogDataTable.h"

#include "base/errors/CommandErrors.h"

// Each name has to match a key of the JSON table exactly, since getDialogData looks one up with
// the other. A new dialog type needs an entry here as well as a layout there. The map is built
// during static initialisation, so code in other files should not ask for a layout before main has
// started.
const std::map<DIALOG_TYPE, std::string> DIALOG_ID_TABLE{
    {loginPin, "loginPin"},   {loginPassword, "loginPassword"},
    {changePin, "changePin"}, {changePassword, "changePassword"},
    {setPin, "setPin"},       {setPassword, "setPassword"},
};

// The numbers are the ids of the entry fields in the layouts. Not every dialog has all three: the
// login layouts contain only 3, the set layouts 4 and 5, and the change layouts 3, 4 and 5.
// Changing a number here means changing it in each layout that uses it.
const std::map<InputFieldType, int> INPUT_FIELD_TABLE{{currentField, 3}, {newField, 4}, {confirmField, 5}};

namespace
{

// Positions: lower-left corner, y counted upwards. Widgets without "visible" are created hidden.
const char DIALOG_DATA_TABLE[] = R"json({
"loginPin": {"size": {"x": 450, "y": 240}, "widgets": [
  {"type": 3, "position": {"x": 20, "y": 150}, "size": {"x": 64, "y": 64}, "visible": true, "imageName": "icon.png"},
  {"type": 0, "position": {"x": 100, "y": 188}, "size": {"x": 150, "y": 30}, "visible": true, "text": "QS-009015", "font": {"name": "Arial", "height": 15}},
  {"type": 0, "position": {"x": 100, "y": 140}, "size": {"x": 350, "y": 20}, "visible": true, "text": "QS-009005"},
  {"id": 1, "type": 0, "position": {"x": 100, "y": 115}, "size": {"x": 350, "y": 20}, "visible": true},
  {"type": 0, "position": {"x": 100, "y": 85}, "size": {"x": 70, "y": 24}, "visible": true, "text": "QS-009003"},
  {"id": 3, "type": 1, "position": {"x": 170, "y": 89}, "size": {"x": 250, "y": 20}, "visible": true},
  {"id": 8, "type": 4, "position": {"x": 165, "y": 65}, "size": {"x": 150, "y": 20}, "visible": true, "text": "QS-009016"},
  {"id": 2, "type": 0, "position": {"x": 50, "y": 46}, "size": {"x": 350, "y": 20}},
  {"id": 9, "type": 0, "position": {"x": 50, "y": 36}, "size": {"x": 350, "y": 20}},
  {"id": 6, "type": 2, "position": {"x": 330, "y": 15}, "size": {"x": 100, "y": 30}, "visible": true, "text": "QS-009001"},
  {"id": 7, "type": 2, "position": {"x": 230, "y": 15}, "size": {"x": 100, "y": 30}, "visible": true, "text": "QS-009002"},
  {"id": 10, "type": 0, "position": {"x": 100, "y": 160}, "size": {"x": 340, "y": 28}, "visible": true}]},
"loginPassword": {"size": {"x": 450, "y": 240}, "widgets": [
  {"type": 3, "position": {"x": 20, "y": 150}, "size": {"x": 64, "y": 64}, "visible": true, "imageName": "icon.png"},
  {"type": 0, "position": {"x": 100, "y": 188}, "size": {"x": 150, "y": 30}, "visible": true, "text": "QS-009015", "font": {"name": "Arial", "height": 15}},
  {"type": 0, "position": {"x": 100, "y": 140}, "size": {"x": 350, "y": 20}, "visible": true, "text": "QS-009012"},
  {"id": 1, "type": 0, "position": {"x": 100, "y": 115}, "size": {"x": 340, "y": 20}, "visible": true},
  {"type": 0, "position": {"x": 100, "y": 85}, "size": {"x": 75, "y": 24}, "visible": true, "text": "QS-009009"},
  {"id": 3, "type": 1, "position": {"x": 170, "y": 89}, "size": {"x": 250, "y": 20}, "visible": true},
  {"id": 8, "type": 4, "position": {"x": 170, "y": 65}, "size": {"x": 150, "y": 20}, "visible": true, "text": "QS-009016"},
  {"id": 2, "type": 0, "position": {"x": 50, "y": 46}, "size": {"x": 350, "y": 20}},
  {"id": 9, "type": 0, "position": {"x": 50, "y": 36}, "size": {"x": 350, "y": 20}},
  {"id": 6, "type": 2, "position": {"x": 330, "y": 15}, "size": {"x": 100, "y": 30}, "visible": true, "text": "QS-009001"},
  {"id": 7, "type": 2, "position": {"x": 230, "y": 15}, "size": {"x": 100, "y": 30}, "visible": true, "text": "QS-009002"},
  {"id": 10, "type": 0, "position": {"x": 100, "y": 160}, "size": {"x": 340, "y": 28}, "visible": true}]},
"changePin": {"size": {"x": 500, "y": 300}, "widgets": [
  {"type": 3, "position": {"x": 20, "y": 220}, "size": {"x": 64, "y": 64}, "visible": true, "imageName": "icon.png"},
  {"type": 0, "position": {"x": 100, "y": 258}, "size": {"x": 150, "y": 30}, "visible": true, "text": "QS-009015", "font": {"name": "Arial", "height": 15}},
  {"type": 0, "position": {"x": 100, "y": 210}, "size": {"x": 350, "y": 20}, "visible": true, "text": "QS-009006"},
  {"id": 1, "type": 0, "position": {"x": 100, "y": 185}, "size": {"x": 350, "y": 20}, "visible": true},
  {"type": 0, "position": {"x": 100, "y": 155}, "size": {"x": 75, "y": 24}, "visible": true, "text": "QS-009003"},
  {"id": 3, "type": 1, "position": {"x": 250, "y": 161}, "size": {"x": 225, "y": 20}, "visible": true},
  {"type": 0, "position": {"x": 100, "y": 125}, "size": {"x": 145, "y": 24}, "visible": true, "text": "QS-009004"},
  {"id": 4, "type": 1, "position": {"x": 250, "y": 129}, "size": {"x": 225, "y": 20}, "visible": true},
  {"type": 0, "position": {"x": 100, "y": 95}, "size": {"x": 145, "y": 24}, "visible": true, "text": "QS-009007"},
  {"id": 5, "type": 1, "position": {"x": 250, "y": 99}, "size": {"x": 225, "y": 20}, "visible": true},
  {"id": 8, "type": 4, "position": {"x": 250, "y": 75}, "size": {"x": 150, "y": 20}, "visible": true, "text": "QS-009016"},
  {"id": 2, "type": 0, "position": {"x": 50, "y": 46}, "size": {"x": 400, "y": 40}},
  {"id": 9, "type": 0, "position": {"x": 50, "y": 46}, "size": {"x": 350, "y": 40}},
  {"id": 6, "type": 2, "position": {"x": 380, "y": 15}, "size": {"x": 100, "y": 30}, "visible": true, "text": "QS-009001"},
  {"id": 7, "type": 2, "position": {"x": 280, "y": 15}, "size": {"x": 100, "y": 30}, "visible": true, "text": "QS-009002"},
  {"id": 10, "type": 0, "position": {"x": 100, "y": 230}, "size": {"x": 380, "y": 28}, "visible": true}]},
"changePassword": {"size": {"x": 500, "y": 300}, "widgets": [
  {"type": 3, "position": {"x": 20, "y": 220}, "size": {"x": 64, "y": 64}, "visible": true, "imageName": "icon.png"},
  {"type": 0, "position": {"x": 100, "y": 258}, "size": {"x": 150, "y": 30}, "visible": true, "text": "QS-009015", "font": {"name": "Arial", "height": 15}},
  {"type": 0, "position": {"x": 100, "y": 210}, "size": {"x": 350, "y": 20}, "visible": true, "text": "QS-009013"},
  {"id": 1, "type": 0, "position": {"x": 100, "y": 185}, "size": {"x": 340, "y": 20}, "visible": true},
  {"type": 0, "position": {"x": 100, "y": 155}, "size": {"x": 140, "y": 24}, "visible": true, "text": "QS-009009"},
  {"id": 3, "type": 1, "position": {"x": 240, "y": 161}, "size": {"x": 235, "y": 20}, "visible": true},
  {"type": 0, "position": {"x": 100, "y": 125}, "size": {"x": 140, "y": 24}, "visible": true, "text": "QS-009010"},
  {"id": 4, "type": 1, "position": {"x": 240, "y": 129}, "size": {"x": 235, "y": 20}, "visible": true},
  {"type": 0, "position": {"x": 100, "y": 95}, "size": {"x": 140, "y": 24}, "visible": true, "text": "QS-009011"},
  {"id": 5, "type": 1, "position": {"x": 240, "y": 99}, "size": {"x": 235, "y": 20}, "visible": true},
  {"id": 8, "type": 4, "position": {"x": 240, "y": 75}, "size": {"x": 150, "y": 20}, "visible": true, "text": "QS-009016"},
  {"id": 2, "type": 0, "position": {"x": 50, "y": 46}, "size": {"x": 400, "y": 20}},
  {"id": 9, "type": 0, "position": {"x": 50, "y": 46}, "size": {"x": 350, "y": 20}},
  {"id": 6, "type": 2, "position": {"x": 380, "y": 15}, "size": {"x": 100, "y": 30}, "visible": true, "text": "QS-009001"},
  {"id": 7, "type": 2, "position": {"x": 280, "y": 15}, "size": {"x": 100, "y": 30}, "visible": true, "text": "QS-009002"},
  {"id": 10, "type": 0, "position": {"x": 100, "y": 230}, "size": {"x": 380, "y": 28}, "visible": true}]},
"setPin": {"size": {"x": 500, "y": 270}, "widgets": [
  {"type": 3, "position": {"x": 20, "y": 190}, "size": {"x": 64, "y": 64}, "visible": true, "imageName": "icon.png"},
  {"type": 0, "position": {"x": 100, "y": 228}, "size": {"x": 150, "y": 30}, "visible": true, "text": "QS-009015", "font": {"name": "Arial", "height": 15}},
  {"type": 0, "position": {"x": 100, "y": 180}, "size": {"x": 350, "y": 20}, "visible": true, "text": "QS-009006"},
  {"id": 1, "type": 0, "position": {"x": 100, "y": 155}, "size": {"x": 340, "y": 20}, "visible": true},
  {"type": 0, "position": {"x": 100, "y": 125}, "size": {"x": 140, "y": 24}, "visible": true, "text": "QS-009004"},
  {"id": 4, "type": 1, "position": {"x": 250, "y": 129}, "size": {"x": 225, "y": 20}, "visible": true},
  {"type": 0, "position": {"x": 100, "y": 95}, "size": {"x": 150, "y": 24}, "visible": true, "text": "QS-009007"},
  {"id": 5, "type": 1, "position": {"x": 250, "y": 99}, "size": {"x": 225, "y": 20}, "visible": true},
  {"id": 8, "type": 4, "position": {"x": 250, "y": 75}, "size": {"x": 150, "y": 20}, "visible": true, "text": "QS-009016"},
  {"id": 2, "type": 0, "position": {"x": 50, "y": 46}, "size": {"x": 400, "y": 40}},
  {"id": 9, "type": 0, "position": {"x": 50, "y": 46}, "size": {"x": 350, "y": 40}},
  {"id": 6, "type": 2, "position": {"x": 380, "y": 15}, "size": {"x": 100, "y": 30}, "visible": true, "text": "QS-009001"},
  {"id": 7, "type": 2, "position": {"x": 280, "y": 15}, "size": {"x": 100, "y": 30}, "visible": true, "text": "QS-009002"},
  {"id": 10, "type": 0, "position": {"x": 100, "y": 200}, "size": {"x": 380, "y": 28}, "visible": true}]},
"setPassword": {"size": {"x": 500, "y": 270}, "widgets": [
  {"type": 3, "position": {"x": 20, "y": 190}, "size": {"x": 64, "y": 64}, "visible": true, "imageName": "icon.png"},
  {"type": 0, "position": {"x": 100, "y": 228}, "size": {"x": 150, "y": 30}, "visible": true, "text": "QS-009015", "font": {"name": "Arial", "height": 15}},
  {"type": 0, "position": {"x": 100, "y": 180}, "size": {"x": 350, "y": 20}, "visible": true, "text": "QS-009012"},
  {"id": 1, "type": 0, "position": {"x": 100, "y": 155}, "size": {"x": 340, "y": 20}, "visible": true},
  {"type": 0, "position": {"x": 100, "y": 125}, "size": {"x": 140, "y": 24}, "visible": true, "text": "QS-009010"},
  {"id": 4, "type": 1, "position": {"x": 240, "y": 129}, "size": {"x": 235, "y": 20}, "visible": true},
  {"type": 0, "position": {"x": 100, "y": 95}, "size": {"x": 140, "y": 24}, "visible": true, "text": "QS-009011"},
  {"id": 5, "type": 1, "position": {"x": 240, "y": 99}, "size": {"x": 235, "y": 20}, "visible": true},
  {"id": 8, "type": 4, "position": {"x": 240, "y": 75}, "size": {"x": 150, "y": 20}, "visible": true, "text": "QS-009016"},
  {"id": 2, "type": 0, "position": {"x": 50, "y": 46}, "size": {"x": 400, "y": 40}},
  {"id": 9, "type": 0, "position": {"x": 50, "y": 46}, "size": {"x": 350, "y": 40}},
  {"id": 6, "type": 2, "position": {"x": 380, "y": 15}, "size": {"x": 100, "y": 30}, "visible": true, "text": "QS-009001"},
  {"id": 7, "type": 2, "position": {"x": 280, "y": 15}, "size": {"x": 100, "y": 30}, "visible": true, "text": "QS-009002"},
  {"id": 10, "type": 0, "position": {"x": 100, "y": 200}, "size": {"x": 380, "y": 28}, "visible": true}]}
})json";

// Reads one coordinate of a position or one side of a size; in a size, "x" is the width and "y"
// the height. An absent key gives 0, but a value that is not a number throws. The result is
// unsigned, so the table must not hold negative numbers: -1 would turn into a huge coordinate.
std::uint64_t member(const nlohmann::json& point, const char* key)
{
    // The type of the default decides the type that is read, so a plain 0 would read the number as
    // an int.
    return point.value(key, std::uint64_t{0});
}

// Converts one entry of a "widgets" list. The type, the position and the size are checked;
// anything else may be left out. An exception from here passes through getDialogData, so one bad
// entry means no dialog at all rather than a dialog with a gap.
WidgetData widgetData(const nlohmann::json& item)
{
    WidgetData widget;
    // Widgets without an id, such as the icon and the fixed captions, all get 0. That makes 0
    // useless for finding a particular widget, and no layout assigns it on purpose.
    widget.id = item.value("id", std::int32_t{0});
    widget.type = item.value("type", std::int32_t{0});
    // The range test relies on label being the lowest and checkBox the highest widget type. The
    // layouts use 0 to 4, and a new type outside the two bounds would be refused here until they
    // are moved.
    if (widget.type < widget_type::label || widget.type > widget_type::checkBox)
        throw GuiInitError();
    // Both objects must be present, since at() throws for a missing key; only the numbers inside
    // them may be absent.
    const nlohmann::json& position = item.at("position");
    const nlohmann::json& size = item.at("size");
    // For the entry field of loginPin this gives x 170, y 89, width 250 and height 20. The field
    // therefore ends at 420 in a window 450 wide, and its top edge is at 109 above the bottom of
    // the window.
    widget.x = member(position, "x");
    widget.y = member(position, "y");
    widget.width = member(size, "x");
    widget.height = member(size, "y");
    // Widgets 2 and 9 leave this key out in all six layouts and so start hidden. They also lie
    // over each other, at the same position in the change and set layouts.
    widget.visible = item.value("visible", false);
    // The layouts hold text identifiers such as QS-009001 here, not the words themselves. Widgets
    // 1, 2, 9 and 10 have no text in any layout and come out with an empty string.
    widget.text = item.value("text", std::string());
    widget.imageName = item.value("imageName", std::string());
    // In each layout only the QS-009015 caption names a font, Arial with height 15. For other
    // widgets the font members keep the defaults of WidgetData.
    if (item.contains("font")) {
        const nlohmann::json& font = item.at("font");
        widget.fontName = font.value("name", std::string());
        widget.fontHeight = font.value("height", std::uint64_t{0});
    }
    return widget;
}

} // namespace

// Gives out the one shared table. The reference stays valid until the program's static objects are
// destroyed, and being const it keeps callers from altering the layouts for one another.
const nlohmann::json& dialogDataTable()
{
    // A function-local static is initialised on the first call, and only once even when several
    // threads arrive together. If parsing throws, the static stays uninitialised and the next call
    // tries again.
    static const nlohmann::json table = nlohmann::json::parse(DIALOG_DATA_TABLE);
    return table;
}

// Takes the table as a parameter instead of calling dialogDataTable itself, so a caller can pass
// any JSON of the same shape. The result is built afresh on each call.
DialogData getDialogData(const nlohmann::json& table, DIALOG_TYPE type)
{
    // Two lookups that can both throw: the inner one for a type without a name, the outer one for
    // a name without a layout.
    const nlohmann::json& dialog = table.at(DIALOG_ID_TABLE.at(type));
    DialogData data;
    const nlohmann::json& size = dialog.at("size");
    // The window size has no fallback, unlike the coordinates of a widget: a missing side throws
    // instead of giving a window of size 0. For loginPin the result is 450 by 240.
    data.width = size.at("x").get<std::uint64_t>();
    data.height = size.at("y").get<std::uint64_t>();
    // Asking for an array makes any other JSON value throw, where looping over the value directly
    // would accept an object or a single number. The widgets keep the order of the table, so
    // loginPin yields twelve, beginning with the icon.
    for (const nlohmann::json& item : dialog.at("widgets").get<nlohmann::json::array_t>())
        data.widgets.push_back(widgetData(item));
    return data;
}
