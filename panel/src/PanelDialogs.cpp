/*
 * Converts the panel's cp1251 texts to UTF-8 and has the current toolkit show them as a yes/no
 * question or a message.
 */
#include "panel/src/PanelDialogs.h"

#include "base/text/Encoding.h"
#include "dialogs/toolkit/Toolkit.h"
#include "panel/src/PanelTexts.h"

namespace control_panel::utils
{

bool showQuestionDialog(const std::string& title, const std::string& text)
{
    // Conversions and label lookups are inside the try too: if one throws, the answer is false and
    // clearCache clears nothing.
    try {
        const toolkit::Question question{encoding::cp1251_to_utf8(title), encoding::cp1251_to_utf8(text),
                                         encoding::cp1251_to_utf8(localization().message("QSCP-000007")),
                                         encoding::cp1251_to_utf8(localization().message("QSCP-000008"))};
        return toolkit::current()->askYesNo(question);
    } catch (...) {
        // a question that cannot be asked is not answered "yes"
        return false;
    }
}

void showMessageBox(const std::string& title, const std::string& text, int type, int flags)
{
    // Unlike the question, this lets an exception through to the caller.
    toolkit::current()->messageBox(encoding::cp1251_to_utf8(title), encoding::cp1251_to_utf8(text));
}

} // namespace control_panel::utils
