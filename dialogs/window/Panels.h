#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The file, folder, question and certificate panels of the dialog and file commands. Each runs modally
// on the calling thread. Texts and paths are in the system encoding (UTF-8); a text is taken up to its
// first NUL. A cancelled file or folder panel answers the empty path; that is not an error. A site whose
// windows are held back gets none: WindowsHeldBack (toolkit::WindowBackOff). site is the
// origin of the page that asks: each panel and question names it in a line of its own (gui::siteLine),
// apart from the texts the page chose. A panel without a start folder opens in the user's Downloads
// folder, else the home folder.

// One file filter of the dialog command.
struct Filter {
    std::string text;
    std::string pattern;
};

// Save flag set: a save panel with the title, the default name (see proposedFileName) and, when not
// empty, the start folder. Choosing a file that exists asks whether to replace it (gui::mayWriteChosenFile),
// whatever overwritePrompt says; with append set the data will go to the end of the chosen file and the
// question is about that instead. "No" opens the panel again in the chosen file's folder. Save flag
// clear: an open panel for files with the title only.
std::string selectFile(bool mustExist, std::string_view title, const std::vector<Filter>& filters,
                       std::string_view defaultName, std::string_view startFolder, bool overwritePrompt,
                       bool save, std::string_view site, bool append = false);
// An open panel for folders with the title and, when not empty, the start folder.
std::string selectFolder(std::string_view startFolder, std::string_view title, std::string_view site);
// An open panel; each filter's pattern allows the file type after its first "." ("*.tar.gz": "tar.gz"),
// or the whole pattern when it has none; without filters any file.
std::string fileDialog(bool files, bool folders, std::string_view title, std::string_view startFolder,
                       const std::vector<Filter>& filters, std::string_view site);
// A question with the buttons "Да" (true) and "Нет" (false, the default), whatever the catalogue
// language. Closed without either button it answers false and counts as an unanswered window of the
// site (toolkit::SiteWindow); a site held back gets no question (WindowsHeldBack).
bool questionDialog(std::string_view message, std::string_view informative, std::string_view site);

// The name a save panel proposes for the name a caller gave: its file name only (up to a NUL, after the
// last "/"), without leading dots, so that it never names a hidden file (a shell's start-up file, say);
// empty when nothing is left.
std::string proposedFileName(std::string_view name);
// The certificate viewer for one DER certificate, with its title and the line naming the asking site;
// bytes that are no certificate show nothing and raise nothing. Closing the viewer counts as an
// unanswered window of the site (toolkit::SiteWindow).
void showCertificateInfo(const std::vector<std::uint8_t>& der, std::string_view site);
