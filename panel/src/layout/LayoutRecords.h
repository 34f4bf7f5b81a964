#pragma once

#include "panel/src/Command.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The records the panel's window, widgets and menu are built from, read from the layout file.

// The layout's identifier of a widget.
using WIDGET_ID = std::int32_t;

struct Vector2u {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
};

struct WidgetInfo {
    Vector2u size;
    Vector2u position;
    // Empty when the widget's text is no catalogue code (a live or literal text, kept as read).
    std::string textCode;
    // The text to show, in Windows-1251 like the catalogues.
    std::string text;
    // -1: shown on every tab.
    std::int32_t tabIndex = 0;
};

struct LabelInfo {
    WIDGET_ID id = 0;
    WidgetInfo info;
};

struct ButtonInfo {
    WIDGET_ID id = 0;
    COMMAND_ID commandId = NO_COMMAND;
    WidgetInfo info;
    // Empty when read; the application gives the widget its command.
    std::shared_ptr<Command> command;
};

struct ComboboxInfo {
    WIDGET_ID id = 0;
    COMMAND_ID commandId = NO_COMMAND;
    WidgetInfo info;
    nlohmann::json values;
    std::shared_ptr<Command> command;
};

struct TabpanelInfo {
    WIDGET_ID id = 0;
    WidgetInfo info;
    std::vector<std::string> tabs;
};

struct MenuItemInfo {
    COMMAND_ID commandId = NO_COMMAND;
    std::string text;
};

struct WindowData {
    std::string titleCode;
    Vector2u size;
    std::string statusIconName;
    std::int32_t updateTime = 0;
};

// The JSON library's conversions. A required member that is missing or of another type throws the
// library's exception.
void from_json(const nlohmann::json& json, Vector2u& vector);
void from_json(const nlohmann::json& json, WidgetInfo& info);
void from_json(const nlohmann::json& json, LabelInfo& info);
void from_json(const nlohmann::json& json, ButtonInfo& info);
void from_json(const nlohmann::json& json, ComboboxInfo& info);
void from_json(const nlohmann::json& json, TabpanelInfo& info);
void from_json(const nlohmann::json& json, MenuItemInfo& info);
