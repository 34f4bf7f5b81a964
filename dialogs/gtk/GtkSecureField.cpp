/*
 * Keeps a GtkEntry and a separate storage in step, with the storage holding the real text. The
 * signal handlers edit the storage before the entry changes itself, at the same character
 * positions. When the entry is refilled from the storage, they are blocked.
 */
#include "dialogs/gtk/GtkSecureField.h"

#include "base/text/Encoding.h"
#include "base/text/SecureZero.h"

#include <cstring>
#include <string>

namespace toolkit::gtk
{

GtkSecureField::GtkSecureField(GtkWidget* entry) : entry_(entry)
{
    insertHandler_ = g_signal_connect(entry_, "insert-text", G_CALLBACK(onInsert), this);
    deleteHandler_ = g_signal_connect(entry_, "delete-text", G_CALLBACK(onDelete), this);
}

void GtkSecureField::onInsert(GtkEditable* editable, const gchar* text, gint length, gint* position, gpointer self)
{
    auto* field = static_cast<GtkSecureField*>(self);
    // A negative length means the text ends at a zero byte. This copy and the wide one are wiped
    // as soon as they have been used.
    std::string utf8(text, length < 0 ? std::strlen(text) : static_cast<std::size_t>(length));
    std::wstring inserted = encoding::utf8_to_utf16(utf8);
    qs::secureZero(utf8.data(), utf8.size());
    // The storage decides first; if it refuses, stopping the signal leaves the entry unchanged
    // too.
    const bool accepted = field->storage_.replace(static_cast<std::size_t>(*position), 0, inserted);
    const std::size_t count = inserted.size();
    qs::secureZero(inserted.data(), inserted.size() * sizeof(wchar_t));
    if (!accepted) {
        g_signal_stop_emission_by_name(editable, "insert-text");
        gtk_widget_error_bell(field->entry_);
        return;
    }
    if (!field->masked_)
        return;
    std::string masks;
    for (std::size_t i = 0; i < count; ++i)
        masks += SecureFieldStorage::MASK_UTF8;
    // The nested insertion passes the blocked handler, puts in the masks and advances position;
    // stopping the outer signal then keeps the typed text out. Two characters typed at 3 leave two
    // masks and position 5.
    g_signal_handler_block(editable, field->insertHandler_);
    gtk_editable_insert_text(editable, masks.c_str(), static_cast<gint>(masks.size()), position);
    g_signal_handler_unblock(editable, field->insertHandler_);
    g_signal_stop_emission_by_name(editable, "insert-text");
}

void GtkSecureField::onDelete(GtkEditable*, gint start, gint end, gpointer self)
{
    auto* field = static_cast<GtkSecureField*>(self);
    const std::size_t size = field->storage_.size();
    const std::size_t from = start < 0 ? 0 : static_cast<std::size_t>(start);
    // A negative end means the end of the text: with 5 characters, start 2 and end -1 remove 3.
    const std::size_t to = end < 0 ? size : static_cast<std::size_t>(end);
    if (to > from)
        field->storage_.replace(from, to - from, L"");
}

void GtkSecureField::showStorage()
{
    std::string shown = storage_.shown(masked_);
    // Unblocked, the refill would be applied to the storage as if the user had edited it.
    g_signal_handler_block(entry_, insertHandler_);
    g_signal_handler_block(entry_, deleteHandler_);
    gtk_entry_set_text(GTK_ENTRY(entry_), shown.c_str());
    gtk_editable_set_position(GTK_EDITABLE(entry_), -1);
    g_signal_handler_unblock(entry_, deleteHandler_);
    g_signal_handler_unblock(entry_, insertHandler_);
    qs::secureZero(shown.data(), shown.size());
}

void GtkSecureField::setMasked(bool masked)
{
    masked_ = masked;
    showStorage();
}

void GtkSecureField::clear()
{
    storage_.clear();
    showStorage();
}

} // namespace toolkit::gtk
