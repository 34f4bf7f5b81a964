// What the certificate and certificate-addressed cases read from the params, hand to the provider and
// answer; the provider is scripted, PIN dialogs are typed by the scripted window back-end, and the
// certificates come from a small OpenSSL authority.
#include "commands/crypto/tests/CaseTestSupport.h"
#include "commands/crypto/tests/EnvelopeRequests.h"
#include "commands/crypto/tests/ScriptedWindowsTest.h"

#include "api/json/ResultEncoding.h"
#include "api/security/Security.h"
#include "base/fs/tests/TestSupport.h"
#include "base/json/BinaryFormat.h"
#include "base/system/BetweenItems.h"
#include "base/text/Encoding.h"
#include "base/text/Hex.h"
#include "commands/crypto/SerialNumber.h"
#include "commands/testing/TestPki.h"
#include "dialogs/toolkit/scripted/ScriptedToolkit.h"
#include "pki/cms/CmsErrors.h"
#include "provider/errors/ProviderErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{

namespace s = toolkit::scripted;
using fake::FakeCryptoProvider;
using nlohmann::json;
using testpki::TestPki;
using Args = std::vector<std::string>;

// A scripted provider that also keeps the items it was asked to sign by certificate, flags included.
class ItemKeepingProvider : public FakeCryptoProvider
{
  public:
    // The base class records a call as text, for example 0A, 01, false, which leaves out the flags
    // of each item. The full items are stored before the base is called, so they remain even when
    // a scripted error is thrown from it.
    std::vector<ByteVector> signByCertificate(const ByteVector& certificateId, const std::vector<DataForSign>& items,
                                              bool isPelmo) override
    {
        signed_.insert(signed_.end(), items.begin(), items.end());
        return FakeCryptoProvider::signByCertificate(certificateId, items, isPelmo);
    }
    // Grows over all the calls made on one provider, so a test that runs several commands finds
    // their items one after another.
    std::vector<DataForSign> signed_;
};

// Tests script the provider by operation name: "returns" and "throws" queue one outcome each,
// taken in the order given, and the "always" forms answer the calls for which nothing is queued.
// The order of the scripted lines is therefore the order in which the command must make its calls.
class CertificateCasesTest : public ScriptedWindowsTest
{
  protected:
    // One authority serves the whole suite, since the tests only read its certificates, and it is
    // released when the suite ends.
    static void SetUpTestSuite() { pki = std::make_unique<TestPki>(); }
    static void TearDownTestSuite() { pki.reset(); }

    using Answer = CaseAnswer;
    Answer run(std::uint32_t id, const json& params, bool bankMode = false)
    {
        // Each run makes a new command on whatever provider the fixture holds at that moment, so
        // recorded calls add up until a test replaces the provider.
        return runCase(id, params, provider, bankMode);
    }
    Args arguments(const char* operation, std::size_t call = 0) const
    {
        // The index counts calls of this one operation from 0. Reading with at() makes a call that
        // never happened fail the test instead of reading past the end.
        return provider->calls(operation).at(call).arguments;
    }
    // The provider calls other than the frame's own (the saved selection and the key-access check).
    Args caseOperations() const
    {
        // The order of the calls is kept, so a test can also check which operation came first.
        Args operations;
        for (const auto& operation : provider->operations())
            if (operation != "getKeyStoreInfo" && operation != "getKeyInfo" && operation != "forgetKeyStore")
                operations.push_back(operation);
        return operations;
    }

    static std::unique_ptr<TestPki> pki;
    // Every test starts with its own provider. Some replace it midway to drop the outcomes still
    // queued and the calls recorded so far.
    std::shared_ptr<ItemKeepingProvider> provider = std::make_shared<ItemKeepingProvider>();
};

std::unique_ptr<TestPki> CertificateCasesTest::pki;

// Stands in for a signature wherever one is expected: it reads 3001AA in a hexadecimal answer and
// MAGq in a base64 one.
const ByteVector CMS_A{0x30, 0x01, 0xAA};

// With login set, the listing asks for a PIN in a dialog before it reads the store's certificates;
// without it no dialog is expected.
KeyStoreInfo store(KeyStoreType type, const std::string& id, const std::string& cryptoType, bool login = false)
{
    KeyStoreInfo info;
    info.type = type;
    info.id = id;
    info.cryptoType = cryptoType;
    info.loginRequired = login;
    return info;
}

KeyInfo keyNamed(const std::string& alias)
{
    KeyInfo key;
    key.keyAlias = alias;
    return key;
}

// Gives the same text the fake provider writes for a byte argument, so DER can be compared
// directly with a recorded call.
std::string hexOf(const cryptotest::Bytes& bytes)
{
    return conv::bytes_to_hex(bytes);
}

// The id is answered in hexadecimal whatever "format" says; "x509" is read in "format".
TEST_F(CertificateCasesTest, ImportAnswersTheIdInHexadecimal)
{
    const cryptotest::Bytes der = pki->revokedLeaf().der;
    // One outcome serves one call, which is why it is queued again before the second import.
    provider->returns("importCertificate", ByteVector{0x0A, 0xFF});
    const Answer imported = run(170, {{"x509", hexOf(der)}});
    ASSERT_EQ(imported.code, 0) << imported.message;
    EXPECT_EQ(imported.result, "0AFF");
    // The second argument is the certificate category, which is 1 when the request has no
    // "certType".
    EXPECT_EQ(arguments("importCertificate"), (Args{hexOf(der), "1"}));

    provider->returns("importCertificate", ByteVector{0x0A, 0xFF});
    EXPECT_EQ(run(170, {{"x509", conv::binary_to_format(der, "base64")}, {"format", "base64"}, {"certType", 2}}).result,
              "0AFF");
    // The provider receives the same DER as in the first import, since the base64 is decoded
    // before the call.
    EXPECT_EQ(arguments("importCertificate", 1), (Args{hexOf(der), "2"}));

    // A revocation list gets no id.
    EXPECT_EQ(run(170, {{"x509", hexOf(pki->crlDer())}, {"certType", 4}}).result, "");
    EXPECT_EQ(arguments("importCertificate", 2).at(1), "4");
}

TEST_F(CertificateCasesTest, ImportRefusals)
{
    // This refusal has code 300, the same as the wrongly typed "certType" in the table below. Only
    // the call count at the end tells the provider's answer from a refusal of the params.
    provider->alwaysThrows("importCertificate", InvalidKeyForCertificate());
    // Another key's certificate: the provider's refusal is the answer.
    EXPECT_EQ(run(170, {{"x509", "3082"}}).code, 300);
    EXPECT_EQ(run(170, {{"x509", "3082"}}).message, InvalidKeyForCertificate().what());
    // A missing or undecodable "x509" answers 203, an empty one 205, an unknown format 204, and a
    // "certType" sent as text 300.
    const struct {
        json params;
        int code;
    } refusals[] = {
        {json::object(), 203},
        {{{"x509", ""}}, 205},
        {{{"x509", "3082"}, {"format", "base32"}}, 204},
        {{{"x509", "30G2"}}, 203},
        {{{"x509", "3082"}, {"certType", "1"}}, 300},
    };
    for (const auto& refusal : refusals)
        EXPECT_EQ(run(170, refusal.params).code, refusal.code) << refusal.params.dump();
    // The two calls are those made before the table: no row of it got as far as the provider.
    EXPECT_EQ(provider->count("importCertificate"), 2u);
}

// The id is read as hexadecimal even when "format" says base64, and it is handed on as bytes:
// "0aff" is recorded as 0AFF.
TEST_F(CertificateCasesTest, DeletePassesTheIdAndCategory)
{
    const Answer deleted = run(171, {{"certId", "0aff"}, {"format", "base64"}});
    EXPECT_EQ(deleted.code, 0);
    EXPECT_EQ(deleted.result, json::object());
    EXPECT_EQ(arguments("deleteCertificate"), (Args{"0AFF", "1"}));
    run(171, {{"certId", "01"}, {"certType", 3}});
    EXPECT_EQ(arguments("deleteCertificate", 1), (Args{"01", "3"}));

    // A missing id, an empty one, a character that is no hexadecimal digit and an odd number of
    // digits all answer 203. An empty "x509" on import differs: it answers 205.
    for (const json& params : {json::object(), json{{"certId", ""}}, json{{"certId", "0G"}}, json{{"certId", "ABC"}}})
        EXPECT_EQ(run(171, params).code, 203) << params.dump();
    EXPECT_EQ(provider->count("deleteCertificate"), 2u);
}

// Base64 by default; each certificate with its id, properties and DER.
TEST_F(CertificateCasesTest, ListAnswersCertificateObjects)
{
    const X509 first(ByteVector{0x01}, pki->revokedLeaf().der);
    const X509 second(ByteVector{0x02}, pki->expiredLeaf().der);
    // Two listings read this, in base64 and then in hexadecimal, so a single queued outcome would
    // not do.
    provider->alwaysReturns("certificates", std::vector<X509>{first, second});
    const Answer listed = run(172, json::object());
    ASSERT_EQ(listed.code, 0) << listed.message;
    ASSERT_EQ(listed.result.size(), 2u);
    // The first entry is compared with what the encoder makes, the second field by field, so that
    // a mistake in the encoder cannot hide by being on both sides.
    EXPECT_EQ(listed.result[0], conv::certificateToJson(first, "base64"));
    EXPECT_EQ(listed.result[1]["certId"], "02");
    EXPECT_EQ(listed.result[1]["x509"], conv::binary_to_format(pki->expiredLeaf().der, "base64"));
    EXPECT_EQ(listed.result[1]["certificateProperties"]["subject"], "expired");
    EXPECT_EQ(arguments("certificates"), Args{"1"});

    EXPECT_EQ(run(172, {{"format", "hex"}, {"certType", 2}}).result[0]["x509"], hexOf(pki->revokedLeaf().der));
    EXPECT_EQ(arguments("certificates", 1), Args{"2"});

    // A new provider has no certificates scripted. The answer must then be an empty array, which a
    // page can walk, and not null.
    provider = std::make_shared<ItemKeepingProvider>();
    EXPECT_EQ(run(172, json::object()).result, json::array());
}

// What OpenSSL shows of a certificate, sent as DER and as PEM text, both in hexadecimal.
TEST_F(CertificateCasesTest, ParseShowsWhatOpensslShows)
{
    const auto& leaf = pki->expiredLeaf();
    // The RFC2253 option makes OpenSSL print names as CN=expired without spaces, so the expected
    // lines below can be put together as text.
    const std::string shown =
        pki->openssl("x509 -noout -serial -subject -issuer -dates -nameopt RFC2253 -in " + testpki::quoted(leaf.pem));
    // The PEM file is sent as it is, armour lines included. The command has to recognise the text
    // form, as nothing in the request says which of the two it is.
    const cryptotest::Bytes pem = cryptotest::readFile(leaf.pem);
    for (const cryptotest::Bytes& sent : {leaf.der, pem}) {
        const Answer parsed = run(173, {{"x509", hexOf(sent)}});
        ASSERT_EQ(parsed.code, 0) << parsed.message;
        const json& properties = parsed.result;
        // The line break is part of the search: without it a serial number or name that is only
        // the beginning of the real one would also be found.
        EXPECT_NE(shown.find("serial=" + properties["serialNumber"].get<std::string>() + "\n"), std::string::npos)
            << shown;
        EXPECT_NE(shown.find("subject=CN=" + properties["subject"].get<std::string>() + "\n"), std::string::npos);
        EXPECT_NE(shown.find("issuer=CN=" + properties["issuer"].get<std::string>() + "\n"), std::string::npos);
        EXPECT_EQ(properties["subject"], "expired");
        EXPECT_EQ(properties["issuer"], "Orvex Test Issuing CA");
        // The times keep the certificate's own form of two digits for the year: 200101000000Z is
        // the 1 January 2020 that OpenSSL prints.
        EXPECT_EQ(properties["notBefore"], "200101000000Z");
        EXPECT_EQ(properties["notAfter"], "200201000000Z");
        EXPECT_NE(shown.find("notBefore=Jan  1 00:00:00 2020 GMT"), std::string::npos) << shown;
        EXPECT_NE(shown.find("notAfter=Feb  1 00:00:00 2020 GMT"), std::string::npos) << shown;
    }
    // Base64 of the DER when "format" says so; a broken certificate is the parser's error.
    EXPECT_EQ(run(173, {{"x509", conv::binary_to_format(leaf.der, "base64")}, {"format", "base64"}}).result,
              run(173, {{"x509", hexOf(leaf.der)}}).result);
    // The first value is well-formed DER, a sequence holding the integer 0, but no certificate;
    // the second announces more bytes than it has. Only failure is checked, not the parser's exact
    // code.
    EXPECT_NE(run(173, {{"x509", "3003020100"}}).code, 0);
    EXPECT_NE(run(173, {{"x509", "0102"}}).code, 0);
    EXPECT_EQ(run(173, json::object()).code, 203);
    // Parsing works on the sent bytes alone. The whole record is checked here, so not even the
    // frame's own calls may appear.
    EXPECT_TRUE(provider->calls().empty());
}

// A certificate without a key is an ordinary answer, null with code 0, while a certificate that is
// not found stays an error, 343. Callers can tell the two apart only by this.
TEST_F(CertificateCasesTest, KeySetAnswersTheKeyOrNull)
{
    provider->returns("setKeyByCertificate", keyNamed("signing"));
    const Answer selected = run(174, {{"certId", "0a"}});
    EXPECT_EQ(selected.code, 0);
    EXPECT_EQ(selected.result, json(keyNamed("signing")));
    EXPECT_EQ(arguments("setKeyByCertificate"), Args{"0A"});

    provider->throws("setKeyByCertificate", KeyNotFound());
    const Answer none = run(174, {{"certId", "0b"}});
    EXPECT_EQ(none.code, 0);
    EXPECT_TRUE(none.result.is_null());

    provider->throws("setKeyByCertificate", CertificateNotFound());
    EXPECT_EQ(run(174, {{"certId", "0c"}}).code, 343);
    EXPECT_EQ(run(174, json::object()).code, 203);
    // Three calls for four requests: the one without "certId" was refused with 203 before the
    // provider was asked.
    EXPECT_EQ(provider->count("setKeyByCertificate"), 3u);
}

// The fake writes a list as its items in hexadecimal joined by commas, so two certificates of the
// chain read 0102,03 and an empty list reads as an empty text.
TEST_F(CertificateCasesTest, VerifyPassesTheThreeLists)
{
    const Answer verified = run(180, {{"certificateChain", {"0102", "03"}}, {"trustedCertificates", {"AA"}},
                                      {"crls", json::array()}});
    EXPECT_EQ(verified.code, 0);
    EXPECT_EQ(verified.result, json::object());
    EXPECT_EQ(arguments("verifyCertificate"), (Args{"0102,03", "AA", ""}));

    // A chain that is not an array counts as an empty list and the command goes on. An array with
    // a number in it is different: the last check expects 300 for it.
    run(180, {{"format", "base64"}, {"crls", {"AQI="}}, {"certificateChain", "not a list"}});
    EXPECT_EQ(arguments("verifyCertificate", 1), (Args{"", "", "0102"}));

    // The index of the failing certificate is the answer's data.
    provider->throws("verifyCertificate", VerifyCertValidityError(2));
    const Answer expired = run(180, json::object());
    EXPECT_EQ(expired.code, 385);
    EXPECT_EQ(expired.data, "2");
    EXPECT_EQ(arguments("verifyCertificate", 2), (Args{"", "", ""}));
    EXPECT_EQ(run(180, {{"certificateChain", {1}}}).code, 300);
}

// The params are not looked at, so an unknown one does no harm. A provider that lacks the function
// answers 324.
TEST_F(CertificateCasesTest, InstallToSystemStore)
{
    EXPECT_EQ(run(181, {{"anything", 1}}).result, json::object());
    provider->throws("installCertificateToSystemStore", FunctionNotImplemented());
    EXPECT_EQ(run(181, json::object()).code, 324);
    EXPECT_EQ(provider->count("installCertificateToSystemStore"), 2u);
}

// The conversion follows the C library's strtoull: leading blanks and a sign are skipped and
// reading stops at the first character that is no digit. Unlike that function, it throws when
// there are no digits or the number is too large.
TEST(SerialNumberText, ReadsLikeTheStandardUnsignedConversion)
{
    // A negative number wraps as unsigned arithmetic does, so "-1" becomes the largest 64-bit
    // value, 2^64 - 1. Leading zeros do not count towards the length.
    const struct {
        const char* text;
        std::uint64_t number;
    } read[] = {
        {"12abc", 12},
        {"  \t+7", 7},
        {"0", 0},
        {"-1", 18446744073709551615ull},
        {"18446744073709551615", 18446744073709551615ull},
        {"0018446744073709551615x", 18446744073709551615ull},
    };
    for (const auto& row : read)
        EXPECT_EQ(crypto_command::serialNumber(row.text), row.number) << row.text;
    // The first four hold no number where one is read; in "- 1" a blank follows the sign. The last
    // two exceed 64 bits, the first of them by exactly one.
    for (const char* refused : {"abc", "+", "- 1", " ", "18446744073709551616", "99999999999999999999"}) {
        try {
            crypto_command::serialNumber(refused);
            // Reached only when no exception was thrown, which would otherwise pass unnoticed.
            ADD_FAILURE() << refused;
        } catch (const BasicException& error) {
            EXPECT_EQ(error.code(), 374) << refused;
            EXPECT_EQ(error.data(), "");
        }
    }
}

TEST_F(CertificateCasesTest, SelfSignedReadsItsParams)
{
    // The two dates are in different forms on purpose: fourteen digits with the full year, and
    // twelve with a two-digit year, each ending in Z. Both are accepted.
    const json valid{{"certificateRequest", "3082"},
                     {"serialNumber", "12abc"},
                     {"notBefore", "20260101000000Z"},
                     {"notAfter", "270101000000Z"}};
    provider->alwaysReturns("createSelfSignedCertificate", X509(pki->revokedLeaf().der));
    const Answer issued = run(182, valid);
    ASSERT_EQ(issued.code, 0) << issued.message;
    EXPECT_EQ(issued.result, hexOf(pki->revokedLeaf().der));
    // "12abc" reaches the provider as the number 12, so the tolerant reading of serial numbers
    // applies to the command as well.
    EXPECT_EQ(arguments("createSelfSignedCertificate"), (Args{"3082", "12", "-"}));

    json base64 = valid;
    base64["format"] = "base64";
    // MII= is base64 for the bytes 30 82, so the provider must receive the same request as in the
    // hexadecimal run.
    base64["certificateRequest"] = "MII=";
    EXPECT_EQ(run(182, base64).result, conv::binary_to_format(pki->revokedLeaf().der, "base64"));
    EXPECT_EQ(arguments("createSelfSignedCertificate", 1).at(0), "3082");

    // Runs the valid request with one param changed. Null removes the key, any other value
    // replaces it, so each refusal below has a single cause.
    const auto with = [&](const char* key, json value) {
        json params = valid;
        if (value.is_null())
            params.erase(key);
        else
            params[key] = std::move(value);
        return run(182, params);
    };
    EXPECT_EQ(with("serialNumber", "abc").code, 374);
    EXPECT_STREQ(with("serialNumber", "abc").message.c_str(), "Incorrect serial number");
    EXPECT_EQ(with("serialNumber", "18446744073709551616").code, 374);
    // For these three a missing value and an empty one give the same code, 205. For
    // "certificateRequest" they differ: 203 when missing, 205 when empty.
    for (const char* key : {"serialNumber", "notBefore", "notAfter"}) {
        EXPECT_EQ(with(key, "").code, 205) << key;
        EXPECT_EQ(with(key, nullptr).code, 205) << key;
    }
    EXPECT_EQ(with("certificateRequest", nullptr).code, 203);
    EXPECT_EQ(with("certificateRequest", "").code, 205);
    // Thirteen digits before the Z: one too few for the long form and one too many for the short
    // one. The next check has the right digits but no Z.
    const Answer shortTime = with("notBefore", "2026010100000Z");
    EXPECT_EQ(shortTime.code, 203);
    EXPECT_EQ(with("notAfter", "270101000000").code, 203);
    // Only the hexadecimal and base64 runs reached the provider; the refused requests stopped
    // before it.
    EXPECT_EQ(provider->count("createSelfSignedCertificate"), 2u);

    // A queued error goes ahead of the standing outcome for one call, so the two refusals can be
    // scripted over the same provider.
    provider->throws("createSelfSignedCertificate", InvalidKeyForPkcs10());
    EXPECT_EQ(run(182, valid).code, 391);
    provider->throws("createSelfSignedCertificate", InvalidPkcs10Sign());
    EXPECT_EQ(run(182, valid).code, 392);
}

// Two devices (one asks for its PIN, the other's dialog is cancelled), two containers, the other kinds
// unreachable; the cancelled device is missing while its neighbours are present.
TEST_F(CertificateCasesTest, ListWalksEveryKindAndSkipsWhatFails)
{
    const X509 certificate(ByteVector{0x07}, pki->revokedLeaf().der);
    provider->throws("getKeyStoreInfo", KeyStoreNotSelected()); // nothing selected before
    // One outcome for each kind of store, in the order the kinds are visited. Kinds that throw or
    // have no stores add nothing to the answer and do not end the walk.
    provider->returns("keyStoreList", std::vector<std::string>{"D1", "D2", "D3"});
    provider->returns("keyStoreList", std::vector<std::string>{"C1", "C2"});
    provider->throws("keyStoreList", FunctionNotImplemented());
    provider->throws("keyStoreList", CryptoTypeNotAllowed("signalcom"));
    provider->returns("keyStoreList", std::vector<std::string>{});
    provider->throws("keyStoreList", CryptoTypeNotAllowed("microsoft"));
    // The first answer to this question went to the frame's saved selection. These five go to the
    // stores as they are selected, D1 to D3 and then C1 and C2, and only the first two ask for a
    // login.
    provider->returns("getKeyStoreInfo", store(0, "D1", "rutoken_2", true));
    provider->returns("getKeyStoreInfo", store(0, "D2", "zuvovi", true));
    provider->returns("getKeyStoreInfo", store(0, "D3", "zuvovi"));
    provider->returns("getKeyStoreInfo", store(2, "C1", "cryptopro"));
    provider->returns("getKeyStoreInfo", store(2, "C2", "cryptopro"));
    provider->alwaysThrows("getKeyStoreInfo", KeyStoreNotSelected());
    // Refuses the first PIN typed for D1; the second has nothing queued against it and is
    // accepted.
    provider->throws("setPin", InvalidPassword(9));
    // Four outcomes for five stores: D1, D3, C1 and C2. D2 takes none, because its cancelled login
    // ends the work on it before the certificates are read.
    provider->returns("certificates", std::vector<X509>{certificate});
    provider->throws("certificates", std::runtime_error("unreadable")); // D3
    provider->returns("certificates", std::vector<X509>{});
    provider->returns("certificates", std::vector<X509>{certificate, certificate});
    // The first dialog is for D1, which gets a wrong PIN and then the right one. The second is for
    // D2, where Escape discards the typed text without trying it.
    scripted->addWindowSteps({s::type("0000"), s::pressReturn(), s::type("1234"), s::pressReturn()});
    scripted->addWindowSteps({s::type("12"), s::pressEscape()});

    const Answer listed = run(500, json::object());
    ASSERT_EQ(listed.code, 0) << listed.message;
    // Of five stores three remain: D2 was cancelled and D3 could not be read. C1 stays in the
    // answer although it has no certificates.
    ASSERT_EQ(listed.result.size(), 3u) << listed.result.dump();
    EXPECT_EQ(listed.result[0]["keystore"]["id"], "D1");
    EXPECT_EQ(listed.result[0]["certificates"][0], conv::certificateToJson(certificate, "hex"));
    EXPECT_EQ(listed.result[1]["keystore"]["id"], "C1");
    EXPECT_EQ(listed.result[1]["certificates"], json::array());
    EXPECT_EQ(listed.result[2]["keystore"]["id"], "C2");
    EXPECT_EQ(listed.result[2]["certificates"].size(), 2u);

    Args kinds;
    for (const auto& call : provider->calls("keyStoreList"))
        kinds.push_back(call.arguments.at(0));
    // The list shows that the walk went on after each kind that threw.
    EXPECT_EQ(kinds, (Args{"0", "2", "3", "4", "8", "9"}));
    // Three devices and two containers were selected, so index 3 below is C1.
    EXPECT_EQ(provider->calls("selectKeyStore").size(), 5u);
    EXPECT_EQ(arguments("selectKeyStore", 3), (Args{"2", "C1", "false"}));
    // Both attempts belong to D1, since the dialog for D2 was closed before a PIN was sent.
    EXPECT_EQ(provider->calls("setPin").size(), 2u);
    EXPECT_EQ(arguments("setPin", 1), Args{"1234"});
    EXPECT_EQ(provider->count("certificates"), 4u);
    EXPECT_EQ(arguments("certificates"), Args{"1"});
    // Nothing was selected before, so nothing is after.
    EXPECT_EQ(provider->operations().back(), "forgetKeyStore");
}

TEST_F(CertificateCasesTest, ListFilterVisitsOneKindOnly)
{
    provider->throws("getKeyStoreInfo", KeyStoreNotSelected());
    provider->returns("keyStoreList", std::vector<std::string>{"C1", "C2", "C3"});
    // C2 cannot be selected and so is never asked for its description, which is why the next
    // outcome queued here belongs to C3.
    provider->returns("getKeyStoreInfo", store(2, "C1", "cryptopro"));
    provider->throws("selectKeyStore", std::runtime_error("gone")); // the frame does not see C2
    provider->returns("getKeyStoreInfo", store(2, "C3", "signalcom"));
    provider->returns("certificates", std::vector<X509>{});
    const Answer listed = run(500, {{"cryptoType", "cryptopro"}, {"format", "base64"}});
    ASSERT_EQ(listed.code, 0);
    ASSERT_EQ(listed.result.size(), 1u);
    EXPECT_EQ(listed.result[0]["keystore"]["id"], "C1");
    EXPECT_EQ(provider->calls("keyStoreList").size(), 1u);
    EXPECT_EQ(arguments("keyStoreList"), Args{"2"});
    // Only C1 had its certificates read: C2 could not be selected, and C3 turned out to be of
    // another crypto type than the filter.
    EXPECT_EQ(provider->count("certificates"), 1u);

    // Devices only, and only those of that crypto type.
    provider = std::make_shared<ItemKeepingProvider>();
    provider->throws("getKeyStoreInfo", KeyStoreNotSelected());
    provider->returns("keyStoreList", std::vector<std::string>{"D1", "D2"});
    // Devices of different types share one kind, so the filter is applied again to each device's
    // own description. D1 is dropped by it and D2 stays.
    provider->returns("getKeyStoreInfo", store(0, "D1", "zuvovi"));
    provider->returns("getKeyStoreInfo", store(0, "D2", "rutoken"));
    const Answer devices = run(500, {{"cryptoType", "rutoken"}});
    ASSERT_EQ(devices.result.size(), 1u);
    EXPECT_EQ(devices.result[0]["keystore"]["id"], "D2");
    EXPECT_EQ(arguments("keyStoreList"), Args{"0"});
    EXPECT_EQ(provider->calls("keyStoreList").size(), 1u);

    // A crypto type no kind serves touches no store.
    provider = std::make_shared<ItemKeepingProvider>();
    provider->alwaysThrows("getKeyStoreInfo", KeyStoreNotSelected());
    const Answer unknown = run(500, {{"cryptoType", "nonexistent"}});
    EXPECT_EQ(unknown.code, 0);
    EXPECT_EQ(unknown.result, json::array());
    // The frame's own questions are left out of this list, so it is empty when no store was listed
    // or selected.
    EXPECT_EQ(caseOperations(), Args{});
}

// The store is named before anything else is read; a missing device answers 301 with the id given.
TEST_F(CertificateCasesTest, StoreSelectionComesFirst)
{
    // The signing and the authentication begin with the same selection of a store, so both must
    // refuse the same params in the same way.
    for (const std::uint32_t id : {501u, 504u}) {
        // A missing type answers 300, while a type sent as text, an empty or missing store id and
        // a missing "certId" answer 203.
        const struct {
            json params;
            int code;
        } refusals[] = {
            {{{"keyStoreId", "A"}, {"certId", "01"}}, 300},
            {{{"keyStoreType", "0"}, {"keyStoreId", "A"}, {"certId", "01"}}, 203},
            {{{"keyStoreType", 0}, {"keyStoreId", ""}, {"certId", "01"}}, 203},
            {{{"keyStoreType", 0}, {"certId", "01"}}, 203},
            {{{"keyStoreType", 0}, {"keyStoreId", "A"}}, 203},
        };
        for (const auto& refusal : refusals)
            EXPECT_EQ(run(id, refusal.params).code, refusal.code) << id << refusal.params.dump();
        // A store must not be selected until its type, its id and the presence of "certId" have
        // been checked.
        EXPECT_EQ(provider->count("selectKeyStore"), 0u);

        // The error is scripted with a different id from the requested one, so the checks below
        // show that the page's own id is answered.
        provider->throws("selectKeyStore", DeviceNotFound("serial-of-device"));
        const Answer absent = run(id, {{"keyStoreType", 0}, {"keyStoreId", "0A1B"}, {"certId", "01"}});
        EXPECT_EQ(absent.code, 301) << id;
        EXPECT_EQ(absent.data, "0A1B");
        EXPECT_NE(absent.message.find("0A1B"), std::string::npos);
        // Nothing may follow a selection that failed, above all no signing.
        EXPECT_EQ(caseOperations(), Args{"selectKeyStore"}) << id;
        // The counts for the second command have to start from zero.
        provider = std::make_shared<ItemKeepingProvider>();
    }
}

// A file key store is named by its enciphered path, as everywhere else: a page never names a file in the
// clear.
TEST_F(CertificateCasesTest, FileStoresAreNamedByTheirEncipheredPath)
{
    for (const std::uint32_t id : {501u, 504u}) {
        // A path in plain text is refused with 203 before the store is selected; a type 5 store
        // whose property is not set answers 347, also without a selection.
        const Answer plain = run(id, {{"keyStoreType", 1}, {"keyStoreId", "/etc/passwd"}, {"certId", "01"}});
        EXPECT_EQ(plain.code, 203) << id;
        EXPECT_EQ(provider->count("selectKeyStore"), 0u) << id;
        EXPECT_EQ(run(id, {{"keyStoreType", 5}, {"keyStoreId", "unset property"}, {"certId", "01"}}).code, 347);
        EXPECT_EQ(provider->count("selectKeyStore"), 0u) << id;
    }
    // enciphered with the installation keys of the test user, not those of whoever runs the tests
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    const int status = testsupport::runAsTestUser([&] {
        provider->alwaysReturns("signByCertificate", std::vector<ByteVector>{CMS_A});
        const std::string path = "/home/user/keys/store.key";
        const Answer enciphered = run(504, {{"keyStoreType", 1},
                                            {"keyStoreId", security::encryptPath(path)},
                                            {"certId", "01"},
                                            {"challenge", "00"}});
        EXPECT_EQ(enciphered.code, 0) << enciphered.message;
        // The request carried the enciphered path, and the provider must be given the plain one.
        EXPECT_EQ(arguments("selectKeyStore"), (Args{"1", path, "false"}));
        // The checks made inside count only through this value: it is true when none has failed,
        // which must come out as status 0.
        return !::testing::Test::HasFailure();
    });
    EXPECT_EQ(status, 0) << "the test body failed as the test user (see its output above)";
}

TEST_F(CertificateCasesTest, SignByCertificateInTheNamedStore)
{
    // the items are signed in runs, one signature for each item of a run
    provider->alwaysReturns("signByCertificate", std::vector<ByteVector>{CMS_A});
    // Two items of one byte each, so that each recorded call shows by its data which item it was
    // given.
    const Answer signedItems = run(501, {{"keyStoreType", 2},
                                         {"keyStoreId", "C1"},
                                         {"certId", "0a"},
                                         {"groupDataForSign", {{{"dataForSign", "01"}}, {{"dataForSign", "02"}}}}});
    ASSERT_EQ(signedItems.code, 0) << signedItems.message;
    // Each call returned one signature, and the answer joins those of the two runs into a single
    // list.
    EXPECT_EQ(signedItems.result, json({"3001AA", "3001AA"}));
    // The order matters because the certificate is looked up in the store selected just before.
    EXPECT_EQ(caseOperations().at(0), "selectKeyStore");
    EXPECT_EQ(caseOperations().at(1), "signByCertificate");
    EXPECT_EQ(arguments("selectKeyStore"), (Args{"2", "C1", "false"}));
    // two items: a run of the first, then a run of the second
    EXPECT_EQ(arguments("signByCertificate", 0), (Args{"0A", "01", "false"}));
    EXPECT_EQ(arguments("signByCertificate", 1), (Args{"0A", "02", "false"}));

    // An empty "certId" passes the selection and signs with the current key.
    provider = std::make_shared<ItemKeepingProvider>();
    // Without a certificate id the signing goes through cmsSign instead, so that is the operation
    // scripted here.
    provider->returns("cmsSign", std::vector<ByteVector>{CMS_A});
    const Answer current =
        run(501, {{"keyStoreType", 2}, {"keyStoreId", "C1"}, {"certId", ""}, {"groupDataForSign", {{{"dataForSign", "01"}}}}});
    EXPECT_EQ(current.result, json({"3001AA"}));
    EXPECT_EQ(provider->count("signByCertificate"), 0u);
    // A request without "groupDataForSign" answers 203 even when the store and certificate are
    // named properly.
    EXPECT_EQ(run(501, {{"keyStoreType", 2}, {"keyStoreId", "C1"}, {"certId", "0a"}}).code, 203);

    // The key-access check runs after the selection and stops the signing.
    provider = std::make_shared<ItemKeepingProvider>();
    // Two errors are queued because the question is asked twice: the frame takes the first when it
    // saves the selection, and the key-access check takes the second, which becomes the answer
    // 323.
    provider->throws("getKeyStoreInfo", KeyStoreNotSelected()); // the saved selection
    provider->throws("getKeyStoreInfo", PinBlocked());
    EXPECT_EQ(run(501, {{"keyStoreType", 2}, {"keyStoreId", "C1"}, {"certId", "0a"},
                        {"groupDataForSign", {{{"dataForSign", "01"}}}}})
                  .code,
              323);
    EXPECT_EQ(provider->count("signByCertificate"), 0u);
}

TEST_F(CertificateCasesTest, AuthenticateSignsTheChallengeWithFreshBytes)
{
    provider->alwaysReturns("signByCertificate", std::vector<ByteVector>{CMS_A});
    // The challenge has three bytes, so the signed content can be split into the part the page
    // sent and the part added to it.
    const json params{{"keyStoreType", 0}, {"keyStoreId", "D1"}, {"certId", "0a"}, {"challenge", "C0FFEE"}};
    const Answer first = run(504, params);
    ASSERT_EQ(first.code, 0) << first.message;
    EXPECT_EQ(first.result, "3001AA");
    // The same request in an internet-banking session; its item is kept second, at index 1.
    run(504, params, true);
    ASSERT_EQ(provider->signed_.size(), 2u);
    for (const DataForSign& item : provider->signed_) {
        // Three bytes of challenge and sixteen random ones make 19.
        ASSERT_EQ(item.dataForSign.size(), 19u);
        // The challenge has to come first, with the random bytes after it, as the page reads those
        // from the content.
        EXPECT_EQ(ByteVector(item.dataForSign.begin(), item.dataForSign.begin() + 3), (ByteVector{0xC0, 0xFF, 0xEE}));
        EXPECT_TRUE(item.attached);
        EXPECT_TRUE(item.computeDigest);
        EXPECT_FALSE(item.addContentIdentifier);
        EXPECT_TRUE(item.cmsSign.empty());
        EXPECT_TRUE(item.attributes.empty());
        EXPECT_TRUE(item.cmsReferences.empty());
    }
    // Both runs had the same challenge, so a difference can come only from the added bytes. Equal
    // contents would mean that they are not fresh on every call.
    EXPECT_NE(provider->signed_[0].dataForSign, provider->signed_[1].dataForSign);
    // The certificate and signing attributes go with a plain session only.
    EXPECT_TRUE(provider->signed_[0].addUserCertificate && provider->signed_[0].addSigningTime &&
                provider->signed_[0].addSigningCertV2);
    EXPECT_FALSE(provider->signed_[1].addUserCertificate || provider->signed_[1].addSigningTime ||
                 provider->signed_[1].addSigningCertV2);
    // The third argument tells the provider about the session mode, and it is true for the second
    // run.
    EXPECT_EQ(arguments("signByCertificate", 1).at(2), "true");

    json rsa = params;
    rsa["rsaHashAlgorithm"] = "2.16.840.1.101.3.4.2.1";
    rsa["format"] = "base64";
    // wP/u is base64 for the bytes C0 FF EE, the same challenge as before, which the check on the
    // item's first three bytes confirms.
    rsa["challenge"] = "wP/u";
    EXPECT_EQ(run(504, rsa).result, "MAGq");
    // This identifier names SHA-256; it must reach the item unchanged for the provider to use it.
    EXPECT_EQ(provider->signed_.at(2).rsaHashAlgorithm.oid().toString(), "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(ByteVector(provider->signed_[2].dataForSign.begin(), provider->signed_[2].dataForSign.begin() + 3),
              (ByteVector{0xC0, 0xFF, 0xEE}));

    // Gives the code for the request with one param changed, or removed when the value is null.
    const auto refused = [&](const char* key, json value) {
        json changed = params;
        if (value.is_null())
            changed.erase(key);
        else
            changed[key] = std::move(value);
        return run(504, changed).code;
    };
    EXPECT_EQ(refused("challenge", nullptr), 203);
    EXPECT_EQ(refused("challenge", ""), 205);
    // An empty certificate id is refused here, although the group signing accepts one and uses the
    // current key.
    EXPECT_EQ(refused("certId", ""), 203);
    // The three successful runs left one item each; none of the refused requests was signed.
    EXPECT_EQ(provider->signed_.size(), 3u);
}

// Base64UrlSafe both ways by default, GOST 28147-89 unless another algorithm is named.
TEST_F(CertificateCasesTest, EncryptAndDecryptDefaults)
{
    // The bytes FB FF show which alphabet is used: they read -_8= in the URL-safe form and +/8= in
    // the ordinary one.
    provider->returns("cmsEncrypt", std::vector<ByteVector>{{0xFB, 0xFF}});
    const Answer encrypted =
        run(502, {{"x509List", {"-_8=", "AQ=="}}, {"dataForEncrypt", {"AAE="}}, {"cryptoType", "cryptopro"}});
    ASSERT_EQ(encrypted.code, 0) << encrypted.message;
    EXPECT_EQ(encrypted.result, json({"-_8="}));
    // Both certificates are in the one call, joined by a comma, and the algorithm is the default
    // identifier because the request named none.
    EXPECT_EQ(arguments("cmsEncrypt"), (Args{"FBFF,01", "0001", "1.2.643.2.2.21", "cryptopro"}));
    run(502, {{"x509List", {"01"}}, {"dataForEncrypt", {"02", "03"}}, {"cryptoType", "zuvovi"},
              {"encryptAlgorithmOid", "1.2.643.7.1.1.5.2.2"}, {"format", "hex"}});
    // items are enveloped in runs, the first of one item
    EXPECT_EQ(arguments("cmsEncrypt", 1), (Args{"01", "02", "1.2.643.7.1.1.5.2.2", "zuvovi"}));
    // The second item goes in a call of its own, with the certificate list and algorithm repeated
    // in full.
    EXPECT_EQ(arguments("cmsEncrypt", 2), (Args{"01", "03", "1.2.643.7.1.1.5.2.2", "zuvovi"}));

    // messages are opened in runs too
    provider->returns("cmsDecrypt", std::vector<ByteVector>{{0xFB, 0xFF}});
    // The second message has an empty content. It must keep its place in the answer as an empty
    // text, or later contents would shift against their messages.
    provider->returns("cmsDecrypt", std::vector<ByteVector>{{}});
    const Answer decrypted = run(503, {{"dataForDecrypt", {"-_8=", "AQ=="}}, {"cryptoType", "rutoken_2"}});
    ASSERT_EQ(decrypted.code, 0) << decrypted.message;
    EXPECT_EQ(decrypted.result, json({"-_8=", ""}));
    EXPECT_EQ(arguments("cmsDecrypt"), (Args{"FBFF", "rutoken_2"}));
    EXPECT_EQ(arguments("cmsDecrypt", 1), (Args{"01", "rutoken_2"}));

    provider->throws("cmsDecrypt", FunctionNotImplemented());
    EXPECT_EQ(run(503, {{"dataForDecrypt", {"AQ=="}}, {"cryptoType", "jacarta_2"}}).code, 324);
    // A device that is missing while decrypting answers 355, not the 301 given when a named store
    // cannot be selected.
    provider->throws("cmsDecrypt", DeviceNotFound(""));
    EXPECT_EQ(run(503, {{"dataForDecrypt", {"AQ=="}}, {"cryptoType", "zuvovi"}}).code, 355);
}

// Many items are enveloped in runs, between which the request process serves other sites; the messages
// are those of the items in order.
TEST_F(CertificateCasesTest, EncryptLetsOtherSitesInBetweenItsItems)
{
    auto enveloping = std::make_shared<envelope_test::EnvelopingProvider>();
    int between = 0;
    // The callback takes an untyped pointer, through which it raises the local counter once for
    // each pause between runs.
    between_items::set([](void* count) { ++*static_cast<int*>(count); }, &between);
    const Answer answer = runCase(502, envelope_test::encryptRequest(2, 200), enveloping);
    // Removed before the first fatal check, which could leave the test early: the callback would
    // otherwise keep a pointer to a counter that no longer exists.
    between_items::set(nullptr, nullptr);
    ASSERT_EQ(answer.code, 0) << answer.message;
    ASSERT_EQ(answer.result.size(), 200u);
    for (std::size_t i = 0; i < 200; ++i) {
        const ByteVector message = conv::format_to_binary(answer.result[i].get<std::string>(), "base64");
        // Each message holds its item of 100 bytes and one entry for each of the two recipients;
        // at 300 bytes an entry that makes 700.
        ASSERT_EQ(message.size(), 100 + 2 * envelope_test::EnvelopingProvider::RECIPIENT_ENTRY) << i;
        // The first byte of each item is its number, which shows the order. With 200 items it fits
        // a byte without wrapping.
        EXPECT_EQ(message[0], static_cast<std::uint8_t>(i)) << i;
    }
    // Without this the next check would also hold for a single run with no pause at all.
    EXPECT_GE(between, 1);
    // A pause falls between two runs, not before the first or after the last, so there is one
    // fewer than there are calls.
    EXPECT_EQ(between, enveloping->calls_ - 1);
}

// Many messages are opened in runs likewise, the contents in the messages' order.
TEST_F(CertificateCasesTest, DecryptLetsOtherSitesInBetweenItsMessages)
{
    auto enveloping = std::make_shared<envelope_test::EnvelopingProvider>();
    json messages = json::array();
    // Each message is its own number followed by one more byte; the provider is expected to give
    // back the number alone, which shows the order.
    for (std::size_t i = 0; i < 200; ++i)
        messages.push_back(conv::binary_to_format(ByteVector{static_cast<std::uint8_t>(i), 0x30}, "base64"));
    int between = 0;
    between_items::set([](void* count) { ++*static_cast<int*>(count); }, &between);
    const Answer answer =
        runCase(503, {{"dataForDecrypt", messages}, {"cryptoType", "zuvovi"}, {"format", "base64"}}, enveloping);
    // Taken off before the fatal checks, since the counter lives only as long as this test.
    between_items::set(nullptr, nullptr);
    ASSERT_EQ(answer.code, 0) << answer.message;
    ASSERT_EQ(answer.result.size(), 200u);
    for (std::size_t i = 0; i < 200; ++i)
        EXPECT_EQ(conv::format_to_binary(answer.result[i].get<std::string>(), "base64"),
                  ByteVector{static_cast<std::uint8_t>(i)})
            << i;
    EXPECT_GE(between, 1);
    EXPECT_EQ(between, enveloping->calls_ - 1);
}

TEST_F(CertificateCasesTest, EncryptAndDecryptRefuseMissingParts)
{
    const json encrypt{{"x509List", {"AQ=="}}, {"dataForEncrypt", {"AQ=="}}, {"cryptoType", "cryptopro"}};
    for (const char* key : {"x509List", "dataForEncrypt", "cryptoType"}) {
        json missing = encrypt;
        missing.erase(key);
        EXPECT_EQ(run(502, missing).code, 205) << key;
        json empty = encrypt;
        // The empty form depends on the param: an empty text for the crypto type, an empty array
        // for the two lists. It answers 205, the same as leaving the param out.
        empty[key] = key == std::string("cryptoType") ? json("") : json::array();
        EXPECT_EQ(run(502, empty).code, 205) << key;
    }
    const json decrypt{{"dataForDecrypt", {"AQ=="}}, {"cryptoType", "cryptopro"}};
    for (const char* key : {"dataForDecrypt", "cryptoType"}) {
        json missing = decrypt;
        missing.erase(key);
        EXPECT_EQ(run(503, missing).code, 205) << key;
    }
    json unknownFormat = encrypt;
    unknownFormat["format"] = "base32";
    EXPECT_EQ(run(502, unknownFormat).code, 204);
    // Checked after all the refusals together: none of them asked the provider to encrypt or
    // decrypt.
    EXPECT_EQ(caseOperations(), Args{});
}

// Processor time of this thread, in seconds: the waits of a loaded machine do not count.
double threadSeconds()
{
    timespec now{};
    // Only the calling thread's time is read, so both ends of a measurement have to be taken on
    // the thread that runs the command.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Every item is enveloped for every certificate: four times the request would be sixteen times the work
// and the answer. The messages may take four times the request and a megabyte; a request whose items and
// certificates already ask for more is refused before the provider is asked.
TEST_F(CertificateCasesTest, EncryptTimeGrowsWithTheRequestNotItsSquare)
{
    auto enveloping = std::make_shared<envelope_test::EnvelopingProvider>();
    const std::size_t sizes[2] = {16 << 10, 64 << 10};
    double best[2] = {1e9, 1e9};
    int callsOfTheFirst = 0;
    for (int i = 0; i < 2; ++i) {
        // Half of each size goes to certificates of 600 bytes and half to items of 100. That gives
        // 13 certificates and 81 items for 16 KiB, and 54 and 327 for 64 KiB.
        const json request = envelope_test::encryptRequest(sizes[i] / 2 / 600, sizes[i] / 2 / 100);
        for (int round = 0; round < 5; ++round) {
            const double start = threadSeconds();
            const Answer answer = runCase(502, request, enveloping);
            // The best of five rounds is kept, as a disturbance can only make a round slower.
            best[i] = std::min(best[i], threadSeconds() - start);
            // At 16 KiB the messages come to 81 x 4 000 = 324 000 bytes and fit. At 64 KiB they
            // would be 327 x 16 300, over 5 million, against a bound of about 1.3 million.
            EXPECT_EQ(answer.code, i == 0 ? 0 : 311) << answer.message;
        }
        if (i == 0)
            callsOfTheFirst = enveloping->calls_;
    }
    // Four times the request should take about four times as long, and sixteen times if the work
    // grew with the square. The limit of 8 lies between the two.
    EXPECT_LT(best[1], 8 * best[0]) << "16 KiB: " << best[0] << " s, 64 KiB: " << best[1] << " s";
    // the larger request was refused before the provider was asked
    EXPECT_GE(callsOfTheFirst, 5);
    // Both sizes use one provider, so an unchanged counter means that the five larger requests
    // made no call.
    EXPECT_EQ(enveloping->calls_, callsOfTheFirst);
}

TEST_F(CertificateCasesTest, EncryptAnswersWithinFourTimesTheRequestAndAMegabyte)
{
    auto enveloping = std::make_shared<envelope_test::EnvelopingProvider>();
    const auto request = [](std::size_t certificates, std::size_t items) {
        return envelope_test::encryptRequest(certificates, items);
    };
    // A request counts 600 bytes for a certificate and 100 for an item. For 40 and 80 that is 32
    // 000 and a bound of 1 176 576; for 40 and 100 it is 34 000 and a bound of 1 184 576.
    const struct {
        const char* what;
        std::size_t certificates, items;
        int code;
        bool providerAsked;
    } cases[] = {
        {"one recipient", 1, 1, 0, true},
        // 80 messages of 12 100 bytes: 968 000 bytes, within 4 * 32 000 + 1 048 576.
        {"answer under the bound", 40, 80, 0, true},
        // 100 messages: 1 210 000 bytes, past 4 * 34 000 + 1 048 576; the entries' least size would fit.
        {"answer past the bound, made and refused", 40, 100, 311, true},
        // One certificate repeated: 1 000 x 1 000 entries cannot fit whatever their size.
        {"recipient repeated", 1000, 1000, 311, false},
    };
    for (const auto& c : cases) {
        // The provider is shared by the cases and its counter keeps growing, so each case is
        // compared with the value before it.
        const int before = enveloping->calls_;
        const Answer answer = runCase(502, request(c.certificates, c.items), enveloping);
        EXPECT_EQ(answer.code, c.code) << c.what << ": " << answer.message;
        // The two refusals give the same code and text. Only this shows that one came after the
        // messages were made and the other before any work was done.
        EXPECT_EQ(enveloping->calls_ > before, c.providerAsked) << c.what;
        if (c.code == 0)
            EXPECT_EQ(answer.result.size(), c.items) << c.what;
        else
            EXPECT_EQ(answer.message, "Parsing CMS error: The encrypted messages are too large to answer")
                << c.what;
    }
    setAllLanguages(Language::RU);
    const Answer russian = runCase(502, request(1000, 1000), enveloping);
    // The answer already holds its own copy of the text, so the language can be put back before
    // the checks, and later tests find English again.
    setAllLanguages(Language::EN);
    EXPECT_EQ(russian.code, 311);
    // The Russian text is answered in Windows-1251, so the expected UTF-8 literal is converted by
    // way of UTF-16 before the comparison.
    EXPECT_EQ(russian.message,
              encoding::utf16_to_cp1251(encoding::utf8_to_utf16(
                  "Ошибка разбора контейнера CMS: Зашифрованные сообщения слишком велики для ответа")));
}

} // namespace
