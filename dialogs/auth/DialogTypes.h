#pragma once

#include <functional>
#include <string>
#include <string_view>

// What a PIN or password dialog is told about the object whose secret it asks for.
struct AuthenticationInfo {
    // The key store's short name; not shown.
    std::string name;
    // UTF-8; shown as the dialog's subject line.
    std::string subject;
    // The origin of the page whose command asks (scheme, host and port as the browser sent them); the
    // window names it in a line of its own.
    std::string site;
};

// The six dialogs; the number selects the layout.
enum DIALOG_TYPE : int {
    loginPin = 0,
    loginPassword = 1,
    changePin = 2,
    changePassword = 3,
    setPin = 4,
    setPassword = 5,
};

// True for the dialogs that ask for a key password.
bool isPasswordDialogType(DIALOG_TYPE type);

enum InputFieldType : int {
    currentField = 0,
    newField = 1,
    confirmField = 2,
};

// One typed value and the field's word (catalogue text, current language). The value is a view of the
// window's wiped storage.
struct InputField {
    std::string name;
    std::wstring_view value;
};

// Catalogue codes of the words of one kind of secret.
struct FieldNames {
    std::string nominative;
    std::string plural;
    std::string genitive;
};

inline const FieldNames PIN_FIELD_NAMES{"QS-003002", "QS-003003", "QS-003004"};
inline const FieldNames PASSWORD_FIELD_NAMES{"QS-003005", "QS-003006", "QS-003007"};

struct ChangeForm {
    InputField current;
    InputField newValue;
    InputField confirmation;
};

struct SetForm {
    InputField newValue;
    InputField confirmation;
};

// How processLogic reports to the window, in the order they are listed.
struct Callbacks {
    std::function<void()> onCancel;
    std::function<void(InputFieldType)> clearField;
    std::function<void(InputFieldType)> focusField;
    std::function<void(std::string_view text)> processError;
    std::function<void()> close;
};

enum ConfirmationType : int {
    confirmAccess = 0,
    confirmDeletion = 1,
};

// The check and the action of a login dialog: one typed value.
namespace login
{
using Callable = std::function<void(std::wstring_view value)>;
}

// The check and the action of a change or set dialog: current (empty for the set dialogs), new value and
// confirmation.
namespace change
{
using Callable = std::function<void(std::wstring_view current, std::wstring_view newValue,
                                    std::wstring_view confirmation)>;
}
