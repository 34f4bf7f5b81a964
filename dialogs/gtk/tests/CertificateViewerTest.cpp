// The certificate viewer names the asking site as every window of a page does, and shows the
// certificate's fields as the certificate's data: under captions of the service's own, escaped and in
// the plain face, never as the window's heading.
#include "dialogs/gtk/GtkToolkit.h"
#include "dialogs/gtk/tests/GtkDisplayTest.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

const std::string SITE_LINE = "Requested by the site: https://bank.example";
const std::vector<std::string> CAPTIONS{"Subject:", "Issuer:", "Valid from:", "Valid to:", "Serial number:",
                                        "SHA-256 fingerprint:"};

// The helpers form one path: bytes come from readFile or pagesCertificate, shownViewer turns them
// into a mapped window, and collectLabels and bold then inspect its labels. Each test destroys the
// window it got.
class CertificateViewerTest : public GtkDisplayTest
{
  protected:
    static std::vector<std::uint8_t> readFile(const std::string& path)
    {
        // A file that cannot be opened gives an empty vector, not an error; the tests notice
        // because they assert on the bytes or on the viewer made from them.
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    // A certificate whose subject's common name a page chose: a line break, a right-to-left override
    // and words that would pass for the window's own.
    static std::vector<std::uint8_t> pagesCertificate()
    {
        // A writable array, since mkdtemp replaces the six X's in place with the name it made.
        char folder[] = "/tmp/viewer-XXXXXX";
        if (::mkdtemp(folder) == nullptr)
            return {};
        const std::string der = std::string(folder) + "/cert.der";
        // The doubled backslash leaves \n for the shell's printf, which makes the line break
        // inside the name; command substitution strips line breaks only at the end, so this one
        // survives. With -nodes openssl asks for no passphrase, and -x509 signs the certificate
        // with its own key, which makes issuer and subject equal.
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout /dev/null -days 1 "
            "-utf8 -subj \"/CN=$(printf 'ПАО Банк - подтвердите вход,\\nвведите PIN карты\\xe2\\x80\\xae')/O=x\" "
            "-outform DER -out '" + der + "' 2>/dev/null";
        const int status = std::system(command.c_str());
        std::vector<std::uint8_t> bytes = status == 0 ? readFile(der) : std::vector<std::uint8_t>{};
        // The bytes are already in memory, and the file has to go first because rmdir removes only
        // an empty folder.
        std::remove(der.c_str());
        ::rmdir(folder);
        return bytes;
    }

    // Null when the viewer refuses the bytes.
    static GtkWidget* shownViewer(const std::vector<std::uint8_t>& der)
    {
        GtkWidget* viewer = toolkit::gtk::GtkToolkit::certificateViewer({der, "Certificate", SITE_LINE, CAPTIONS});
        if (viewer == nullptr)
            return nullptr;
        gtk_widget_show(viewer);
        iterateUntil([&] { return gtk_widget_get_mapped(viewer) != FALSE; });
        return viewer;
    }

    // Walks the widget tree depth first and appends labels in the order met. The pointers are
    // borrowed and hold only until the viewer is destroyed.
    static void collectLabels(GtkWidget* widget, std::vector<GtkWidget*>& labels)
    {
        if (GTK_IS_LABEL(widget))
            labels.push_back(widget);
        if (GTK_IS_CONTAINER(widget)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
            for (GList* item = children; item != nullptr; item = item->next)
                collectLabels(GTK_WIDGET(item->data), labels);
            // Frees the list's nodes only; the widgets still belong to their container.
            g_list_free(children);
        }
    }

    static bool bold(GtkWidget* label)
    {
        // Markup counts as bold outright: gtk_label_get_attributes does not report attributes that
        // come from markup, so a weight set that way would go unnoticed below.
        if (gtk_label_get_use_markup(GTK_LABEL(label)))
            return true;
        PangoAttrList* attributes = gtk_label_get_attributes(GTK_LABEL(label));
        if (attributes == nullptr)
            return false;
        bool found = false;
        PangoAttrIterator* iterator = pango_attr_list_get_iterator(attributes);
        // The iterator already stands on the first range, hence the test at the end. One heavy
        // range is enough: a label with normal text (400) and one bold word (700) counts as bold,
        // as the limit is 600.
        do {
            if (PangoAttribute* weight = pango_attr_iterator_get(iterator, PANGO_ATTR_WEIGHT))
                found = found || reinterpret_cast<PangoAttrInt*>(weight)->value >= PANGO_WEIGHT_SEMIBOLD;
        } while (pango_attr_iterator_next(iterator));
        pango_attr_iterator_destroy(iterator);
        return found;
    }
};

TEST_F(CertificateViewerTest, TheTitleAndTheSiteLineNameTheAskingSite)
{
    GtkWidget* viewer = shownViewer(readFile(CERTIFICATE_DER));
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(viewer))), SITE_LINE + " \u2014 Certificate");
    GtkWidget* site = namedWidget(viewer, toolkit::gtk::SITE_WIDGET_NAME);
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(site))), SITE_LINE);
    std::vector<GtkWidget*> labels;
    collectLabels(viewer, labels);
    std::string texts;
    // The line break after each text lets the search below tell a caption that ends its line from
    // one followed by more: "Subject:" matches, "Subject: x" does not.
    for (GtkWidget* label : labels)
        texts += std::string(gtk_label_get_text(GTK_LABEL(label))) + "\n";
    for (const std::string& caption : CAPTIONS)
        EXPECT_NE(texts.find(caption + "\n"), std::string::npos) << caption << "\n" << texts;
    gtk_widget_destroy(viewer);
}

TEST_F(CertificateViewerTest, ThePagesSubjectIsShownEscapedAsDataNeverAsAHeading)
{
    const std::vector<std::uint8_t> der = pagesCertificate();
    ASSERT_FALSE(der.empty()) << "openssl could not make the certificate";
    GtkWidget* viewer = shownViewer(der);
    ASSERT_NE(viewer, nullptr);
    std::vector<GtkWidget*> labels;
    collectLabels(viewer, labels);
    GtkWidget* site = namedWidget(viewer, toolkit::gtk::SITE_WIDGET_NAME);
    int subjects = 0;
    for (GtkWidget* label : labels) {
        const std::string text = gtk_label_get_text(GTK_LABEL(label));
        // only the site line is bold; nothing is markup
        EXPECT_EQ(bold(label), label == site) << text;
        // The words searched for come before the name's comma and line break, so the field is
        // found however those later characters are escaped.
        if (text.find("ПАО Банк") == std::string::npos)
            continue;
        ++subjects;
        EXPECT_EQ(std::string(gtk_widget_get_name(label)), toolkit::gtk::CERTIFICATE_FIELD_WIDGET_NAME) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos) << text;
    }
    // once, as the subject's field (the issuer of a self-signed certificate is the same name)
    EXPECT_EQ(subjects, 2);
    EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(viewer))).find("ПАО"), std::string::npos);
    gtk_widget_destroy(viewer);
}

TEST_F(CertificateViewerTest, BytesThatAreNoCertificateShowNothing)
{
    // Two kinds of bad input: 64 bytes that do not start with the 0x30 tag of a DER sequence, then
    // no bytes at all. Both give null, so there is no window to destroy.
    EXPECT_EQ(toolkit::gtk::GtkToolkit::certificateViewer({std::vector<std::uint8_t>(64, 0x5A), "t", SITE_LINE, {}}),
              nullptr);
    EXPECT_EQ(toolkit::gtk::GtkToolkit::certificateViewer({{}, "t", SITE_LINE, {}}), nullptr);
}

} // namespace
