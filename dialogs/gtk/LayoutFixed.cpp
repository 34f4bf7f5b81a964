/*
 * Registers a GtkFixed subclass whose size request comes from two stored numbers: GTK's size
 * negotiation calls the two overridden class functions, and they return what layoutFixedNew wrote
 * into the instance.
 */
#include "dialogs/gtk/LayoutFixed.h"

namespace
{

struct LayoutFixed {
    // Has to stay the first member: GObject casts treat a pointer to this struct as a pointer to
    // its GtkFixed.
    GtkFixed parent;
    int width;
    int height;
};

struct LayoutFixedClass {
    GtkFixedClass parent;
};

G_DEFINE_TYPE(LayoutFixed, layout_fixed, GTK_TYPE_FIXED)

LayoutFixed* asLayoutFixed(GtkWidget* widget)
{
    return G_TYPE_CHECK_INSTANCE_CAST(widget, layout_fixed_get_type(), LayoutFixed);
}

void preferredWidth(GtkWidget* widget, gint* minimum, gint* natural)
{
    *minimum = *natural = asLayoutFixed(widget)->width;
}

void preferredHeight(GtkWidget* widget, gint* minimum, gint* natural)
{
    *minimum = *natural = asLayoutFixed(widget)->height;
}

static void layout_fixed_class_init(LayoutFixedClass* type)
{
    GtkWidgetClass* widget = GTK_WIDGET_CLASS(type);
    widget->get_preferred_width = preferredWidth;
    widget->get_preferred_height = preferredHeight;
}

static void layout_fixed_init(LayoutFixed*) {}

} // namespace

namespace toolkit::gtk
{

GtkWidget* layoutFixedNew(int width, int height)
{
    // GObject zero-fills a new instance, so the request is 0 by 0 until both fields are set here,
    // before a caller can see the widget.
    auto* fixed = static_cast<LayoutFixed*>(g_object_new(layout_fixed_get_type(), nullptr));
    fixed->width = width;
    fixed->height = height;
    return GTK_WIDGET(fixed);
}

} // namespace toolkit::gtk
