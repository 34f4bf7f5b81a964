#pragma once

#include "panel/src/layout/LayoutRecords.h"

#include <array>
#include <cstdint>

// The kinds of widget, as type() answers them.
enum WIDGET_TYPE : std::uint8_t {
    LABEL = 0,
    IMAGE = 1,
    BUTTON = 2,
    SYSLINK = 3,
    CHECKBOX = 4,
    COMBOBOX = 5,
    TABPANEL = 6,
};

// The widgets the panel's code itself refreshes or polls, by their layout ids.
namespace widget_id
{
inline constexpr WIDGET_ID SERVER_ADDRESS = 2;
inline constexpr WIDGET_ID SERVER_STATUS = 3;
inline constexpr WIDGET_ID UPTIME = 4;
inline constexpr WIDGET_ID START_BUTTON = 7;
inline constexpr WIDGET_ID STOP_BUTTON = 8;
inline constexpr WIDGET_ID LANGUAGE = 11;
inline constexpr WIDGET_ID LOG_LEVEL = 12;
inline constexpr WIDGET_ID TABS = 13;
inline constexpr WIDGET_ID PORT_AUTOSELECT = 27;
// When the core library last set damaged keys or settings aside.
inline constexpr WIDGET_ID STORAGE_NOTICE = 33;
// Why no page's request gets through while the system's message-queue table is full.
inline constexpr WIDGET_ID QUEUE_NOTICE = 34;
// The sites whose windows are held back, one a line.
inline constexpr WIDGET_ID HELD_SITES = 36;
// The links whose colour follows the desktop's theme.
inline constexpr std::array<WIDGET_ID, 5> THEMED_LINKS{SERVER_ADDRESS, 14, 16, 17, 18};
} // namespace widget_id
