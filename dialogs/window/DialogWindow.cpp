#include "dialogs/window/DialogWindow.h"

#include "dialogs/policy/PasswordPolicy.h"
#include "dialogs/window/DialogDataTable.h"
#include "dialogs/window/SiteLine.h"
#include "dialogs/toolkit/WindowBackOff.h"

#include "base/l10n/SignerTexts.h"
#include "base/system/Icon.h"
#include "base/text/Encoding.h"
#include "base/text/ShownText.h"

namespace
{

// The font of the secure fields, at the toolkit's usual text size.
const toolkit::Font INPUT_FONT{"Times New Roman", 13};

std::string catalogueText(const std::string& code)
{
    return encoding::cp1251_to_utf8(orvex_signer::localization().message(code.c_str()));
}

toolkit::WidgetKind kindOf(std::int32_t type)
{
    static const std::map<std::int32_t, toolkit::WidgetKind> KINDS{
        {widget_type::label, toolkit::WidgetKind::label},
        {widget_type::secureInput, toolkit::WidgetKind::secureField},
        {widget_type::pushButton, toolkit::WidgetKind::button},
        {widget_type::image, toolkit::WidgetKind::image},
        {widget_type::checkBox, toolkit::WidgetKind::checkbox},
    };
    return KINDS.at(type);
}

void createWidget(toolkit::DialogWindow& window, const WidgetData& data)
{
    const toolkit::WidgetHandle handle =
        window.addWidget(data.id, kindOf(data.type), {data.x, data.y, data.width, data.height}, data.visible);
    switch (data.type) {
    case widget_type::label:
        if (!data.fontName.empty())
            window.setFont(handle, {data.fontName, data.fontHeight});
        break;
    case widget_type::secureInput:
        window.setFont(handle, INPUT_FONT);
        break;
    case widget_type::image:
        window.setImage(handle, ICON_DATA);
        break;
    default:
        break;
    }
    if (data.type != widget_type::secureInput && data.type != widget_type::image && !data.text.empty())
        window.setText(handle, catalogueText(data.text));
    if (data.id != 0)
        dialogWindowState().widgets[data.id] = handle;
}

const toolkit::WidgetHandle* fieldPtr(InputFieldType field)
{
    const auto id = INPUT_FIELD_TABLE.find(field);
    return id == INPUT_FIELD_TABLE.end() ? nullptr : widgetPtr(id->second);
}

// The focus goes to the first field the layout has: current, else new, else confirmation.
void setAccessedFieldFocus()
{
    for (const auto& [field, id] : INPUT_FIELD_TABLE)
        if (setFieldFocus(field))
            return;
}

// Each field present gets the length limit and tells input methods it holds a PIN or a password.
void setFieldsLengthLimit(DIALOG_TYPE type)
{
    const bool pin = type == loginPin || type == changePin || type == setPin;
    for (const auto& [field, id] : INPUT_FIELD_TABLE)
        if (const toolkit::WidgetHandle* handle = fieldPtr(field)) {
            dialogWindowState().window->setMaxLength(*handle, STANDART_PASSWORD_POLICY.maxLength);
            dialogWindowState().window->setSecretKind(*handle,
                                                      pin ? toolkit::SecretKind::pin : toolkit::SecretKind::password);
        }
}

// Forgets the window and its widgets however showDialog ends.
struct WindowRelease {
    ~WindowRelease()
    {
        DialogWindowState& state = dialogWindowState();
        state.widgets.clear();
        state.window.reset();
    }
};

} // namespace

DialogWindowState& dialogWindowState()
{
    static DialogWindowState state;
    return state;
}

const toolkit::WidgetHandle* widgetPtr(int id)
{
    const auto& widgets = dialogWindowState().widgets;
    const auto found = widgets.find(id);
    return found == widgets.end() ? nullptr : &found->second;
}

bool setFieldFocus(InputFieldType field)
{
    DialogWindowState& state = dialogWindowState();
    const toolkit::WidgetHandle* handle = fieldPtr(field);
    if (!handle || !state.window)
        return false;
    try {
        state.window->setEnabled(*handle, true);
        state.window->focus(*handle);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

SecretWString getFieldValue(InputFieldType field)
{
    DialogWindowState& state = dialogWindowState();
    const toolkit::WidgetHandle* handle = fieldPtr(field);
    if (!handle || !state.window)
        return {};
    return state.window->fieldValue(*handle);
}

void closeWindow()
{
    DialogWindowState& state = dialogWindowState();
    state.window->stopModal();
    state.window->close();
}

void clickedCancelButton()
{
    DialogWindowState& state = dialogWindowState();
    state.isCanceled = true;
    state.isHideChar = false;
    closeWindow();
}

void clickedShowPassword()
{
    DialogWindowState& state = dialogWindowState();
    const toolkit::WidgetHandle* checkbox = widgetPtr(widget_id::showPassword);
    for (const auto& [field, id] : INPUT_FIELD_TABLE) {
        const toolkit::WidgetHandle* handle = fieldPtr(field);
        if (!handle || !checkbox)
            continue;
        const bool plain = state.window->isChecked(*checkbox);
        state.window->setMasked(*handle, !plain);
        state.isHideChar = plain;
    }
}

Callbacks createCallbacks()
{
    Callbacks callbacks;
    callbacks.onCancel = [] {
        dialogWindowState().isCanceled = true;
        dialogWindowState().isHideChar = false;
    };
    callbacks.clearField = [](InputFieldType field) {
        try {
            if (const toolkit::WidgetHandle* handle = fieldPtr(field))
                dialogWindowState().window->clearField(*handle);
        } catch (const std::exception&) {
        }
    };
    callbacks.focusField = [](InputFieldType field) { setFieldFocus(field); };
    callbacks.processError = [](std::string_view text) {
        DialogWindowState& state = dialogWindowState();
        const toolkit::WidgetHandle error = state.widgets.at(widget_id::error);
        state.window->setText(error, encoding::cp1251_to_utf8(text));
        state.window->setHidden(error, false);
        state.window->setEnabled(state.widgets.at(widget_id::ok), true);
    };
    callbacks.close = [] { closeWindow(); };
    return callbacks;
}

// Builds the window in the layout's order, then runs it; a layout that cannot be read fails before any
// window exists, one that lacks a widget the handlers need fails before the run.
void showDialog(DIALOG_TYPE type, const AuthenticationInfo& info, const DialogHandlers& handlers,
                const nlohmann::json& table)
{
    DialogWindowState& state = dialogWindowState();
    state.isCanceled = false;
    state.isHideChar = false;
    state.widgets.clear();
    // a site whose windows the user keeps closing unanswered is held back: WindowsHeldBack, no window
    toolkit::SiteWindow siteWindow(info.site);

    const DialogData data = getDialogData(table, type);
    const WindowRelease release;
    state.window = toolkit::current()->createWindow(data.width, data.height);
    for (const WidgetData& widget : data.widgets)
        createWidget(*state.window, widget);
    setAccessedFieldFocus();
    setFieldsLengthLimit(type);
    // The subject comes from the key store, whose names a page or another program may have chosen: a line
    // break or a direction mark in one shows as an escape, never as layout. The site comes from the
    // request, never from the page's words.
    state.window->setText(state.widgets.at(widget_id::subject), shown_text::shownText(info.subject));
    state.window->setText(state.widgets.at(widget_id::site), gui::siteLine(info.site));
    state.window->setErrorStyle(state.widgets.at(widget_id::error));
    const toolkit::WidgetHandle ok = state.widgets.at(widget_id::ok);
    const toolkit::WidgetHandle cancel = state.widgets.at(widget_id::cancel);
    const toolkit::WidgetHandle showPassword = state.widgets.at(widget_id::showPassword);
    state.window->setDefaultButton(ok);
    state.window->setCancelButton(cancel);

    toolkit::WindowEvents events;
    events.clicked = [&](toolkit::WidgetHandle widget) {
        if (widget == ok)
            handlers.ok();
        else if (widget == cancel)
            handlers.cancel();
        else if (widget == showPassword)
            handlers.showPassword();
    };
    // The window has no close button; a close the window system asks for is a cancel.
    events.closeRequested = [&] { handlers.cancel(); };
    siteWindow.shown();
    try {
        state.window->runModal(events);
    } catch (const toolkit::WindowGone&) {
        // ended without the user: answered as cancelled, but nobody's cancel
        siteWindow.gone();
        state.isCanceled = true;
        state.isHideChar = false;
        return;
    }
    if (!state.isCanceled)
        siteWindow.answered();
}

void showDialog(DIALOG_TYPE type, const AuthenticationInfo& info, const DialogHandlers& handlers)
{
    showDialog(type, info, handlers, dialogDataTable());
}
