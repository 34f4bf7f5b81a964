/*
 * Decodes picture bytes with GdkPixbufLoader and puts a scaled copy into a GTK image.
 */
#include "dialogs/gtk/GtkPicture.h"

namespace toolkit::gtk
{

void showPicture(GtkWidget* image, const std::vector<std::uint8_t>& png, int width, int height)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool read = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) != FALSE;
    // The loader is closed even after a failed write; truncated data may be noticed only here.
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
    GdkPixbuf* picture = read && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (picture != nullptr && width > 0 && height > 0) {
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(picture, width, height, GDK_INTERP_BILINEAR);
        gtk_image_set_from_pixbuf(GTK_IMAGE(image), scaled);
        g_object_unref(scaled);
    }
    // The decoded picture belongs to the loader, so it must be scaled before this.
    g_object_unref(loader);
}

} // namespace toolkit::gtk
