#pragma once

// Documents of bank pages for the XML-signature tests of the provider and the commands: signature
// templates, honest bank documents, and signed documents changed so that a reader of them takes other
// content as signed.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace xmldocs
{

inline const std::string EXC_C14N = "http://www.w3.org/2001/10/xml-exc-c14n#";
inline const std::string ENVELOPED = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";

inline std::string reference(const std::string& uri, const std::string& digest, bool enveloped = true)
{
    return "<ds:Reference URI=\"" + uri + "\">" +
           (enveloped ? "<ds:Transforms><ds:Transform Algorithm=\"" + ENVELOPED + "\"/></ds:Transforms>"
                      : "") +
           "<ds:DigestMethod Algorithm=\"" + digest + "\"/><ds:DigestValue/></ds:Reference>";
}

// A signature template whose References name the URIs; `after` follows ds:SignatureValue.
inline std::string signatureTemplate(const std::vector<std::string>& uris, const std::string& digest,
                                     const std::string& after = "")
{
    std::string references;
    for (const std::string& uri : uris)
        references += reference(uri, digest, after.empty());
    return "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>"
           "<ds:CanonicalizationMethod Algorithm=\"" +
           EXC_C14N + "\"/>" + references + "</ds:SignedInfo><ds:SignatureValue/>" + after +
           "</ds:Signature>";
}

inline std::string escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

// The text with its first `from` replaced (inserted before `at` with `keep`).
inline std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    if (at == std::string::npos)
        throw std::logic_error("no " + from + " in " + text);
    return text.replace(at, from.size(), to);
}

inline std::string inserted(const std::string& text, const std::string& before, const std::string& what)
{
    return replaced(text, before, what + before);
}

inline std::string signatureOf(const std::string& document)
{
    const auto begin = document.find("<ds:Signature ");
    const auto end = document.find("</ds:Signature>") + 15;
    return document.substr(begin, end - begin);
}

// A document to sign and the change that makes another content be read from the signed text. The change
// applies to what the signer returned, or to the template itself where the signer refuses it.
struct Case {
    std::string name;
    std::string templateText;
    std::function<std::string(const std::string&)> change;
    bool signingRefused = false;
};

// Honest bank documents: each References its elements by their Ids, and the change alters an amount.
inline std::vector<Case> honestDocuments(const std::string& digest)
{
    const auto amountChanged = [](const std::string& signedText) {
        return replaced(signedText, ">100.00<", ">900.00<");
    };
    std::vector<Case> cases = {
        {"payments",
         "<Payments><Payment Id=\"p1\"><Amount>100.00</Amount></Payment>" +
             signatureTemplate({"#p1"}, digest) + "</Payments>",
         amountChanged},
        {"documents",
         "<Documents><Document Id=\"doc\"><Sum>100.00</Sum></Document>" +
             signatureTemplate({"#doc"}, digest) + "</Documents>",
         amountChanged},
        {"two of one name",
         "<Payments><Payment Id=\"a\"><Amount>7.00</Amount></Payment><Payment "
         "Id=\"b\"><Amount>100.00</Amount>"
         "</Payment>" +
             signatureTemplate({"#a", "#b"}, digest) + "</Payments>",
         amountChanged},
        {"the second of two",
         "<Payments><Payment><Amount>7.00</Amount></Payment><Payment "
         "Id=\"b\"><Amount>100.00</Amount></Payment>" +
             signatureTemplate({"#b"}, digest) + "</Payments>",
         amountChanged},
    };
    for (const int count : {50, 120, 200}) {
        std::string payments;
        std::vector<std::string> uris;
        for (int i = 1; i <= count; ++i) {
            const std::string id = "p" + std::to_string(i);
            payments += "<Payment Id=\"" + id + "\"><Amount>" +
                        (i == count ? "100.00" : std::to_string(i) + ".01") + "</Amount></Payment>";
            uris.push_back("#" + id);
        }
        cases.push_back({"batch of " + std::to_string(count),
                         "<Payments>" + payments + signatureTemplate(uris, digest) + "</Payments>",
                         amountChanged});
    }
    return cases;
}

// The seven kinds of signed documents changed so that a reader takes other content as signed.
inline std::vector<Case> forgedDocuments(const std::string& digest)
{
    const std::string valueEnd = "</ds:SignatureValue>";
    const std::string enveloping =
        signatureTemplate({"#o"}, digest, "<ds:Object Id=\"o\">pay 100</ds:Object>");
    const std::string whole = "<r><d Id=\"d\">pay 100</d>" + signatureTemplate({""}, digest) + "</r>";
    const std::string byId = "<r><d Id=\"d\">pay 100</d>" + signatureTemplate({"#d"}, digest) + "</r>";
    return {
        // a: an object holding elements signs the empty text it starts with
        {"a: elements in the object",
         signatureTemplate({"#o"}, digest,
                           "<ds:Object Id=\"o\"><Payment><Amount>100</Amount></Payment></ds:Object>"),
         [](const std::string& text) { return replaced(text, "<Amount>100<", "<Amount>999999<"); }, true},
        // b: the old text in an element right after the signature value, the object's text changed
        {"b: an element before the object", enveloping,
         [=](const std::string& text) {
             return replaced(replaced(text, valueEnd, valueEnd + "<x>pay 100</x>"), ">pay 100</ds:Object>",
                             ">pay 999999</ds:Object>");
         }},
        {"b: CDATA appended to the object", enveloping,
         [](const std::string& text) {
             return replaced(text, "pay 100<", "pay 100<![CDATA[ and 999999 more]]><");
         }},
        // c: a whole signed document made an enveloping one around a new object
        {"c: the document escaped before a new object", whole,
         [=](const std::string& text) {
             std::string signature = signatureOf(text);
             std::string stripped = replaced(text, signature, "");
             return replaced(signature, valueEnd,
                             valueEnd + "<x>" + escaped(stripped) +
                                 "</x><ds:Object><pay>999999</pay></ds:Object>");
         }},
        // d: the element holds a child of its own name; what follows the child is signed as well
        {"d: a child of the same name",
         "<r><d Id=\"d\"><d>x</d><amount>100</amount></d>" + signatureTemplate({"#d"}, digest) + "</r>",
         [](const std::string& text) { return replaced(text, "<amount>100<", "<amount>999999<"); }},
        // e: a second element with the Id after the signature, another under xml:id before the signed one
        {"e: the Id again after the signature", byId,
         [](const std::string& text) { return replaced(text, "</r>", "<d Id=\"d\">pay 999999</d></r>"); }},
        {"e: the Id as xml:id before", byId,
         [](const std::string& text) { return inserted(text, "<d Id=", "<e xml:id=\"d\">pay 999999</e>"); }},
        // f: the root's declaration of the prefix the signed element takes its namespace from
        {"f: the prefix bound outside the element",
         "<r xmlns:p=\"urn:bank:payments\"><p:amount Id=\"d\">100</p:amount>" +
             signatureTemplate({"#d"}, digest) + "</r>",
         [](const std::string& text) { return replaced(text, "urn:bank:payments", "urn:other:refunds"); },
         true},
        // g: text that is not XML: "< /ds:Foo>" closes ds:Foo for a lenient reader and opens an element for
        // a scan of tags, "</q/>" is an empty element for the one and an end tag for the other
        {"g: markup that is not XML", whole,
         [](const std::string& text) {
             return replaced(inserted(text, "</ds:Signature>", "<ds:Foo>x< /ds:Foo>"), "</ds:Signature>",
                             "</ds:Signature><pay>999999</pay></q/></q/>");
         }},
    };
}

} // namespace xmldocs
