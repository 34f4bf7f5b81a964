#pragma once

#include <string>

namespace control_panel
{

// What the information tab says when the core library found the installation key file damaged and made
// new keys: the time of the last renewal (the newest ".orvexsigner.keys.damaged-YYYYmmdd-HHMMSS" file
// in the home folder) in a catalogue text; empty when there has been none.
std::string keysRenewalNotice(const std::string& home);

} // namespace control_panel
