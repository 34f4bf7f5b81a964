/*
 * Gives links their tooltips and check boxes their first state, from build-time links, getLink and
 * the stored setting.
 */
#include "panel/widgets/WidgetTexts.h"

#include "panel/src/PanelSettings.h"
#include "panel/src/ServerTexts.h"

#if !defined(ORVEX_DOCUMENTATION_LINK) || !defined(ORVEX_ORVEXCOM_LINK) || !defined(ORVEX_OFFER_LINK)
#error "the build names the maker's links"
#endif

std::wstring getTooltipText(COMMAND_ID id)
{
    switch (id) {
    case OPEN_DOCUMENTATION:
        return ORVEX_DOCUMENTATION_LINK;
    case OPEN_ORVEXCOM:
        return ORVEX_ORVEXCOM_LINK;
    case OPEN_OFFER:
        return ORVEX_OFFER_LINK;
    case OPEN_TEST_WEBPAGE:
        return control_panel::getLink("");
    default:
        return {};
    }
}

bool getCheckBoxStateById(WIDGET_ID id)
{
    // The id is tested first, so the setting is read for the auto-selection box alone.
    return id == widget_id::PORT_AUTOSELECT && control_panel::getPortAutoSelectSetting();
}
