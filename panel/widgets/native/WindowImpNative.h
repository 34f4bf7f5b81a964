#pragma once

#include "base/l10n/Language.h"
#include "dialogs/toolkit/PanelToolkit.h"
#include "panel/src/PropertyFileWatch.h"
#include "panel/widgets/WindowImp.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>

// The panel's window on the window system behind toolkit::PanelToolkit. Its timer runs update(): the
// server's state is shown, and the user's changes of tab, language, log level and port auto-selection
// and the desktop's theme are picked up by polling, each acted on once, on the first tick after it;
// the held sites and the port auto-selection follow the property file.
class WindowImpNative : public WindowImp
{
  public:
    // The window of the layout's window data; nothing is made before create().
    WindowImpNative(std::shared_ptr<toolkit::PanelToolkit> toolkit, const WindowData& data);

    // Makes the window and starts its timer; false when the window system gives no window.
    bool create() override;
    void show() override;
    void hide() override;
    void close() override;
    // One tick: refreshes the server state, follows the tab and the theme, applies the user's changes
    // and sets start and stop from the server's state; true when the server runs.
    bool update() override;
    // Relabels the window, the menu and every widget in the current language.
    void updateText() override;
    void addTabpanel(const TabpanelInfo& info) override;
    void addCombobox(const ComboboxInfo& info) override;
    void addLabel(const LabelInfo& info) override;
    void addImage(const LabelInfo& info) override;
    void addButton(const ButtonInfo& info) override;
    void addSyslink(const ButtonInfo& info) override;
    void addCheckbox(const ButtonInfo& info) override;
    void createMenu() override;
    bool commandProcessing(COMMAND_ID) override { return true; }
    bool isWindowVisible() const override;

    // The timer's interval: the layout's update time, at least one second.
    std::chrono::seconds updateInterval() const;
    // The tab the tab panel (13) shows; 0 without one.
    std::uint16_t getCurrentActiveTab() const;

  private:
    // The window system's window; std::logic_error before create().
    toolkit::PanelWindow& window() const;
    template <typename Widget> std::shared_ptr<Widget> widgetOf(WIDGET_ID id) const;
    template <typename Widget, typename Info> void add(const Info& info, WIDGET_ID id);
    bool themeHasChanged() const;
    void updateSytemTheme();
    void updateSyslinkColor();
    void applyLanguage();
    void speak(Language language);
    void followStoredLanguage();
    void applyLogLevel();
    void followConfiguration();
    void applyPortAutoSelect();
    void followPropertyFile();
    void followQueueTable();
    void tick();

    std::shared_ptr<toolkit::PanelToolkit> m_toolkit;
    WindowData m_data;
    std::unique_ptr<toolkit::PanelWindow> m_window;
    // "Dark" or empty: the desktop's theme as last seen.
    std::string m_theme;
    control_panel::PropertyFileWatch m_propertyFile;
    // The server's configuration, whose log level the drop-down shows.
    control_panel::PropertyFileWatch m_configurationFile;
    // The holds as the property file held them when it was last read.
    nlohmann::json m_storedHolds;
};
