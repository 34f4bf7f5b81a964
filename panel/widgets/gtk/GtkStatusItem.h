#pragma once

#include "dialogs/toolkit/PanelToolkit.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <vector>

struct _AppIndicator;

namespace toolkit::gtk
{

// The status menu: on the desktop's status area through an application indicator (the desktop's tray
// host shows it over D-Bus), or, on a desktop without one, behind a menu button in the panel's window.
class GtkStatusItem : public StatusItem
{
  public:
    // With menuButton null the menu goes to an application indicator; otherwise the button opens it.
    explicit GtkStatusItem(GtkWidget* menuButton);
    ~GtkStatusItem() override;
    GtkStatusItem(const GtkStatusItem&) = delete;
    GtkStatusItem& operator=(const GtkStatusItem&) = delete;

    void setIcon(const std::string& path) override;
    void insertEntry(std::size_t index, std::string_view utf8Title, int tag, std::function<void()> action) override;
    void insertSeparator(std::size_t index) override;
    void removeAt(std::size_t index) override;
    std::size_t count() const override;
    void setEntryTitle(std::size_t index, std::string_view utf8Title) override;
    std::optional<std::size_t> indexOfTag(int tag) const override;
    void setEnabled(bool enabled) override;

  private:
    struct Entry {
        GtkWidget* item;
        std::optional<int> tag;
        std::unique_ptr<std::function<void()>> action;
    };
    void insert(std::size_t index, Entry entry);

    GtkWidget* menu_;
    GtkWidget* menuButton_;
    _AppIndicator* indicator_ = nullptr;
    std::vector<Entry> entries_;
};

} // namespace toolkit::gtk
