#pragma once

#include "panel/widgets/native/WidgetImpNative.h"

#include <cstdint>
#include <string>
#include <vector>

// Tabs captioned by catalogue codes; the window polls for the tab the user picks.
class TabpanelImpNative : public WidgetImpNative
{
  public:
    TabpanelImpNative(const TabpanelInfo& info, NativeParent parent);
    void updateText() override;
    std::int32_t tabIndex() const { return m_tabIndex; }
    // Whether the user picked another tab since the last look; takes it as the current one.
    bool tabHasChanged();

  private:
    std::vector<std::string> m_tabCodes;
    std::int32_t m_tabIndex = 0;
};
