#pragma once

#include "panel/src/OrvexSignerHost.h"
#include "panel/src/layout/LayoutRecords.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The names of the layout file's members.
namespace ui
{
inline constexpr char WINDOW[] = "window";
inline constexpr char TITLE[] = "title";
inline constexpr char UPDATE_TIME[] = "updateTime";
inline constexpr char DISPOSITION[] = "disposition";
inline constexpr char POSITION[] = "position";
inline constexpr char SIZE[] = "size";
inline constexpr char X_COORD[] = "x";
inline constexpr char Y_COORD[] = "y";
inline constexpr char WIDGETS[] = "widgets";
inline constexpr char LABELS[] = "labels";
inline constexpr char IMAGES[] = "images";
inline constexpr char BUTTONS[] = "buttons";
inline constexpr char SYSLINKS[] = "syslinks";
inline constexpr char CHECKBOXS[] = "checkboxs";
inline constexpr char COMBOBOXS[] = "comboboxs";
inline constexpr char TABPANELS[] = "tabpanels";
inline constexpr char MENU[] = "menu";
inline constexpr char STATUS_ICON_NAME[] = "statusIconName";
namespace widget
{
inline constexpr char ID[] = "id";
inline constexpr char COMMNAD_ID[] = "commandId";
inline constexpr char TAB_INDEX[] = "tabIndex";
inline constexpr char TEXT[] = "text";
inline constexpr char VALUES[] = "values";
inline constexpr char TABS[] = "tabs";
} // namespace widget
namespace menu
{
inline constexpr char ITEMS[] = "items";
} // namespace menu
} // namespace ui

namespace utils
{

inline constexpr char CP_MSG_CODE_PREFIX[] = "QSCP-";
inline constexpr char QS_MSG_CODE_PREFIX[] = "QS-";

// The bundle's resources in the user's own Applications folder, whatever folder the program runs from.
std::string resourcesFolderPath();
// The layout file: QSHControlPanel.json among the resources.
std::string dataFilePath();

// The text of a panel ("QSCP-") or core-library ("QS-") message code in the current language; the
// empty text for anything else. A code the catalogue lacks throws std::out_of_range.
std::string getTextByCode(const std::string& code);

// Reads the layout file once and hands out its window, widgets and menu as records. Widget texts are
// looked up at each call, in the language current then; the live keywords ("time", "address",
// "status", "install_id", "lib_version") show the server state taken when the first of them was read,
// "keys_notice" the last renewal of the installation keys or the last time the settings file was set
// aside (KeysNotice.h), "queue_notice" the cause when the system's message-queue table is full and
// "held_notice" the sites whose windows are held back (WindowHolds.h) (each empty otherwise).
// The text of a widget whose "text" is no catalogue code: the live keywords' texts from the cached
// server state (taken on first need), anything else the member itself; Windows-1251.
std::string liveText(const std::string& member);
// The cause in words while the system's message-queue table is full (no page's request then reaches
// the request process); empty otherwise.
std::string queueNotice();

class AppDataManager
{
  public:
    using InfoSource = std::function<control_panel::OrvexSignerHost::Info()>;

    // The single manager; the first call reads the layout file (BasicException QSCP-006013 when it is
    // missing, no JSON, or lacks "window", "menu" or "widgets").
    static std::shared_ptr<AppDataManager> instance();

    // Reads the layout at path; the live texts take the server state from source.
    AppDataManager(const std::string& path, InfoSource source);
    AppDataManager(const AppDataManager&) = delete;
    AppDataManager& operator=(const AppDataManager&) = delete;

    WindowData windowData() const;
    std::wstring title() const;

    std::vector<TabpanelInfo> tabpanelsInfo() const;
    std::vector<LabelInfo> labelsInfo() const;
    std::vector<LabelInfo> imagesInfo() const;
    std::vector<ButtonInfo> buttonsInfo() const;
    std::vector<ButtonInfo> syslinkInfo() const;
    std::vector<ButtonInfo> checkboxInfo() const;
    std::vector<ComboboxInfo> comboboxsInfo() const;
    std::vector<MenuItemInfo> menuItemsInfo() const;

  private:
    nlohmann::json m_window;
    nlohmann::json m_menu;
    nlohmann::json m_widgets;

    static std::shared_ptr<AppDataManager> m_appDataManager;
};

} // namespace utils
