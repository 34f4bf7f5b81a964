// The certificate and certificate-addressed commands on CSP stand-in containers, as the test user, one
// process per test: what they make is checked with OpenSSL, and what OpenSSL makes is read by them.
#include "commands/crypto/tests/StandInCommands.h"

#include "base/text/Hex.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/x509/Pem.h"
#include "provider/csp/Certificates.h"
#include "provider/csp/tests/StandInSession.h"
#include "provider/errors/ProviderErrors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace standin_commands;
using standin::asTestUser;
using testpki::quoted;

// Commands 502 and 503 are called below without "format" and take and return their data in this
// form, so inputs must pass through here and results be decoded as "base64UrlSafe".
std::string urlSafe(const Bytes& bytes)
{
    return conv::binary_to_format(bytes, "base64UrlSafe");
}

// Both selections as they are now: store id and key alias.
std::pair<std::string, std::string> selection(const Session& session)
{
    // Both values are read from the provider at the moment of the call, so comparing a pair taken
    // before a command with one taken after it shows whether the command left another store or key
    // selected.
    return {session.provider->getKeyStoreInfo().id, session.provider->getKeyInfo().keyAlias};
}

} // namespace

// 170 (DER, PEM) attaches the authority's certificate for the key, 172 lists it, 174 selects the key by
// it, 171 takes it away, 181 puts it into "MY".
TEST(CertificateCommandsOnStandIn, StoreCases)
{
    asTestUser(true, [] {
        TestPki pki;
        Session session;
        session.newKey(GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN, tc26_gost_3410::paramSetA_256);
        // The request is made for the key that newKey has just made current, which is why 170 can
        // later match the issued certificate to that key.
        const Answer request = session.run(175, {{"subjectDN", SUBJECT}, {"extensions", EXTENSIONS}});
        ASSERT_EQ(request.code, 0) << request.text;
        const Bytes der = pki.issue(decoded(request.result, "hex"));

        // With nothing attached yet the list is an empty array, not an error.
        EXPECT_EQ(session.run(172, json::object()).result, json::array());
        const Answer imported = session.run(170, {{"x509", hexOf(der)}});
        ASSERT_EQ(imported.code, 0) << imported.text;
        const std::string id = imported.result.get<std::string>();
        EXPECT_FALSE(id.empty());
        const Answer listed = session.run(172, json::object());
        ASSERT_EQ(listed.result.size(), 1u) << listed.result.dump();
        EXPECT_EQ(listed.result[0]["certId"], id);
        // Without "format" command 172 gives the certificate in base64. The call further down that
        // passes "hex" gets hex, and both must decode to the same DER bytes.
        EXPECT_EQ(decoded(listed.result[0]["x509"], "base64"), der);
        EXPECT_EQ(listed.result[0]["certificateProperties"]["subject"], "Иванов Иван");

        const std::string alias = session.provider->getKeyInfo().keyAlias;
        // Dropping the key first gives the next check its meaning: newKey left this key current,
        // so the alias would match even if 174 selected nothing.
        session.provider->forgetKey();
        const Answer keySet = session.run(174, {{"certId", id}});
        ASSERT_EQ(keySet.code, 0) << keySet.text;
        EXPECT_EQ(keySet.result["keyAlias"], alias);
        EXPECT_EQ(session.provider->getKeyInfo().keyAlias, alias);
        // An id that belongs to no certificate in the container is an error with its own code, not
        // an empty answer.
        EXPECT_EQ(session.run(174, {{"certId", "0102"}}).code, 343);

        // Another key's certificate is refused and changes nothing.
        const Answer stranger = session.run(170, {{"x509", hexOf(pki.leaf("stranger", "gost2012_256 -pkeyopt paramset:A").der)}});
        // The stranger is a 256-bit GOST 2012 key too, and comparing the text with the exception's
        // own message ties the refusal to the key mismatch instead of accepting just any failure.
        EXPECT_EQ(stranger.text, InvalidKeyForCertificate().what());
        EXPECT_EQ(session.run(172, json::object()).result.size(), 1u);

        // A container keeps its certificate: the CSP deletes none.
        EXPECT_EQ(session.run(171, {{"certId", id}}).code, 324);
        EXPECT_EQ(session.run(172, json::object()).result.size(), 1u);
        // The same certificate as PEM text replaces it.
        const Bytes pem = conv::x509_to_pem(der);
        // PEM text also travels as hex of its bytes, so its leading "-----" is sent as 2d2d2d2d2d.
        // The "x509" parameter is the same for both encodings.
        const Answer again = session.run(170, {{"x509", hexOf(pem)}});
        ASSERT_EQ(again.code, 0) << again.text;
        // The id stays the same whichever encoding the certificate came in, so ids handed out
        // earlier remain usable after a replacement.
        EXPECT_EQ(again.result, id);
        EXPECT_EQ(decoded(session.run(172, {{"format", "hex"}}).result.at(0)["x509"], "hex"), der);

        // findCertificate throws when the certificate is absent. Checking this before 181 shows
        // that the later successful lookup is due to 181 and not to something already in the
        // store.
        EXPECT_THROW(capi::CertStore(L"MY").findCertificate(der), std::exception);
        EXPECT_EQ(session.run(181, json::object()).result, json::object());
        EXPECT_NO_THROW(capi::CertStore(L"MY").findCertificate(der));
    });
}

// 500 lists both containers with their certificates; 501 and 504 sign in the container they name with the
// key of the certificate they name, and OpenSSL accepts what they make; the store and key current before
// each of them are current after it, whether it succeeded or not.
TEST(CertificateCommandsOnStandIn, CommandsByCertificate)
{
    asTestUser(true, [] {
        TestPki pki;
        Session session;
        // The container named "second" is made first so that "first" is the current one
        // afterwards. The commands below address "second", so they have to switch away and back,
        // and a selection that is not restored shows up.
        session.newKey(GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN,
                                                  tc26_gost_3410::paramSetA_512, "second");
        // This has to run before the next newKey, which makes another key current.
        const Bytes secondCertificate = certifyCurrentKey(session, pki);
        session.newKey(GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN, tc26_gost_3410::paramSetA_256, "first");
        const Bytes firstCertificate = certifyCurrentKey(session, pki);
        const auto before = selection(session);

        const Answer all = session.run(500, json::object());
        ASSERT_EQ(all.code, 0) << all.text;
        ASSERT_EQ(all.result.size(), 2u) << all.result.dump();
        // The page names the store and certificate as the list gives them.
        std::string secondStore;
        std::string secondId;
        std::vector<Bytes> listed;
        // The order of the entries is not relied on: the second container is recognised by its
        // certificate's bytes, and its store id and certificate id are taken from that same entry.
        for (const json& entry : all.result) {
            EXPECT_EQ(entry["keystore"]["type"], 2);
            EXPECT_EQ(entry["keystore"]["cryptoType"], "cryptopro");
            // An assertion that stops the test, because the next line reads element 0.
            ASSERT_EQ(entry["certificates"].size(), 1u);
            listed.push_back(decoded(entry["certificates"][0]["x509"], "hex"));
            if (listed.back() == secondCertificate) {
                secondStore = entry["keystore"]["id"];
                secondId = entry["certificates"][0]["certId"];
            }
        }
        EXPECT_NE(std::find(listed.begin(), listed.end(), firstCertificate), listed.end());
        // The id is still empty if no entry matched, and everything below addresses the
        // certificate by it, so the test stops here.
        ASSERT_FALSE(secondId.empty());
        EXPECT_EQ(session.run(500, {{"cryptoType", "cryptopro"}, {"format", "base64"}}).result.size(), 2u);
        // A type with no containers here and a type that does not exist both give an empty array
        // instead of an error.
        EXPECT_EQ(session.run(500, {{"cryptoType", "signalcom"}}).result, json::array());
        EXPECT_EQ(session.run(500, {{"cryptoType", "nonexistent"}}).result, json::array());
        EXPECT_EQ(selection(session), before);

        const json named{{"keyStoreType", 2}, {"keyStoreId", secondStore}, {"certId", secondId}};
        const Bytes challenge = cryptotest::pseudoRandomBytes(40, 47);
        json authenticate = named;
        authenticate["challenge"] = hexOf(challenge);
        std::vector<Bytes> contents;
        // The same challenge is signed twice so that the two signed contents can be compared after
        // the loop.
        for (int call = 0; call < 2; ++call) {
            const Answer answer = session.run(504, authenticate);
            ASSERT_EQ(answer.code, 0) << answer.text;
            EXPECT_EQ(selection(session), before);
            cryptotest::writeFile(pki.file("auth.der"), decoded(answer.result, "hex"));
            EXPECT_TRUE(pki.accepts("cms -verify -binary -inform DER -in auth.der -purpose any -out auth.content -CAfile " +
                                    quoted(pki.chain())));
            contents.push_back(cryptotest::readFile(pki.file("auth.content")));
            // The signed content is the challenge followed by 16 more bytes, here 40 + 16 = 56.
            // The size must hold before the next line takes the first 40 bytes.
            ASSERT_EQ(contents.back().size(), challenge.size() + 16);
            EXPECT_EQ(Bytes(contents.back().begin(), contents.back().begin() + 40), challenge);
            // An altered copy of the same message must be rejected under the same options, which
            // shows that the acceptance above depends on the message's bytes.
            cryptotest::writeFile(pki.file("auth.changed.der"), changed(decoded(answer.result, "hex"), 200));
            EXPECT_FALSE(pki.accepts("cms -verify -binary -inform DER -in auth.changed.der -purpose any -out /dev/null "
                                     "-CAfile " + quoted(pki.chain())));
        }
        // Both contents begin with the same 40 bytes, so a difference can only lie in the 16 added
        // ones: these change from call to call.
        EXPECT_NE(contents[0], contents[1]);

        json group = named;
        const Bytes content = cryptotest::pseudoRandomBytes(300, 5);
        // Two items over the same content: the first asks for an attached signature, the second
        // leaves "attached" out and gets a detached one. Results come back in the order of the
        // items.
        group["groupDataForSign"] = {{{"dataForSign", hexOf(content)}, {"attached", true}},
                                     {{"dataForSign", hexOf(content)}}};
        const Answer signedGroup = session.run(501, group);
        ASSERT_EQ(signedGroup.code, 0) << signedGroup.text;
        ASSERT_EQ(signedGroup.result.size(), 2u);
        EXPECT_EQ(selection(session), before);
        cryptotest::writeFile(pki.file("content"), content);
        cryptotest::writeFile(pki.file("attached.der"), decoded(signedGroup.result[0], "hex"));
        cryptotest::writeFile(pki.file("detached.der"), decoded(signedGroup.result[1], "hex"));
        const std::string verify = "cms -verify -binary -inform DER -purpose any -out /dev/null -CAfile " + quoted(pki.chain());
        EXPECT_TRUE(pki.accepts(verify + " -in attached.der"));
        // The detached message does not carry the content, so OpenSSL has to be given it with
        // -content.
        EXPECT_TRUE(pki.accepts(verify + " -in detached.der -content content"));
        // Signed by the second container's key: its certificate is the signer's.
        cryptotest::writeFile(pki.file("second.der"), secondCertificate);
        pki.openssl("x509 -inform DER -in second.der -out second.pem");
        // With -nointern OpenSSL ignores the certificates inside the message and looks for the
        // signer only in second.pem, so a signature by the first container's key would fail here.
        EXPECT_TRUE(pki.accepts("cms -verify -binary -inform DER -in attached.der -out /dev/null -purpose any -nointern "
                                "-certfile second.pem -CAfile " + quoted(pki.chain())));

        // Failures restore the selection too.
        json unknownCertificate = authenticate;
        // Three failures follow: a store that exists with an unknown certificate, a store that
        // does not exist, and 501 without a certificate or data. Only a nonzero code is required
        // of each, but the selection must survive all three.
        unknownCertificate["certId"] = "0102";
        EXPECT_NE(session.run(504, unknownCertificate).code, 0);
        EXPECT_EQ(selection(session), before);
        json absentStore = authenticate;
        absentStore["keyStoreId"] = "no such container";
        EXPECT_NE(session.run(504, absentStore).code, 0);
        EXPECT_EQ(selection(session), before);
        EXPECT_NE(session.run(501, {{"keyStoreType", 2}, {"keyStoreId", secondStore}}).code, 0);
        EXPECT_EQ(selection(session), before);
    });
}

// 502 without "format" or algorithm envelops for three OpenSSL-held keys, each of which opens it; 503
// opens what OpenSSL envelops for a container's certificate once 181 has put it into "MY".
TEST(CertificateCommandsOnStandIn, EncryptionBetweenOpensslAndContainers)
{
    asTestUser(true, [] {
        TestPki pki;
        Session session;
        const auto recipients = pki.recipients();
        const Bytes first = cryptotest::pseudoRandomBytes(100, 1);
        // The two contents differ in length, 100 and 3000 bytes, so results returned in the wrong
        // order would not compare equal below.
        const Bytes second = cryptotest::pseudoRandomBytes(3000, 2);
        json certificates = json::array();
        for (const auto& recipient : recipients)
            certificates.push_back(urlSafe(recipient.der));
        const Answer encrypted = session.run(
            502, {{"x509List", certificates}, {"dataForEncrypt", {urlSafe(first), urlSafe(second)}}, {"cryptoType", "cryptopro"}});
        ASSERT_EQ(encrypted.code, 0) << encrypted.text;
        ASSERT_EQ(encrypted.result.size(), 2u);
        for (std::size_t item = 0; item < 2; ++item) {
            cryptotest::writeFile(pki.file("enveloped.der"), decoded(encrypted.result[item], "base64UrlSafe"));
            // The request names no algorithm, so this pins the default: the identifier must appear
            // in OpenSSL's printout of the message.
            EXPECT_NE(pki.openssl("cms -cmsout -print -inform DER -in enveloped.der").find("1.2.643.2.2.21"),
                      std::string::npos);
            for (const auto& recipient : recipients) {
                SCOPED_TRACE(recipient.pem.string());
                // One message serves all recipients: each opens it with its own certificate and
                // key, and "opened" is overwritten on every pass.
                pki.openssl("cms -decrypt -binary -inform DER -in enveloped.der -out opened -recip " + quoted(recipient.pem) +
                            " -inkey " + quoted(recipient.key));
                EXPECT_EQ(cryptotest::readFile(pki.file("opened")), item == 0 ? first : second);
            }
        }

        // A container's key opens OpenSSL's message once its certificate is in "MY".
        session.newKey(GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN, tc26_gost_3410::paramSetA_256);
        const Bytes certificate = certifyCurrentKey(session, pki);
        cryptotest::writeFile(pki.file("container.der"), certificate);
        pki.openssl("x509 -inform DER -in container.der -out container.pem");
        cryptotest::writeFile(pki.file("plain"), second);
        pki.openssl("cms -encrypt -gost89 -binary -in plain -outform DER -out to-container.der container.pem");
        const json decrypt{{"dataForDecrypt", {urlSafe(cryptotest::readFile(pki.file("to-container.der")))}},
                           {"cryptoType", "cryptopro"}};
        // The key is current and its certificate is in the container, yet 503 must still fail,
        // because the request names no certificate and "MY" does not hold this one yet. Run after
        // 181, this check would lose its meaning.
        EXPECT_NE(session.run(503, decrypt).code, 0);
        ASSERT_EQ(session.run(181, json::object()).code, 0);
        const Answer opened = session.run(503, decrypt);
        ASSERT_EQ(opened.code, 0) << opened.text;
        ASSERT_EQ(opened.result.size(), 1u);
        EXPECT_EQ(decoded(opened.result[0], "base64UrlSafe"), second);
        json hexDecrypt = decrypt;
        hexDecrypt["format"] = "hex";
        // "format" governs input and output alike, so the message has to be encoded again as hex.
        // The braces around the single string make a JSON array of one item.
        hexDecrypt["dataForDecrypt"] = {hexOf(cryptotest::readFile(pki.file("to-container.der")))};
        EXPECT_EQ(decoded(session.run(503, hexDecrypt).result.at(0), "hex"), second);
    });
}

