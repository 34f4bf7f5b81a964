/*
 * Gives each toolkit call an outcome without a window system: every call but messageBox throws, so
 * no default return value can pass for the user's choice.
 */
#include "dialogs/toolkit/NoDisplayToolkit.h"

#include "base/errors/CommandErrors.h"

#include <cstdio>
#include <string>

namespace toolkit
{

std::unique_ptr<DialogWindow> NoDisplayToolkit::createWindow(std::uint64_t, std::uint64_t)
{
    throw GuiInitError();
}

std::string NoDisplayToolkit::openPanel(const OpenRequest&)
{
    throw WindowGone();
}

std::string NoDisplayToolkit::savePanel(const SaveRequest&)
{
    throw WindowGone();
}

bool NoDisplayToolkit::askYesNo(const Question&)
{
    throw WindowGone();
}

void NoDisplayToolkit::showCertificate(const CertificateRequest&)
{
    throw WindowGone();
}

void NoDisplayToolkit::messageBox(std::string_view title, std::string_view text)
{
    // A string_view need not end in a null, so the line is written by its length.
    const std::string line = std::string(title) + ": " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace toolkit
