#include "panel/widgets/native/WindowImpNative.h"

#include "base/errors/Logger.h"
#include "base/fs/Catalog.h"
#include "base/system/Installation.h"
#include "panel/src/KeysNotice.h"
#include "panel/src/NginxConf.h"
#include "panel/src/OrvexSignerHost.h"
#include "panel/src/PanelSettings.h"
#include "panel/src/PanelTexts.h"
#include "panel/src/WindowHolds.h"
#include "panel/src/layout/AppDataManager.h"
#include "panel/widgets/native/ButtonImpNative.h"
#include "panel/widgets/native/ComboboxImpNative.h"
#include "panel/widgets/native/MenuImpNative.h"
#include "panel/widgets/native/TabpanelImpNative.h"
#include "panel/widgets/native/WidgetImpNative.h"

#include <ctime>
#include <stdexcept>

namespace
{

constexpr char DARK_THEME[] = "Dark";

} // namespace

WindowImpNative::WindowImpNative(std::shared_ptr<toolkit::PanelToolkit> toolkit, const WindowData& data)
    : WindowImp(data.titleCode, data.size), m_toolkit(std::move(toolkit)), m_data(data),
      m_propertyFile(filesys::catalog::homePropertyFile()),
      m_configurationFile(orvex_signer::installPath() + CONF_NGINX_PART)
{
}

std::chrono::seconds WindowImpNative::updateInterval() const
{
    // Zero or a negative time would poll the server without pause.
    return std::chrono::seconds(std::max<std::int32_t>(m_data.updateTime, 1));
}

bool WindowImpNative::create()
{
    if (m_window)
        return true;
    try {
        m_window = m_toolkit->createPanelWindow(windowSize().x, windowSize().y);
    } catch (const std::exception&) {
        return false;
    }
    if (!m_window)
        return false;
    m_window->setTitle(shownText(utils::getTextByCode(windowTitle())));
    m_window->startTimer(updateInterval(), [this] { tick(); });
    return true;
}

// The timer's callback: the window system's loop must see no exception.
void WindowImpNative::tick()
{
    try {
        update();
    } catch (const std::exception& error) {
        qs::Logger("WindowImpNative::update").error(error.what());
    } catch (...) {
        qs::Logger("WindowImpNative::update").error("unknown exception");
    }
}

void WindowImpNative::show()
{
    window().show();
    activateWidgetsByTabIndex(getCurrentActiveTab());
}

void WindowImpNative::hide()
{
    window().hide();
}

void WindowImpNative::close()
{
    window().close();
}

bool WindowImpNative::isWindowVisible() const
{
    return m_window && m_window->isVisible();
}

template <typename Widget> std::shared_ptr<Widget> WindowImpNative::widgetOf(WIDGET_ID id) const
{
    for (const auto& [widgetId, widget] : widgets())
        if (widgetId == id)
            return std::dynamic_pointer_cast<Widget>(widget);
    return nullptr;
}

std::uint16_t WindowImpNative::getCurrentActiveTab() const
{
    const auto tabs = widgetOf<TabpanelImpNative>(widget_id::TABS);
    return tabs ? static_cast<std::uint16_t>(tabs->tabIndex()) : 0;
}

toolkit::PanelWindow& WindowImpNative::window() const
{
    if (!m_window)
        throw std::logic_error("the window is not created");
    return *m_window;
}

template <typename Widget, typename Info> void WindowImpNative::add(const Info& info, WIDGET_ID id)
{
    addWidget({id, std::make_shared<Widget>(info, NativeParent{*m_toolkit, window()})});
}

void WindowImpNative::addTabpanel(const TabpanelInfo& info)
{
    add<TabpanelImpNative>(info, info.id);
}

void WindowImpNative::addCombobox(const ComboboxInfo& info)
{
    addWidget({info.id, std::make_shared<ComboboxImpNative>(info, NativeParent{*m_toolkit, window()},
                                                            info.values.get<std::vector<std::string>>())});
}

void WindowImpNative::addLabel(const LabelInfo& info)
{
    add<LabelImpNative>(info, info.id);
}

void WindowImpNative::addImage(const LabelInfo& info)
{
    add<ImageImpNative>(info, info.id);
}

void WindowImpNative::addButton(const ButtonInfo& info)
{
    add<ButtonImpNative>(info, info.id);
}

void WindowImpNative::addSyslink(const ButtonInfo& info)
{
    add<SyslinkImpNative>(info, info.id);
}

void WindowImpNative::addCheckbox(const ButtonInfo& info)
{
    add<CheckboxImpNative>(info, info.id);
}

void WindowImpNative::createMenu()
{
    const std::string icon = utils::resourcesFolderPath() + "/" + shownText(m_data.statusIconName) + ".png";
    setMenuImp(std::make_shared<MenuImpNative>(*m_toolkit, icon));
}

void WindowImpNative::updateText()
{
    window().setTitle(shownText(utils::getTextByCode(windowTitle())));
    if (menuImp())
        menuImp()->updateText();
    for (const auto& [id, widget] : widgets())
        widget->updateText();
}

bool WindowImpNative::themeHasChanged() const
{
    return (m_toolkit->prefersDark() ? DARK_THEME : "") != m_theme;
}

void WindowImpNative::updateSytemTheme()
{
    m_theme = m_toolkit->prefersDark() ? DARK_THEME : "";
    updateSyslinkColor();
}

void WindowImpNative::updateSyslinkColor()
{
    for (const WIDGET_ID id : widget_id::THEMED_LINKS) {
        try {
            if (const auto link = widgetOf<SyslinkImpNative>(id))
                link->updateText();
        } catch (const std::exception&) {
            // One link that cannot be redrawn leaves the others to be done.
        }
    }
}

void WindowImpNative::applyLanguage()
{
    const auto languages = widgetOf<ComboboxImpNative>(widget_id::LANGUAGE);
    if (!languages || !languages->selectionHasChanged())
        return;
    const auto language = static_cast<Language>(languages->getSelectedElementIndex());
    if (!control_panel::setLanguageSetting(language)) {
        // a language that was not stored is not shown as if it were
        languages->showStored();
        return;
    }
    speak(language);
}

// The window, its menu and the catalogues this process uses in the language.
void WindowImpNative::speak(Language language)
{
    control_panel::setLanguage(language);
    updateText();
    updateWidgetsByTabIndex(getCurrentActiveTab());
}

// Another writer stored a language (another copy of the panel, the user's hand): the panel speaks it
// and its drop-down shows it, so that picking the other entry is a choice the panel stores. Without a
// stored language the panel goes on in the one it speaks.
void WindowImpNative::followStoredLanguage()
{
    const auto stored = control_panel::storedLanguage();
    if (!stored || *stored == control_panel::localization().language())
        return;
    if (const auto languages = widgetOf<ComboboxImpNative>(widget_id::LANGUAGE))
        languages->showStored();
    control_panel::adoptStoredLanguage();
    speak(*stored);
}

void WindowImpNative::applyLogLevel()
{
    const auto levels = widgetOf<ComboboxImpNative>(widget_id::LOG_LEVEL);
    if (!levels || !levels->selectionHasChanged())
        return;
    NginxConf::setChooseLogLevel(levels->getSelectedElementIndex());
    control_panel::createServerCommand(SET_LOG_LEVEL)->execute();
    // a level that was not written is not shown as if it were
    levels->showStored();
}

// The configuration is written by others too (another copy of the panel, an update, the user's hand):
// the drop-down shows the level it holds.
void WindowImpNative::followConfiguration()
{
    if (!m_configurationFile.changed())
        return;
    if (const auto levels = widgetOf<ComboboxImpNative>(widget_id::LOG_LEVEL))
        levels->showStored();
}

void WindowImpNative::applyPortAutoSelect()
{
    const auto autoSelect = widgetOf<CheckboxImpNative>(widget_id::PORT_AUTOSELECT);
    if (autoSelect && autoSelect->isChanged())
        control_panel::setPortAutoSelect(autoSelect->isChecked(), [&autoSelect] {
            // a value that was not stored is not shown as if it were
            autoSelect->showStored(control_panel::getPortAutoSelectSetting());
        });
}

// Others write the property file too (the request process its holds, another copy of the panel, the
// user's hand): what the window shows of it is read again whenever the file changed, and the holds'
// ends are weighed against the clock at every tick.
void WindowImpNative::followPropertyFile()
{
    if (m_propertyFile.changed()) {
        followStoredLanguage();
        m_storedHolds = control_panel::readProperty(control_panel::QS_WINDOWS_HELD).value_or(nlohmann::json());
        if (const auto autoSelect = widgetOf<CheckboxImpNative>(widget_id::PORT_AUTOSELECT))
            autoSelect->showStored(control_panel::getPortAutoSelectSetting());
        // the core library sets a damaged key or settings file aside and stores anew: the notice says when
        if (const auto notice = widgetOf<WidgetImp>(widget_id::STORAGE_NOTICE)) {
            const std::string text = control_panel::storageNotice(filesys::catalog::userHome());
            if (text != notice->text())
                notice->setText(text);
        }
    }
    if (const auto held = widgetOf<WidgetImp>(widget_id::HELD_SITES)) {
        const std::string notice = control_panel::heldWindowsNotice(m_storedHolds, std::time(nullptr));
        if (notice != held->text())
            held->setText(notice);
    }
}

// The queue table fills and empties with other programs' queues, which send no event: it is looked at
// on every tick.
void WindowImpNative::followQueueTable()
{
    if (const auto notice = widgetOf<WidgetImp>(widget_id::QUEUE_NOTICE)) {
        const std::string text = utils::queueNotice();
        if (text != notice->text())
            notice->setText(text);
    }
}

bool WindowImpNative::update()
{
    const bool running = WindowImp::update();
    if (const auto address = widgetOf<WidgetImp>(widget_id::SERVER_ADDRESS))
        address->updateText();
    if (const auto tabs = widgetOf<TabpanelImpNative>(widget_id::TABS); tabs && tabs->tabHasChanged())
        activateWidgetsByTabIndex(getCurrentActiveTab());
    if (themeHasChanged())
        updateSytemTheme();
    applyLanguage();
    applyLogLevel();
    applyPortAutoSelect();
    followPropertyFile();
    followConfiguration();
    followQueueTable();
    control_panel::OrvexSignerHost::instance()->tellFailedOpen();
    if (const auto start = widgetOf<WidgetImp>(widget_id::START_BUTTON))
        start->setEnable(!running && !serverStarting());
    if (const auto stop = widgetOf<WidgetImp>(widget_id::STOP_BUTTON))
        stop->setEnable(running);
    return running;
}
