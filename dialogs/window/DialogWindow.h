#pragma once

#include "dialogs/auth/DialogTypes.h"

#include "dialogs/toolkit/Toolkit.h"

#include "provider/types/SecretText.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>

// The module-wide state of the one authentication window that can be shown at a time, and the
// operations on it that the handlers use.

struct DialogHandlers {
    std::function<void()> cancel;
    std::function<void()> ok;
    std::function<void()> showPassword;
};

struct DialogWindowState {
    std::unique_ptr<toolkit::DialogWindow> window;
    // Addressable widgets (id not 0); a later widget with the same id replaces an earlier one.
    std::map<int, toolkit::WidgetHandle> widgets;
    bool isCanceled = false;
    // True while the fields show the typed text.
    bool isHideChar = false;
};

DialogWindowState& dialogWindowState();

// Builds the window of the dialog from the layout table and runs it modally until a handler closes it.
void showDialog(DIALOG_TYPE type, const AuthenticationInfo& info, const DialogHandlers& handlers,
                const nlohmann::json& table);
void showDialog(DIALOG_TYPE type, const AuthenticationInfo& info, const DialogHandlers& handlers);

// The reports of processLogic to the window.
Callbacks createCallbacks();

// The widget of the id, or nothing.
const toolkit::WidgetHandle* widgetPtr(int id);
// Enables and focuses the field; false when it is absent.
bool setFieldFocus(InputFieldType field);
// What was typed into the field; empty for an absent field.
SecretWString getFieldValue(InputFieldType field);
void closeWindow();

void clickedCancelButton();
void clickedShowPassword();
