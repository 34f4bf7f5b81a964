/*
 * Builds a tab control whose captions are looked up by code, and reports a new selection by
 * comparing the window's selected tab with the last one taken.
 */
#include "panel/widgets/native/TabpanelImpNative.h"

#include "panel/src/layout/AppDataManager.h"

TabpanelImpNative::TabpanelImpNative(const TabpanelInfo& info, NativeParent parent)
    : WidgetImpNative(info.info, TABPANEL, parent, info.id), m_tabCodes(info.tabs)
{
    std::vector<std::string> captions;
    for (const auto& code : m_tabCodes)
        captions.push_back(shownText(utils::getTextByCode(code)));
    window().setTabs(handle(), captions);
}

void TabpanelImpNative::updateText()
{
    for (std::size_t tab = 0; tab < m_tabCodes.size(); ++tab)
        window().setTabCaption(handle(), tab, shownText(utils::getTextByCode(m_tabCodes[tab])));
}

bool TabpanelImpNative::tabHasChanged()
{
    const int selected = window().selectedTab(handle());
    // A negative selection counts as no change, so m_tabIndex keeps the last tab.
    if (selected < 0 || selected == m_tabIndex)
        return false;
    m_tabIndex = selected;
    return true;
}
