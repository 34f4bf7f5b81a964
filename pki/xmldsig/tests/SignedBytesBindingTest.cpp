// What a signature covers is tied to the parsed elements: the stripped span is the parsed signature
// element itself, an object makes a signature enveloping only inside a signature that is the whole
// document, the serialised SignedInfo reads back as its fields only, and a filled template keeps every
// byte outside its signature.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/Base64.h"
#include "pki/xmldsig/XmlReading.h"
#include "pki/xmldsig/XmlSignature.h"

namespace {

using xmldsig::XMLParseError;

const std::string GOST256 = "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-256";
const std::string EXC_C14N = "http://www.w3.org/2001/10/xml-exc-c14n#";
const std::string ENVELOPED = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";

std::string reference(const std::string& uri, bool enveloped = true)
{
    return "<ds:Reference URI=\"" + uri + "\">" +
           (enveloped ? "<ds:Transforms><ds:Transform Algorithm=\"" + ENVELOPED + "\"/></ds:Transforms>" : "") +
           "<ds:DigestMethod Algorithm=\"" + GOST256 + "\"/><ds:DigestValue/></ds:Reference>";
}

std::string signature(const std::string& references, const std::string& after = "")
{
    return "<ds:Signature><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"" + EXC_C14N + "\"/>" +
           references + "</ds:SignedInfo><ds:SignatureValue>AQID</ds:SignatureValue>" + after + "</ds:Signature>";
}

std::vector<std::string> referenced(const std::string& document)
{
    std::vector<std::string> out;
    for (const auto& bytes : xmldsig::parseXml(document).second.referencedData) out.emplace_back(bytes.view());
    return out;
}

// The span taken out is the parsed signature element, from its start tag to its own end tag, whatever
// stands before it or inside it.
TEST(SignedBytesBindingTest, StrippedSpanIsTheParsedSignatureElement)
{
    const std::string sig = signature(reference(""));
    const struct {
        std::string before;
        std::string inside;
        std::string after;
    } cases[] = {
        {"<ds:SignatureX><pay>900</pay></ds:SignatureX>", "", ""},
        {"<!-- <ds:Signature> -->", "", ""},
        {"<![CDATA[<ds:Signature>]]>", "", ""},
        {"<a t=\"&lt;ds:Signature\">x</a>", "", ""},
        {"", "<ds:Object><ds:Signature>inner</ds:Signature>in</ds:Object>", "<tail/>"},
        {"<ds:Signaturex/>", "<ds:Signature/>", ""},
    };
    for (const auto& c : cases) {
        std::string withInside = sig;
        withInside.insert(withInside.size() - std::string("</ds:Signature>").size(), c.inside);
        const std::string document = "<r>" + c.before + withInside + c.after + "</r>";
        EXPECT_EQ(referenced(document), std::vector<std::string>{"<r>" + c.before + c.after + "</r>"}) << document;
    }
    // A second signature after the first stays among the signed bytes.
    const std::string second = signature(reference("#other"));
    EXPECT_EQ(referenced("<r>" + sig + second + "</r>"), std::vector<std::string>{"<r>" + second + "</r>"});
    // The signature as the root: what stands around it.
    EXPECT_EQ(referenced(sig + "\n"), std::vector<std::string>{"\n"});
}

// A ds:Object makes the signature enveloping only as a child of a signature that is the document's only
// element; anywhere else it is content, hashed with the rest.
TEST(SignedBytesBindingTest, ObjectCountsOnlyInsideASignatureThatIsTheDocument)
{
    const std::string escaped = "&lt;r&gt;signed&lt;/r&gt;";
    const std::string object = "<ds:Object>" + escaped + "</ds:Object>";
    EXPECT_EQ(referenced(signature(reference("", false), object)), std::vector<std::string>{"<r>signed</r>"});
    const std::string moved = "<x>" + escaped + "</x>";
    const std::string notEnveloping[] = {
        "<r><pay>900</pay>" + signature(reference(""), moved) + "<ds:Object/></r>",
        "<r><pay>900</pay>" + signature(reference(""), moved + "<ds:Object/>") + "</r>",
        "<r><pay>900</pay>" + signature(reference(""), object) + "</r>",
    };
    for (const std::string& document : notEnveloping) {
        const auto data = referenced(document);
        ASSERT_EQ(data.size(), 1u) << document;
        EXPECT_EQ(data[0].rfind("<r><pay>900</pay>", 0), 0u) << document;
    }
    // Another top-level element beside the root signature is not XML.
    EXPECT_THROW(referenced(signature(reference(""), object) + "<pay>900</pay>"), XMLParseError);
    // An object before the signature value leaves nothing after it to be the data.
    EXPECT_THROW(xmldsig::parseXml("<ds:Signature><ds:SignedInfo><ds:CanonicalizationMethod/>" + reference("", false) +
                                   "</ds:SignedInfo><ds:Object/><ds:SignatureValue/></ds:Signature>"),
                 XMLParseError);
}

// The prefixes that the signed element and everything inside it use must be declared within its bytes:
// otherwise a change outside them gives the signed names another namespace. The default namespace is
// left as it stands (see the README).
TEST(SignedBytesBindingTest, PrefixesOfTheSignedElementAreBoundInsideItsBytes)
{
    const struct {
        std::string content;
        bool bound;
    } cases[] = {
        {"<r><p:a xmlns:p=\"u\" Id=\"d\">1</p:a>", true},
        {"<r xmlns:p=\"u\"><a Id=\"d\"><p:b xmlns:p=\"u\" p:c=\"1\"/></a>", true},
        {"<r xmlns=\"u\"><a Id=\"d\" xml:lang=\"ru\">1</a>", true},
        {"<r xmlns:p=\"u\"><p:a Id=\"d\">1</p:a>", false},
        {"<r xmlns:p=\"u\"><a Id=\"d\"><p:b/></a>", false},
        {"<r xmlns:p=\"u\"><a Id=\"d\" p:c=\"1\">1</a>", false},
        {"<r xmlns:p=\"u\"><a Id=\"d\"><b xmlns:p=\"v\"/><p:c/></a>", false},
        {"<r><p:a Id=\"d\">1</p:a>", false},
    };
    for (const auto& c : cases) {
        const std::string document = c.content + signature(reference("#d")) + "</r>";
        if (c.bound)
            EXPECT_NO_THROW(xmldsig::parseXml(document)) << document;
        else
            EXPECT_THROW(xmldsig::parseXml(document), xmldsig::UnboundSignature) << document;
    }
}

// Shapes on which a reader could take other content than the signed bytes: comments, instructions and
// CDATA in an object, a second object, Ids under other names, quoting and references, declarations and deep
// nesting. Each is read with the bytes a reader takes as signed, answers as unbound, or is not read.
TEST(SignedBytesBindingTest, ShapesThatCouldReadAsOtherContent)
{
    enum Outcome { READ, UNBOUND, REFUSED };
    const std::string envelopingRef = reference("#o", false);
    const auto enveloping = [&](const std::string& after) { return signature(envelopingRef, after); };
    const std::string byId = signature(reference("#d"));
    const struct {
        std::string document;
        Outcome outcome;
        std::string data;
    } cases[] = {
        {enveloping("<ds:Object Id=\"o\"><![CDATA[pay <100>]]> &amp; more</ds:Object>"), READ,
         "pay <100> & more"},
        {enveloping("<ds:Object Id=\"o\">pay<!-- 999 -->100</ds:Object>"), UNBOUND, ""},
        {enveloping("<ds:Object Id=\"o\">pay<?x 999?>100</ds:Object>"), UNBOUND, ""},
        {enveloping("<ds:Object Id=\"o\">pay 100</ds:Object><ds:Object>999</ds:Object>"), UNBOUND, ""},
        {enveloping("<ds:Object Id=\"other\">pay 100</ds:Object>"), UNBOUND, ""},
        {enveloping("<ds:Object xml:id=\"o\">pay 100</ds:Object>"), READ, "pay 100"},
        {"<r><d Id='d' id=\"d\">1</d>" + byId + "</r>", READ, " Id='d' id=\"d\">1</d><"},
        {"<r><d Id=\"&#100;\">1</d>" + byId + "</r>", READ, " Id=\"&#100;\">1</d><"},
        {"<r><d Id=\"d\">1</d><e ID=\"d\"/>" + byId + "</r>", UNBOUND, ""},
        {"<r><d>1</d>" + signature(reference("#d"), "<ds:Object Id=\"d\"/>") + "</r>", REFUSED, ""},
        {"<!DOCTYPE r [<!ATTLIST d a CDATA \"9\">]><r><d Id=\"d\">1</d>" + byId + "</r>", REFUSED, ""},
        {"<?x y?><r><d Id=\"d\">1</d>" + byId + "</r>", REFUSED, ""},
        {"<r><d Id=\"d\">1</d>" + byId + "</r><?x y?><!-- after -->", READ, " Id=\"d\">1</d><"},
        {"<r><d Id=\"d\">" + std::string(99, 'x') + "</d>" + byId + "</r>", READ, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        switch (c.outcome) {
        case READ: {
            const auto data = referenced(c.document);
            ASSERT_EQ(data.size(), 1u);
            if (!c.data.empty())
                EXPECT_EQ(data[0], c.data);
            break;
        }
        case UNBOUND:
            EXPECT_THROW(xmldsig::parseXml(c.document), xmldsig::UnboundSignature);
            break;
        case REFUSED:
            try {
                xmldsig::parseXml(c.document);
                ADD_FAILURE() << "read";
            } catch (const xmldsig::UnboundSignature&) {
                ADD_FAILURE() << "unbound, not refused";
            } catch (const XMLParseError&) {
            }
            break;
        }
    }
    // Nesting as deep as the reading goes is read, one level more is refused.
    const auto nested = [&](std::size_t depth) {
        std::string open;
        std::string close;
        for (std::size_t i = 2; i < depth; ++i) {
            open += "<n>";
            close += "</n>";
        }
        return "<r><d Id=\"d\">" + open + close + "</d>" + byId + "</r>";
    };
    EXPECT_NO_THROW(xmldsig::parseXml(nested(xmldsig::xml::MAX_DEPTH)));
    EXPECT_THROW(xmldsig::parseXml(nested(xmldsig::xml::MAX_DEPTH + 1)), XMLParseError);
}

// The enveloped transform counts in the signature's own References only.
TEST(SignedBytesBindingTest, TransformsOutsideTheSignatureDoNotMakeItEnveloped)
{
    const std::string elsewhere =
        "<r><ds:Transforms><ds:Transform Algorithm=\"" + ENVELOPED + "\"/></ds:Transforms>" +
        signature(reference("", false)) + "</r>";
    EXPECT_TRUE(xmldsig::parseXml(elsewhere).second.referencedData.empty());
    const auto [signedInfo, requisites] = xmldsig::parseXml("<r>" + signature(reference("")) + "</r>");
    EXPECT_EQ(signedInfo.references.at(0).transforms, std::vector<std::string>{ENVELOPED});
}

xmldsig::SignedInfo withOne(const std::string& canonicalization, const std::string& uri, std::size_t digestSize,
                            std::vector<std::string> transforms = {ENVELOPED})
{
    return {canonicalization, {{uri, GOST_R_3411_2012_256, ByteVector(digestSize, 7), std::move(transforms)}}};
}

// The serialised SignedInfo has no separators: a signature counts only when its bytes can be read back as
// its own fields, and names only algorithms this layer applies.
TEST(SignedBytesBindingTest, OnlySignedInfosThatReadBackAsTheirFieldsAreBound)
{
    for (const std::string& canonicalization :
         {EXC_C14N, std::string("http://www.w3.org/TR/2001/REC-xml-c14n-20010315"),
          std::string("http://www.w3.org/2006/12/xml-c14n11")}) {
        EXPECT_TRUE(xmldsig::isUnambiguous(withOne(canonicalization, "", 32))) << canonicalization;
        EXPECT_TRUE(xmldsig::isUnambiguous(withOne(canonicalization, "#d", 64, {ENVELOPED, canonicalization})));
    }
    // A Reference dropped and its fields appended to the canonicalization text: the same bytes.
    xmldsig::SignedInfo twoReferences = withOne(EXC_C14N, "#d", 32);
    twoReferences.references.push_back({"#d2", GOST_R_3411_2012_256, ByteVector(32, 8), {}});
    ASSERT_TRUE(xmldsig::isUnambiguous(twoReferences));
    const ByteVector serialized = xmldsig::serializeSignedInfo(twoReferences);
    const std::string firstFields = "#d1.2.643.7.1.1.2.2" + conv::binary_to_base64(ByteVector(32, 7));
    xmldsig::SignedInfo folded{EXC_C14N + firstFields, {twoReferences.references[1]}};
    ASSERT_EQ(xmldsig::serializeSignedInfo(folded), serialized);
    EXPECT_FALSE(xmldsig::isUnambiguous(folded));

    const xmldsig::SignedInfo refused[] = {
        withOne("C14N", "", 32),
        withOne("", "", 32),
        withOne(EXC_C14N + "WithComments", "", 32),
        withOne("http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments", "", 32),
        withOne(EXC_C14N, "#a=b", 32),
        withOne(EXC_C14N, "", 31),
        withOne(EXC_C14N, "", 0),
        withOne(EXC_C14N, "", 48),
        withOne(EXC_C14N, "", 32, {"http://www.w3.org/TR/1999/REC-xpath-19991116"}),
        withOne(EXC_C14N, "", 32, {ENVELOPED, ""}),
    };
    for (const auto& signedInfo : refused)
        EXPECT_FALSE(xmldsig::isUnambiguous(signedInfo))
            << signedInfo.canonicalizationMethod << " " << signedInfo.references[0].uri;
    // A child of ds:Transforms that is no ds:Transform is read as an unknown transform.
    const auto read = xmldsig::parseXml(
        "<r>" +
        signature("<ds:Reference URI=\"\"><ds:Transforms><ds:XPath>x</ds:XPath></ds:Transforms><ds:DigestMethod "
                  "Algorithm=\"" + GOST256 + "\"/><ds:DigestValue/></ds:Reference>") +
        "</r>");
    EXPECT_EQ(read.first.references.at(0).transforms, std::vector<std::string>{""});
}

// Filling a template prints its signature element anew and leaves every other byte as it was, an empty
// element written with an end tag included.
TEST(SignedBytesBindingTest, FillingKeepsEveryByteOutsideTheSignature)
{
    const std::string heads[] = {"<r>\n  <d Id=\"d\">pay 100<e></e></d>\n  ", "<r><a><b>", "", "<r>"};
    const std::string tails[] = {"\n  <e></e><f/>\n</r>\n", "</b></a></r>", "\n", "<x y='1'></x></r>"};
    for (std::size_t i = 0; i < std::size(heads); ++i) {
        const std::string templateText = heads[i] + signature(reference("")) + tails[i];
        const std::string filled = xmldsig::createXmlSignature(
            xmldsig::parseXml(templateText).first, {{1, 2}, {}, X509()}, templateText);
        ASSERT_EQ(filled.substr(0, heads[i].size()), heads[i]) << filled;
        ASSERT_GE(filled.size(), tails[i].size());
        EXPECT_EQ(filled.substr(filled.size() - tails[i].size()), tails[i]) << filled;
        EXPECT_NE(filled.find("<ds:KeyInfo>"), std::string::npos) << filled;
        EXPECT_EQ(xmldsig::parseXml(filled).second.referencedData, xmldsig::parseXml(templateText).second.referencedData);
    }
}

// Each element's span runs from its start tag to its own end tag, whatever markup stands between.
TEST(SignedBytesBindingTest, ElementSpansFollowNesting)
{
    const std::string text = "<a><b x='>'/><c><c>t</c><!-- </c> --></c><![CDATA[</a>]]></a>";
    const auto document = xmldsig::xml::read(text, xmldsig::xml::Prolog::Strict);
    ASSERT_EQ(document.elements.size(), 4u);
    const auto span = [&](std::size_t i) {
        const auto& element = document.elements[i];
        return text.substr(element.begin, element.end - element.begin);
    };
    EXPECT_EQ(span(0), text);
    EXPECT_EQ(span(2), "<c><c>t</c><!-- </c> --></c>");
    EXPECT_EQ(span(1), "<b x='>'/>");
    EXPECT_EQ(document.elements[1].endTag, xmldsig::xml::NONE);
    EXPECT_EQ(text.substr(document.elements[2].endTag), "</c><![CDATA[</a>]]></a>");
    EXPECT_EQ(document.elements[0].text, "");
    EXPECT_FALSE(document.elements[2].onlyCharacterData);
    EXPECT_EQ(document.elements[3].text, "t");
    EXPECT_EQ(document.elements[2].last, 3u);
    // A declaration inside an element, and text that does not close what it opens, are not XML.
    EXPECT_THROW(xmldsig::xml::read("<a><!DOCTYPE x [ \"><b>t</b> ] ></a>", xmldsig::xml::Prolog::Allowed),
                 XMLParseError);
    EXPECT_THROW(xmldsig::xml::read("<a><b>", xmldsig::xml::Prolog::Allowed), XMLParseError);
}

}  // namespace
