// The certificate viewer of a certificate with long fields fits a small screen: the window lies within
// its monitor's work area, and a click on its button, which shows within the window, closes it.
#include "dialogs/gtk/GtkToolkit.h"
#include "dialogs/gtk/InputDelay.h"
#include "dialogs/host/tests/VirtualDisplay.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// A certificate whose every field is long: a subject and an issuer of twenty long units, a serial of
// 300 bytes.
std::vector<std::uint8_t> longCertificate()
{
    // A writable array, not a pointer to a literal: mkdtemp puts the folder's real name over the
    // six X's in place.
    char folder[] = "/tmp/viewer-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return {};
    const std::string der = std::string(folder) + "/cert.der";
    std::string subject = "/CN=A long but ordinary name of an organisation unit";
    for (int unit = 0; unit < 20; ++unit)
        subject += "/OU=Department of long names for windows, number " + std::to_string(unit);
    // The digit 7 and 599 times "a" make 600 hex digits, so 300 bytes. The first byte is 0x7a: its
    // top bit is clear, so the number is positive and DER adds no leading zero byte.
    const std::string serial = "0x7" + std::string(599, 'a');
    // The subject stands in single quotes because its names hold spaces. With -x509 the
    // certificate is self-signed, so the issuer is as long as the subject.
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout /dev/null "
                                "-days 1 -set_serial " + serial + " -subj '" + subject + "' -outform DER -out '" + der +
                                "' 2>/dev/null";
    std::vector<std::uint8_t> bytes;
    // When openssl fails, bytes stays empty, and the test stops on that.
    if (std::system(command.c_str()) == 0) {
        std::ifstream file(der, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // The file goes first: rmdir removes only an empty folder.
    std::remove(der.c_str());
    ::rmdir(folder);
    return bytes;
}

// What the viewer showed, seen from its own loop once it takes input.
struct Seen {
    bool shown = false;
    GdkRectangle frame{};
    GdkRectangle workArea{};
    GdkRectangle button{};
    bool timedOut = false;
};

GtkWidget* shownViewer()
{
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr && found == nullptr; item = item->next)
        if (GTK_IS_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data)))
            found = GTK_WIDGET(item->data);
    // Frees the list alone, not the windows in it, so found stays usable.
    g_list_free(windows);
    return found;
}

// Once the viewer takes input: notes its place, the work area and the button's, and clicks the button's
// middle as the user would.
gboolean clickCloseOnceReady(gpointer data)
{
    auto* seen = static_cast<Seen*>(data);
    GtkWidget* viewer = shownViewer();
    // Returning G_SOURCE_CONTINUE makes the timer look again 20 ms later. The null test must come
    // first, as the other two need a window.
    if (viewer == nullptr || toolkit::gtk::inputHeld(GTK_WINDOW(viewer)) || !gtk_window_is_active(GTK_WINDOW(viewer)))
        return G_SOURCE_CONTINUE;
    GdkWindow* window = gtk_widget_get_window(viewer);
    gdk_window_get_frame_extents(window, &seen->frame);
    gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_window_get_display(window), window), &seen->workArea);
    GtkWidget* close = gtk_dialog_get_widget_for_response(GTK_DIALOG(viewer), GTK_RESPONSE_CLOSE);
    GtkAllocation allocation{};
    gtk_widget_get_allocation(close, &allocation);
    gint x = 0;
    gint y = 0;
    gint originX = 0;
    gint originY = 0;
    // Button and frame must be in the same screen coordinates to be compared. A button at 500,400
    // within a window whose origin is 20,30 gets the place 520,430.
    gtk_widget_translate_coordinates(close, viewer, 0, 0, &x, &y);
    gdk_window_get_origin(window, &originX, &originY);
    seen->button = {originX + x, originY + y, allocation.width, allocation.height};
    seen->shown = true;
    const std::string click = "xdotool mousemove --sync " + std::to_string(seen->button.x + seen->button.width / 2) +
                              " " + std::to_string(seen->button.y + seen->button.height / 2) + " click 1";
    // Does not wait for xdotool, so this callback returns and the loop is free to handle the
    // click.
    g_spawn_command_line_async(click.c_str(), nullptr);
    return G_SOURCE_REMOVE;
}

gboolean giveUp(gpointer data)
{
    auto* seen = static_cast<Seen*>(data);
    seen->timedOut = true;
    if (GtkWidget* viewer = shownViewer())
        gtk_dialog_response(GTK_DIALOG(viewer), GTK_RESPONSE_NONE);
    // The source stays, so the test can remove it by its id whether or not the limit was reached.
    return G_SOURCE_CONTINUE;
}

bool within(const GdkRectangle& inner, const GdkRectangle& outer)
{
    // Shared edges count as within: a width of 800 at x 0 fits an area 800 wide, at x 1 it does
    // not.
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

std::string text(const GdkRectangle& rectangle)
{
    std::ostringstream out;
    out << rectangle.width << "x" << rectangle.height << "+" << rectangle.x << "+" << rectangle.y;
    return out.str();
}

TEST(SmallScreenViewerTest, ALongCertificatesViewerFitsTheWorkAreaAndItsButtonClosesIt)
{
    // Comes before gtk_init_check, which opens the display.
    const VirtualDisplay display("800x600x24");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    const std::vector<std::uint8_t> der = longCertificate();
    ASSERT_FALSE(der.empty()) << "openssl could not make the certificate";

    Seen seen;
    // Both timers are set before showCertificate, since they act from the loop that runs while the
    // viewer is open.
    const guint watch = g_timeout_add(20, clickCloseOnceReady, &seen);
    const guint limit = g_timeout_add_seconds(30, giveUp, &seen);
    toolkit::gtk::GtkToolkit().showCertificate(
        {der, "Certificate", "Requested by the site: https://bank.example",
         {"Subject:", "Issuer:", "Valid from:", "Valid to:", "Serial number:", "SHA-256 fingerprint:"}});
    g_source_remove(limit);
    // Once shown is set the watch has ended itself by G_SOURCE_REMOVE, and its id must not be
    // removed twice.
    if (!seen.shown)
        g_source_remove(watch);

    // Stops here otherwise, because rectangles left all zero would pass the checks of place below.
    ASSERT_TRUE(seen.shown) << "the viewer never took input";
    EXPECT_TRUE(within(seen.frame, seen.workArea))
        << "window " << text(seen.frame) << " in the work area " << text(seen.workArea);
    EXPECT_TRUE(within(seen.button, seen.frame)) << "button " << text(seen.button) << " in " << text(seen.frame);
    EXPECT_TRUE(within(seen.button, seen.workArea)) << "button " << text(seen.button) << " on the screen";
    EXPECT_GT(seen.button.width, 0);
    EXPECT_GT(seen.button.height, 0);
    // The viewer also closes when giveUp answers it, so only this flag tells that from a close by
    // the click.
    EXPECT_FALSE(seen.timedOut) << "the click on the button did not close the viewer";
}

} // namespace
