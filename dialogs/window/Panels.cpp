#include "dialogs/window/Panels.h"

#include "dialogs/toolkit/Toolkit.h"
#include "dialogs/window/ExistingFileQuestion.h"
#include "dialogs/window/SiteLine.h"
#include "dialogs/toolkit/WindowBackOff.h"

#include <exception>

namespace
{

std::string upToNul(std::string_view text)
{
    return std::string(text.substr(0, text.find('\0')));
}

std::string fileType(const std::string& pattern)
{
    const std::size_t dot = pattern.find('.');
    return dot == std::string::npos ? pattern : pattern.substr(dot + 1);
}

std::string shownSite(std::string_view site)
{
    return gui::siteLine(upToNul(site));
}

// Shows the panel; a chosen path answers it, the empty path is its cancel.
template <typename Show> std::string shownPanel(toolkit::SiteWindow& window, Show show)
{
    window.shown();
    std::string path = show();
    if (!path.empty())
        window.answered();
    return path;
}

} // namespace

std::string proposedFileName(std::string_view name)
{
    // With folders in it a press of Enter would save wherever the caller named, whatever the start
    // folder; with a leading dot it would make a hidden file, which the user neither sees in the panel
    // nor expects from a download.
    std::string file = upToNul(name);
    file.erase(0, file.rfind('/') + 1);
    file.erase(0, file.find_first_not_of('.'));
    return file;
}

std::string selectFile(bool, std::string_view title, const std::vector<Filter>&, std::string_view defaultName,
                       std::string_view startFolder, bool, bool save, std::string_view site, bool append)
{
    if (!save)
        return fileDialog(true, false, title, {}, {}, site);
    toolkit::SaveRequest request;
    request.title = upToNul(title);
    request.site = shownSite(site);
    request.defaultName = proposedFileName(defaultName);
    request.startFolder = upToNul(startFolder);
    for (;;) {
        toolkit::SiteWindow window(upToNul(site));
        if (!window.allowed())
            return {};
        const std::string path =
            shownPanel(window, [&request] { return toolkit::current()->savePanel(request); });
        if (path.empty() || gui::mayWriteChosenFile(path, append, upToNul(site)))
            return path;
        // "No" takes the user back to the panel, where it left off: in the chosen file's folder, with
        // its name proposed.
        const std::size_t slash = path.rfind('/');
        request.startFolder =
            slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
        request.defaultName = proposedFileName(path);
    }
}

std::string selectFolder(std::string_view startFolder, std::string_view title, std::string_view site)
{
    return fileDialog(false, true, title, startFolder, {}, site);
}

std::string fileDialog(bool files, bool folders, std::string_view title, std::string_view startFolder,
                       const std::vector<Filter>& filters, std::string_view site)
{
    toolkit::OpenRequest request;
    request.title = upToNul(title);
    request.site = shownSite(site);
    request.files = files;
    request.folders = folders;
    request.startFolder = upToNul(startFolder);
    for (const Filter& filter : filters)
        request.types.push_back(fileType(upToNul(filter.pattern)));
    toolkit::SiteWindow window(upToNul(site));
    if (!window.allowed())
        return {};
    return shownPanel(window, [&request] { return toolkit::current()->openPanel(request); });
}

bool questionDialog(std::string_view message, std::string_view informative, std::string_view site)
{
    // "Нет" is an answer as much as "Да": a question neither holds its site back nor lets it go, but a
    // site held back gets "Нет" at once
    if (!toolkit::windowBackOff().allows(upToNul(site), toolkit::WindowBackOff::Clock::now()))
        return false;
    return toolkit::current()->askYesNo({upToNul(message), upToNul(informative), "Да", "Нет", shownSite(site)});
}

void showCertificateInfo(const std::vector<std::uint8_t>& der)
{
    if (der.empty())
        return;
    try {
        toolkit::current()->showCertificate(der);
    } catch (const std::exception&) {
        // A certificate that cannot be shown is not the caller's failure.
    }
}
