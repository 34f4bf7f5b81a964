/*
 * Builds the settings from their defaults and the user's csp.conf, line by line. loadSettings
 * reads the file through readTrusted, which gives up on a file that isTrustedFile refuses, and
 * applySettings then changes the defaults in place. Unknown keywords and values that fail a check
 * are skipped without an error, so such a line leaves the earlier value standing.
 */
#include "platform/csp/core/Settings.h"

#include "platform/csp/core/UserFolder.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace csp
{

namespace
{

constexpr std::size_t MAX_SETTINGS_SIZE = 65536;

bool readTrusted(const std::string& path, std::string& text)
{
    if (!isTrustedFile(path))
        return false;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return !in.bad() && text.size() <= MAX_SETTINGS_SIZE;
}

void applyEnvironment(Settings& settings, const std::string& value)
{
    // The first equals sign splits, so DISPLAY=:0 becomes DISPLAY and :0, and later equals signs
    // stay in the value.
    const std::size_t equals = value.find('=');
    if (equals == std::string::npos)
        return;
    const std::string name = value.substr(0, equals);
    if (name != "DISPLAY" && name != "XAUTHORITY")
        return;
    settings.environment.emplace_back(name, value.substr(equals + 1));
}

} // namespace

// Later lines win for single values, while reader and env lines add up. An include acts where it
// stands, so lines after it override it.
void applySettings(Settings& settings, const std::string& text, bool allowInclude)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t blank = line.find(' ');
        const std::string keyword = line.substr(0, blank);
        const std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (keyword == "name" && !value.empty())
            settings.providerName = value;
        else if (keyword == "reader" && !value.empty() && value.find('\\') == std::string::npos)
            settings.readers.push_back(value);
        else if (keyword == "select")
            settings.selectedContainer = value;
        else if (keyword == "askpass")
            settings.passwordProgram = value;
        else if (keyword == "askpass-timeout") {
            unsigned seconds = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
            // The whole value must be a number above 0: 90 is taken, while 90s, 0 or an
            // overflowing number keeps the former timeout.
            if (error == std::errc() && end == value.data() + value.size() && seconds > 0)
                settings.passwordTimeoutSeconds = seconds;
        } else if (keyword == "env")
            applyEnvironment(settings, value);
        else if (keyword == "include" && allowInclude) {
            std::string included;
            // Passing false below stops a file that includes itself after one more reading.
            if (readTrusted(value, included))
                applySettings(settings, included, false);
        }
    }
}

Settings loadSettings()
{
    Settings settings;
    std::string text;
    if (readTrusted(userFolder() + "/csp.conf", text))
        applySettings(settings, text, true);
    return settings;
}

} // namespace csp
