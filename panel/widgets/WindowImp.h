#pragma once

#include "panel/src/layout/LayoutRecords.h"
#include "panel/widgets/MenuImp.h"
#include "panel/widgets/Uncopyable.h"
#include "panel/widgets/WidgetImp.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The panel's window apart from how a window system draws it: its widgets by layout id and tab, its
// menu, and the refresh its timer runs.
class WindowImp : private Uncopyable
{
  public:
    using Widgets = std::vector<std::pair<WIDGET_ID, std::shared_ptr<WidgetImp>>>;

    WindowImp(std::string titleCode, Vector2u size);
    virtual ~WindowImp() = default;

    // True when the window system's window exists.
    virtual bool create() = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void close() = 0;
    // Shows the server's address, status and uptime and refreshes the menu; true when the server runs.
    virtual bool update();
    virtual void updateText() = 0;
    virtual void addTabpanel(const TabpanelInfo& info) = 0;
    virtual void addCombobox(const ComboboxInfo& info) = 0;
    virtual void addLabel(const LabelInfo& info) = 0;
    virtual void addImage(const LabelInfo& info) = 0;
    virtual void addButton(const ButtonInfo& info) = 0;
    virtual void addSyslink(const ButtonInfo& info) = 0;
    virtual void addCheckbox(const ButtonInfo& info) = 0;
    virtual void createMenu() = 0;
    virtual void showMenu();
    virtual void addMenuItem(const MenuItem& item);
    virtual bool isButtonEnabled(WIDGET_ID id);
    virtual bool commandProcessing(COMMAND_ID id) = 0;
    virtual bool isWindowVisible() const = 0;

    // The first widget with that id; std::logic_error "widget is not found: <id>" when none.
    std::shared_ptr<WidgetImp> findWidgetWithId(WIDGET_ID id) const;
    // Appends; a repeated id is kept, findWidgetWithId finds the first.
    void addWidget(std::pair<WIDGET_ID, std::shared_ptr<WidgetImp>> widget);
    const Widgets& widgets() const { return m_widgets; }
    Vector2u windowSize() const { return m_size; }
    const std::string& windowTitle() const { return m_titleCode; }
    std::shared_ptr<MenuImp> menuImp() const { return m_menu; }
    void setMenuImp(std::shared_ptr<MenuImp> menu) { m_menu = std::move(menu); }

    // Hides the widgets of the other tabs, then shows those of this one; those on every tab stay.
    void activateWidgetsByTabIndex(std::uint16_t tab);
    // Hides and shows again the widgets of this tab, so that they redraw their new texts.
    void updateWidgetsByTabIndex(std::uint16_t tab);
    void enableMenu();
    void disableMenu();
    // What the last update found: a start runs and the server does not answer yet.
    bool serverStarting() const { return m_starting; }

  private:
    std::string m_titleCode;
    Vector2u m_size;
    std::shared_ptr<MenuImp> m_menu;
    Widgets m_widgets;
    bool m_starting = false;
};
