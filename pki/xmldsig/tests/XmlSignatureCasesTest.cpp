#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/l10n/Language.h"
#include "pki/x509/X509Errors.h"
#include "pki/xmldsig/XmlSignature.h"

namespace {

using xmldsig::XMLParseError;

const std::string GOST94 = "http://www.w3.org/2001/04/xmldsig-more#gostr3411";
const std::string ENVELOPED = "<ds:Transforms><ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></ds:Transforms>";

std::string reference(const std::string& uri, const std::string& digest = "", const std::string& method = GOST94,
                      const std::string& transforms = ENVELOPED)
{
    return "<ds:Reference URI=\"" + uri + "\">" + transforms + "<ds:DigestMethod Algorithm=\"" + method +
           "\"/><ds:DigestValue>" + digest + "</ds:DigestValue></ds:Reference>";
}

std::string signature(const std::string& references, const std::string& after = "")
{
    return "<ds:Signature><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"C14N\"/>" + references +
           "</ds:SignedInfo><ds:SignatureValue>AQID</ds:SignatureValue>" + after + "</ds:Signature>";
}

std::string text(const ByteVector& bytes) { return std::string(bytes.begin(), bytes.end()); }

ByteVector referenced(const std::string& document)
{
    const auto requisites = xmldsig::parseXml(document).second;
    if (requisites.referencedData.size() != 1) throw std::logic_error("one referenced item expected");
    return requisites.referencedData.front().bytes();
}

TEST(XmlSignatureCasesTest, ReadsTheSignedInfoAndSignatureValue)
{
    const std::string document =
        "<r>" + signature(reference("", "AAECAw==") + "<ds:Reference><ds:DigestMethod Algorithm=\"urn:ietf:params:xml:ns:"
                                                      "cpxmlsec:algorithms:gostr34112012-256\"/><ds:DigestValue/></ds:Reference>") +
        "</r>";
    const auto [signedInfo, requisites] = xmldsig::parseXml(document);
    EXPECT_EQ(signedInfo.canonicalizationMethod, "C14N");
    ASSERT_EQ(signedInfo.references.size(), 2u);
    EXPECT_EQ(signedInfo.references[0].digestMethod, GOST_R_3411_1994);
    EXPECT_EQ(signedInfo.references[0].digestValue, (ByteVector{0, 1, 2, 3}));
    EXPECT_EQ(signedInfo.references[1].digestMethod.name(), "GOST R 34.11-2012-256");
    EXPECT_EQ(signedInfo.references[1].digestMethod.oid().toString(), "1.2.643.7.1.1.2.2");
    EXPECT_TRUE(signedInfo.references[1].uri.empty());
    EXPECT_TRUE(signedInfo.references[1].digestValue.empty());
    EXPECT_EQ(requisites.signatureValue, (ByteVector{1, 2, 3}));
    EXPECT_TRUE(requisites.certificate.empty());

    const std::string serialized = text(xmldsig::serializeSignedInfo(signedInfo));
    EXPECT_EQ(serialized, "C14N1.2.643.2.2.9AAECAw==1.2.643.7.1.1.2.2") << "an empty digest ends right after the OID";
}

TEST(XmlSignatureCasesTest, SerializedSignedInfoKnownAnswer)
{
    xmldsig::SignedInfo signedInfo{"C", {{"", GOST_R_3411_1994, ByteVector(32, 0), {}}}};
    EXPECT_EQ(text(xmldsig::serializeSignedInfo(signedInfo)), "C1.2.643.2.2.9" + std::string(43, 'A') + "=");
    EXPECT_EQ(text(xmldsig::serializeSignedInfo({"only", {}})), "only");
}

TEST(XmlSignatureCasesTest, KindOfSignatureDecidesTheReferencedBytes)
{
    // Enveloped with an empty URI: the text without the signature span, whitespace around it kept.
    EXPECT_EQ(text(referenced("<r>\n  <a>1</a>\n  " + signature(reference("")) + "\n</r>")), "<r>\n  <a>1</a>\n  \n</r>");
    // Signature as the root's first child with a following sibling: enveloped without a transform.
    EXPECT_EQ(text(referenced("<r>" + signature(reference("", "", GOST94, "")) + "<a>1</a></r>")), "<r><a>1</a></r>");
    // Enveloping: the text of the element after the signature value.
    EXPECT_EQ(text(referenced(signature(reference("#o", "", GOST94, ""), "<ds:Object Id=\"o\">da&amp;ta</ds:Object>"))),
              "da&ta");
    // The signature as root, no object, no transform: nothing is referenced.
    EXPECT_TRUE(xmldsig::parseXml(signature(reference("", "", GOST94, ""))).second.referencedData.empty());
    // A URI covers the bytes after "<name" of the element with that Id, as many as the position of "</name>".
    EXPECT_EQ(text(referenced("<r><a Id=\"x\">hi</a>" + signature(reference("#x")) + "</r>")), " Id=\"x\">hi</a><");
    EXPECT_EQ(text(referenced("<r><a Id=\"x\">hi</a>" + signature(reference("x")) + "</r>")), " Id=\"x\">hi</a><");
}

// The element is the one whose Id is the URI's fragment, wherever other elements of its name or text that
// looks like its tags stand: its bytes start after "<name" of its own start tag and run for as many bytes
// as the position of its own end tag.
TEST(XmlSignatureCasesTest, ReferencedElementIsFoundByItsId)
{
    const std::string tail = signature(reference("#x")) + "</r>";
    const std::string element = "<a Id=\"x\">hi<a>inner</a>more</a>";
    const std::string heads[] = {
        "<r>",
        "<r><a>other</a>",
        "<r><!-- <a Id=\"x\"> </a> -->",
        "<r><![CDATA[<a]]>",
        "<r><ab>other</ab>",
        "<r><b t=\"&lt;a\"/><![CDATA[</a>]]>",
        "<r><as><a>1</a><a Id=\"y\">2</a></as>",
    };
    for (const std::string& head : heads) {
        const std::string stripped = head + element + "</r>";
        const std::size_t endTag = head.size() + element.size() - 4;
        EXPECT_EQ(text(referenced(head + element + tail)), stripped.substr(head.size() + 2, endTag)) << head;
    }
    // Every name an Id goes by.
    for (const std::string name : {"Id", "xml:id", "ID", "id"}) {
        const std::string stripped = "<r><a " + name + "=\"x\">hi</a></r>";
        EXPECT_EQ(text(referenced("<r><a " + name + "=\"x\">hi</a>" + tail)),
                  stripped.substr(5, stripped.find("</a>")));
    }
    const char* refused[] = {"<r><a Id=\"x\"/>", "<r><b Id=\"y\">hi</b>", "<r><a Id=\"x\">hi</a"};
    for (const char* head : refused)
        EXPECT_THROW(xmldsig::parseXml(head + tail), XMLParseError) << head;
}

// The bytes a URI covers by the rule, found by plain searches in the stripped text.
std::string coveredByRule(const std::string& stripped, const std::string& name)
{
    const std::size_t p1 = stripped.find("<" + name);
    return stripped.substr(p1 + 1 + name.size(), stripped.find("</" + name + ">"));
}

// Many References in one signature, found in one reading of the text: the same element many times, empty
// URIs, distinct elements and a nested one.
TEST(XmlSignatureCasesTest, ManyReferencesEachCoverTheirOwnBytes)
{
    std::string content = "<a Id=\"x\">1</a><b Id=\"y\"><c Id=\"z\">3</c></b><d>other</d>";
    const std::vector<std::pair<std::string, std::string>> named = {
        {"#x", "a"}, {"", ""}, {"#z", "c"}, {"#y", "b"}, {"#x", "a"}, {"x", "a"}, {"z", "c"}, {"", ""}, {"#x", "a"}};
    std::vector<std::pair<std::string, std::string>> uris = named;
    for (int i = 0; i < 300; ++i) {
        const std::string id = "e" + std::to_string(i);
        content += "<" + id + " Id=\"" + id + "\">" + std::to_string(i) + "</" + id + ">";
        uris.emplace_back("#" + id, id);
        uris.emplace_back("#x", "a");
    }
    std::string references;
    for (const auto& uri : uris) references += reference(uri.first);
    const std::string stripped = "<r>" + content + "</r>";
    const std::string document = "<r>" + content + signature(references) + "</r>";

    const auto [signedInfo, requisites] = xmldsig::parseXml(document);
    ASSERT_EQ(requisites.referencedData.size(), uris.size());
    for (std::size_t i = 0; i < uris.size(); ++i) {
        const std::string expected = uris[i].second.empty() ? stripped : coveredByRule(stripped, uris[i].second);
        EXPECT_EQ(std::string(requisites.referencedData[i].view()), expected) << i << " " << uris[i].first;
    }
    // one refused Reference among many refuses the signature
    EXPECT_THROW(xmldsig::parseXml("<r>" + content + "<e7>again</e7>" + signature(references + reference("#nothing")) +
                                   "</r>"),
                 XMLParseError);
    // A name that begins another element's name, earlier in the text, leaves the element its own bytes.
    const std::string prefixed = "<r><e5x/>" + content + "</r>";
    const auto read = xmldsig::parseXml("<r><e5x/>" + content + signature(references) + "</r>").second;
    const std::size_t e5 = prefixed.find("<e5 ");
    EXPECT_EQ(std::string(read.referencedData.at(named.size() + 10).view()),
              prefixed.substr(e5 + 3, prefixed.find("</e5>")));
    // An Id that two elements carry binds neither.
    EXPECT_THROW(xmldsig::parseXml("<r>" + content + "<f Id=\"z\"/>" + signature(references) + "</r>"),
                 xmldsig::UnboundSignature);
}

// Elements of their own each cover the document from their start tag on (as many bytes as their end tag's
// position), so thousands of them would be hashed over and over: a signature whose distinct parts add up
// to more than eight times the document (at least 64 MiB) is refused; a few such References are read.
TEST(XmlSignatureCasesTest, ReferencesCoveringTheDocumentManyTimesOverAreRefused)
{
    const std::string filler(200 * 1024, 'f');
    std::string elements;
    std::string references;
    std::string few;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = "e" + std::to_string(i);
        elements += "<" + id + " Id=\"" + id + "\">x</" + id + ">";
        references += reference("#" + id);
        if (i < 16) few += reference("#" + id);
    }
    const auto document = [&](const std::string& refs) {
        return "<r><f>" + filler + "</f>" + elements + "<g>" + filler + "</g>" + signature(refs) + "</r>";
    };
    EXPECT_THROW(xmldsig::parseXml(document(references)), XMLParseError);
    const auto requisites = xmldsig::parseXml(document(few)).second;
    ASSERT_EQ(requisites.referencedData.size(), 16u);
    EXPECT_GT(requisites.referencedData[0].view().size(), filler.size());
    // the same part many times is hashed once and counts once
    std::string again;
    for (int i = 0; i < 2000; ++i) again += reference(i % 2 ? "#e0" : "");
    EXPECT_EQ(xmldsig::parseXml(document(again)).second.referencedData.size(), 2000u);
}

// A document nested deeper than the XML library reads is refused, not followed down.
TEST(XmlSignatureCasesTest, DeeplyNestedDocumentIsRefused)
{
    std::string open;
    std::string close;
    for (int i = 0; i < 100000; ++i) {
        open += "<a>";
        close += "</a>";
    }
    EXPECT_THROW(xmldsig::parseXml("<r>" + open + close + signature(reference("#x")) + "</r>"), XMLParseError);
}

TEST(XmlSignatureCasesTest, MissingElementsAndBadTextAreRefused)
{
    const std::string noDigestMethod = "<ds:Reference><ds:DigestValue/></ds:Reference>";
    const std::string noDigestValue = "<ds:Reference><ds:DigestMethod Algorithm=\"" + GOST94 + "\"/></ds:Reference>";
    const std::string refused[] = {
        "<r/>",
        "<?xml version=\"1.0\"?>" + signature(reference("")),
        "<!-- c -->" + signature(reference("")),
        "<r><ds:Signature/></r>",
        "<r><ds:Signature><ds:SignedInfo>" + reference("") + "</ds:SignedInfo></ds:Signature></r>",
        "<r>" + signature("") + "</r>",
        "<r>" + signature(noDigestMethod) + "</r>",
        "<r>" + signature(noDigestValue) + "</r>",
        "<r><ds:Signature><ds:SignedInfo><ds:CanonicalizationMethod/>" + reference("") + "</ds:SignedInfo></ds:Signature></r>",
        signature(reference("", "", GOST94, "")) + "",
        "<ds:Signature><ds:SignedInfo><ds:CanonicalizationMethod/>" + reference("", "", GOST94, "") +
            "</ds:SignedInfo><ds:Object/><ds:SignatureValue/></ds:Signature>",
        signature(reference("", "", GOST94, ""), "<ds:KeyInfo><x/></ds:KeyInfo>"),
        "<r><dsig:Signature/></r>",
        "<r",
    };
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        if (i == 9) continue;  // the signature as root without object or transform is valid
        EXPECT_THROW(xmldsig::parseXml(refused[i]), XMLParseError) << refused[i];
    }
    EXPECT_THROW(xmldsig::parseXml("<r>" + signature(reference("", "", GOST94 + "X")) + "</r>"), UnsupportedAlgorithm);
    EXPECT_THROW(xmldsig::parseXml("<r>" + signature(reference("", "", "http://www.w3.org/2001/04/xmldsig-more#GOSTR3411")) +
                                   "</r>"),
                 UnsupportedAlgorithm)
        << "URIs compare exactly";
    EXPECT_THROW(xmldsig::parseXml("<r>" + signature(reference("", "", "")) + "</r>"), UnsupportedAlgorithm);
    EXPECT_THROW(xmldsig::parseXml("<r>" + signature(reference("", "@@@")) + "</r>"), std::invalid_argument);
    xmldsig::localization().setLanguage(Language::EN);
    EXPECT_STREQ(XMLParseError().what(), "Error parsing XML");
    xmldsig::localization().setLanguage(Language::RU);
    EXPECT_STREQ(XMLParseError().what(), xmldsig::localization().message("CP-008054"));
}

TEST(XmlSignatureCasesTest, FillingWritesDigestsInOrderAndAppendsKeyInfo)
{
    const std::string templateText =
        "<r>" + signature(reference("#a") + reference("#b"), "<ds:KeyInfo>old</ds:KeyInfo>") + "</r>";
    xmldsig::SignedInfo signedInfo{"C", {{"#a", GOST_R_3411_1994, {1}, {}}, {"#b", GOST_R_3411_1994, {2}, {}}}};
    xmldsig::SignatureRequisites requisites{{9, 9}, {}, X509()};
    const std::string filled = xmldsig::createXmlSignature(signedInfo, requisites, templateText);
    const std::size_t first = filled.find("<ds:DigestValue>AQ==</ds:DigestValue>");
    const std::size_t second = filled.find("<ds:DigestValue>Ag==</ds:DigestValue>");
    ASSERT_NE(first, std::string::npos) << filled;
    ASSERT_NE(second, std::string::npos) << filled;
    EXPECT_LT(first, second);
    EXPECT_NE(filled.find("<ds:SignatureValue>CQk=</ds:SignatureValue>"), std::string::npos) << filled;
    const std::size_t oldKeyInfo = filled.find("<ds:KeyInfo>old</ds:KeyInfo>");
    const std::size_t newKeyInfo = filled.rfind("<ds:KeyInfo>");
    EXPECT_NE(oldKeyInfo, std::string::npos);
    EXPECT_GT(newKeyInfo, oldKeyInfo);
    EXPECT_NE(filled.find("<ds:X509Certificate/>", newKeyInfo), std::string::npos) << "empty certificate element";

    signedInfo.references.push_back({"#c", GOST_R_3411_1994, {3}, {}});
    EXPECT_THROW(xmldsig::createXmlSignature(signedInfo, requisites, templateText), XMLParseError)
        << "fewer Reference elements than References";
    for (const std::string& bad : {std::string("<?xml version=\"1.0\"?><r/>"), std::string("<r/>"),
                                   std::string("<r><ds:Signature><ds:SignedInfo/></ds:Signature></r>")})
        EXPECT_THROW(xmldsig::createXmlSignature({"C", {}}, requisites, bad), XMLParseError) << bad;
}

}  // namespace
