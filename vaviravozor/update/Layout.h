#pragma once

#include <string>
#include <string_view>

// Where an update installs its files: the installation folder, the control panel's application
// bundle in the user's Applications folder and the launch-agent folder.
namespace update
{

inline constexpr char OLD_MARK[] = ".old";
inline constexpr char OLD_NGINX_PID_MARK[] = ".oldbin";
inline constexpr char PRODUCT_NAME[] = "ORVEX Darezu";
inline constexpr char CONTROL_PANEL_BUNDLE[] = "ORVEX Darezu.app";
inline constexpr char AUTO_START_PLIST_NAME[] = "com.orvex.ORVEX Darezu.plist";
inline constexpr char CONTROL_PANEL_NAME[] = "QSHControlPanel";
inline constexpr char NGINX_CONF_ENTRY[] = "conf/nginx.conf";

struct Layout {
    std::string hostFolder;   // HOST_FOLDER_PATH
    std::string applications; // LOCAL_USER_APP_PATH
    std::string launchAgents; // the user's "Library/LaunchAgents"

    // The installation of the current user.
    static Layout current();

    std::string backupFolder() const;  // host + "/backup"
    std::string tmpFolder() const;     // host + "/tmp"
    std::string nginxConfPath() const; // host + "/conf/nginx.conf"
    std::string pidPath() const;       // host + "/nginx.pid"
    std::string oldPidPath() const;    // host + "/nginx.pid.oldbin"
    // applications + "/ORVEX Darezu.app/Contents/"
    std::string controlPanelBundlePath() const;
    std::string controlPanelExecutable() const;

    // The place an archive name is installed: the launch agent's file for the launch agent's
    // name, a path below the Applications folder for a name inside the application bundle, else a
    // path below the installation folder. WriteFileError for names that would leave these places
    // ("..", absolute, empty, a bundle name not at the start, a folder of the path being a link).
    std::string makeHostPath(std::string_view name) const;
};

// True when the name lies outside the installation folder (the application bundle or the launch
// agent, which both carry the product name).
bool checkControlPanelExecutable(std::string_view name);

} // namespace update
