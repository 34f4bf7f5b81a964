#pragma once

#include "panel/widgets/native/WidgetImpNative.h"

#include <memory>

// A push button running its command; start and stop disable themselves before their command runs.
class ButtonImpNative : public WidgetImpNative
{
  public:
    ButtonImpNative(const ButtonInfo& info, NativeParent parent);
    void setText(const std::string& text) override;
    COMMAND_ID commandId() const override;
    void processCommand() override;

  protected:
    ButtonImpNative(const ButtonInfo& info, WIDGET_TYPE kind, NativeParent parent);
};

// A flat button drawn as a link: blue on a light theme, white on a dark one, the address it opens as
// tooltip.
class SyslinkImpNative : public ButtonImpNative
{
  public:
    SyslinkImpNative(const ButtonInfo& info, NativeParent parent);
    // A new title loses its colour: the colour is given again.
    void updateText() override;
    void setTextColor();
};

class CheckboxImpNative : public ButtonImpNative
{
  public:
    CheckboxImpNative(const ButtonInfo& info, NativeParent parent);
    bool isChecked() const;
    // Whether the state differs from the one seen last; remembers the current one.
    bool isChanged();
    // Shows the state stored for it (not a change of the user's).
    void showStored(bool checked);

  private:
    bool m_lastState;
};
