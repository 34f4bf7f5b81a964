// The certificate viewer speaks the session's language and draws its texts readably.
#include "dialogs/gtk/GtkToolkit.h"
#include "dialogs/gtk/tests/GtkDisplayTest.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <clocale>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;

class CertificateViewerTest : public GtkDisplayTest
{
  protected:
    void TearDown() override { std::setlocale(LC_ALL, "C.UTF-8"); }

    static std::vector<std::uint8_t> certificate()
    {
        std::ifstream file(CERTIFICATE_DER, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    static bool iterateUntil(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Every text the window shows: labels, buttons and the contents of text views, one per line.
    static void collectTexts(GtkWidget* widget, std::string& texts)
    {
        if (GTK_IS_LABEL(widget))
            texts += std::string(gtk_label_get_text(GTK_LABEL(widget))) + "\n";
        if (GTK_IS_TEXT_VIEW(widget)) {
            GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget));
            GtkTextIter start;
            GtkTextIter end;
            gtk_text_buffer_get_bounds(buffer, &start, &end);
            gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
            texts += std::string(text) + "\n";
            g_free(text);
        }
        if (GTK_IS_CONTAINER(widget)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
            for (GList* item = children; item != nullptr; item = item->next)
                collectTexts(GTK_WIDGET(item->data), texts);
            g_list_free(children);
        }
    }

    static GtkWidget* shownViewer()
    {
        GtkWidget* viewer = toolkit::gtk::GtkToolkit::certificateViewer(certificate());
        if (viewer == nullptr)
            return nullptr;
        gtk_widget_show(viewer);
        iterateUntil([&] { return gtk_widget_get_mapped(viewer) != FALSE; });
        // the certificate's fields are laid out once the view has its size
        for (int i = 0; i < 50; ++i) {
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(5ms);
        }
        return viewer;
    }
};

bool hasCyrillic(const std::string& utf8)
{
    // Cyrillic letters in UTF-8 start with the bytes 0xD0 or 0xD1.
    for (const char c : utf8)
        if (static_cast<unsigned char>(c) == 0xD0 || static_cast<unsigned char>(c) == 0xD1)
            return true;
    return false;
}

TEST_F(CertificateViewerTest, TextsFollowTheSessionsLanguage)
{
    struct Case {
        const char* locale;
        bool russian;
    };
    for (const Case& expected : {Case{"C.UTF-8", false}, Case{"ru_RU.UTF-8", true}}) {
        SCOPED_TRACE(expected.locale);
        ASSERT_NE(std::setlocale(LC_ALL, expected.locale), nullptr);
        GtkWidget* viewer = shownViewer();
        ASSERT_NE(viewer, nullptr);
        std::string texts;
        collectTexts(viewer, texts);
        gtk_widget_destroy(viewer);
        // The English field names that GCR shows for a certificate: none of them stays in Russian.
        for (const char* english : {"Identity", "Verified by", "Expires", "Details"})
            EXPECT_EQ(texts.find(english) != std::string::npos, !expected.russian) << english << "\n" << texts;
        EXPECT_EQ(hasCyrillic(texts), expected.russian) << texts;
    }
}

// The relative luminance of an sRGB colour (WCAG 2).
double luminance(const guchar* pixel)
{
    double sum = 0;
    const double weights[] = {0.2126, 0.7152, 0.0722};
    for (int channel = 0; channel < 3; ++channel) {
        const double value = pixel[channel] / 255.0;
        sum += weights[channel] * (value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4));
    }
    return sum;
}

GtkWidget* findExpander(GtkWidget* widget)
{
    if (GTK_IS_EXPANDER(widget))
        return widget;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* item = children; item != nullptr && found == nullptr; item = item->next)
            found = findExpander(GTK_WIDGET(item->data));
        g_list_free(children);
    }
    return found;
}

// The "Details" line as drawn: its background is the colour most of its pixels have, its text the one
// farthest from it in luminance; the two differ at least as much as normal text needs at level AAA
// (7:1). Black on bright red (5.3:1) is not enough.
TEST_F(CertificateViewerTest, TheDetailsLineIsReadable)
{
    GtkWidget* viewer = shownViewer();
    ASSERT_NE(viewer, nullptr);
    GtkWidget* details = findExpander(viewer);
    ASSERT_NE(details, nullptr);
    GtkAllocation area;
    gtk_widget_get_allocation(details, &area);
    gint x = 0;
    gint y = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(details, viewer, 0, 0, &x, &y));
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(viewer), x, y, area.width, area.height);
    ASSERT_NE(shot, nullptr);
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    std::map<std::uint32_t, int> counts;
    for (int row = 0; row < area.height; ++row)
        for (int column = 0; column < area.width; ++column) {
            const guchar* pixel = pixels + row * stride + column * channels;
            ++counts[(pixel[0] << 16) | (pixel[1] << 8) | pixel[2]];
        }
    const auto background = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                                return a.second < b.second;
                            })->first;
    const guchar backgroundPixel[] = {static_cast<guchar>(background >> 16), static_cast<guchar>(background >> 8),
                                      static_cast<guchar>(background)};
    const double backgroundLuminance = luminance(backgroundPixel);
    double farthest = backgroundLuminance;
    for (const auto& [colour, count] : counts) {
        const guchar pixel[] = {static_cast<guchar>(colour >> 16), static_cast<guchar>(colour >> 8),
                                static_cast<guchar>(colour)};
        if (std::abs(luminance(pixel) - backgroundLuminance) > std::abs(farthest - backgroundLuminance))
            farthest = luminance(pixel);
    }
    g_object_unref(shot);
    gtk_widget_destroy(viewer);
    const double contrast =
        (std::max(farthest, backgroundLuminance) + 0.05) / (std::min(farthest, backgroundLuminance) + 0.05);
    EXPECT_GE(contrast, 7.0) << std::hex << "background #" << background;
}

} // namespace
