#pragma once

#include <string>

// The panel's own question and message box, shown through the dialogs' window toolkit. Texts are
// Windows-1251 (catalogue texts) and are shown as UTF-8.
namespace control_panel::utils
{

// A yes/no question ("Yes" and "No" in the panel's language); true only for the first button. Without
// a display the answer is no.
bool showQuestionDialog(const std::string& title, const std::string& text);

// A message box with the title as its message and the text below it; returns once it is closed.
// Without a display the message goes to standard error. The type and flags change nothing here.
void showMessageBox(const std::string& title, const std::string& text, int type, int flags);

} // namespace control_panel::utils
