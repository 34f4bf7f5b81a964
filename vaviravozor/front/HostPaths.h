#pragma once

#include <string>
#include <string_view>

// Where the installation keeps the local server, its configuration and the request queues.
namespace host
{

// The executable name of the local web server in the installation folder.
inline constexpr char SERVER_EXECUTABLE[] = "ORVEXSignerHost";
// The executable name of the per-user request process.
inline constexpr char VAVIRAVOZOR_EXECUTABLE[] = "Vaviravozor";
// The executable name of the dialog host that shows the request process's windows.
inline constexpr char DIALOG_HOST_EXECUTABLE[] = "ORVEXDialogHost";
// The executable name of the CSP's own password window, which the CSP runs from inside the request
// process when a container's password is needed.
inline constexpr char CSP_PASSWORD_WINDOW_EXECUTABLE[] = "orvex-csp-askpass";

// orvex_signer::installPath(): the installation folder.
std::string folderPath();
// folderPath() + "/" + name
std::string makeHostPath(std::string_view name);
// The folder of the request queue files.
std::string tmpFolderPath();
// The folder of the server's configuration.
std::string nginxConfFolder();
// The server's configuration file.
std::string nginxConfPath();
// The core library in the installation folder.
std::string coreLibraryPath();
// The request process in the user's application bundle.
std::string vaviravozorPath();

} // namespace host
