#include "dialogs/window/Panels.h"

#include "dialogs/toolkit/Toolkit.h"

#include <exception>

namespace
{

std::string upToNul(std::string_view text)
{
    return std::string(text.substr(0, text.find('\0')));
}

// A save panel's proposed name is a file name only: with folders in it a press of Enter would save
// wherever the caller named, whatever the start folder.
std::string fileNameOnly(std::string_view name)
{
    std::string file = upToNul(name);
    file.erase(0, file.rfind('/') + 1);
    return file == "." || file == ".." ? std::string() : file;
}

std::string fileType(const std::string& pattern)
{
    const std::size_t dot = pattern.find('.');
    return dot == std::string::npos ? pattern : pattern.substr(dot + 1);
}

} // namespace

std::string selectFile(bool, std::string_view title, const std::vector<Filter>&, std::string_view defaultName,
                       std::string_view startFolder, bool overwritePrompt, bool save)
{
    if (!save)
        return fileDialog(true, false, title, {}, {});
    toolkit::SaveRequest request;
    request.title = upToNul(title);
    request.defaultName = fileNameOnly(defaultName);
    request.startFolder = upToNul(startFolder);
    request.overwritePrompt = overwritePrompt;
    return toolkit::current()->savePanel(request);
}

std::string selectFolder(std::string_view startFolder, std::string_view title)
{
    return fileDialog(false, true, title, startFolder, {});
}

std::string fileDialog(bool files, bool folders, std::string_view title, std::string_view startFolder,
                       const std::vector<Filter>& filters)
{
    toolkit::OpenRequest request;
    request.title = upToNul(title);
    request.files = files;
    request.folders = folders;
    request.startFolder = upToNul(startFolder);
    for (const Filter& filter : filters)
        request.types.push_back(fileType(upToNul(filter.pattern)));
    return toolkit::current()->openPanel(request);
}

bool questionDialog(std::string_view message, std::string_view informative)
{
    return toolkit::current()->askYesNo({upToNul(message), upToNul(informative), "Да", "Нет"});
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
