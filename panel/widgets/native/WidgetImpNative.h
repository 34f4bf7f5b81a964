#pragma once

#include "dialogs/toolkit/PanelToolkit.h"
#include "panel/widgets/WidgetImp.h"

#include <memory>
#include <string>

// The panel's widgets on the window system behind toolkit::PanelWindow. Each widget puts its control
// into the window at the layout's frame (lower-left origin) and shows its texts converted to UTF-8.
// What a user does reaches the panel through the control's press action or through the window's
// polling (drop-downs, tab panels, check boxes).

inline const toolkit::Font FONT{"Arial", 11};

// The window system's window and theme that the widgets of one window share.
struct NativeParent {
    toolkit::PanelToolkit& toolkit;
    toolkit::PanelWindow& window;
};

class WidgetImpNative : public WidgetImp
{
  public:
    // BasicException "Неизвестный тип элемента" for a kind above 6.
    WidgetImpNative(const WidgetInfo& info, WIDGET_TYPE kind, NativeParent parent, WIDGET_ID id);

    WIDGET_TYPE type() const override { return m_kind; }
    void setVisible(bool visible) override;
    void setEnable(bool enable) override;
    bool isEnabled() const override;
    void setText(const std::string& text) override;
    std::string text() const override;
    // Looks the text up again and shows it.
    void updateText() override;
    void updateTooltipText(const std::wstring& text) override;

  protected:
    toolkit::PanelWindow& window() const { return m_parent.window; }
    toolkit::PanelToolkit& panelToolkit() const { return m_parent.toolkit; }
    toolkit::WidgetHandle handle() const { return m_handle; }
    // Shows a catalogue-encoded text on the control.
    void show(const std::string& text) const;

  private:
    WIDGET_TYPE m_kind;
    NativeParent m_parent;
    toolkit::WidgetHandle m_handle;
};

// The UTF-8 form of a text in the catalogues' encoding.
std::string shownText(const std::string& cp1251);

class LabelImpNative : public WidgetImpNative
{
  public:
    LabelImpNative(const LabelInfo& info, NativeParent parent);
    void setText(const std::string& text) override;
};

class ImageImpNative : public WidgetImpNative
{
  public:
    ImageImpNative(const LabelInfo& info, NativeParent parent);
};
