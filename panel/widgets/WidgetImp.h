#pragma once

#include "panel/src/Command.h"
#include "panel/widgets/WidgetIds.h"

#include <cstdint>
#include <memory>
#include <string>

// One widget of the panel's window, apart from how a window system draws it. Texts are kept in the
// catalogues' encoding (Windows-1251).
class WidgetImp
{
  public:
    explicit WidgetImp(const WidgetInfo& info);
    virtual ~WidgetImp() = default;
    WidgetImp(const WidgetImp&) = delete;
    WidgetImp& operator=(const WidgetImp&) = delete;

    virtual WIDGET_TYPE type() const = 0;
    virtual void setVisible(bool visible) = 0;
    virtual void setEnable(bool enable) = 0;
    virtual bool isEnabled() const = 0;
    virtual void setText(const std::string& text);
    virtual std::string text() const;
    // Looks the text up again from its code in the current language; a widget without code keeps its
    // text.
    virtual void updateText();
    virtual void updateTooltipText(const std::wstring& text) = 0;
    virtual COMMAND_ID commandId() const;
    virtual void processCommand();

    const std::string& textCode() const { return m_textCode; }
    std::int32_t tabIndex() const { return m_tabIndex; }

  protected:
    std::shared_ptr<Command> m_command;

  private:
    Vector2u m_size;
    Vector2u m_position;
    std::string m_textCode;
    std::string m_text;
    std::int32_t m_tabIndex;
};
