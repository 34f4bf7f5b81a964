#include "pki/xmldsig/XmlSignature.h"

#include <algorithm>
#include <unordered_map>

#include <tinyxml2.h>

#include "base/json/Base64.h"
#include "pki/x509/X509Errors.h"
#include "pki/xmldsig/ReferencedData.h"
#include "pki/xmldsig/XmlReading.h"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace xmldsig {

namespace {

const std::string XMLDSIG_MORE = "http://www.w3.org/2001/04/xmldsig-more#";

// Digest-method URIs; the signature URIs name the public-key algorithms.
const std::unordered_map<std::string, AlgorithmId>& supportedAlgorithms()
{
    static const std::unordered_map<std::string, AlgorithmId> algorithms{
        {XMLDSIG_MORE + "gostr34102001-gostr3411", GOST_R_3410_2001},
        {XMLDSIG_MORE + "gostr3411", GOST_R_3411_1994},
        {"urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34102012-gostr34112012-256", GOST_R_3410_2012_256},
        {"urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-256", GOST_R_3411_2012_256},
        {"urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34102012-gostr34112012-512", GOST_R_3410_2012_512},
        {"urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-512", GOST_R_3411_2012_512},
    };
    return algorithms;
}

AlgorithmId digestAlgorithm(const std::string& uri)
{
    const auto found = supportedAlgorithms().find(uri);
    if (found == supportedAlgorithms().end()) throw UnsupportedAlgorithm(uri);
    return found->second;
}

ByteVector base64Bytes(const std::string& text) { return conv::base64_to_binary(text); }

std::string attributeOf(const xml::Element& element, std::string_view name)
{
    const std::string* value = element.attribute(name);
    return value ? *value : "";
}

// The first signature element in document order, the root included.
std::size_t signatureOf(const xml::Document& document)
{
    const std::size_t signature = document.find(0, "ds:Signature");
    if (signature == xml::NONE)
        throw XMLParseError();
    return signature;
}

X509 keyInfoCertificate(const xml::Document& document, std::size_t signature)
{
    const std::size_t keyInfo = document.find(signature, "ds:KeyInfo");
    if (keyInfo == xml::NONE)
        return X509(ByteVector{});
    const xml::Element& element = document.elements[keyInfo];
    if (element.text.empty() && element.children.empty())
        return X509(ByteVector{});
    const std::size_t certificate =
        document.requiredChild(document.requiredChild(keyInfo, "ds:X509Data"), "ds:X509Certificate");
    return X509(base64Bytes(document.elements[certificate].text));
}

// Every child of every ds:Transforms of the Reference; a child that is no ds:Transform counts as an
// unknown transform.
std::vector<std::string> transformsOf(const xml::Document& document, std::size_t reference)
{
    std::vector<std::string> algorithms;
    for (const std::size_t transforms : document.elements[reference].children) {
        if (document.elements[transforms].name != "ds:Transforms")
            continue;
        for (const std::size_t transform : document.elements[transforms].children) {
            const xml::Element& element = document.elements[transform];
            algorithms.push_back(element.name == "ds:Transform" ? attributeOf(element, "Algorithm") : "");
        }
    }
    return algorithms;
}

// The first child of that name of a tinyxml2 element, which reads the signature the same as the reading
// that checked it; XMLParseError when there is none.
XMLElement* requiredChild(XMLElement* parent, const char* name)
{
    XMLElement* child = parent ? parent->FirstChildElement(name) : nullptr;
    if (!child)
        throw XMLParseError();
    return child;
}

}  // namespace

std::pair<SignedInfo, SignatureRequisites> parseXml(std::string_view text)
{
    const xml::Document document = xml::read(text, xml::Prolog::Strict);
    const std::size_t signature = signatureOf(document);
    const std::size_t signedInfoElement = document.requiredChild(signature, "ds:SignedInfo");

    SignedInfo signedInfo;
    signedInfo.canonicalizationMethod =
        attributeOf(document.elements[document.requiredChild(signedInfoElement, "ds:CanonicalizationMethod")],
                    "Algorithm");
    for (std::size_t reference = document.requiredChild(signedInfoElement, "ds:Reference");
         reference != xml::NONE; reference = document.nextSibling(reference)) {
        Reference item;
        item.digestMethod = digestAlgorithm(attributeOf(
            document.elements[document.requiredChild(reference, "ds:DigestMethod")], "Algorithm"));
        item.digestValue =
            base64Bytes(document.elements[document.requiredChild(reference, "ds:DigestValue")].text);
        item.uri = attributeOf(document.elements[reference], "URI");
        item.transforms = transformsOf(document, reference);
        signedInfo.references.push_back(std::move(item));
    }

    SignatureRequisites requisites;
    requisites.signatureValue =
        base64Bytes(document.elements[document.requiredChild(signature, "ds:SignatureValue")].text);
    requisites.referencedData = referencedData(text, document, signature, signedInfo);
    requisites.certificate = keyInfoCertificate(document, signature);
    return {std::move(signedInfo), std::move(requisites)};
}

ByteVector serializeSignedInfo(const SignedInfo& signedInfo)
{
    std::string out = signedInfo.canonicalizationMethod;
    for (const Reference& reference : signedInfo.references) {
        out += reference.uri;
        out += reference.digestMethod.oid().toString();
        out += conv::binary_to_base64(reference.digestValue);
    }
    return ByteVector(out.begin(), out.end());
}

std::string createXmlSignature(const SignedInfo& signedInfo, const SignatureRequisites& requisites,
                               std::string_view templateText)
{
    const xml::Document reading = xml::read(templateText, xml::Prolog::Strict);
    const xml::Element& found = reading.elements[signatureOf(reading)];

    // The signature element alone is filled and printed anew; tinyxml2 reads its text, which the reading
    // above found well-formed, as a document of its own.
    const std::string_view ownText = templateText.substr(found.begin, found.end - found.begin);
    XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(ownText.data(), ownText.size()) != tinyxml2::XML_SUCCESS)
        throw XMLParseError();
    XMLElement* signature = document.RootElement();
    XMLElement* signedInfoElement = requiredChild(signature, "ds:SignedInfo");

    XMLElement* referenceElement = signedInfoElement->FirstChildElement("ds:Reference");
    for (const Reference& reference : signedInfo.references) {
        if (!referenceElement) throw XMLParseError();
        requiredChild(referenceElement, "ds:DigestValue")
            ->SetText(conv::binary_to_base64(reference.digestValue).c_str());
        referenceElement = referenceElement->NextSiblingElement();
    }
    requiredChild(signature, "ds:SignatureValue")
        ->SetText(conv::binary_to_base64(requisites.signatureValue).c_str());

    XMLElement* keyInfo = document.NewElement("ds:KeyInfo");
    XMLElement* x509Data = document.NewElement("ds:X509Data");
    XMLElement* certificate = document.NewElement("ds:X509Certificate");
    if (!requisites.certificate.empty())
        certificate->SetText(conv::binary_to_base64(requisites.certificate.data()).c_str());
    x509Data->InsertEndChild(certificate);
    keyInfo->InsertEndChild(x509Data);
    signature->InsertEndChild(keyInfo);

    // The element printed where it stood, its lines indented for its depth. The printer also indents its
    // first line and ends an element of depth 0 with a line feed: that text around the element belongs to
    // the text before and after it, which stays the template's.
    tinyxml2::XMLPrinter printer(nullptr, false, static_cast<int>(found.depth));
    signature->Accept(&printer);
    std::string_view printed(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
    printed.remove_prefix(std::min(printed.find('<'), printed.size()));
    if (printed.ends_with('\n')) printed.remove_suffix(1);
    std::string out(templateText.substr(0, found.begin));
    out.append(printed);
    out.append(templateText.substr(found.end));
    return out;
}

}  // namespace xmldsig
