#pragma once

#include "dialogs/toolkit/SecureFieldStorage.h"

#include <gtk/gtk.h>

namespace toolkit::gtk
{

// A GtkEntry whose edits are applied to a SecureFieldStorage as they are made: while masked, every
// inserted text is replaced by one "●" per character before it reaches the entry, so the entry's buffer
// never holds what was typed; an edit past the length limit is refused whole.
class GtkSecureField
{
  public:
    explicit GtkSecureField(GtkWidget* entry);
    GtkSecureField(const GtkSecureField&) = delete;
    GtkSecureField& operator=(const GtkSecureField&) = delete;

    void setMaxLength(std::size_t length) { storage_.setMaxLength(length); }
    void setMasked(bool masked);
    void clear();
    const SecretWString& value() const { return storage_.value(); }

  private:
    static void onInsert(GtkEditable* editable, const gchar* text, gint length, gint* position, gpointer self);
    static void onDelete(GtkEditable* editable, gint start, gint end, gpointer self);
    // Puts what the field shows into the entry, past the edit handlers.
    void showStorage();

    GtkWidget* entry_;
    SecureFieldStorage storage_;
    bool masked_ = true;
    gulong insertHandler_ = 0;
    gulong deleteHandler_ = 0;
};

} // namespace toolkit::gtk
