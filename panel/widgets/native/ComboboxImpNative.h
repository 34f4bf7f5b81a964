#pragma once

#include "panel/widgets/native/WidgetImpNative.h"

#include <cstdint>
#include <string>
#include <vector>

// A drop-down of catalogue texts. The language drop-down (11) starts at the stored language, the
// log-level drop-down (12) at the configuration's level; the window polls for the user's choice.
class ComboboxImpNative : public WidgetImpNative
{
  public:
    ComboboxImpNative(const ComboboxInfo& info, NativeParent parent, std::vector<std::string> valueCodes);
    // The entries in the current language, the remembered one selected.
    void updateText() override;
    // Whether the user picked another entry since the last look; remembers it.
    bool selectionHasChanged();
    // Selects the stored entry again (after a choice that could not be stored); no change of the user's.
    void showStored();
    std::uint8_t getSelectedElementIndex() const;

  private:
    void fill();

    WIDGET_ID m_id;
    std::vector<std::string> m_values;
    std::uint8_t m_selectedIndex = 0;
};
