#include "pki/xmldsig/XmlSignature.h"

#include <algorithm>
#include <unordered_map>

#include <tinyxml2.h>

#include "base/json/Base64.h"
#include "pki/x509/X509Errors.h"
#include "pki/xmldsig/ReferencedData.h"
#include "pki/xmldsig/XmlElements.h"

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

XMLElement* signatureOf(XMLElement* root)
{
    XMLElement* signature = xml::findElement(root, xml::checkName, "ds:Signature", true);
    if (!signature) throw XMLParseError();
    return signature;
}

X509 keyInfoCertificate(XMLElement* signature)
{
    XMLElement* keyInfo = xml::findElement(signature, xml::checkName, "ds:KeyInfo", false);
    if (!keyInfo || (!keyInfo->GetText() && !keyInfo->FirstChildElement())) return X509(ByteVector{});
    XMLElement* certificate = xml::requiredChild(xml::requiredChild(keyInfo, "ds:X509Data"), "ds:X509Certificate");
    return X509(base64Bytes(xml::value(certificate)));
}

// Every child of every ds:Transforms of the Reference; a child that is no ds:Transform counts as an
// unknown transform.
std::vector<std::string> transformsOf(const XMLElement* reference)
{
    std::vector<std::string> algorithms;
    for (const XMLElement* transforms = reference->FirstChildElement("ds:Transforms"); transforms;
         transforms = transforms->NextSiblingElement("ds:Transforms"))
        for (const XMLElement* transform = transforms->FirstChildElement(); transform;
             transform = transform->NextSiblingElement())
            algorithms.push_back(xml::checkName(transform, "ds:Transform") ? xml::value(transform, "Algorithm") : "");
    return algorithms;
}

// The depth of an element below the document, its root being 0.
int depthOf(const XMLElement* element)
{
    int depth = 0;
    for (const tinyxml2::XMLNode* parent = element->Parent(); parent && parent->ToElement(); parent = parent->Parent())
        ++depth;
    return depth;
}

}  // namespace

std::pair<SignedInfo, SignatureRequisites> parseXml(std::string_view document)
{
    XMLDocument xmlDocument(true, tinyxml2::PRESERVE_WHITESPACE);
    XMLElement* root = xml::load(xmlDocument, document);
    XMLElement* signature = signatureOf(root);
    XMLElement* signedInfoElement = xml::requiredChild(signature, "ds:SignedInfo");

    SignedInfo signedInfo;
    signedInfo.canonicalizationMethod =
        xml::value(xml::requiredChild(signedInfoElement, "ds:CanonicalizationMethod"), "Algorithm");
    for (XMLElement* reference = xml::requiredChild(signedInfoElement, "ds:Reference"); reference;
         reference = reference->NextSiblingElement()) {
        Reference item;
        item.digestMethod = digestAlgorithm(xml::value(xml::requiredChild(reference, "ds:DigestMethod"), "Algorithm"));
        item.digestValue = base64Bytes(xml::value(xml::requiredChild(reference, "ds:DigestValue")));
        item.uri = xml::value(reference, "URI");
        item.transforms = transformsOf(reference);
        signedInfo.references.push_back(std::move(item));
    }

    SignatureRequisites requisites;
    requisites.signatureValue = base64Bytes(xml::value(xml::requiredChild(signature, "ds:SignatureValue")));
    requisites.referencedData = referencedData(document, root, signature, signedInfo);
    requisites.certificate = keyInfoCertificate(signature);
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
    XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    XMLElement* root = xml::load(document, templateText);
    XMLElement* signature = signatureOf(root);
    XMLElement* signedInfoElement = xml::requiredChild(signature, "ds:SignedInfo");

    XMLElement* referenceElement = signedInfoElement->FirstChildElement("ds:Reference");
    for (const Reference& reference : signedInfo.references) {
        if (!referenceElement) throw XMLParseError();
        xml::requiredChild(referenceElement, "ds:DigestValue")
            ->SetText(conv::binary_to_base64(reference.digestValue).c_str());
        referenceElement = referenceElement->NextSiblingElement();
    }
    xml::requiredChild(signature, "ds:SignatureValue")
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
    tinyxml2::XMLPrinter printer(nullptr, false, depthOf(signature));
    signature->Accept(&printer);
    std::string_view printed(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
    printed.remove_prefix(std::min(printed.find('<'), printed.size()));
    if (printed.ends_with('\n')) printed.remove_suffix(1);
    const xml::Extent extent = xml::elementExtent(templateText, xml::documentIndex(root, signature));
    std::string out(templateText.substr(0, extent.begin));
    out.append(printed);
    out.append(templateText.substr(extent.end));
    return out;
}

}  // namespace xmldsig
