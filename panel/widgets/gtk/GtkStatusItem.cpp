/*
 * Builds one GTK menu and shows it through either an application indicator or a menu button,
 * chosen once at construction. The menu's items and the entry list are changed together and keep
 * the same order, so one index serves both. Each entry owns the action its menu item calls.
 */
#include "panel/widgets/gtk/GtkStatusItem.h"

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <string>

namespace toolkit::gtk
{
namespace
{

void runAction(GtkMenuItem*, gpointer data)
{
    const auto* action = static_cast<std::function<void()>*>(data);
    if (*action)
        (*action)();
}

} // namespace

GtkStatusItem::GtkStatusItem(GtkWidget* menuButton) : menu_(gtk_menu_new()), menuButton_(menuButton)
{
    // An own reference keeps the menu valid until the destructor, whatever happens to the button
    // or indicator showing it.
    g_object_ref_sink(menu_);
    if (menuButton_ != nullptr) {
        gtk_menu_button_set_popup(GTK_MENU_BUTTON(menuButton_), menu_);
        return;
    }
    indicator_ = app_indicator_new("QSHControlPanel", "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
}

GtkStatusItem::~GtkStatusItem()
{
    if (indicator_ != nullptr)
        g_object_unref(indicator_);
    // Destroying the menu takes its items along while the entries, and so the actions their
    // handlers point to, still exist.
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
}

void GtkStatusItem::setIcon(const std::string& path)
{
    if (indicator_ == nullptr)
        return;
    // The indicator names its icon by theme folder and name without the extension.
    const std::filesystem::path file(path);
    // For "/icons/tray.png" the folder is "/icons" and the name "tray".
    app_indicator_set_icon_theme_path(indicator_, file.parent_path().c_str());
    app_indicator_set_icon_full(indicator_, file.stem().c_str(), "ORVEX Darezu");
}

void GtkStatusItem::insert(std::size_t index, Entry entry)
{
    // An index past the end appends: with 3 entries, 9 becomes 3. This also keeps the list's
    // insert position valid.
    if (index > entries_.size())
        index = entries_.size();
    gtk_menu_shell_insert(GTK_MENU_SHELL(menu_), entry.item, static_cast<gint>(index));
    gtk_widget_show(entry.item);
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(index), std::move(entry));
}

void GtkStatusItem::insertEntry(std::size_t index, std::string_view utf8Title, int tag, std::function<void()> action)
{
    // The action lives on the heap because the signal handler keeps its address, which must not
    // change when the list moves its entries.
    Entry entry{gtk_menu_item_new_with_label(std::string(utf8Title).c_str()), tag,
                std::make_unique<std::function<void()>>(std::move(action))};
    g_signal_connect(entry.item, "activate", G_CALLBACK(runAction), entry.action.get());
    insert(index, std::move(entry));
}

void GtkStatusItem::insertSeparator(std::size_t index)
{
    // The missing tag marks a separator: setEntryTitle skips it and indexOfTag cannot match it.
    insert(index, Entry{gtk_separator_menu_item_new(), std::nullopt, nullptr});
}

void GtkStatusItem::removeAt(std::size_t index)
{
    if (index >= entries_.size())
        return;
    // The item goes first, and its handler with it; only then does erasing free the action. Later
    // entries move down by one.
    gtk_widget_destroy(entries_[index].item);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

std::size_t GtkStatusItem::count() const
{
    return entries_.size();
}

void GtkStatusItem::setEntryTitle(std::size_t index, std::string_view utf8Title)
{
    if (index < entries_.size() && entries_[index].tag)
        gtk_menu_item_set_label(GTK_MENU_ITEM(entries_[index].item), std::string(utf8Title).c_str());
}

std::optional<std::size_t> GtkStatusItem::indexOfTag(int tag) const
{
    // With duplicate tags the lowest index wins.
    for (std::size_t index = 0; index < entries_.size(); ++index)
        if (entries_[index].tag == tag)
            return index;
    return std::nullopt;
}

void GtkStatusItem::setEnabled(bool enabled)
{
    // The state is not remembered: an entry inserted afterwards starts out enabled, even if the
    // rest are disabled.
    gtk_widget_set_sensitive(menuButton_ != nullptr ? menuButton_ : menu_, enabled ? TRUE : FALSE);
    for (const auto& entry : entries_)
        gtk_widget_set_sensitive(entry.item, enabled ? TRUE : FALSE);
}

} // namespace toolkit::gtk
