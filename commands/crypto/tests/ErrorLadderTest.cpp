/*
 * Throws one exception after another out of a fake provider, inside a command, and checks the
 * code, text and data the command answers with. The rows of a table hold functions instead of
 * finished values, so that exception and expected text are both made after the fixture has chosen
 * the language. The whole table runs once in English and once in Russian. Since most expected
 * texts are read from the message catalogues, a second test compares a few rows with texts written
 * out in full.
 */
#include "commands/crypto/tests/CommandTestSupport.h"

#include "base/errors/CommandErrors.h"
#include "base/fs/FileIOError.h"
#include "base/system/Random.h"
#include "provider/errors/ProviderErrors.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using Make = std::function<std::exception_ptr()>;
using Text = std::function<std::string()>;

// The arguments are copied into the closure and the exception is built anew at each call, in the
// language set at that moment. E is named by the caller, so the pointer holds exactly that class
// and a handler for one of its bases can be tested with a derived one.
template <class E, class... A> Make raise(A... arguments)
{
    return [=] { return std::make_exception_ptr(E(arguments...)); };
}

// Looks the text up when called, not when the row is built. Only the pointers are captured, so key
// and argument must outlive the table, as string literals do. The function shares its name with
// the namespace cp; that works because a name before :: is looked up among namespaces and types,
// not functions.
Text cp(const char* key, const char* argument = nullptr)
{
    return [=] {
        // A null argument means a text without a placeholder to fill. The explicit std::string
        // gives both branches one type.
        return argument ? cp::localization().message(key, argument)
                        : std::string(cp::localization().message(key));
    };
}
// The same deferred lookup in the x509 catalogue, for the key algorithm, parameter and parsing
// errors.
Text x509Text(const char* key, const char* argument = nullptr)
{
    return [=] {
        return argument ? x509::localization().message(key, argument)
                        : std::string(x509::localization().message(key));
    };
}
// Takes the function that yields the catalogue and calls it at each lookup, so one helper serves
// the qs, pkcs, icrypto and asn1 catalogues. It has no argument form; rows with an argument use
// another helper.
Text catalogue(const Localization& (*texts)(), const char* key)
{
    return [=] { return std::string(texts().message(key)); };
}
// The same lookup in the orvex_signer catalogue, which also supplies the text for a thrown object
// that is no exception class at all.
Text signer(const char* key, const char* argument = nullptr)
{
    return [=] {
        return argument ? orvex_signer::localization().message(key, argument)
                        : std::string(orvex_signer::localization().message(key));
    };
}
// For the errors whose text is built with an argument by the class itself.
template <class E, class... A> Text ownText(A... arguments)
{
    // The expected text comes from a second object of the same class, so such a row proves that
    // what() reaches the answer unchanged, but says nothing about the wording itself.
    return [=] { return std::string(E(arguments...).what()); };
}
// For texts that the row hands to the exception itself; they must come back the same in both
// languages.
Text literal(std::string text)
{
    return [=] { return text; };
}

// One exception and the answer expected for it. Rows are independent of each other, as each is run
// with its own provider and command.
struct Row {
    const char* name;
    Make make;
    // Codes are not unique to a class: InvalidParam and std::invalid_argument both give 203. An
    // exception without a row of its own falls to 300 with its what() text, and a thrown int,
    // which is no std::exception, gives 200 with a fixed text.
    std::uint16_t code;
    // Called only after the command has run, while the language of the current parameter is still
    // set.
    Text message;
    // The detail beside the text: a serial number, path, OID or error code, or empty where the row
    // expects none. Codes come as hex such as "0x6A82", or by name where one is known, as with
    // "CKR_PIN_INCORRECT". An unnamed pkcs11 code is padded to eight digits without a prefix, so
    // 0x12345 gives "00012345".
    std::string data;
    // Passed on to cryptoCommand. PinRequired and PasswordRequired set it, and in that mode they
    // are answered with the general code 300 and their own texts.
    bool legacy = false;
};

// A class the command has no row for; it must be answered as its base ScardException, with 318 and
// its own number 0x8010002E as data.
struct SpecialScardFailure : ScardException {
    SpecialScardFailure() : ScardException(0x8010002E, "reader gone") {}
};
// Checks likewise that the 203 answer covers classes derived from std::invalid_argument. Its
// sibling std::out_of_range derives from std::logic_error directly and gets 300 in the table.
struct OddArgument : std::invalid_argument {
    OddArgument() : std::invalid_argument("odd argument") {}
};

// The table is built once, at the first call, and then serves both languages. A text looked up
// while building it would stay in the language of the first run, which is why the fields are
// functions.
const std::vector<Row>& rows()
{
    // The number given to InvalidPassword picks the text while the code stays 315: 10 and 3 have a
    // text each with the number filled in, 1 has a text of its own, and 16 gets one without a
    // number, with empty data. The same split by argument is seen in DeviceNotFound, where an
    // empty serial changes even the code, from 301 to 355.
    static const std::vector<Row> table = {
        {"BasicException keeps code, text and data", raise<BasicException>(777, "own text", "own data"), 777,
         literal("own text"), "own data"},
        {"InvalidParam keeps 203", raise<InvalidParam>(), 203, signer("QS-006003"), ""},
        {"GuiInitError from a case keeps 400", raise<GuiInitError>(), 400, signer("QS-003001"), ""},
        {"DeviceNotFound with serial", raise<DeviceNotFound>("SN 77"), 301, signer("QS-008005", "SN 77"), "SN 77"},
        {"DeviceNotFound without serial", raise<DeviceNotFound>(""), 355, signer("QS-008006"), ""},
        {"ScardNoService", raise<ScardNoService>(), 302, cp("CP-008004"), ""},
        {"CryptoComLoadError", raise<CryptoComLoadError>(), 312, cp("CP-008035"), ""},
        {"UnknownCryptoType", raise<UnknownCryptoType>(), 316, cp("CP-008002"), ""},
        {"UnsupportedCryptoType named", raise<UnsupportedCryptoType>("zuvovi"), 317,
         ownText<UnsupportedCryptoType>("zuvovi"), "zuvovi"},
        {"UnsupportedCryptoType unnamed", raise<UnsupportedCryptoType>("std"), 317, cp("CP-008036"), "std"},
        {"CardIsFull", raise<CardIsFull>(), 313, cp("CP-008031"), ""},
        {"PinBlocked", raise<PinBlocked>(), 323, cp("CP-008030"), ""},
        {"KeyBlocked", raise<KeyBlocked>(), 314, cp("CP-008006"), ""},
        {"InvalidPassword 10", raise<InvalidPassword>(10), 315, cp("CP-008007", "10"), "10"},
        {"InvalidPassword 3", raise<InvalidPassword>(3), 315, cp("CP-008008", "3"), "3"},
        {"InvalidPassword 1", raise<InvalidPassword>(1), 315, cp("CP-008009"), "1"},
        {"InvalidPassword 16", raise<InvalidPassword>(16), 315, cp("CP-008010"), ""},
        {"FunctionNotImplemented", raise<FunctionNotImplemented>(), 324, cp("CP-008053"), ""},
        {"FunctionCanceled with text", raise<FunctionCanceled>("stopped on the device"), 325,
         literal("stopped on the device"), ""},
        {"FunctionCanceled without text", raise<FunctionCanceled>(""), 325, cp("CP-008011"), ""},
        {"PinLengthRange", raise<PinLengthRange>(), 326, cp("CP-008012"), ""},
        {"PinRequired in legacy mode", raise<PinRequired>(), 300, cp("CP-008013"), "", true},
        {"PasswordRequired in legacy mode", raise<PasswordRequired>("key 1"), 300, cp("CP-008014"), "", true},
        {"GetRandomError", raise<qs::GetRandomError>(), 304, catalogue(qs::localization, "QS-0014"), ""},
        {"ScardException", raise<ScardException>(0x8010001D, "pcsc says no"), 318, literal("pcsc says no"),
         "0x8010001D"},
        {"class derived from ScardException", raise<SpecialScardFailure>(), 318, literal("reader gone"), "0x8010002E"},
        {"DeviceError", raise<DeviceError>(0x6A82, "file not found"), 322, literal("file not found"), "0x6A82"},
        {"CryptoComError", raise<CryptoComError>(0x12, "ccom failure"), 306, literal("ccom failure"), "0x12"},
        {"Gost3410ECParamsUnsupported", raise<Gost3410ECParamsUnsupported>("1.2.643.2.2.35.9"), 307,
         x509Text("X509-003003", "1.2.643.2.2.35.9"), "1.2.643.2.2.35.9"},
        {"Gost3410ECParamsEmpty", raise<Gost3410ECParamsEmpty>(), 308, x509Text("X509-003001"), ""},
        {"Gost3410ECParamsUnknown", raise<Gost3410ECParamsUnknown>(), 309, x509Text("X509-003002"), ""},
        {"Gost3410ECParamsIncompatible", raise<Gost3410ECParamsIncompatible>(), 353, x509Text("X509-000003"), ""},
        {"IncorrectPKCS9Attribute", raise<IncorrectPKCS9Attribute>(), 310, catalogue(pkcs::localization, "PKCS-000001"),
         ""},
        {"ParseCmsContainerError", raise<ParseCmsContainerError>("no signer"), 311,
         ownText<ParseCmsContainerError>("no signer"), ""},
        {"pkcs11::Exception named", raise<pkcs11::Exception>(0xA0u), 333, ownText<pkcs11::Exception>(0xA0u),
         "CKR_PIN_INCORRECT"},
        {"pkcs11::Exception unnamed", raise<pkcs11::Exception>(0x00012345u), 333,
         ownText<pkcs11::Exception>(0x00012345u), "00012345"},
        {"Pkcs11LoadError", raise<Pkcs11LoadError>("/opt/lib/libx.so"), 372, cp("CP-008043", "/opt/lib/libx.so"), ""},
        {"Gost3411Error", raise<icrypto::Gost3411Error>(), 327, catalogue(icrypto::localization, "IC-001001"), ""},
        {"Gost28147CTRError", raise<icrypto::Gost28147CTRError>(), 328, catalogue(icrypto::localization, "IC-001002"),
         ""},
        {"Gost28147MACError", raise<icrypto::Gost28147MACError>(), 329, catalogue(icrypto::localization, "IC-001003"),
         ""},
        {"PrngError", raise<icrypto::PrngError>(), 330, catalogue(icrypto::localization, "IC-001004"), ""},
        {"Gost3410Error", raise<icrypto::Gost3410Error>(), 370, catalogue(icrypto::localization, "IC-001007"), ""},
        {"Gost3410VerifyError", raise<icrypto::Gost3410VerifyError>(), 371,
         catalogue(icrypto::localization, "IC-001008"), ""},
        {"XMLParseError", raise<XMLParseError>(), 331, cp("CP-008054"), ""},
        {"InvalidDevice", raise<InvalidDevice>(), 332, cp("CP-008029"), ""},
        {"KeyStoreNotSelected", raise<KeyStoreNotSelected>(), 347, cp("CP-008005"), ""},
        {"OldVersionKeyError", raise<OldVersionKeyError>(), 351, cp("CP-008034"), ""},
        {"NotFileKeyStoreError", raise<NotFileKeyStoreError>(), 352, cp("CP-008032"), ""},
        {"OldVersionFileKeyStoreError", raise<OldVersionFileKeyStoreError>(), 350, cp("CP-008033"), ""},
        {"KeyNotSelected", raise<KeyNotSelected>(), 375, cp("CP-008016"), ""},
        {"EmptyExtKeyId", raise<EmptyExtKeyId>(), 378, cp("CP-008023"), ""},
        {"KeyIdAlreadyExist", raise<KeyIdAlreadyExist>(std::uint64_t{4242}), 379,
         ownText<KeyIdAlreadyExist>(std::uint64_t{4242}), ""},
        {"EmptyKeyAlias", raise<EmptyKeyAlias>(), 336, cp("CP-008019"), ""},
        {"InvalidKeyAlias", raise<InvalidKeyAlias>('*'), 337, cp("CP-008020", "*"), ""},
        {"KeyAliasAlreadyExist", raise<KeyAliasAlreadyExist>("main"), 338, cp("CP-008022", "main"), ""},
        {"KeyIdAlreadySet", raise<KeyIdAlreadySet>(), 339, cp("CP-008025"), ""},
        {"UnknownAlgorithm", raise<UnknownAlgorithm>(), 334, x509Text("X509-000001"), ""},
        {"UnsupportedAlgorithm", raise<UnsupportedAlgorithm>("1.2.643.7.1.1.9"), 335,
         ownText<UnsupportedAlgorithm>("1.2.643.7.1.1.9"), "1.2.643.7.1.1.9"},
        {"KeyNotFound", raise<KeyNotFound>(), 366, cp("CP-008017"), ""},
        {"ReadFolderError", raise<filesys::ReadFolderError>("/srv/in"), 603,
         ownText<filesys::ReadFolderError>("/srv/in"), "/srv/in"},
        {"ReadFileError", raise<filesys::ReadFileError>("/srv/in/a"), 601, ownText<filesys::ReadFileError>("/srv/in/a"),
         "/srv/in/a"},
        {"WriteFileError", raise<filesys::WriteFileError>("/srv/out/b"), 602,
         ownText<filesys::WriteFileError>("/srv/out/b"), "/srv/out/b"},
        {"CryptoApiError named", raise<CryptoApiError>(0x80090016u, "csp says no"), 340, literal("csp says no"),
         "NTE_BAD_KEYSET"},
        {"CryptoApiError unnamed", raise<CryptoApiError>(0x1234u, "csp code"), 340, literal("csp code"), "0x1234"},
        {"CryptoProCSPLoadError", raise<CryptoProCSPLoadError>(), 341, cp("CP-008048"), ""},
        {"CryptoProRndNotSetted", raise<CryptoProRndNotSetted>(), 390, cp("CP-008061"), ""},
        {"SignalComCSPLoadError", raise<SignalComCSPLoadError>(), 348, cp("CP-008049"), ""},
        {"ViPNetCSPLoadError", raise<ViPNetCSPLoadError>(), 342, cp("CP-008050"), ""},
        {"CertificateNotFound", raise<CertificateNotFound>(), 343, cp("CP-008018"), ""},
        {"MacTokenCryptoComPackageError", raise<MacTokenCryptoComPackageError>(), 376, cp("CP-008055"), ""},
        {"NeedReconnectMacToken", raise<NeedReconnectMacToken>(), 377, cp("CP-008056"), ""},
        {"CryptoTypeNotAllowed", raise<CryptoTypeNotAllowed>("cryptopro"), 305, cp("CP-008003", "cryptopro"), ""},
        {"PublicKeyEmpty", raise<PublicKeyEmpty>(), 354, cp("CP-008026"), ""},
        {"Asn1DecodingError", raise<Asn1DecodingError>(), 367, catalogue(asn1::localization, "ASN1-001001"), ""},
        {"X509ParseError", raise<X509ParseError>(), 368, x509Text("X509-002001"), ""},
        {"VerifyCertDecodeError", raise<VerifyCertDecodeError>(2u), 384, cp("CP-017056"), "2"},
        {"VerifyCertValidityError", raise<VerifyCertValidityError>(0u), 385, cp("CP-017057"), "0"},
        {"VerifyCertSignatureError", raise<VerifyCertSignatureError>(3u), 386, cp("CP-017058"), "3"},
        {"VerifyCertCrlDecodeError", raise<VerifyCertCrlDecodeError>(1u), 387, cp("CP-017059"), "1"},
        {"VerifyCertRevokedError", raise<VerifyCertRevokedError>(4u), 388, cp("CP-017060"), "4"},
        {"VerifyCertMissedError", raise<VerifyCertMissedError>(5u), 389, cp("CP-017061"), "5"},
        {"pkcs11::CertificateChainLoop", raise<pkcs11::CertificateChainLoop>(), 333, cp("CP-017062"),
         "CKR_FUNCTION_REJECTED"},
        {"ParsePkcs10Error", raise<ParsePkcs10Error>(), 373, x509Text("X509-001001"), ""},
        {"InvalidKeyForPkcs10", raise<InvalidKeyForPkcs10>(), 391, cp("CP-008062"), ""},
        {"InvalidPkcs10Sign", raise<InvalidPkcs10Sign>(), 392, cp("CP-008063"), ""},
        {"std::invalid_argument", raise<std::invalid_argument>("bad argument"), 203, literal("bad argument"), ""},
        {"class derived from std::invalid_argument", raise<OddArgument>(), 203, literal("odd argument"), ""},
        {"std::out_of_range is no invalid argument", raise<std::out_of_range>("past the end"), 300,
         literal("past the end"), ""},
        {"SystemError outside the PC/SC and CSP rows", raise<SystemError>(7u, "system text"), 300,
         literal("system text"), ""},
        {"FileIOError outside the three file rows", raise<filesys::FileIOError>("/x", "size text"), 300,
         literal("size text"), ""},
        {"JSON type error", [] { return std::make_exception_ptr(nlohmann::json::type_error::create(302, "type must be string, but is number", nullptr)); },
         300, literal("[json.exception.type_error.302] type must be string, but is number"), ""},
        {"std::exception", raise<std::runtime_error>("runtime text"), 300, literal("runtime text"), ""},
        {"anything else", [] { return std::make_exception_ptr(42); }, 200, signer("QS-006002"), ""},
    };
    return table;
}

// The parameter is the language, set before the body so that it holds for both the exceptions and
// the expected texts.
class ErrorLadderTest : public ::testing::TestWithParam<Language>
{
  protected:
    void SetUp() override { setAllLanguages(GetParam()); }
    // Russian is put back even after a failed check, so the language does not leak into tests that
    // run later.
    void TearDown() override { setAllLanguages(Language::RU); }
};

// Each row through the command: the case of "/keystore/info" meets the exception in the provider.
TEST_P(ErrorLadderTest, EveryRowAnswersItsCodeTextAndData)
{
    for (const Row& row : rows()) {
        // All rows share one test body, so the trace is what tells which row a failed check
        // belongs to.
        SCOPED_TRACE(row.name);
        // A new provider for each row, so an outcome left unused by one row cannot be met by the
        // next.
        const auto provider = std::make_shared<fake::FakeCryptoProvider>();
        // The exception is made here, under the current language, and queued for a single call.
        provider->throws("getKeyStoreInfo", row.make());
        auto command = cryptoCommand(108, provider, row.legacy);
        // The exception does not leave execute; the command keeps it as its error, which is read
        // below.
        command.execute();
        EXPECT_EQ(command.error().code(), row.code);
        EXPECT_EQ(std::string(command.error().what()), row.message());
        EXPECT_EQ(command.error().data(), row.data);
        // A failed command still counts as done, and its result is an empty object, not null.
        EXPECT_TRUE(command.isDone());
        EXPECT_EQ(command.result(), nlohmann::json::object());
    }
}

// The generator names the runs English and Russian instead of 0 and 1; gtest allows only letters,
// digits and underscores there.
INSTANTIATE_TEST_SUITE_P(BothLanguages, ErrorLadderTest, ::testing::Values(Language::EN, Language::RU),
                         [](const auto& info) { return info.param == Language::EN ? "English" : "Russian"; });

// A few texts spelled out, so that a row taking the wrong catalogue key cannot pass by comparing the
// catalogue with itself.
TEST(ErrorLadderTexts, EnglishTextsOfSomeRows)
{
    // A plain TEST has no fixture to set the language, so it is set here and put back at the end.
    // The checks between are non-fatal, so a mismatch does not skip that last step.
    setAllLanguages(Language::EN);
    struct Case {
        Make make;
        const char* text;
    };
    // The texts are literals, independent of the catalogues. The int 42 is included to show that
    // even an object without what() gets a readable text.
    const Case cases[] = {
        {raise<KeyStoreNotSelected>(), "Keystore not selected"},
        {raise<DeviceNotFound>(""), "Device not found"},
        {raise<InvalidParam>(), "Incorrect parameters"},
        {[] { return std::make_exception_ptr(42); }, "Internal error"},
        {raise<PinBlocked>(), "PIN-code attempts have expired"},
        {raise<VerifyCertSignatureError>(1u), "The certificate sign is not valid"},
    };
    for (const Case& c : cases) {
        const auto provider = std::make_shared<fake::FakeCryptoProvider>();
        provider->throws("getKeyStoreInfo", c.make());
        auto command = cryptoCommand(108, provider);
        command.execute();
        // STREQ compares the characters; EXPECT_EQ on two char pointers would compare addresses.
        EXPECT_STREQ(command.error().what(), c.text);
    }
    setAllLanguages(Language::RU);
}

} // namespace
