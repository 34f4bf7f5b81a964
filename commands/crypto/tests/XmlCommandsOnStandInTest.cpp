// "/key/xmlSign" and "/xml/verifySign" on a CSP stand-in container's key, as the test user: every document
// the signer returns verifies, whatever shapes its content takes, and documents that were not signed as
// they stand (content moved out of the hashed text, a Reference folded into the canonicalization text)
// do not.
#include "commands/crypto/tests/StandInCommands.h"

#include "base/json/BinaryFormat.h"
#include "base/text/Hex.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/x509/X509.h"
#include "provider/csp/tests/StandInSession.h"
#include "provider/testing/XmlDocuments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using cryptotest::Bytes;
using nlohmann::json;
using standin::asTestUser;
using testpki::TestPki;
using namespace standin_commands;
using xmldocs::escaped;
using xmldocs::signatureOf;

const std::string EXC_C14N = "http://www.w3.org/2001/10/xml-exc-c14n#";
const std::string GOST256_OID = "1.2.643.7.1.1.2.2";
const std::string GOST256_DIGEST = "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-256";

std::string reference(const std::string& uri)
{
    return "<ds:Reference URI=\"" + uri +
           "\"><ds:Transforms><ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
           "</ds:Transforms><ds:DigestMethod "
           "Algorithm=\"urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-256\"/><ds:DigestValue/>"
           "</ds:Reference>";
}

std::string signatureTemplate(const std::vector<std::string>& uris, const std::string& after = "")
{
    std::string references;
    for (const std::string& uri : uris)
        references += reference(uri);
    return "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>"
           "<ds:CanonicalizationMethod Algorithm=\"" + EXC_C14N + "\"/>"
           "<ds:SignatureMethod Algorithm=\"urn:ietf:params:xml:ns:cpxmlsec:algorithms:"
           "gostr34102012-gostr34112012-256\"/>" + references +
           "</ds:SignedInfo><ds:SignatureValue/>" + after + "</ds:Signature>";
}

// The session with a certified key, signing and verifying through the commands.
struct XmlSession {
    XmlSession()
    {
        session.newKey(GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN, tc26_gost_3410::paramSetA_256);
        certificateId = conv::bytes_to_hex(X509(certifyCurrentKey(session, pki)).id());
    }

    Answer sign(const std::string& xml) const
    {
        return session.run(177, {{"dataForXmlSign", conv::bytes_to_hex(Bytes(xml.begin(), xml.end()))},
                                 {"certId", certificateId}});
    }
    std::string signedText(const std::string& xml) const
    {
        const Answer answer = sign(xml);
        EXPECT_EQ(answer.code, 0) << answer.text << "\n" << xml;
        return resultText(answer);
    }
    static std::string resultText(const Answer& answer)
    {
        std::string text;
        if (answer.result.is_string())
            for (const auto byte : decoded(answer.result, "hex"))
                text.push_back(static_cast<char>(byte));
        return text;
    }
    Answer verify(const std::string& xml) const
    {
        return session.run(178, {{"signedXml", conv::bytes_to_hex(Bytes(xml.begin(), xml.end()))},
                                 {"cryptoType", "cryptopro"}});
    }
    bool verifies(const std::string& xml) const
    {
        const Answer answer = verify(xml);
        EXPECT_EQ(answer.code, 0) << answer.text << "\n" << xml;
        return answer.result == true;
    }

    TestPki pki;
    Session session;
    std::string certificateId;
};

} // namespace

// Content of every shape, covered by the whole document and by an element's Id: what the signer returns
// verifies, and a changed signed byte does not.
TEST(XmlCommandsOnStandIn, EveryDocumentTheSignerReturnsVerifies)
{
    asTestUser(true, [] {
        XmlSession xml;
        const std::vector<std::string> shapes = {
            "<d Id=\"d\">pay 100<e/></d>",
            "<d Id=\"d\">pay 100</d><e/>",
            "<d Id=\"d\">pay 100</d><f></f>",
            "<d Id=\"d\">pay 100<e a=\"1\"/><g><h/></g></d>",
            "<d Id=\"d\">pay <b>100</b> to <b/> bank</d>",
            "<d Id=\"d\"><![CDATA[pay <100> & more]]></d>",
            "<d Id=\"d\">pay<!-- a note --> 100</d><!-- another -->",
            "<d Id=\"d\">&#1054;&#x43F; &amp; &lt;100&gt; &quot;q&quot;</d>",
            "<d Id=\"d\" xmlns:p=\"urn:p\"><p:e p:a=\"1\">pay 100</p:e></d>",
            "<d Id=\"d\" xmlns=\"urn:default\"><e>pay 100</e></d>",
            "<d Id=\"d\" назначение=\"оплата\">Оплата 100 руб.</d>",
            "<d Id=\"d\" z=\"2\" a=\"1\tx\">pay 100</d>",
            "\n  <d Id=\"d\">\n    pay 100\n  </d>\n  <e/>\n",
        };
        for (const std::string& shape : shapes) {
            for (const std::string& uri : {"", "#d"}) {
                SCOPED_TRACE(shape + " URI " + uri);
                const std::string signedXml =
                    xml.signedText("<root>" + shape + signatureTemplate({uri}) + "</root>");
                EXPECT_TRUE(xml.verifies(signedXml)) << signedXml;
                const auto amount = signedXml.find("100");
                ASSERT_NE(amount, std::string::npos) << signedXml;
                EXPECT_FALSE(xml.verifies(signedXml.substr(0, amount) + "900" + signedXml.substr(amount + 3)));
            }
        }
        // Two Ids, the document too, the signature before the content and deeper in it.
        for (const std::string& document :
             {"<root><d Id=\"d\">pay 100<e/></d><g Id=\"g\">to <x/>42</g>" +
                  signatureTemplate({"#d", "#g", ""}) + "</root>",
              "<root>" + signatureTemplate({""}) + "<d>pay 100<e/></d></root>",
              "<root><a><b/>" + signatureTemplate({""}) + "</a><d>pay 100<e></e></d></root>",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><d Id=\"d\">pay 100<e/></d>" +
                  signatureTemplate({"#d"}) + "</root>"}) {
            const std::string signedXml = xml.signedText(document);
            EXPECT_TRUE(xml.verifies(signedXml)) << signedXml;
        }
        // Enveloping: the signature is the document, its object the signed text.
        const std::string enveloping = xml.signedText(
            signatureTemplate({"#o"}, "<ds:Object Id=\"o\">pay &amp; 100 <![CDATA[<e/>]]></ds:Object>"));
        EXPECT_TRUE(xml.verifies(enveloping)) << enveloping;
        // A canonicalization this system does not know is not signed.
        std::string unknown = "<root><d>pay</d>" + signatureTemplate({""}) + "</root>";
        unknown.replace(unknown.find(EXC_C14N), EXC_C14N.size(), "C14N");
        EXPECT_NE(xml.sign(unknown).code, 0);
    });
}

// Documents that were never signed as they stand answer false.
TEST(XmlCommandsOnStandIn, ForgedDocumentsDoNotVerify)
{
    asTestUser(true, [] {
        XmlSession xml;
        const std::string original =
            xml.signedText("<root><d Id=\"d\">pay 100</d>" + signatureTemplate({""}) + "</root>");
        ASSERT_TRUE(xml.verifies(original));
        const std::string signature = signatureOf(original);
        std::string stripped = original;
        stripped.erase(stripped.find(signature), signature.size());

        // An element whose name begins with the signature's, before it, with a new payment.
        std::string prefixed = original;
        prefixed.insert(prefixed.find("<ds:Signature "), "<ds:SignatureX><pay>900</pay></ds:SignatureX>");
        EXPECT_FALSE(xml.verifies(prefixed));

        // A new payment at the root, the signed document as escaped text after the signature value, and an
        // empty object elsewhere, beside it, or the moved text in an object of a signature inside the root.
        std::string moved = signature;
        const std::string valueEnd = "</ds:SignatureValue>";
        moved.insert(moved.find(valueEnd) + valueEnd.size(), "<x>" + escaped(stripped) + "</x>");
        std::string inObject = signature;
        inObject.insert(inObject.find(valueEnd) + valueEnd.size(),
                        "<ds:Object>" + escaped(stripped) + "</ds:Object>");
        std::string movedBeforeObject = moved;
        movedBeforeObject.insert(movedBeforeObject.find("<x>") + 3 + escaped(stripped).size() + 4, "<ds:Object/>");
        for (const std::string& forged :
             {"<root><pay>900</pay>" + moved + "<ds:Object/></root>",
              "<root><ds:Object/><pay>900</pay>" + moved + "</root>",
              "<root><pay>900</pay>" + movedBeforeObject + "</root>",
              "<root><pay>900</pay>" + inObject + "</root>", inObject + "<pay>900</pay>"}) {
            const Answer answer = xml.verify(forged);
            EXPECT_TRUE(answer.code != 0 || answer.result == false) << forged;
        }
        // The signed bytes moved whole into the object of a signature that is the document: what it holds
        // is what was signed, and that verifies.
        EXPECT_TRUE(xml.verifies(inObject));

        // References "#d" and "#d2": the first dropped, its URI, digest OID and digest appended to the
        // canonicalization text (the same serialised bytes), and <d> changed.
        const std::string two = xml.signedText("<root><d Id=\"d\">pay 100</d><d2 Id=\"d2\">to 42</d2>" +
                                               signatureTemplate({"#d", "#d2"}) + "</root>");
        ASSERT_TRUE(xml.verifies(two));
        const auto first = two.find("<ds:Reference ");
        const auto firstEnd = two.find("</ds:Reference>") + 15;
        const auto valueAt = two.find("<ds:DigestValue>", first) + 16;
        const std::string digest = two.substr(valueAt, two.find('<', valueAt) - valueAt);
        std::string folded = two;
        folded.erase(first, firstEnd - first);
        folded.replace(folded.find(EXC_C14N), EXC_C14N.size(), EXC_C14N + "#d" + GOST256_OID + digest);
        ASSERT_NE(folded.find("pay 100"), std::string::npos);
        folded.replace(folded.find("pay 100"), 7, "pay 900");
        EXPECT_FALSE(xml.verifies(folded));
    });
}

// Honest bank documents, their elements named by Id among others of their name, sign and verify; a changed
// amount does not.
TEST(XmlCommandsOnStandIn, HonestBankDocumentsSignAndVerify)
{
    asTestUser(true, [] {
        XmlSession xml;
        for (const auto& c : xmldocs::honestDocuments(GOST256_DIGEST)) {
            SCOPED_TRACE(c.name);
            const std::string signedXml = xml.signedText(c.templateText);
            EXPECT_TRUE(xml.verifies(signedXml)) << signedXml;
            EXPECT_FALSE(xml.verifies(c.change(signedXml)));
        }
    });
}

// Signed documents changed so that a reader takes other content as signed answer false or are refused;
// what cannot be bound is not signed.
TEST(XmlCommandsOnStandIn, DocumentsReadAsOtherContentDoNotVerify)
{
    asTestUser(true, [] {
        XmlSession xml;
        for (const auto& c : xmldocs::forgedDocuments(GOST256_DIGEST)) {
            SCOPED_TRACE(c.name);
            const Answer signing = xml.sign(c.templateText);
            std::string signedXml = c.templateText;
            if (c.signingRefused) {
                EXPECT_NE(signing.code, 0) << XmlSession::resultText(signing);
            } else {
                ASSERT_EQ(signing.code, 0) << signing.text;
                EXPECT_TRUE(xml.verifies(XmlSession::resultText(signing)));
            }
            if (signing.code == 0)
                signedXml = XmlSession::resultText(signing);
            const std::string forged = c.change(signedXml);
            const Answer answer = xml.verify(forged);
            EXPECT_TRUE(answer.code != 0 || answer.result == false) << forged;
        }
    });
}

// Text that is not well-formed XML, and declarations that could give the signed element content of their
// own, are refused with the XML error by both commands.
TEST(XmlCommandsOnStandIn, TextThatIsNotXmlIsRefusedWithTheXmlError)
{
    asTestUser(true, [] {
        XmlSession xml;
        const Answer xmlError = xml.verify("<r/>");
        ASSERT_NE(xmlError.code, 0);
        const std::string signature = xmldocs::signatureTemplate({""}, GOST256_DIGEST);
        const std::string good = xml.signedText("<r><d Id=\"d\">pay 100</d>" + signature + "</r>");
        ASSERT_TRUE(xml.verifies(good));
        std::string laughs = "<!DOCTYPE r [<!ENTITY l0 \"lol\">";
        for (int i = 1; i < 10; ++i)
            laughs += "<!ENTITY l" + std::to_string(i) + " \"" + [&] {
                std::string ten;
                for (int k = 0; k < 10; ++k)
                    ten += "&l" + std::to_string(i - 1) + ";";
                return ten;
            }() + "\">";
        laughs += "]>";
        const std::vector<std::string> notXml = {
            "<r><a></r>" + signature,
            "<r>< /a>" + signature + "</r>",
            "<r></q/>" + signature + "</r>",
            "<r a='<'>" + signature + "</r>",
            "<r>&undefined;" + signature + "</r>",
            "<r/>" + signature,
            "<r a='1' a='2'>" + signature + "</r>",
            "<r><p:a/>" + signature + "</r><!-- -- -->",
            laughs + "<r>&l9;" + signature + "</r>",
        };
        for (const std::string& text : notXml) {
            const Answer signing = xml.sign(text);
            EXPECT_EQ(signing.code, xmlError.code) << text;
            EXPECT_EQ(signing.text, xmlError.text) << text;
            const Answer verifying = xml.verify(text);
            EXPECT_EQ(verifying.code, xmlError.code) << text;
            EXPECT_EQ(verifying.text, xmlError.text) << text;
        }
        // A document type declaration could give the signed element attributes or entities outside the
        // signed bytes: a signed document carrying one is refused.
        for (const std::string& declaration :
             {std::string("<!DOCTYPE r [<!ATTLIST d currency CDATA \"EUR\">]>"), std::string("<!DOCTYPE r>"),
              laughs}) {
            const Answer verifying = xml.verify(declaration + good);
            EXPECT_EQ(verifying.code, xmlError.code) << declaration;
        }
    });
}
