#pragma once

#include <string>

namespace control_panel
{

// What the information tab says when the core library found the installation key file damaged and made
// new keys: the time of the last renewal (the newest ".orvexsigner.keys.damaged-YYYYmmdd-HHMMSS" file
// in the home folder) in a catalogue text; empty when there has been none.
std::string keysRenewalNotice(const std::string& home);

// What it says when the core library set the settings file aside because no key of the installation
// could read it (".orvexsigner.undecipherable-..." or ".orvexsigner.keysmissing-..."): the time of the
// last such event; empty when there has been none.
std::string settingsAsideNotice(const std::string& home);

// The newer of the two notices above; empty when there is neither.
std::string storageNotice(const std::string& home);

} // namespace control_panel
