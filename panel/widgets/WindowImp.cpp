/*
 * Refreshes widgets and menu from the server's state and switches widgets by tab. One copy of the
 * host's info feeds the address, uptime and status widgets in update, and then the menu refreshes
 * itself. Widgets are searched in the order they were added, and the menu calls do nothing until a
 * menu is set.
 */
#include "panel/widgets/WindowImp.h"

#include "panel/src/OrvexSignerHost.h"
#include "panel/src/ServerTexts.h"

#include <stdexcept>

WindowImp::WindowImp(std::string titleCode, Vector2u size) : m_titleCode(std::move(titleCode)), m_size(size) {}

bool WindowImp::update()
{
    const auto info = control_panel::OrvexSignerHost::instance()->info();
    const auto address = findWidgetWithId(widget_id::SERVER_ADDRESS);
    address->setText(control_panel::serverAddressStr(info.port));
    // Without a port there is no page to open: the link shows nothing and takes no press.
    address->updateTooltipText(info.port.empty() ? std::wstring() : control_panel::getLink(info.port));
    address->setEnable(!info.port.empty());
    // A missing widget throws here: the address is then already new, while m_starting and the menu
    // keep their earlier state.
    findWidgetWithId(widget_id::UPTIME)->setText(info.uptime);
    findWidgetWithId(widget_id::SERVER_STATUS)
        ->setText(control_panel::serverStatusStr(info.running, info.starting));
    m_starting = info.starting;
    if (m_menu)
        m_menu->update();
    return info.running;
}

void WindowImp::showMenu()
{
    if (m_menu)
        m_menu->show();
}

void WindowImp::addMenuItem(const MenuItem& item)
{
    if (m_menu)
        m_menu->addItem(item);
}

bool WindowImp::isButtonEnabled(WIDGET_ID id)
{
    return findWidgetWithId(id)->isEnabled();
}

std::shared_ptr<WidgetImp> WindowImp::findWidgetWithId(WIDGET_ID id) const
{
    for (const auto& [widgetId, widget] : m_widgets)
        if (widgetId == id)
            return widget;
    throw std::logic_error("widget is not found: " + std::to_string(id));
}

void WindowImp::addWidget(std::pair<WIDGET_ID, std::shared_ptr<WidgetImp>> widget)
{
    m_widgets.push_back(std::move(widget));
}

void WindowImp::activateWidgetsByTabIndex(std::uint16_t tab)
{
    // Index -1 marks a widget that belongs to every tab. With tab 1, widgets of tabs 0 and 2 are
    // hidden here, those of tab 1 are shown below, and -1 is left as it is.
    for (const auto& [id, widget] : m_widgets)
        if (widget->tabIndex() != -1 && widget->tabIndex() != tab)
            widget->setVisible(false);
    for (const auto& [id, widget] : m_widgets)
        if (widget->tabIndex() == tab)
            widget->setVisible(true);
}

void WindowImp::updateWidgetsByTabIndex(std::uint16_t tab)
{
    for (const auto& [id, widget] : m_widgets)
        if (widget->tabIndex() == tab) {
            // A widget of this tab that was hidden before also ends up visible.
            widget->setVisible(false);
            widget->setVisible(true);
        }
}

void WindowImp::enableMenu()
{
    if (m_menu)
        m_menu->enable();
}

void WindowImp::disableMenu()
{
    if (m_menu)
        m_menu->disable();
}
