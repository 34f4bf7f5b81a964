#pragma once

// The CSP's password window, built but not run: the line naming who asks (when given), the prompt, a
// masked field, Cancel and OK. What the CSP hands in is outside text: a container's name may hold line
// breaks, control or bidirectional-formatting characters and run to a thousand characters without a
// break; it is shown escaped, wraps at any character, and the window keeps to the screen.

#include "platform/csp/core/PromptTexts.h"

#include <gtk/gtk.h>

#include <string>

namespace csp
{

struct PasswordDialog {
    GtkWidget* dialog;
    GtkWidget* entry;
};

// The characters of a prompt or line the window shows whole; a longer one loses its middle.
inline constexpr std::size_t MAX_SHOWN_PROMPT = 512;
// The characters of the window's title, where the prompt loses its middle first.
inline constexpr std::size_t MAX_TITLE = 80;

// The window's title for a prompt: escaped, and within MAX_TITLE characters that keep the prompt's
// start and the container name's end.
std::string passwordWindowTitle(const std::string& prompt);

PasswordDialog buildPasswordDialog(const std::string& prompt, const std::string& asker, const PromptTexts& texts);

} // namespace csp
