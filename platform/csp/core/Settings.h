#pragma once

// The CSP's configuration: "csp.conf" in the user's CSP folder, one setting a line, a keyword and
// its value separated by a blank; "#" starts a comment line. Keywords:
//   name NAME          the provider name (parameter 4)
//   reader NAME        a further reader beside HDIMAGE (repeatable)
//   select NAME        the container that parameter 110 answers
//   askpass PATH       the password program (ssh-askpass protocol), run only when safe (TrustedProgram.h);
//                      without it the CSP asks in its own window (PasswordWindow.h)
//   askpass-timeout S  seconds the password program may take
//   env NAME=VALUE     DISPLAY or XAUTHORITY for the password program
//   include PATH       reads the settings of another file (one level)
// A file that is not the user's own or that others may write is ignored.

#include <string>
#include <utility>
#include <vector>

namespace csp
{

struct Settings {
    std::string providerName = "Crypto-Pro GOST stand-in CSP";
    std::vector<std::string> readers{"HDIMAGE"};
    std::string selectedContainer;
    std::string passwordProgram;
    unsigned passwordTimeoutSeconds = 120;
    std::vector<std::pair<std::string, std::string>> environment;
};

Settings loadSettings();
// The settings of one text; include lines are read only when allowInclude is set.
void applySettings(Settings& settings, const std::string& text, bool allowInclude);

} // namespace csp
