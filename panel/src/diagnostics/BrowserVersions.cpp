/*
 * Finds installed browsers by reading the text of a package status file. installedBrowsers loads
 * the file once and asks installedVersion about the package names of each browser in turn.
 * installedVersion walks the paragraphs and uses fieldValue to pick out the name, state and
 * version. The views handed around point into the loaded text, so that text must outlive them;
 * only the final version is copied into a string.
 */
#include "panel/src/diagnostics/BrowserVersions.h"

#include "base/fs/Files.h"
#include "panel/src/diagnostics/Collectors.h"

#include <array>
#include <utility>
#include <vector>

namespace email_content
{
namespace
{

// Each browser with its packages, the preferred one first.
const std::array<std::pair<const char*, std::vector<std::string_view>>, 5> BROWSER_PACKAGES{{
    {"Chrome", {"google-chrome-stable"}},
    {"Chromium", {"chromium"}},
    {"Firefox", {"firefox-esr", "firefox"}},
    {"Opera", {"opera-stable"}},
    {"Yandex", {"yandex-browser-stable"}},
}};

// The value of a "Field: value" line of one paragraph; "" when the paragraph has none.
std::string_view fieldValue(std::string_view paragraph, std::string_view field)
{
    for (std::size_t start = 0; start < paragraph.size();) {
        std::size_t end = paragraph.find('\n', start);
        if (end == std::string_view::npos)
            end = paragraph.size();
        const std::string_view line = paragraph.substr(start, end - start);
        // The length test keeps the index of the colon inside the line. Requiring the colon stops
        // a longer field name from matching: "Package-Type: x" is no answer for "Package".
        if (line.size() > field.size() && line.substr(0, field.size()) == field &&
            line[field.size()] == ':') {
            std::string_view value = line.substr(field.size() + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            // A trailing carriage return goes too, so "Version: 1.2\r" gives "1.2".
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
                value.remove_suffix(1);
            return value;
        }
        start = end + 1;
    }
    return {};
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

std::string installedVersion(std::string_view status, std::string_view package)
{
    // Paragraphs are separated by empty lines; "Status: install ok installed" marks an installed package.
    for (std::size_t start = 0; start < status.size();) {
        std::size_t end = status.find("\n\n", start);
        if (end == std::string_view::npos)
            end = status.size();
        const std::string_view paragraph = status.substr(start, end - start);
        // The space in " installed" matters: a state such as "not-installed" ends in "installed"
        // as well but must not count.
        if (fieldValue(paragraph, "Package") == package &&
            endsWith(fieldValue(paragraph, "Status"), " installed"))
            return std::string(fieldValue(paragraph, "Version"));
        // Skips both newlines of the separator; after the last paragraph this lands beyond the
        // text and ends the loop.
        start = end + 2;
    }
    return {};
}

std::map<std::string, std::string> installedBrowsers(const std::string& statusPath)
{
    std::map<std::string, std::string> versions;
    std::string status;
    try {
        const auto bytes = filesys::readFile(statusPath, 0, MAX_ATTACHMENT_SIZE);
        status.assign(bytes.begin(), bytes.end());
    } catch (const std::exception&) {
        // An unreadable file yields no browsers instead of an error, so the caller can still print
        // its heading.
        return versions;
    }
    for (const auto& [browser, packages] : BROWSER_PACKAGES) {
        for (const auto package : packages) {
            std::string version = installedVersion(status, package);
            // The first package with a version wins: with both firefox-esr and firefox installed,
            // the version of firefox-esr is reported.
            if (!version.empty()) {
                versions.emplace(browser, std::move(version));
                break;
            }
        }
    }
    return versions;
}

} // namespace email_content
