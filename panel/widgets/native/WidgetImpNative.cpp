/*
 * Puts a widget's control into the window on construction and passes later changes of state to it
 * by handle. The base constructor maps the layout's widget kind to the toolkit's, adds the control
 * at its frame and keeps the returned handle, by which later calls name the control. Texts arrive
 * in CP1251 and are converted to UTF-8 on their way to the control.
 */
#include "panel/widgets/native/WidgetImpNative.h"

#include "base/errors/BasicException.h"
#include "base/system/Icon.h"
#include "base/text/Encoding.h"

namespace
{

toolkit::PanelWidgetKind controlKind(WIDGET_TYPE kind)
{
    switch (kind) {
    case LABEL:
        return toolkit::PanelWidgetKind::label;
    case IMAGE:
        return toolkit::PanelWidgetKind::image;
    case BUTTON:
        return toolkit::PanelWidgetKind::button;
    case SYSLINK:
        return toolkit::PanelWidgetKind::link;
    case CHECKBOX:
        return toolkit::PanelWidgetKind::checkbox;
    case COMBOBOX:
        return toolkit::PanelWidgetKind::dropDown;
    case TABPANEL:
        return toolkit::PanelWidgetKind::tabPanel;
    }
    // The switch has no default, so a kind it does not list ends here; as an argument of addWidget
    // this throws before a control is made.
    throw BasicException(encoding::utf8_to_cp1251("Неизвестный тип элемента"));
}

toolkit::Frame frameOf(const WidgetInfo& info)
{
    return {info.position.x, info.position.y, info.size.x, info.size.y};
}

} // namespace

std::string shownText(const std::string& cp1251)
{
    return encoding::cp1251_to_utf8(cp1251);
}

WidgetImpNative::WidgetImpNative(const WidgetInfo& info, WIDGET_TYPE kind, NativeParent parent, WIDGET_ID id)
    : WidgetImp(info), m_kind(kind), m_parent(parent), m_handle(parent.window.addWidget(id, controlKind(kind), frameOf(info)))
{
}

void WidgetImpNative::setVisible(bool visible)
{
    window().setHidden(m_handle, !visible);
}

void WidgetImpNative::setEnable(bool enable)
{
    window().setEnabled(m_handle, enable);
}

bool WidgetImpNative::isEnabled() const
{
    return window().isEnabled(m_handle);
}

void WidgetImpNative::setText(const std::string& text)
{
    WidgetImp::setText(text);
}

std::string WidgetImpNative::text() const
{
    return WidgetImp::text();
}

void WidgetImpNative::updateText()
{
    WidgetImp::updateText();
    // setText is virtual: for a label this reaches LabelImpNative::setText, which also redraws the
    // control.
    setText(text());
}

void WidgetImpNative::updateTooltipText(const std::wstring& text)
{
    window().setTooltip(m_handle, encoding::utf16_to_utf8(text));
}

void WidgetImpNative::show(const std::string& text) const
{
    window().setText(m_handle, shownText(text));
}

LabelImpNative::LabelImpNative(const LabelInfo& info, NativeParent parent)
    : WidgetImpNative(info.info, LABEL, parent, info.id)
{
    window().setFont(handle(), FONT);
    // WidgetImp was given the text with info, so it is just drawn here; an empty one is not sent.
    if (!info.info.text.empty())
        show(info.info.text);
}

void LabelImpNative::setText(const std::string& text)
{
    WidgetImpNative::setText(text);
    show(text);
}

ImageImpNative::ImageImpNative(const LabelInfo& info, NativeParent parent)
    : WidgetImpNative(info.info, IMAGE, parent, info.id)
{
    window().setImage(handle(), ICON_DATA);
}
