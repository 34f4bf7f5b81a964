/*
 * Fills a drop-down with translated titles and tracks which entry was last seen. The remembered
 * index starts from stored settings, is reapplied whenever the list is refilled, and is compared
 * with the live selection when the owner polls. The codes are kept, not the titles, so a language
 * change can translate them again.
 */
#include "panel/widgets/native/ComboboxImpNative.h"

#include "panel/src/NginxConf.h"
#include "panel/src/PanelSettings.h"
#include "panel/src/layout/AppDataManager.h"

namespace
{

// The entry a drop-down starts at: the stored language for the language list (its entries stand in
// Language order), the configuration's level for the log-level list; 0 otherwise.
std::uint8_t preselection(WIDGET_ID id)
{
    if (id == widget_id::LANGUAGE)
        return control_panel::getLanguage() == Language::EN ? 1 : 0;
    if (id == widget_id::LOG_LEVEL) {
        // A level that matches no entry falls through to index 0.
        const std::string level = NginxConf().logLevel();
        for (std::uint8_t index = 0; index < NginxConf::LOG_LEVELS_VALUES.size(); ++index)
            if (level == NginxConf::LOG_LEVELS_VALUES[index])
                return index;
    }
    return 0;
}

} // namespace

ComboboxImpNative::ComboboxImpNative(const ComboboxInfo& info, NativeParent parent, std::vector<std::string> valueCodes)
    : WidgetImpNative(info.info, COMBOBOX, parent, info.id), m_id(info.id), m_values(std::move(valueCodes)),
      m_selectedIndex(preselection(info.id))
{
    m_command = info.command;
    fill();
}

void ComboboxImpNative::fill()
{
    std::vector<std::string> titles;
    for (const auto& code : m_values)
        titles.push_back(shownText(utils::getTextByCode(code)));
    window().setItems(handle(), titles);
    window().selectItem(handle(), m_selectedIndex);
}

void ComboboxImpNative::updateText()
{
    fill();
}

bool ComboboxImpNative::selectionHasChanged()
{
    const auto selected = static_cast<std::int16_t>(window().selectedItem(handle()));
    // A negative index means no selection and counts as no change. With 0 remembered and 2 picked,
    // the first call returns true, the next false.
    if (selected < 0 || selected == m_selectedIndex)
        return false;
    m_selectedIndex = static_cast<std::uint8_t>(selected);
    return true;
}

void ComboboxImpNative::showStored()
{
    // Updating the remembered index too keeps the next poll from reporting this selection.
    m_selectedIndex = preselection(m_id);
    window().selectItem(handle(), m_selectedIndex);
}

std::uint8_t ComboboxImpNative::getSelectedElementIndex() const
{
    // Reads the live selection, so it may differ from the remembered index until the next poll.
    return static_cast<std::uint8_t>(window().selectedItem(handle()));
}
