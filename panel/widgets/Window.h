/*
 * Passes the application's calls on to a shared WindowImp, which holds the widgets and the menu.
 * The constructor creates the window, so the other calls can count on a create that succeeded. A
 * menu item added while the implementation has no menu is dropped silently, so the menu must be
 * set before addMenuItem.
 */
#pragma once

#include "panel/widgets/WindowImp.h"

#include <memory>

// The application's handle on its window: every call goes to the window's implementation.
class Window
{
  public:
    // Creates the window system's window; BasicException QSCP-006019 when there is none.
    explicit Window(std::shared_ptr<WindowImp> imp);
    virtual ~Window() = default;

    void show() { m_imp->show(); }
    void hide() { m_imp->hide(); }
    void close() { m_imp->close(); }
    void createMenu() { m_imp->createMenu(); }
    void showMenu() { m_imp->showMenu(); }
    void addTabpanel(const TabpanelInfo& info) { m_imp->addTabpanel(info); }
    void addCombobox(const ComboboxInfo& info) { m_imp->addCombobox(info); }
    void addLabel(const LabelInfo& info) { m_imp->addLabel(info); }
    void addImage(const LabelInfo& info) { m_imp->addImage(info); }
    void addButton(const ButtonInfo& info) { m_imp->addButton(info); }
    void addSyslink(const ButtonInfo& info) { m_imp->addSyslink(info); }
    void addCheckbox(const ButtonInfo& info) { m_imp->addCheckbox(info); }
    // The qualified name runs WindowImp's own version, passing by an override in a derived class.
    void addMenuItem(const MenuItem& item) { m_imp->WindowImp::addMenuItem(item); }
    void enableMenu() { m_imp->enableMenu(); }
    void disableMenu() { m_imp->disableMenu(); }

    const std::shared_ptr<WindowImp>& imp() const { return m_imp; }

  private:
    std::shared_ptr<WindowImp> m_imp;
};
