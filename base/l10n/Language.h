#pragma once

// Interface languages. The codes "ru", "en" and "uk" map to them in this order.
enum class Language : int {
    RU = 0,
    EN = 1,
    UK = 2,
};
