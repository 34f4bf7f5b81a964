// The binding's own logic, without a CSP: error names, the error mapping, algorithm numbers and blobs.
#include "base/text/Encoding.h"
#include "pki/asn1/Asn1Error.h"
#include "pki/x509/X509Errors.h"
#include "provider/csp/CapiErrors.h"
#include "provider/csp/KeyBlobs.h"
#include "provider/errors/CpTexts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace
{

// The expected class is caught first, so a class derived from it passes too. Any other standard
// exception is reported with its code in hex and its actual type.
template <class Expected> void expectThrows(std::uint32_t code)
{
    try {
        capi::throwForCode(code);
    } catch (const Expected&) {
        return;
    } catch (const std::exception& other) {
        ADD_FAILURE() << std::hex << code << " gave " << typeid(other).name();
        return;
    }
}

// Returns the text of the error after checking that it carries the code it was raised for. If
// nothing is thrown the result is empty, and the comparison with a non-empty catalogue text fails.
std::string plainText(std::uint32_t code)
{
    try {
        capi::throwForCode(code);
    } catch (const CryptoApiError& error) {
        EXPECT_EQ(error.code(), code);
        return error.what();
    }
    return {};
}

// Expected texts are taken from the message catalogue by key, so the tests pin which message is
// chosen and not its wording.
std::string catalogue(const char* key)
{
    return cp::localization().message(key);
}

} // namespace

TEST(CryptoApiErrorName, EveryRowOfTheTableAndCodesOutsideIt)
{
    std::ifstream rows(CSP_ERROR_NAMES_FILE);
    std::string hex, name;
    int count = 0;
    // Each row is a hex code and a name separated by white space. Reading stops at the end of the
    // file or at the first incomplete row.
    while (rows >> hex >> name) {
        // The codes have their top bit set, so they are parsed as unsigned: "80090005" gives
        // 2148073477, which does not fit a signed 32-bit integer.
        const auto code = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
        EXPECT_STREQ(CryptoApiError(code, "").name(), name.c_str()) << hex;
        ++count;
    }
    // A missing or truncated file would make the loop above pass without checking much, so the
    // number of rows is fixed here. Adding a name to the table means raising it.
    EXPECT_EQ(count, 166);
    // Having no name does not mean having no mapping: 5 is "UNKNOWN" here, yet throwForCode()
    // turns it into AccessDenied.
    for (std::uint32_t code : {0x80090026u, 0x80090028u, 0x80092015u, 0x8009201Fu, 0x80100030u, 0x80100064u,
                               2u, 5u, 87u, 0x8009310Fu, 0x80093132u, 0u})
        EXPECT_STREQ(CryptoApiError(code, "").name(), "UNKNOWN") << std::hex << code;
    // One row is also written out in the code, so the test does not rest on the data file alone.
    EXPECT_STREQ(CryptoApiError(0x80092005u, "").name(), "CRYPT_E_EXISTS");
}

// Different codes may lead to one class: both 5 and 0x80090010 give AccessDenied, and both 1223
// and 0x8010006E give FunctionCanceled. Callers then need a single handler whichever layer
// reported the failure.
TEST(HandleError, ClassesOfTheMappingTable)
{
    expectThrows<AccessDenied>(5);
    expectThrows<AccessDenied>(0x80090010u);
    expectThrows<FunctionCanceled>(1223);
    expectThrows<FunctionCanceled>(0x8010006Eu);
    expectThrows<capi::WrongSign>(0x80090006u);
    expectThrows<capi::NoKey>(0x8009000Du);
    expectThrows<KeyAliasAlreadyExist>(0x8009000Fu);
    expectThrows<capi::NoObject>(0x80090011u);
    expectThrows<capi::ProvTypeNotDef>(0x80090017u);
    expectThrows<capi::NoContainer>(0x80090019u);
    expectThrows<capi::SilentContext>(0x80090022u);
    expectThrows<CardIsFull>(0x80090023u);
    expectThrows<UnknownAlgorithm>(0x80091002u);
    expectThrows<KeyNotFound>(0x8009200Bu);
    expectThrows<capi::NoCertificate>(0x8010002Cu);
    expectThrows<InvalidPassword>(0x8010006Bu);
    expectThrows<PinBlocked>(0x8010006Cu);
    // The range includes both ends, 15 codes in all. The next one, 0x8009310F, is no longer a
    // decoding error and gets the general text in the test below.
    for (std::uint32_t code = 0x80093100u; code <= 0x8009310Eu; ++code)
        expectThrows<Asn1DecodingError>(code);
    for (std::uint32_t code : {0x80093133u, 0x80093134u, 0x80093201u, 0x80093202u})
        expectThrows<Asn1DecodingError>(code);
}

TEST(HandleError, PlainRowsCarryTheCodeAndTheirText)
{
    // Codes without a text of their own share CP-000001, as the made-up 0x12345678 shows. The
    // original code still travels with the error, so the cause is not lost.
    const std::pair<std::uint32_t, const char*> rows[] = {
        {2, "CP-005016"},           {87, "CP-005018"},          {126, "CP-005019"},
        {0x80090005u, "CP-005008"}, {0x8009000Au, "CP-005009"}, {0x80090016u, "CP-005021"},
        {0x8009001Au, "CP-005010"}, {0x8009001Du, "CP-005011"}, {0x8009001Fu, "CP-005012"},
        {0x80090020u, "CP-000001"}, {0x8009100Bu, "CP-005015"}, {0x80092004u, "CP-005013"},
        {0x8009200Cu, "CP-005014"}, {0x8009310Fu, "CP-000001"}, {0x12345678u, "CP-000001"},
    };
    for (const auto& [code, key] : rows)
        EXPECT_EQ(plainText(code), catalogue(key)) << std::hex << code;
}

TEST(CapiErrors, FixedCodes)
{
    // These classes can be thrown directly, without a code at hand. Each must then carry the same
    // code that throwForCode() maps to it, for example 0x80090006 for WrongSign.
    EXPECT_EQ(capi::WrongSign().code(), 0x80090006u);
    EXPECT_EQ(capi::ProvTypeNotDef().code(), 0x80090017u);
    EXPECT_EQ(capi::NoCertificate().code(), 0x8010002Cu);
    EXPECT_EQ(std::string(capi::NoObject().what()), catalogue("CP-005007"));
}

TEST(AlgorithmNumbers, Tables)
{
    EXPECT_EQ(capi::getDigestAlgorithmId(GOST_R_3411_1994), 0x801Eu);
    EXPECT_EQ(capi::getDigestAlgorithmId(SHA512), 0x800Eu);
    // SHA224 is a known algorithm identifier with no number in this table, so the lookup must
    // throw and not return zero or a neighbour's number.
    EXPECT_THROW(capi::getDigestAlgorithmId(SHA224), UnsupportedAlgorithm);
    EXPECT_EQ(capi::getKeyAlgorithmId(GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN), 0x2E49u);
    EXPECT_EQ(capi::getKeyAlgorithmId(GOST_R_3410_2001), 0x2E23u);
    EXPECT_EQ(capi::getKeyAlgorithmId(RSA_ENCRYPTION), 0xA400u);
    EXPECT_THROW(capi::getKeyAlgorithmId(SHA1), UnsupportedAlgorithm);
    EXPECT_EQ(capi::signAlgorithmByProvType(77), GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN);
    EXPECT_EQ(capi::signAlgorithmByProvType(75), GOST_R_3410_2001_GOST_R_3411_1994);
    // The reverse lookup starts from a number and not an algorithm, and an unknown one is reported
    // as a bad argument, not as UnsupportedAlgorithm.
    EXPECT_THROW(capi::signAlgorithmByProvType(24), std::invalid_argument);
}

TEST(KeyBlobs, GostBlobLayoutAndRoundTrip)
{
    ByteVector key(64);
    // Each byte holds its own index, so the checks below can read from a value where that byte has
    // moved.
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(i);
    const ByteVector blob = capi::makePublicKeyBlob(
        key, GOST_R_3410_2001, ObjectIdentifier("1.2.643.2.2.35.1"), gost3411::CRYPTOPRO_PARAM_SET);
    // Numbers in the header are little-endian: 0x2E23 is written as 23 2E 00 00, and the key
    // length of 512 bits as 00 02 00 00.
    EXPECT_EQ(ByteVector(blob.begin(), blob.begin() + 16),
              (ByteVector{0x06, 0x20, 0, 0, 0x23, 0x2E, 0, 0, 'M', 'A', 'G', '1', 0x00, 0x02, 0, 0}));
    EXPECT_EQ(blob[16], 0x30);
    // After the 16 header bytes come the SEQUENCE tag and its one-byte length, which makes 18,
    // then the parameters of that length and the 64 key bytes.
    EXPECT_EQ(blob.size(), 18u + blob[17] + 64u);
    // The two 32-byte halves are reversed separately: the first runs from 31 down to 0, the second
    // starts with 63. Reversing all 64 bytes at once would put 63 here. Reading the blob undoes
    // this.
    EXPECT_EQ(blob[blob.size() - 64], 31);
    EXPECT_EQ(blob[blob.size() - 33], 0);
    EXPECT_EQ(blob[blob.size() - 32], 63);
    EXPECT_EQ(capi::publicKeyFromBlob(blob), key);
}

TEST(KeyBlobs, RsaBlobKeepsTheModulusOrder)
{
    RsaPublicKey key;
    key.modulus = {0xC0, 0x01, 0x02, 0x03};
    key.exponent = 65537;
    const ByteVector blob = capi::makeRsaPublicKeyBlob(key, RSA_ENCRYPTION);
    // The modulus is four bytes, so the header says 32 bits. The exponent 65537 is little-endian,
    // 01 00 01 00, while the modulus bytes stay as given, unlike the GOST halves.
    EXPECT_EQ(blob, (ByteVector{0x06, 0x02, 0, 0, 0x00, 0xA4, 0,    0,    'R',  'S',  'A',  '1',
                                32,   0,    0, 0, 0x01, 0x00, 0x01, 0x00, 0xC0, 0x01, 0x02, 0x03}));
    EXPECT_EQ(capi::rsaPublicKeyFromBlob(blob), key);
}

TEST(KeyBlobs, ShortBlobsAreInternalErrors)
{
    ByteVector gost =
        capi::makePublicKeyBlob(ByteVector(64, 1), GOST_R_3410_2001, ObjectIdentifier("1.2.643.2.2.35.1"),
                                gost3411::CRYPTOPRO_PARAM_SET);
    const ByteVector rsa = capi::makeRsaPublicKeyBlob(RsaPublicKey{ByteVector(8, 1), 3}, RSA_ENCRYPTION);
    // The four cases break different length checks: a cut inside the 16-byte header, a key one
    // byte short, a SEQUENCE length of 255 that runs past the end, and a bit length of 0xFF00,
    // which is 65280 bits or 8160 bytes. None may lead to reading beyond the buffer.
    const std::vector<ByteVector> gostCases{ByteVector(gost.begin(), gost.begin() + 12),
                                            ByteVector(gost.begin(), gost.end() - 1),
                                            [&] {
                                                ByteVector b = gost;
                                                b[17] = 0xFF;
                                                return b;
                                            }(),
                                            [&] {
                                                ByteVector b = gost;
                                                b[13] = 0xFF;
                                                return b;
                                            }()};
    for (const auto& blob : gostCases) {
        try {
            capi::publicKeyFromBlob(blob);
            ADD_FAILURE() << "a short blob was read";
        } catch (const CryptoApiError& error) {
            EXPECT_EQ(std::string(error.what()), catalogue("CP-000001"));
        }
    }
    // The RSA header takes 20 bytes, so 19 is one too few to read it. The second case has a whole
    // header but lacks the last modulus byte.
    for (const auto& blob :
         {ByteVector(rsa.begin(), rsa.begin() + 19), ByteVector(rsa.begin(), rsa.end() - 1)})
        EXPECT_THROW(capi::rsaPublicKeyFromBlob(blob), CryptoApiError);
}

// A name read back from the CSP, in the bytes it was written with, as UTF-8.
TEST(CspNames, ReadInUtf8OrWindows1251)
{
    // The choice of encoding is made for the whole string: well-formed UTF-8 is returned
    // unchanged, anything else is converted from Windows-1251. In "a\xD0" the lead byte has no
    // continuation, so D0 is read as the Windows-1251 letter and becomes D0 A0.
    const struct {
        const char* stored;
        const char* utf8;
    } cases[] = {
        {"keys-01", "keys-01"},
        // Бухгалтерия, written in UTF-8 and in Windows-1251
        {"\xD0\x91\xD1\x83\xD1\x85\xD0\xB3\xD0\xB0\xD0\xBB\xD1\x82\xD0\xB5\xD1\x80\xD0\xB8\xD1\x8F",
         "\xD0\x91\xD1\x83\xD1\x85\xD0\xB3\xD0\xB0\xD0\xBB\xD1\x82\xD0\xB5\xD1\x80\xD0\xB8\xD1\x8F"},
        {"\xC1\xF3\xF5\xE3\xE0\xEB\xF2\xE5\xF0\xE8\xFF",
         "\xD0\x91\xD1\x83\xD1\x85\xD0\xB3\xD0\xB0\xD0\xBB\xD1\x82\xD0\xB5\xD1\x80\xD0\xB8\xD1\x8F"},
        // "№ 5" with a three-byte letter in UTF-8; the same in Windows-1251
        {"\xE2\x84\x96 5", "\xE2\x84\x96 5"},
        {"\xB9 5", "\xE2\x84\x96 5"},
        // a single Windows-1251 letter, and bytes that only look like UTF-8: a long form of "/" (C0 AF),
        // a lead byte at the end, an encoded surrogate
        {"\xDF", "\xD0\xAF"},
        {"\xC0\xAF", "\xD0\x90\xD0\x87"},
        {"a\xD0", "a\xD0\xA0"},
        {"\xED\xA0\x80", "\xD0\xBD\xC2\xA0\xD0\x82"},
    };
    for (const auto& [stored, utf8] : cases)
        EXPECT_EQ(encoding::utf8_or_cp1251_to_utf8(stored), utf8) << stored;
}
