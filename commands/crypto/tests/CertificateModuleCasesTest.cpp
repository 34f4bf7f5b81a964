// The self-signed certificate and chain commands through the test form of the system's own module, which
// checks request signatures and chains; the keys in CSP stand-in containers, as the test user, and OpenSSL
// the other side.
#include "commands/crypto/tests/OwnModuleInReader.h"
#include "commands/crypto/tests/StandInCommands.h"

#include "base/text/Hex.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/x509/Pem.h"
#include "pki/x509/X509.h"
#include "provider/csp/tests/StandInSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace standin_commands;
using standin::asTestUser;

// A request of the current key, made by 175 without extensions: a certificate made from it may sign
// itself as far as OpenSSL is concerned.
Bytes plainRequest(const Session& session)
{
    const Answer request = session.run(
        175, {{"subjectDN", {{"commonName", "Self"}}},
              {"extensions", {{"keyUsage", {{"digitalSignature", true}, {"keyCertSign", true}}}}}});
    EXPECT_EQ(request.code, 0) << request.text;
    return decoded(request.result, "hex");
}

} // namespace

// 182 issues a certificate whose signature OpenSSL verifies with the certificate's own key, with the
// serial number read as the page wrote it and the dates as sent; foreign and altered requests are refused.
TEST(CertificateCommandsOnStandIn, SelfSignedCertificatesPassOpenssl)
{
    asTestUser(true, [] {
        TestPki pki;
        const OwnModuleInReader module;
        Session session;
        session.newKey(GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN, tc26_gost_3410::paramSetA_256);
        const Bytes request = plainRequest(session);
        const json params{{"certificateRequest", hexOf(request)},
                          {"notBefore", "20200101000000Z"},
                          {"notAfter", "491231235959Z"}};
        const struct {
            const char* serial;
            const char* shown;
        } serials[] = {{"12abc", "serial=0C\n"}, {"18446744073709551615", "serial=FFFFFFFFFFFFFFFF\n"}};
        for (const auto& row : serials) {
            SCOPED_TRACE(row.serial);
            json issue = params;
            issue["serialNumber"] = row.serial;
            const Answer issued = session.run(182, issue);
            ASSERT_EQ(issued.code, 0) << issued.text;
            const Bytes der = decoded(issued.result, "hex");
            cryptotest::writeFile(pki.file("self.der"), der);
            pki.openssl("x509 -inform DER -in self.der -out self.pem");
            // The certificate's own key verifies its signature over the TBS part.
            const X509 certificate(der);
            cryptotest::writeFile(pki.file("self.tbs"), certificate.tbsCertificate());
            cryptotest::writeFile(pki.file("self.sig"), certificate.signature());
            pki.openssl("x509 -noout -pubkey -in self.pem -out self.pub");
            EXPECT_TRUE(pki.accepts("dgst -md_gost12_256 -verify self.pub -signature self.sig self.tbs"));
            cryptotest::writeFile(pki.file("self.tbs"), changed(certificate.tbsCertificate(), 20));
            EXPECT_FALSE(pki.accepts("dgst -md_gost12_256 -verify self.pub -signature self.sig self.tbs"));
            EXPECT_EQ(pki.openssl("x509 -noout -serial -in self.pem"), row.shown);
            EXPECT_EQ(pki.openssl("x509 -noout -dates -in self.pem"),
                      "notBefore=Jan  1 00:00:00 2020 GMT\nnotAfter=Dec 31 23:59:59 2049 GMT\n");
            // Issuer and subject both carry the request's common name (the issuer also as organization).
            const std::string names = pki.openssl("x509 -noout -subject -issuer -nameopt oneline -in self.pem");
            EXPECT_NE(names.find("subject="), std::string::npos) << names;
            EXPECT_NE(names.find("CN = Self\nissuer="), std::string::npos) << names;
            EXPECT_NE(names.find("O = Self, CN = Self\n"), std::string::npos) << names;
        }
        // A PEM request in base64, answered in base64.
        json pemRequest = params;
        pemRequest["format"] = "base64";
        pemRequest["serialNumber"] = "7";
        cryptotest::writeFile(pki.file("request.der"), request);
        pki.openssl("req -inform DER -in request.der -out request.pem");
        pemRequest["certificateRequest"] = conv::binary_to_format(cryptotest::readFile(pki.file("request.pem")), "base64");
        const Answer fromPem = session.run(182, pemRequest);
        ASSERT_EQ(fromPem.code, 0) << fromPem.text;
        EXPECT_EQ(X509(decoded(fromPem.result, "base64")).serial(), (ByteVector{0x07}));

        json refused = params;
        refused["serialNumber"] = "abc";
        EXPECT_EQ(session.run(182, refused).code, 374);
        refused["serialNumber"] = "";
        EXPECT_EQ(session.run(182, refused).code, 205);
        refused["serialNumber"] = "1";
        pki.leaf("foreign", "gost2012_256 -pkeyopt paramset:A");
        pki.openssl("req -in foreign.csr -outform DER -out foreign.csr.der");
        refused["certificateRequest"] = hexOf(cryptotest::readFile(pki.file("foreign.csr.der")));
        EXPECT_EQ(session.run(182, refused).code, 391);
        refused["certificateRequest"] = hexOf(changed(request, request.size() - 3));
        EXPECT_EQ(session.run(182, refused).code, 392);
    });
}

// 180 passes a chain the test authority made, as PEM and as DER, and names the certificate that fails.
TEST(CertificateCommandsOnStandIn, ChainsCheckedByTheOwnModule)
{
    TestPki pki;
    const OwnModuleInReader module;
    Session session;
    const testpki::Leaf fresh = pki.leaf("fresh", "gost2012_256 -pkeyopt paramset:A");
    const Bytes intermediate = pki.intermediateDer();
    const auto verify = [&](const std::vector<Bytes>& chain, const std::vector<Bytes>& crls, const std::string& format) {
        json params{{"trustedCertificates", json::array({conv::binary_to_format(pki.rootDer(), format)})},
                    {"certificateChain", json::array()},
                    {"crls", json::array()},
                    {"format", format}};
        for (const Bytes& certificate : chain)
            params["certificateChain"].push_back(conv::binary_to_format(certificate, format));
        for (const Bytes& crl : crls)
            params["crls"].push_back(conv::binary_to_format(crl, format));
        return session.run(180, params);
    };
    for (const char* format : {"hex", "base64"}) {
        SCOPED_TRACE(format);
        const Answer der = verify({fresh.der, intermediate}, {}, format);
        EXPECT_EQ(der.code, 0) << der.text;
        EXPECT_EQ(der.result, json::object());
        const Answer pem = verify({conv::x509_to_pem(fresh.der), conv::x509_to_pem(intermediate)}, {}, format);
        EXPECT_EQ(pem.code, 0) << pem.text;
        EXPECT_EQ(verify({fresh.der, intermediate}, {pki.crlDer()}, format).code, 0);

        const Answer expired = verify({pki.expiredLeaf().der, intermediate}, {}, format);
        EXPECT_EQ(expired.code, 385) << expired.text;
        EXPECT_EQ(expired.data, "0");
        const Answer revoked = verify({pki.revokedLeaf().der, intermediate}, {pki.crlDer()}, format);
        EXPECT_EQ(revoked.code, 388) << revoked.text;
        EXPECT_EQ(revoked.data, "0");
        const Answer missing = verify({fresh.der}, {}, format);
        EXPECT_EQ(missing.code, 389) << missing.text;
    }
}
