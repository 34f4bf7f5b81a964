#pragma once

#include <nlohmann/json.hpp>

#include <ctime>
#include <optional>
#include <string>

// The sites whose windows the request process holds back (the user closed several of them in a row
// unanswered), as it writes them into the global property store, and the user's way to lift the holds.
namespace control_panel
{

inline constexpr char QS_WINDOWS_HELD[] = "qs_windows_held";
// The queued panel command that lifts every hold.
inline constexpr char LIFT_WINDOW_HOLDS_COMMAND[] = "liftWindowHolds";

// The notice for the stored holds that last beyond now, each site with the time its hold ends; empty
// when none does (Windows-1251, as every text of the panel).
std::string heldWindowsNotice(const nlohmann::json& stored, std::time_t now);
// The notice for the holds stored now.
std::string heldWindowsNotice();
// Queues the lifting of every hold for the request process and shows none from now on; nothing when
// both were written, else the text of the write error (the disk-full text when that was why).
std::optional<std::string> liftWindowHolds();

} // namespace control_panel
