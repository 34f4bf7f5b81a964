// The canonical text of documents to sign: prolog declarations applied, comments removed, attributes
// sorted, self-closed elements expanded; documents that cannot be signed faithfully refused.
#include "provider/errors/ProviderErrors.h"
#include "provider/signing/XmlCanonical.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace
{

std::string canonical(const std::string& xml, bool keepComments = false)
{
    return canonicalizeXml(xml, keepComments);
}

TEST(XmlCanonical, AttributesSortedAfterNamespacesAndEmptyElementsExpanded)
{
    EXPECT_EQ(canonical("<b z='1' a='2' xmlns='u'><c/></b>"), "<b xmlns=\"u\" a=\"2\" z=\"1\">\n    <c></c>\n</b>\n");
    // Namespace declarations keep their document order wherever they stand; tabs in values become blanks.
    EXPECT_EQ(canonical("<r b='1' xmlns:p='x' ab='2\t3' a='4' xmlns='y'/>"),
              "<r xmlns:p=\"x\" xmlns=\"y\" a=\"4\" ab=\"2 3\" b=\"1\"/>\n");
    // The root itself stays self-closed; children are sorted as well.
    EXPECT_EQ(canonical("<r><e y='1' x='2'/></r>"), "<r>\n    <e x=\"2\" y=\"1\"></e>\n</r>\n");
}

TEST(XmlCanonical, DeclarationKeptOnlyWhenItSharesTheRootsLine)
{
    EXPECT_EQ(canonical("<?xml version=\"1.0\"?><r/>"), "<?xml version=\"1.0\"?>\n<r/>\n");
    EXPECT_EQ(canonical("<?xml version=\"1.0\"?>\n<r/>"), "<r/>\n");
}

TEST(XmlCanonical, EntitiesAndAttributeDefaultsFromTheInternalSubset)
{
    const std::string doc = "<?xml version=\"1.0\"?>\n"
                            "<!DOCTYPE r [<!ENTITY who \"Bank\">\n"
                            "<!ATTLIST e lang CDATA \"ru\">\n"
                            "]>\n"
                            "<r><e x='1'>&who;</e><e>2</e><e/></r>";
    EXPECT_EQ(canonical(doc),
              "<r>\n    <e lang=\"ru\" x=\"1\">Bank</e>\n    <e>2</e>\n    <e></e>\n</r>\n");
}

TEST(XmlCanonical, CommentsRemovedOrKept)
{
    EXPECT_EQ(canonical("<r>a<!-- x -->b</r>"), "<r>ab</r>\n");
    EXPECT_EQ(canonical("<r>a<!-- x -->b</r>", true), "<r>a<!-- x -->b</r>\n");
    // A comment line of the prolog is consumed like the declarations.
    EXPECT_EQ(canonical("<!-- header -->\n<r/>"), "<r/>\n");
}

TEST(XmlCanonical, UnsignableDocumentsRefused)
{
    const std::string refused[] = {
        // A comment opener inside character data or an attribute value would cut signed content.
        "<r><![CDATA[a<!--b]]>c<!-- x --></r>",
        "<r a='x<!--y'>z</r><!-- -->",
        "<r a=\"x<!--y\">-->z</r>",
        // An unterminated comment would sign a truncated document.
        "<r>a<!-- no end</r>",
        // A removal that would join the text around it into a new comment opener.
        "<r>a<!<!-- x -->-- b --></r>",
        // What the parser cannot read.
        "<r><a></r>",
        "",
        "no markup at all",
        // Declarations that reproduce themselves.
        "<!DOCTYPE r [\n<!ENTITY a \"x&a;\">\n]>\n<r>&a;</r>",
        "<!DOCTYPE r [\n<!ATTLIST e a CDATA \"<e \">\n]>\n<r><e b='1'/></r>",
    };
    for (const auto& doc : refused)
        EXPECT_THROW(canonical(doc), XMLParseError) << doc;
    // With comments kept the document is what it says.
    EXPECT_NO_THROW(canonical("<r><![CDATA[a<!--b]]></r>", true));
}

TEST(XmlCanonical, EntityBombRefusedAtOnce)
{
    std::string doc = "<!DOCTYPE r [\n<!ENTITY l0 \"lol\">\n";
    for (int i = 1; i < 10; ++i) {
        doc += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j)
            doc += "&l" + std::to_string(i - 1) + ";";
        doc += "\">\n";
    }
    doc += "]>\n<r>&l9;</r>";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(canonical(doc), XMLParseError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(XmlCanonical, ManyCommentsAndDeclarationsStayCheap)
{
    std::string many = "<r>";
    for (int i = 0; i < 200000; ++i)
        many += "a<!---->";
    many += "</r>";
    const auto start = std::chrono::steady_clock::now();
    const std::string expected = "<r>" + std::string(200000, 'a') + "</r>\n";
    EXPECT_EQ(canonical(many), expected);

    // Attribute defaults for a great many start tags end at the stated bound.
    std::string tags = "<!DOCTYPE r [\n<!ATTLIST e d CDATA \"" + std::string(200, 'v') + "\">\n]>\n<r>";
    for (int i = 0; i < 200000; ++i)
        tags += "<e a='1'/>";
    tags += "</r>";
    EXPECT_THROW(canonical(tags), XMLParseError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(XmlCanonical, CommentOpenersElsewhereKeepTheBytesOfTheTextualRemoval)
{
    // Comments after CDATA and attribute values that hold other markup characters are still removed.
    EXPECT_EQ(canonical("<r a='b>' c=\"'\"><![CDATA[-->]]><!-- x --></r>"),
              "<r a=\"b&gt;\" c=\"&apos;\"><![CDATA[-->]]></r>\n");
    // A "<" in an attribute value is not XML.
    EXPECT_THROW(canonical("<r a='<b>'><!-- x --></r>"), XMLParseError);
}

} // namespace
