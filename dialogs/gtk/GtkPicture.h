#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <vector>

namespace toolkit::gtk
{

// Shows the PNG picture in the image widget at width x height pixels, whatever the picture's own size;
// bytes that are no picture leave the widget empty.
void showPicture(GtkWidget* image, const std::vector<std::uint8_t>& png, int width, int height);

} // namespace toolkit::gtk
