// The signing, request, verification and parsing commands on CSP stand-in containers, each result
// checked with OpenSSL and each OpenSSL result read by the commands; as the test user, one process per
// test. The keys are made through the CSP binding directly.
#include "commands/crypto/tests/StandInCommands.h"

#include "base/json/BinaryFormat.h"
#include "base/text/Hex.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/pkcs10/Pkcs10.h"
#include "pki/x509/X509.h"
#include "provider/csp/CspFunctions.h"
#include "provider/csp/tests/StandInSession.h"
#include "provider/facade/CryptoProviderRU.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using cryptotest::Bytes;
using nlohmann::json;
using standin::asTestUser;
using testpki::quoted;
using testpki::TestPki;
using namespace standin_commands;

// Puts the second half in front of the first: of 64 bytes, 32 to 63 come first and 0 to 31 follow.
// For an even length a second call restores the input, so the same helper converts between the two
// signature orders in either direction.
Bytes halvesExchanged(const Bytes& signature)
{
    Bytes exchanged(signature.begin() + signature.size() / 2, signature.end());
    exchanged.insert(exchanged.end(), signature.begin(), signature.begin() + signature.size() / 2);
    return exchanged;
}

} // namespace

// One key serves the whole test, and the steps feed each other: 175 makes a request, its body goes
// to 179, and the request from 179 goes to 183. The last part turns the direction round and gives
// requests made by OpenSSL to 184. Reordering the steps breaks the chain, because 179 reads the
// 175.der that the loop leaves behind.
TEST(CommandsOnStandIn, RequestsPassOpensslAndTheSystemReadsOpensslsRequests)
{
    asTestUser(true, [] {
        TestPki pki;
        Session session;
        session.newKey(GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN, tc26_gost_3410::paramSetA_256);

        // The passes differ in the text encoding of the answer alone. Decoding with the same
        // format name has to give DER that OpenSSL takes, and each pass overwrites 175.der, so the
        // file that remains comes from the base64UrlSafe pass.
        for (const std::string format : {"hex", "base64", "base64UrlSafe"}) {
            SCOPED_TRACE(format);
            const Answer answer =
                session.run(175, {{"subjectDN", SUBJECT}, {"extensions", EXTENSIONS}, {"format", format}});
            // A failed assertion leaves the lambda at once, so a failed answer is never decoded or
            // written to disk.
            ASSERT_EQ(answer.code, 0) << answer.text;
            cryptotest::writeFile(pki.file("175.der"), decoded(answer.result, format));
            EXPECT_TRUE(pki.accepts("req -verify -noout -inform DER -in 175.der"));
            // With utf8 and -esc_msb OpenSSL prints Cyrillic as it is instead of as escapes, which
            // the search for the common name below relies on.
            const std::string text =
                pki.openssl("req -noout -text -inform DER -in 175.der -nameopt utf8,sep_comma_plus,-esc_msb");
            for (const char* shown :
                 {"CN=Иванов Иван", "INN=007707083893", "SNILS=12345678901", "OGRN=1027700132195",
                  "Digital Signature, Non Repudiation", "TLS Web Client Authentication"})
                EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
        }

        // 179 over the body of a request OpenSSL accepted: signed again, accepted again.
        const Bytes body = Pkcs10(cryptotest::readFile(pki.file("175.der"))).certRequestInfo();
        // The body is the part of a request that gets signed, without algorithm and signature. No
        // "format" is given, so the answer is decoded as hex.
        const Answer signedBody = session.run(179, {{"certificateRequestInfo", conv::bytes_to_hex(body)}});
        ASSERT_EQ(signedBody.code, 0) << signedBody.text;
        const Bytes request179 = decoded(signedBody.result, "hex");
        cryptotest::writeFile(pki.file("179.der"), request179);
        EXPECT_TRUE(pki.accepts("req -verify -noout -inform DER -in 179.der"));

        // 183 checks requests; the default engine works through the system's own module, which this
        // process has not loaded: an answered failure.
        const json request{{"certificateRequest", conv::bytes_to_hex(request179)}};
        // A copy, so that request itself stays without "cryptoType" for the last check of this
        // group, which expects an error code and not a verdict.
        json withType = request;
        withType["cryptoType"] = "cryptopro";
        EXPECT_EQ(session.run(183, withType).result, true);
        // The signature is the last field of a PKCS#10 request, so a byte five from the end lies
        // inside it. The DER lengths stay intact and the request still parses, which is why the
        // expected answer is false and not an error.
        withType["certificateRequest"] = conv::bytes_to_hex(changed(request179, request179.size() - 5));
        EXPECT_EQ(session.run(183, withType).result, false);
        EXPECT_NE(session.run(183, request).code, 0);

        // 184 reads OpenSSL's requests, DER and PEM with both markers.
        pki.openssl("genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out other.key");
        // The -utf8 option makes OpenSSL read the subject as UTF-8; without it the Cyrillic name
        // would be taken byte by byte as single characters and the comparison of commonName below
        // would fail.
        pki.openssl("req -new -key other.key -utf8 -subj '/CN=Иванов Иван/INN=007707083893/SNILS=12345678901/"
                    "OGRN=1027700132195' -outform DER -out other.der");
        pki.openssl("req -inform DER -in other.der -out other.pem");
        const Bytes der = cryptotest::readFile(pki.file("other.der"));
        Bytes pem = cryptotest::readFile(pki.file("other.pem"));
        std::string newMarkers(pem.begin(), pem.end());
        // Both marker lines need the change, or they would no longer match each other. The
        // replaced piece ends before the closing dashes, so "-----BEGIN CERTIFICATE REQUEST-----"
        // becomes "-----BEGIN NEW CERTIFICATE REQUEST-----" and the base64 body is untouched.
        for (const char* marker : {"BEGIN", "END"}) {
            const std::string plain = std::string("-----") + marker + " CERTIFICATE REQUEST";
            newMarkers.replace(newMarkers.find(plain), plain.size(),
                               std::string("-----") + marker + " NEW CERTIFICATE REQUEST");
        }
        // Parsed once from the DER form to supply the expected "thumbprint", which for a request
        // is its signature and not a digest. All three encodings carry the same request, so they
        // have to give the same value.
        const Pkcs10 parsed(der);
        for (const Bytes& encoding : {der, pem, Bytes(newMarkers.begin(), newMarkers.end())}) {
            const Answer answer = session.run(184, {{"certificateRequest", conv::bytes_to_hex(encoding)}});
            ASSERT_EQ(answer.code, 0) << answer.text;
            EXPECT_EQ(answer.result["subjectDN"]["commonName"], "Иванов Иван");
            EXPECT_EQ(answer.result["subjectDN"]["inn"], "007707083893");
            EXPECT_EQ(answer.result["subjectDN"]["snils"], "12345678901");
            EXPECT_EQ(answer.result["subjectDN"]["ogrn"], "1027700132195");
            EXPECT_EQ(answer.result["thumbprint"], conv::bytes_to_hex(parsed.signature()));
        }
        // OpenSSL's own reading of the file confirms the values expected from 184 above, so a
        // request made with a wrong subject can't go unnoticed.
        EXPECT_EQ(pki.openssl(
                      "req -noout -inform DER -in other.der -subject -nameopt utf8,sep_comma_plus,-esc_msb"),
                  "subject=CN=Иванов Иван,INN=007707083893,SNILS=12345678901,OGRN=1027700132195\n");
    });
}

TEST(CommandsOnStandIn, Gost2001KeysGetNoRequest)
{
    asTestUser(true, [] {
        Session session;
        // The session's current key is of the 2001 algorithm here, and both commands that sign a
        // request have to refuse it with code 335.
        session.newKey(GOST_R_3410_2001_GOST_R_3411_1994, crypto_pro_param::A);
        const Answer create = session.run(175, {{"subjectDN", SUBJECT}, {"extensions", EXTENSIONS}});
        EXPECT_EQ(create.code, 335);
        EXPECT_NE(create.data.find("GOST R 34.10-2001"), std::string::npos) << create.data;
        // The three bytes are a SEQUENCE with a single zero byte in it, far from a real request
        // body, and the expected answer is still the 335 that 175 gives.
        const Answer sign = session.run(179, {{"certificateRequestInfo", "300100"}});
        EXPECT_EQ(sign.code, 335);
    });
}

TEST(CommandsOnStandIn, SignaturesPassOpenssl)
{
    asTestUser(true, [] {
        TestPki pki;
        Session session;
        session.newKey(GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN, tc26_gost_3410::paramSetA_256);
        // The key has to exist before it can be certified, and the signing commands below rely on
        // this certificate, so this order must stay.
        const Bytes certificate = certifyCurrentKey(session, pki);
        const Bytes content = cryptotest::pseudoRandomBytes(700, 46);
        cryptotest::writeFile(pki.file("content"), content);
        const std::string hexContent = conv::bytes_to_hex(content);
        // Verifies one CMS against the test chain. A detached CMS has no content of its own, so
        // OpenSSL gets the file written above; -binary keeps it from translating line ends, which
        // would alter these pseudo-random bytes. Each call overwrites out.der.
        const auto cmsAccepted = [&](const Bytes& cms, bool detached, const std::string& options) {
            cryptotest::writeFile(pki.file("out.der"), cms);
            return pki.accepts(
                "cms -verify -binary -inform DER -purpose any -out /dev/null -in out.der -CAfile " +
                quoted(pki.chain()) + (detached ? " -content content " : " ") + options);
        };

        // The signed-attribute defaults (signing time, signing-certificate-v2) apply inside
        // "signedAttributes"; without it OpenSSL's CAdES check misses the certificate attribute.
        for (const bool attached : {true, false}) {
            SCOPED_TRACE(attached);
            const json params{{"dataForSign", hexContent}, {"attached", attached}};
            json withAttributes = params;
            withAttributes["signedAttributes"] = json::object();
            const Answer plain = session.run(143, params);
            const Answer cades = session.run(143, withAttributes);
            ASSERT_EQ(plain.code, 0) << plain.text;
            ASSERT_EQ(cades.code, 0) << cades.text;
            ASSERT_TRUE(cades.result.is_string());
            const Bytes cms = decoded(cades.result, "hex");
            EXPECT_TRUE(cmsAccepted(cms, !attached, ""));
            EXPECT_TRUE(cmsAccepted(cms, !attached, "-cades"));
            // The unchanged bytes were accepted just before with the same options, so the refusal
            // can come only from the changed byte.
            EXPECT_FALSE(cmsAccepted(changed(cms, cms.size() - 3), !attached, ""));
            EXPECT_TRUE(cmsAccepted(decoded(plain.result, "hex"), !attached, ""));
            EXPECT_FALSE(cmsAccepted(decoded(plain.result, "hex"), !attached, "-cades"));
        }
        const json cadesDefaults = json::object();
        // The items differ in what they leave out. The first asks for an attached CMS, the other
        // two don't mention "attached" and are expected detached. The second gives its data in
        // base64 and says so in "format", while the others rely on hex.
        const json items = json::array(
            {{{"dataForSign", hexContent}, {"attached", true}, {"signedAttributes", cadesDefaults}},
             {{"dataForSign", conv::binary_to_format(content, "base64")},
              {"format", "base64"},
              {"signedAttributes", cadesDefaults}},
             {{"dataForSign", hexContent}, {"signedAttributes", cadesDefaults}}});
        const Answer group = session.run(144, {{"groupDataForSign", items}});
        ASSERT_EQ(group.code, 0) << group.text;
        ASSERT_EQ(group.result.size(), 3u);
        // Every result is decoded as hex, the second one too: an item's "format" tells how its
        // data is encoded and doesn't change the answer. Only item 0 is attached, hence i != 0 for
        // the detached argument.
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_TRUE(cmsAccepted(decoded(group.result[i], "hex"), i != 0, "-cades")) << i;

        // "x509" alone signs with the store that holds the certificate: a detached CMS with signing time,
        // signing certificate and the certificate, in either session mode; "certId" wins over it.
        const X509 own(certificate);
        for (const bool internetBanking : {false, true}) {
            SCOPED_TRACE(internetBanking);
            // Both modes share the provider of the outer session, so the same store and key are at
            // hand and only the mode differs.
            const Session x509Session{session.provider, internetBanking};
            const Answer byCertificate =
                x509Session.run(143, {{"dataForSign", hexContent}, {"x509", conv::bytes_to_hex(certificate)}});
            ASSERT_EQ(byCertificate.code, 0) << byCertificate.text;
            const Bytes cms = decoded(byCertificate.result, "hex");
            EXPECT_TRUE(cmsAccepted(cms, true, "-cades"));
            // Called as if the CMS were attached, OpenSSL gets no content to check. Its refusal
            // shows that the content really is left out.
            EXPECT_FALSE(cmsAccepted(cms, false, ""));
            cryptotest::writeFile(pki.file("x509.der"), cms);
            // Prints the CMS structure without verifying it, because a successful verification
            // says nothing about a signing time being present.
            const std::string printed = pki.openssl("cms -cmsout -print -inform DER -in x509.der");
            EXPECT_NE(printed.find("signingTime"), std::string::npos) << printed;
        }
        // Two bytes that merely begin a DER structure are no certificate, so alone they have to
        // fail. The next call sends the same bytes together with "certId" and succeeds, which
        // shows that the id decides.
        const Answer unknown = session.run(143, {{"dataForSign", hexContent}, {"x509", "3082"}});
        EXPECT_NE(unknown.code, 0);
        const Answer byId = session.run(143, {{"dataForSign", hexContent},
                                              {"x509", "3082"},
                                              {"signedAttributes", cadesDefaults},
                                              {"certId", conv::bytes_to_hex(own.id())}});
        ASSERT_EQ(byId.code, 0) << byId.text;
        EXPECT_TRUE(cmsAccepted(decoded(byId.result, "hex"), true, "-cades"));

        // Raw signatures under the certificate's key: OpenSSL reads the ordinary order as it stands and the
        // internet-banking order (id 140's, always) with its halves exchanged.
        pki.openssl("x509 -inform DER -in " + quoted(pki.file("issued1.der")) +
                    " -pubkey -noout -out pub.pem");
        // OpenSSL hashes the content file itself and checks the signature with pub.pem, so the key
        // has to be extracted and the content written before the first call.
        const auto rawAccepted = [&](const Bytes& signature) {
            cryptotest::writeFile(pki.file("raw.sig"), signature);
            return pki.accepts("dgst -md_gost12_256 -verify pub.pem -signature raw.sig content");
        };
        const Answer raw = session.run(139, {{"groupDataForSign", json::array({hexContent})}});
        ASSERT_EQ(raw.code, 0) << raw.text;
        const Bytes ordinary = decoded(raw.result.at(0), "hex");
        const Answer bank = session.run(140, {{"dataForSign", hexContent}});
        ASSERT_EQ(bank.code, 0) << bank.text;
        const std::string bankHex = bank.result.get<std::string>();
        // The round trip through bytes loses the case of the digits and writes them anew, so
        // equality holds only if the command spells hex the way bytes_to_hex does.
        EXPECT_EQ(bankHex, conv::bytes_to_hex(conv::hex_to_bytes(bankHex))); // upper case
        const Bytes internetBanking = conv::hex_to_bytes(bankHex);
        EXPECT_TRUE(rawAccepted(ordinary));
        EXPECT_FALSE(rawAccepted(changed(ordinary, 10)));
        EXPECT_FALSE(rawAccepted(internetBanking));
        EXPECT_TRUE(rawAccepted(halvesExchanged(internetBanking)));

        EXPECT_EQ(session.run(141, json::object()).result, false);

        // An internet-banking session: the CMS carries no certificate and is checked with the key in that
        // session's byte order by the system's own verification; its raw signatures are id 140's order.
        const Session bankSession{session.provider, true};
        const Answer bankCms = bankSession.run(143, {{"dataForSign", hexContent}, {"attached", true}});
        ASSERT_EQ(bankCms.code, 0) << bankCms.text;
        // The CMS names no certificate, so the key and its parameter set have to come with the
        // call. The set must be the one the key was made with, or the point would be read on
        // another curve.
        const json bankKey{{"cryptoType", "cryptopro"},
                           {"publicKey", conv::bytes_to_hex(session.provider->getPublicKey(true).gostKey())},
                           {"gost3410ParamsOid", tc26_gost_3410::paramSetA_256}};
        json bankCheck = bankKey;
        bankCheck["signature"] = bankCms.result;
        EXPECT_EQ(bankSession.run(176, bankCheck).result, true);
        // The CMS is attached and has just passed without "data". Content that differs from the
        // signed one has to turn the answer to false, so the member counts even when the CMS
        // brings its own content.
        bankCheck["data"] = conv::bytes_to_hex(changed(content, 1));
        EXPECT_EQ(bankSession.run(176, bankCheck).result, false);
        const Answer bankParsed = bankSession.run(149, {{"cmsSign", bankCms.result}});
        ASSERT_EQ(bankParsed.code, 0) << bankParsed.text;
        EXPECT_EQ(bankParsed.result["content"], hexContent);
        EXPECT_FALSE(bankParsed.result["signerInfos"][0].contains("x509"));
        const Answer bankRaw = bankSession.run(139, {{"groupDataForSign", json::array({hexContent})}});
        EXPECT_TRUE(rawAccepted(halvesExchanged(decoded(bankRaw.result.at(0), "hex"))));

        // An XML signature made with the certificate's key verifies; a changed referenced byte does not.
        const std::string xml =
            "<doc>\n  <data id='1'>payment 100</data>\n"
            "  <ds:Signature><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
            "<ds:Reference URI=\"\"><ds:Transforms><ds:Transform "
            "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></ds:Transforms>"
            "<ds:DigestMethod Algorithm=\"urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-256\"/>"
            "<ds:DigestValue>AAAA</ds:DigestValue></ds:Reference></ds:SignedInfo><ds:SignatureValue/></"
            "ds:Signature>\n"
            "</doc>";
        // The template holds a dummy digest, AAAA, and an empty SignatureValue, so 178 can accept
        // the result only if 177 has filled in both. The empty URI refers to the whole document,
        // and the enveloped-signature transform takes the signature element out of the digest.
        const Answer xmlSigned =
            session.run(177, {{"dataForXmlSign", conv::bytes_to_hex(Bytes(xml.begin(), xml.end()))},
                              {"certId", conv::bytes_to_hex(own.id())}});
        ASSERT_EQ(xmlSigned.code, 0) << xmlSigned.text;
        std::string signedXml;
        for (const auto byte : decoded(xmlSigned.result, "hex"))
            signedXml.push_back(static_cast<char>(byte));
        const auto xmlValid = [&](const std::string& text) {
            return session.run(178, {{"signedXml", conv::bytes_to_hex(Bytes(text.begin(), text.end()))},
                                     {"cryptoType", "cryptopro"}});
        };
        EXPECT_EQ(xmlValid(signedXml).result, true);
        std::string tampered = signedXml;
        // The replaced text is 11 characters long and so is the new one; a single digit changes.
        // The XML stays well formed, so the expected answer is a plain false.
        tampered.replace(tampered.find("payment 100"), 11, "payment 900");
        EXPECT_EQ(xmlValid(tampered).result, false);
    });
}

// OpenSSL's CMS and raw signatures of a certificate issued by the test authority, verified and parsed by
// the commands; the session's store and key stay current through every verification.
TEST(CommandsOnStandIn, OpensslSignaturesAreVerifiedAndParsed)
{
    asTestUser(true, [] {
        setAllLanguages(Language::EN);
        TestPki pki;
        Session session;
        session.newKey(GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN, tc26_gost_3410::paramSetA_256);
        // Taken before the first verification, as the reference that the verify lambda compares
        // with after each call.
        const std::string storeId = session.provider->getKeyStoreId();
        const std::string keyAlias = session.provider->getKeyInfo().keyAlias;
        const testpki::Leaf signer = pki.leaf("signer", "gost2012_256 -pkeyopt paramset:A");
        const Bytes content = cryptotest::pseudoRandomBytes(900, 176);
        cryptotest::writeFile(pki.file("content"), content);
        // Signs the content file with the issued certificate and returns the DER as hex. By
        // default OpenSSL leaves the content out and puts the certificate in; -nodetach and
        // -nocerts reverse these, and -cades adds the signing-certificate attribute. Each call
        // overwrites made.der.
        const auto opensslCms = [&](const std::string& options) {
            pki.openssl("cms -sign -binary -md md_gost12_256 -in content -signer " + quoted(signer.pem) +
                        " -inkey " + quoted(signer.key) + " -outform DER -out made.der " + options);
            return conv::bytes_to_hex(cryptotest::readFile(pki.file("made.der")));
        };
        const std::string hexContent = conv::bytes_to_hex(content);
        const std::string changedContent = conv::bytes_to_hex(changed(content, 33));
        const std::string publicKey = conv::bytes_to_hex(X509(signer.der).publicKey(ENDIAN_0).gostKey());
        // Takes the parameters by value, so the caller's object stays as it was. A missing
        // "publicKey" is an error of its own, code 300 below, so the member is added when the
        // caller gives none.
        const auto verify = [&](json params) {
            params["cryptoType"] = "cryptopro";
            if (!params.contains("publicKey"))
                params["publicKey"] = "";
            const Answer answer = session.run(176, params);
            EXPECT_EQ(session.provider->getKeyStoreId(), storeId);
            EXPECT_EQ(session.provider->getKeyInfo().keyAlias, keyAlias);
            return answer;
        };

        const std::string attached = opensslCms("-cades -nodetach");
        const std::string detached = opensslCms("-cades");
        EXPECT_EQ(verify({{"signature", attached}}).result, true);
        EXPECT_EQ(verify({{"signature", detached}, {"data", hexContent}}).result, true);
        EXPECT_EQ(verify({{"signature", detached}, {"data", changedContent}}).result, false);
        // Without the signing-certificate attribute the CMS is refused, not answered false.
        const Answer plain = verify({{"signature", opensslCms("")}, {"data", hexContent}});
        // The error text has to name the missing attribute by its OID, which is that of
        // signing-certificate-v2.
        EXPECT_EQ(plain.code, 300);
        EXPECT_NE(plain.text.find("1.2.840.113549.1.9.16.2.47"), std::string::npos) << plain.text;

        // Without certificates the given key (X then Y) decides.
        const std::string bare = opensslCms("-nocerts");
        const json keyed{{"publicKey", publicKey},
                         {"gost3410ParamsOid", X509(signer.der).gost3410ParamsOid()}};
        json bareParams = keyed;
        bareParams["signature"] = bare;
        bareParams["data"] = hexContent;
        // This CMS was made without -cades and lacks the attribute too, yet it is accepted: with
        // no certificate inside, the attribute is not demanded.
        EXPECT_EQ(verify(bareParams).result, true);
        bareParams["data"] = changedContent;
        EXPECT_EQ(verify(bareParams).result, false);

        // A raw signature in OpenSSL's form is the ordinary session's byte order.
        pki.openssl("dgst -md_gost12_256 -sign " + quoted(signer.key) + " -out raw.sig content");
        const Bytes raw = cryptotest::readFile(pki.file("raw.sig"));
        json rawParams = keyed;
        // A raw signature is bare bytes that name neither algorithm nor key, so the algorithm, the
        // parameter set, the key and the data all have to be given beside it.
        rawParams["signAlgorithmOid"] = "1.2.643.7.1.1.3.2";
        rawParams["data"] = hexContent;
        rawParams["signature"] = conv::bytes_to_hex(raw);
        EXPECT_EQ(verify(rawParams).result, true);
        rawParams["signature"] = conv::bytes_to_hex(changed(raw, 5));
        EXPECT_EQ(verify(rawParams).result, false);

        // Missing members: "cryptoType" first, then the key.
        EXPECT_EQ(session.run(176, {{"signature", attached}}).code, 205);
        EXPECT_EQ(session.run(176, {{"signature", attached}, {"cryptoType", "cryptopro"}}).code, 300);
        // The two calls above go to the session directly and not through verify, so the current
        // key is compared here by hand.
        EXPECT_EQ(session.provider->getKeyInfo().keyAlias, keyAlias);

        // 149 shows what OpenSSL put in.
        const std::string serial = pki.openssl("x509 -noout -serial -in " + quoted(signer.pem));
        const Answer parsed = session.run(149, {{"cmsSign", attached}});
        ASSERT_EQ(parsed.code, 0) << parsed.text;
        EXPECT_EQ(parsed.result["content"], hexContent);
        ASSERT_EQ(parsed.result["signerInfos"].size(), 1u);
        const json& info = parsed.result["signerInfos"][0];
        EXPECT_EQ(info["x509"], conv::bytes_to_hex(signer.der));
        // OpenSSL prints the serial as "serial=", the hex digits and a line end. Dressing the
        // answer the same way compares the digits exactly, including their case and leading zeros.
        EXPECT_EQ("serial=" + info["serialNumber"].get<std::string>() + "\n", serial);
        // The OID of the 256-bit GOST R 34.11-2012 digest, the one opensslCms asks for with
        // md_gost12_256.
        EXPECT_EQ(info["digestAlgorithmOid"], "1.2.643.7.1.1.2.2");
        // For a detached CMS "content" is present and empty, whereas a missing certificate leaves
        // "x509" out altogether, as the last check shows.
        EXPECT_EQ(session.run(149, {{"cmsSign", detached}}).result["content"], "");
        const Answer withoutCertificates = session.run(149, {{"cmsSign", bare}});
        ASSERT_EQ(withoutCertificates.code, 0) << withoutCertificates.text;
        EXPECT_FALSE(withoutCertificates.result["signerInfos"][0].contains("x509"));
    });
}
