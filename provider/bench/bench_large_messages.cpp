// Time against size of a page's large messages (Google Benchmark, not run by CTest), 1 to 8 MiB:
// - CmsRead: SignedData of half signers, half small certificates, read as "/pkcs7/parse" reads it (every
//   signer with its fields and the certificate it names);
// - CmsVerify: SignedData of valid signers beside as many small certificates, verified as "/sign/verify"
//   verifies it (parsed, then each signer checked against its certificate) through the provider;
//   CmsVerifyLargeContent: half content, half valid signers over it;
// - XmlSign / XmlVerify: a document whose payload is half its size and whose signature holds References
//   to two elements and to the whole document in turn, signed as "/key/xmlSign" and verified as
//   "/xml/verifySign" through the provider over a software key.
// - XmlVerifyAttributes / XmlSignAttributes: a document of start tags with many attributes, all in one
//   element (refused by the reading) or 256 to an element (the most that is read).
// Counters: the parts of each message and whether it verified; "longest_ms", the longest stretch of one
// operation without a between_items::yield() (what another site's request waits at most behind it).
//   ./large_messages_bench --benchmark_filter=Cms
#include "base/system/BetweenItems.h"
#include "crypto/testing/OpensslTool.h"
#include "pki/cms/Pkcs7.h"
#include "pki/testing/LargeMessages.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/CryptoProviderRU.h"
#include "provider/testing/FakeDetection.h"
#include "provider/testing/SoftwareStore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace
{

const ByteVector CERT_ID{0x0C, 0x01};
constexpr std::size_t MIB = std::size_t{1} << 20;

// The provider over the software store, whose key holds a certificate that OpenSSL's GOST engine issued.
struct Signing {
    Signing()
    {
        fakedetection::setReaders({{"reader", [this] { return std::shared_ptr<KeyStore>(store); }}});
        provider.selectKeyStore(0, "S", false);
        provider.setKey("soft");
        const auto path = [this](const char* name) { return "'" + dir.file(name).string() + "'"; };
        SubjectDN subject;
        subject.commonName = "Bench key";
        Extensions extensions;
        cryptotest::writeFile(dir.file("req.der"), store->createPkcs10(*store->findKeyByAlias("soft", true), subject,
                                                                       extensions, true, GOST_R_3411_1994));
        cryptotest::run("openssl genpkey -engine gost -algorithm gost2001 -pkeyopt paramset:A -out " + path("ca.key") +
                        " 2>/dev/null");
        cryptotest::run("openssl req -engine gost -x509 -new -key " + path("ca.key") +
                        " -subj '/CN=Bench CA' -days 2 -out " + path("ca.pem") + " 2>/dev/null");
        cryptotest::run("openssl x509 -engine gost -req -inform DER -in " + path("req.der") + " -CA " + path("ca.pem") +
                        " -CAkey " + path("ca.key") + " -set_serial 77 -days 2 -outform DER -out " +
                        path("user.der") + " 2>/dev/null");
        store->issued = X509(CERT_ID, cryptotest::readFile(dir.file("user.der")));
        store->certificatesOnDevice[1] = {store->issued};
    }

    cryptotest::TempDir dir;
    std::shared_ptr<SoftwareStore> store = std::make_shared<SoftwareStore>("S");
    CryptoProviderRU provider;
};

Signing& signing()
{
    static Signing instance;
    return instance;
}

// The longest time between two yields, or between the start or end of an operation and the yield nearest
// to it, over the operations run while it lives.
class Stretches
{
  public:
    using Clock = std::chrono::steady_clock;
    explicit Stretches(benchmark::State& state) : state_(state)
    {
        between_items::set([](void* self) { static_cast<Stretches*>(self)->mark(); }, this);
    }
    ~Stretches()
    {
        between_items::set(nullptr, nullptr);
        state_.counters["longest_ms"] = std::chrono::duration<double, std::milli>(longest_).count();
    }
    Stretches(const Stretches&) = delete;
    Stretches& operator=(const Stretches&) = delete;
    void begin() { last_ = Clock::now(); }
    void mark()
    {
        const auto now = Clock::now();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }

  private:
    benchmark::State& state_;
    Clock::time_point last_ = Clock::now();
    Clock::duration longest_{};
};

void BM_CmsRead(benchmark::State& state)
{
    const ByteVector cms = largemsg::manySignersAndCertificates(static_cast<std::size_t>(state.range(0)) * MIB);
    std::size_t signers = 0;
    Stretches stretches(state);
    for (auto _ : state) {
        stretches.begin();
        const Pkcs7 parsed(cms, pkcs7::STANDARD, between_items::yield);
        benchmark::DoNotOptimize(parsed.content());
        signers = 0;
        for (const SignerInfo& signer : parsed.signerInfos()) {
            if (signers != 0)
                between_items::yield();
            benchmark::DoNotOptimize(signer.serial());
            benchmark::DoNotOptimize(signer.signature(pkcs7::BANK));
            benchmark::DoNotOptimize(signer.digest());
            benchmark::DoNotOptimize(signer.attributes().get());
            benchmark::DoNotOptimize(signer.x509().data());
            ++signers;
        }
        stretches.mark();
    }
    state.counters["signers"] = static_cast<double>(signers);
    state.counters["MiB"] = static_cast<double>(cms.size()) / MIB;
}

// Valid signers of the content by the store's key taking about signerBytes, beside other small
// certificates taking about certificateBytes.
ByteVector validSigners(std::size_t signerBytes, std::size_t certificateBytes, const ByteVector& content)
{
    Signing& s = signing();
    DataForSign item;
    item.dataForSign = content;
    item.attached = true;
    item.addSigningCertV2 = true;
    item.addUserCertificate = true;
    const Pkcs7 one(s.provider.cmsSign({item}, false).at(0), pkcs7::STANDARD);
    const SignerInfo first = one.signerInfos().at(0);
    const std::size_t signerSize = first.derEncoding(pkcs7::STANDARD).size();
    const std::size_t count = signerBytes / signerSize + 1;
    std::vector<ByteVector> signers;
    for (const Pkcs7& signature : s.store->signByCert(s.store->issued, std::vector(count, first.attributes()), false))
        signers.push_back(signature.signerInfos().at(0).derEncoding(pkcs7::STANDARD));
    std::vector<ByteVector> certificates{s.store->issued.data()};
    for (std::size_t size = 0, i = 0; size < certificateBytes; ++i) {
        certificates.push_back(largemsg::certificate("Other CA", largemsg::serialBytes(0x100000 + i), "Other").data());
        size += certificates.back().size();
    }
    return largemsg::signedData(signers, certificates, content);
}

// "/sign/verify" of the attached CMS, the signers' keys taken from their certificates.
void verifyEach(benchmark::State& state, const ByteVector& cms)
{
    bool valid = false;
    Stretches stretches(state);
    for (auto _ : state) {
        stretches.begin();
        valid = signing().provider.verifyAttachedSign(cms, "std", false, PublicKey(), "");
        stretches.mark();
    }
    state.counters["verified"] = valid;
    state.counters["signers"] = static_cast<double>(Pkcs7(cms, pkcs7::STANDARD).signerInfos().size());
    state.counters["MiB"] = static_cast<double>(cms.size()) / MIB;
}

void BM_CmsVerify(benchmark::State& state)
{
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * MIB;
    const ByteVector cms = validSigners(bytes / 2, bytes / 2, ByteVector{'x'});
    verifyEach(state, cms);
}

// Half content, half valid signers over it: the content is hashed once per digest algorithm.
void BM_CmsVerifyLargeContent(benchmark::State& state)
{
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * MIB;
    const ByteVector cms = validSigners(bytes / 2, 0, ByteVector(bytes / 2, 'c'));
    verifyEach(state, cms);
}

const std::string GOST94 = "http://www.w3.org/2001/04/xmldsig-more#gostr3411";

// A payload of half the size and a signature of References to "#a", the whole document and "#b" in turn.
std::string documentWithReferences(std::size_t bytes, std::size_t& references)
{
    std::string document = "<doc><payment Id=\"a\">";
    document.append(bytes / 2, 'p');
    document += "</payment><details Id=\"b\">to 42</details><ds:Signature><ds:SignedInfo>"
                "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>";
    const char* uris[] = {"#a", "", "#b"};
    for (references = 0; document.size() < bytes; ++references)
        document += std::string("<ds:Reference URI=\"") + uris[references % 3] +
                    "\"><ds:Transforms><ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
                    "</ds:Transforms><ds:DigestMethod Algorithm=\"" + GOST94 + "\"/><ds:DigestValue/></ds:Reference>";
    return document + "</ds:SignedInfo><ds:SignatureValue/></ds:Signature></doc>";
}

void BM_XmlSign(benchmark::State& state)
{
    std::size_t references = 0;
    const std::string document = documentWithReferences(static_cast<std::size_t>(state.range(0)) * MIB, references);
    Stretches stretches(state);
    for (auto _ : state) {
        stretches.begin();
        benchmark::DoNotOptimize(signing().provider.xmlSign(CERT_ID, document));
        stretches.mark();
    }
    state.counters["references"] = static_cast<double>(references);
}

void BM_XmlVerify(benchmark::State& state)
{
    std::size_t references = 0;
    const std::string document = documentWithReferences(static_cast<std::size_t>(state.range(0)) * MIB, references);
    const std::string signedDocument = signing().provider.xmlSign(CERT_ID, document);
    bool valid = false;
    Stretches stretches(state);
    for (auto _ : state) {
        stretches.begin();
        valid = signing().provider.verifyXmlSignature(signedDocument, "std");
        stretches.mark();
    }
    state.counters["verified"] = valid;
    state.counters["references"] = static_cast<double>(references);
}

// A signed document whose content is start tags of many attributes: one element holding them all (refused
// by the reading) or elements of as many as the bound lets through.
std::string documentWithAttributes(std::size_t bytes, std::size_t perElement)
{
    std::string document = "<doc>";
    while (document.size() < bytes) {
        document += "<e";
        for (std::size_t i = 0; i < perElement && document.size() < bytes; ++i)
            document += " attribute_with_a_long_shared_name_" + std::to_string(i) + "=\"v\"";
        document += "/>";
    }
    return document + "<ds:Signature><ds:SignedInfo><ds:CanonicalizationMethod "
                      "Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/><ds:Reference URI=\"\"><ds:Transforms>"
                      "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
                      "</ds:Transforms><ds:DigestMethod Algorithm=\"" + GOST94 + "\"/><ds:DigestValue/></ds:Reference>"
                      "</ds:SignedInfo><ds:SignatureValue/></ds:Signature></doc>";
}

// range(1): attributes per element, 0 for all of them in one element.
void BM_XmlVerifyAttributes(benchmark::State& state)
{
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * MIB;
    const std::size_t perElement = state.range(1) == 0 ? bytes : static_cast<std::size_t>(state.range(1));
    // A document that is read is signed first, so that its verification hashes and checks it whole.
    const std::string document = state.range(1) == 0
                                     ? documentWithAttributes(bytes, perElement)
                                     : signing().provider.xmlSign(CERT_ID, documentWithAttributes(bytes, perElement));
    bool valid = false;
    bool refused = false;
    for (auto _ : state) {
        try {
            valid = signing().provider.verifyXmlSignature(document, "std");
        } catch (const XMLParseError&) {
            refused = true;
        }
    }
    state.counters["refused"] = refused;
    state.counters["verified"] = valid;
}

void BM_XmlSignAttributes(benchmark::State& state)
{
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * MIB;
    const std::string document = documentWithAttributes(bytes, static_cast<std::size_t>(state.range(1)));
    bool refused = false;
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(signing().provider.xmlSign(CERT_ID, document));
        } catch (const XMLParseError&) {
            refused = true;
        }
    }
    state.counters["refused"] = refused;
}

} // namespace

BENCHMARK(BM_CmsRead)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmsVerify)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmsVerifyLargeContent)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlSign)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlVerify)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlVerifyAttributes)
    ->ArgsProduct({{1, 2, 4, 8}, {0, 256}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlSignAttributes)->ArgsProduct({{1, 2, 4, 8}, {256}})->Unit(benchmark::kMillisecond);
