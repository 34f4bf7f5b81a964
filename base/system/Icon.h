#pragma once

#include <cstdint>
#include <vector>

// The system's 128 x 128 RGBA PNG icon, shown by the dialogs and the control panel.
extern const std::vector<std::uint8_t> ICON_DATA;
