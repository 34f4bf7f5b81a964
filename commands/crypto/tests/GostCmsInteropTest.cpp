// "/sign/verify" with the "zuvovi" type on the real provider (the own module's test form) against GOST
// R 34.10-2012 CMS that OpenSSL with the GOST engine made: attached and detached, with and without the
// signer's certificate and signed attributes; what the system writes again passes OpenSSL; and a session in
// internet-banking mode reads the bank form instead.
#include "commands/crypto/tests/CaseTestSupport.h"
#include "commands/crypto/tests/OwnModuleInReader.h"

#include "base/json/BinaryFormat.h"
#include "pki/cms/Pkcs7.h"
#include "pki/testing/OpenSsl.h"
#include "provider/facade/CryptoProviderRU.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace
{

using nlohmann::json;
namespace fs = std::filesystem;

struct Algorithm {
    const char* key;
    const char* paramSet;
    const char* digest;
    const char* paramSetOid;
    std::size_t signatureSize;
};

const Algorithm ALGORITHMS[] = {
    {"gost2012_256", "A", "md_gost12_256", "1.2.643.2.2.35.1", 64},
    {"gost2012_256", "TCA", "md_gost12_256", "1.2.643.7.1.2.1.1.1", 64},
    {"gost2012_512", "A", "md_gost12_512", "1.2.643.7.1.2.1.2.1", 128},
    {"gost2012_512", "B", "md_gost12_512", "1.2.643.7.1.2.1.2.2", 128},
};

// How OpenSSL signs, and what the page sends with the CMS.
struct Variant {
    const char* name;
    const char* options;
    bool attached;
    bool carriesCertificate;
};

const Variant VARIANTS[] = {
    {"CAdES attached", "-cades -nodetach", true, true},
    {"CAdES detached", "-cades", false, true},
    {"signed attributes, no certificate, attached", "-nocerts -nodetach", true, false},
    {"signed attributes, no certificate, detached", "-nocerts", false, false},
    {"no signed attributes, attached", "-nocerts -noattr -nodetach", true, false},
    {"no signed attributes, detached", "-nocerts -noattr", false, false},
};

class GostCmsInterop : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fs::create_directories(scratch);
        const std::string text = "payment order 17, amount 1000.00";
        content = ByteVector(text.begin(), text.end());
        openssl_cli::writeFile((scratch / "content").string(), content);
    }
    void TearDown() override { fs::remove_all(scratch); }

    std::string path(const std::string& name) const { return "'" + (scratch / name).string() + "'"; }
    ByteVector read(const std::string& name) const { return openssl_cli::readFile((scratch / name).string()); }

    std::string openssl(const std::string& arguments) const
    {
        const auto result = openssl_cli::runWithErrors("openssl " + arguments);
        EXPECT_EQ(result.status, 0) << arguments << "\n" << result.output;
        return result.output;
    }

    // A key with a self-signed certificate; the public key as the certificate carries it (the contents of
    // the OCTET STRING inside the key's BIT STRING, which ends the SubjectPublicKeyInfo).
    ByteVector makeSigner(const Algorithm& algorithm)
    {
        openssl(std::string("genpkey -engine gost -algorithm ") + algorithm.key + " -pkeyopt paramset:" +
                algorithm.paramSet + " -out " + path("key.pem"));
        openssl("req -engine gost -x509 -new -key " + path("key.pem") + " -subj '/CN=Signer' -days 2 -out " +
                path("cert.pem"));
        openssl("x509 -engine gost -in " + path("cert.pem") + " -noout -pubkey -out " + path("pub.pem"));
        openssl("pkey -engine gost -pubin -in " + path("pub.pem") + " -outform DER -out " + path("pub.der"));
        const ByteVector spki = read("pub.der");
        const std::size_t size = algorithm.signatureSize;
        return ByteVector(spki.end() - static_cast<long>(size), spki.end());
    }

    ByteVector opensslSigns(const Algorithm& algorithm, const Variant& variant)
    {
        openssl(std::string("cms -sign -engine gost -binary -md ") + algorithm.digest + " -in " + path("content") +
                " -signer " + path("cert.pem") + " -inkey " + path("key.pem") + " -outform DER -out " +
                path("cms.der") + " " + variant.options);
        return read("cms.der");
    }

    bool opensslVerifies(const ByteVector& cms, bool attached)
    {
        openssl_cli::writeFile((scratch / "check.der").string(), cms);
        return openssl_cli::run("openssl cms -verify -engine gost -binary -inform DER -noverify -certfile " +
                                path("cert.pem") + " -in " + path("check.der") + " -out /dev/null" +
                                (attached ? std::string() : " -content " + path("content")))
                   .status == 0;
    }

    // "/sign/verify" of the CMS: the content it carries, or the data as detached content.
    CaseAnswer verify(const ByteVector& cms, const ByteVector& data, const ByteVector& key,
                      const std::string& paramSetOid, bool internetBanking = false)
    {
        json params{{"cryptoType", "zuvovi"},
                    {"signature", conv::binary_to_format(cms, "hex")},
                    {"publicKey", conv::binary_to_format(key, "hex")},
                    {"gost3410ParamsOid", paramSetOid}};
        if (!data.empty())
            params["data"] = conv::binary_to_format(data, "hex");
        return runCase(176, params, provider, internetBanking);
    }

    const OwnModuleInReader module;
    std::shared_ptr<CryptoProviderRU> provider = std::make_shared<CryptoProviderRU>();
    fs::path scratch = fs::temp_directory_path() / ("orvex-gost-cms-" + std::to_string(::getpid()));
    ByteVector content;
};

// The signature value ends the DER (a single signer, no unsigned attributes): its two halves exchanged.
ByteVector halvesExchanged(ByteVector cms, std::size_t size)
{
    const auto start = cms.end() - static_cast<long>(size);
    std::rotate(start, start + static_cast<long>(size / 2), cms.end());
    return cms;
}

TEST_F(GostCmsInterop, OpensslCmsVerifiesAndForgeriesDoNot)
{
    for (const Algorithm& algorithm : ALGORITHMS) {
        const ByteVector key = makeSigner(algorithm);
        for (const Variant& variant : VARIANTS) {
            SCOPED_TRACE(std::string(algorithm.key) + " " + algorithm.paramSet + ", " + variant.name);
            const ByteVector cms = opensslSigns(algorithm, variant);
            ASSERT_TRUE(opensslVerifies(cms, variant.attached));
            const ByteVector data = variant.attached ? ByteVector() : content;
            // Given with the certificate, the key sent is not used; without it, the page's key is.
            const ByteVector sentKey = variant.carriesCertificate ? ByteVector() : key;
            const CaseAnswer valid = verify(cms, data, sentKey, algorithm.paramSetOid);
            EXPECT_EQ(valid.code, 0) << valid.message;
            EXPECT_EQ(valid.result, true);

            // Forgeries: the halves exchanged (OpenSSL refuses them too), other content, another key.
            const ByteVector exchanged = halvesExchanged(cms, algorithm.signatureSize);
            EXPECT_FALSE(opensslVerifies(exchanged, variant.attached));
            const CaseAnswer swapped = verify(exchanged, data, sentKey, algorithm.paramSetOid);
            EXPECT_NE(swapped.result, true) << swapped.message;
            ByteVector otherContent = content;
            otherContent.back() ^= 0x01;
            EXPECT_EQ(verify(cms, otherContent, sentKey, algorithm.paramSetOid).result, false);
            if (!variant.carriesCertificate) {
                ByteVector otherKey = key;
                otherKey[3] ^= 0x01;
                EXPECT_NE(verify(cms, data, otherKey, algorithm.paramSetOid).result, true);
            }
        }
    }
}

// The page's parameter set decides the curve when the CMS carries no certificate: another curve of the
// same size never verifies.
TEST_F(GostCmsInterop, AnotherParameterSetDoesNotVerify)
{
    const Algorithm& algorithm = ALGORITHMS[0];
    const ByteVector key = makeSigner(algorithm);
    const ByteVector cms = opensslSigns(algorithm, VARIANTS[2]);
    EXPECT_EQ(verify(cms, {}, key, algorithm.paramSetOid).result, true);
    for (const char* other : {"1.2.643.2.2.35.2", "1.2.643.2.2.35.3", "1.2.643.7.1.2.1.1.2"}) {
        SCOPED_TRACE(other);
        const CaseAnswer answer = verify(cms, {}, key, other);
        EXPECT_NE(answer.result, true) << answer.message;
    }
}

// A session in internet-banking mode (the default of a session opened without "isPelmo") reads every CMS
// in the bank form, whose GOST signature values stand as the key produced them: there OpenSSL's order
// does not verify and the halves exchanged do.
TEST_F(GostCmsInterop, ABankSessionReadsTheBankForm)
{
    for (const Algorithm& algorithm : {ALGORITHMS[0], ALGORITHMS[2]}) {
        makeSigner(algorithm);
        for (const Variant& variant : {VARIANTS[0], VARIANTS[1]}) {
            SCOPED_TRACE(std::string(algorithm.key) + ", " + variant.name);
            const ByteVector cms = opensslSigns(algorithm, variant);
            const ByteVector data = variant.attached ? ByteVector() : content;
            EXPECT_EQ(verify(cms, data, {}, algorithm.paramSetOid, true).result, false);
            const ByteVector bankForm = halvesExchanged(cms, algorithm.signatureSize);
            EXPECT_EQ(verify(bankForm, data, {}, algorithm.paramSetOid, true).result, true);
        }
    }
}

// What the system reads in the standard format it writes again as OpenSSL verifies it: the signature's
// halves back in their order. (Without the certificate the standard format names the signer by an empty
// issuer, which OpenSSL cannot match to a certificate.)
TEST_F(GostCmsInterop, TheSystemsEncodingPassesOpenssl)
{
    for (const Algorithm& algorithm : ALGORITHMS) {
        makeSigner(algorithm);
        for (const Variant& variant : VARIANTS) {
            if (!variant.carriesCertificate)
                continue;
            SCOPED_TRACE(std::string(algorithm.key) + " " + algorithm.paramSet + ", " + variant.name);
            const Pkcs7 parsed(opensslSigns(algorithm, variant), pkcs7::STANDARD);
            EXPECT_TRUE(opensslVerifies(parsed.derEncoding(true), variant.attached));
        }
    }
}

} // namespace
