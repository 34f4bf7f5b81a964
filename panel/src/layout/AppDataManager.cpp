/*
 * Loads the panel's layout from a JSON file and serves it as typed records, together with the
 * texts shown in it. The constructor keeps the window, menu and widget sections, and the getters
 * convert them anew on each call. liveText resolves names of changing values, using a server state
 * that is cached for the whole process and renewed only when another manager is constructed.
 * Catalogue texts stay in cp1251 until a caller such as title() converts them.
 */
#include "panel/src/layout/AppDataManager.h"

#include "base/errors/BasicException.h"
#include "base/fs/Catalog.h"
#include "base/l10n/SignerTexts.h"
#include "base/text/Encoding.h"
#include "panel/src/KeysNotice.h"
#include "panel/src/ORVEXSigner.h"
#include "panel/src/PanelTexts.h"
#include "panel/src/ServerTexts.h"
#include "panel/src/WindowHolds.h"

#include <sys/msg.h>

#include <fstream>
#include <optional>

namespace utils
{
namespace
{

using Info = control_panel::OrvexSignerHost::Info;

// The server state the live texts show: taken once, when the first of them is read.
std::optional<Info> infoCache;
AppDataManager::InfoSource infoSource;

Info supervisorInfo()
{
    return control_panel::OrvexSignerHost::instance()->info();
}

// Without a source, as before the first manager exists, a default Info is cached and stays until a
// constructor resets it. The reference refers to the cache itself, so it must not be kept across
// that reset.
const Info& cachedInfo()
{
    if (!infoCache)
        infoCache = infoSource ? infoSource() : Info{};
    return *infoCache;
}

// Every element of parent's member key as a record, in order (an object's members in key order); no
// records when there is no such member.
template <typename Record> std::vector<Record> records(const nlohmann::json& parent, const char* key)
{
    std::vector<Record> list;
    // A missing list counts as empty, so a layout may leave out widget kinds it does not use; an
    // element that does not fit the record still throws.
    if (!parent.contains(key))
        return list;
    for (const auto& element : parent.at(key))
        list.push_back(element.get<Record>());
    return list;
}

} // namespace

std::string resourcesFolderPath()
{
    return filesys::catalog::userHome() + "/Applications/ORVEX Darezu.app/Contents/Resources";
}

std::string dataFilePath()
{
    return resourcesFolderPath() + "/QSHControlPanel.json";
}

std::string getTextByCode(const std::string& code)
{
    // The prefix may stand anywhere in the code, and the panel's is tried first. A code with
    // neither prefix gives an empty text.
    if (code.find(CP_MSG_CODE_PREFIX) != std::string::npos)
        return control_panel::localization().message(code.c_str());
    if (code.find(QS_MSG_CODE_PREFIX) != std::string::npos)
        return orvex_signer::localization().message(code.c_str());
    return {};
}

std::string queueNotice()
{
    // read without taking a queue, which could be the last one free
    msginfo table{};
    // MSG_INFO fills a msginfo through the msqid_ds pointer, hence the cast. On Linux msgpool then
    // holds the number of existing queues and msgmni their limit, so 32000 of 32000 counts as
    // full. A failed call gives no notice.
    const bool full =
        ::msgctl(0, MSG_INFO, reinterpret_cast<msqid_ds*>(&table)) >= 0 && table.msgpool >= table.msgmni;
    return full ? orvex_signer::localization().message("QS-008011") : std::string();
}

std::string liveText(const std::string& member)
{
    // Fetched before the name is looked at, so even a literal text triggers the first snapshot.
    const Info& info = cachedInfo();
    if (member == "time")
        return info.uptime;
    // The address text is built from the port alone; the address field of the state is not used
    // here.
    if (member == "address")
        return control_panel::serverAddressStr(info.port);
    if (member == "status")
        return control_panel::serverStatusStr(info.running);
    if (member == "install_id")
        return control_panel::ORVEXSigner::getInstallId();
    if (member == "lib_version")
        return control_panel::ORVEXSigner::getVersion();
    if (member == "keys_notice")
        return control_panel::storageNotice(filesys::catalog::userHome());
    if (member == "queue_notice")
        return queueNotice();
    // sites whose windows the request process holds back after the user closed them unanswered
    if (member == "held_notice")
        return control_panel::heldWindowsNotice();
    // Literal texts are written in UTF-8; the panel keeps every text in the catalogues' encoding.
    return encoding::utf8_to_cp1251(member);
}

std::shared_ptr<AppDataManager> AppDataManager::m_appDataManager;

std::shared_ptr<AppDataManager> AppDataManager::instance()
{
    // Created on first use. If the constructor throws, the pointer stays empty and the next call
    // tries to load the file again.
    if (!m_appDataManager)
        m_appDataManager = std::make_shared<AppDataManager>(dataFilePath(), supervisorInfo);
    return m_appDataManager;
}

AppDataManager::AppDataManager(const std::string& path, InfoSource source)
{
    // A missing file, broken JSON and an absent section all end in the same localized error, so a
    // manager never exists with only part of its layout.
    try {
        std::ifstream file(encoding::utf8_to_sys(path), std::ios::binary);
        if (!file)
            throw std::runtime_error("no layout file");
        const auto root = nlohmann::json::parse(file);
        m_window = root.at(ui::WINDOW);
        m_menu = root.at(ui::MENU);
        m_widgets = root.at(ui::WIDGETS);
    } catch (const std::exception&) {
        throw BasicException(control_panel::localization().message("QSCP-006013"));
    }
    // Done only after the layout has loaded, so a failed construction leaves the previous source
    // and state in use. Dropping the cache makes the next live text ask the new source.
    infoCache.reset();
    infoSource = std::move(source);
}

WindowData AppDataManager::windowData() const
{
    WindowData data;
    // Title and size are required and throw when absent; the status icon falls back to an empty
    // name and the update time to 0.
    m_window.at(ui::TITLE).get_to(data.titleCode);
    m_window.at(ui::SIZE).get_to(data.size);
    data.statusIconName = m_window.value(ui::STATUS_ICON_NAME, std::string());
    data.updateTime = m_window.value(ui::UPDATE_TIME, std::int32_t{0});
    return data;
}

std::wstring AppDataManager::title() const
{
    return encoding::cp1251_to_utf16(getTextByCode(windowData().titleCode));
}

std::vector<TabpanelInfo> AppDataManager::tabpanelsInfo() const
{
    return records<TabpanelInfo>(m_widgets, ui::TABPANELS);
}

std::vector<LabelInfo> AppDataManager::labelsInfo() const
{
    return records<LabelInfo>(m_widgets, ui::LABELS);
}

std::vector<LabelInfo> AppDataManager::imagesInfo() const
{
    // Images use the same record as labels but come from their own list.
    return records<LabelInfo>(m_widgets, ui::IMAGES);
}

std::vector<ButtonInfo> AppDataManager::buttonsInfo() const
{
    return records<ButtonInfo>(m_widgets, ui::BUTTONS);
}

std::vector<ButtonInfo> AppDataManager::syslinkInfo() const
{
    return records<ButtonInfo>(m_widgets, ui::SYSLINKS);
}

std::vector<ButtonInfo> AppDataManager::checkboxInfo() const
{
    return records<ButtonInfo>(m_widgets, ui::CHECKBOXS);
}

std::vector<ComboboxInfo> AppDataManager::comboboxsInfo() const
{
    return records<ComboboxInfo>(m_widgets, ui::COMBOBOXS);
}

std::vector<MenuItemInfo> AppDataManager::menuItemsInfo() const
{
    // Menu items are read from the menu section, not from the widgets like the lists above.
    return records<MenuItemInfo>(m_menu, ui::menu::ITEMS);
}

} // namespace utils
