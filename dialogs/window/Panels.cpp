#include "dialogs/window/Panels.h"

#include "base/l10n/SignerTexts.h"
#include "base/text/Encoding.h"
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

// A text of the signer catalogue (Windows-1251) as the windows take it.
std::string catalogueText(const char* key)
{
    return encoding::cp1251_to_utf8(orvex_signer::localization().message(key));
}

std::string shownSite(std::string_view site)
{
    return gui::siteLine(upToNul(site));
}

// Shows the panel; a chosen path answers it, the empty path is its cancel. A panel that ended without
// the user's answer answers as cancelled too, but is nobody's cancel.
template <typename Show> std::string shownPanel(toolkit::SiteWindow& window, Show show)
{
    window.shown();
    try {
        std::string path = show();
        if (!path.empty())
            window.answered();
        return path;
    } catch (const toolkit::WindowGone&) {
        window.gone();
        return {};
    }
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
    return shownPanel(window, [&request] { return toolkit::current()->openPanel(request); });
}

bool questionDialog(std::string_view message, std::string_view informative, std::string_view site)
{
    // "Нет" is the user's answer as much as "Да". A question the user closes without either counts as
    // any window the user closes, so that a page cannot ask again and again for ever; a site held back
    // gets no question.
    toolkit::SiteWindow window(upToNul(site));
    window.shown();
    try {
        const toolkit::Toolkit::Reply reply = toolkit::current()->askQuestion(
            {upToNul(message), upToNul(informative), "Да", "Нет", shownSite(site)});
        if (reply != toolkit::Toolkit::Reply::closed)
            window.answered();
        return reply == toolkit::Toolkit::Reply::yes;
    } catch (const toolkit::WindowGone&) {
        window.gone();
        return false;
    }
}

void showCertificateInfo(const std::vector<std::uint8_t>& der, std::string_view site)
{
    if (der.empty())
        return;
    // the viewer has only a close button: closing it is no answer, but a page that shows one viewer
    // after another is held back as for any other window
    toolkit::SiteWindow window(upToNul(site));
    window.shown();
    try {
        toolkit::CertificateRequest request;
        request.der = der;
        request.title = catalogueText("QS-009021");
        request.site = shownSite(site);
        for (const char* caption : {"QS-009022", "QS-009023", "QS-009024", "QS-009025", "QS-009026", "QS-009027"})
            request.captions.push_back(catalogueText(caption));
        toolkit::current()->showCertificate(request);
    } catch (const toolkit::WindowGone&) {
        window.gone();
    } catch (const std::exception&) {
        // A certificate that cannot be shown is not the caller's failure, nor the user's cancel.
        window.gone();
    }
}
