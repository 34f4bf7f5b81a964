#pragma once

#include <gtk/gtk.h>

#include <string>

// The first widget at or below root whose GTK name is name, depth first; nullptr when there is none.
inline GtkWidget* widgetNamed(GtkWidget* root, const std::string& name)
{
    if (name == gtk_widget_get_name(root))
        return root;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(root)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(root));
        for (GList* item = children; item != nullptr && found == nullptr; item = item->next)
            found = widgetNamed(GTK_WIDGET(item->data), name);
        g_list_free(children);
    }
    return found;
}
