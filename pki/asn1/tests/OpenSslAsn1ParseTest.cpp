// What the encoders write is read by openssl asn1parse with the values this code meant.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/fs/tests/TestSupport.h"
#include "pki/asn1/Asn1Time.h"
#include "pki/asn1/Der.h"
#include "pki/testing/HexBytes.h"
#include "pki/testing/OpenSsl.h"

namespace {

TEST(OpenSslAsn1Parse, ReadsEveryEncoderOutput)
{
    const der::ItemList items{
        der::encode(std::uint64_t{0}),
        der::encode(std::uint64_t{128}),
        der::encode(UINT64_MAX),
        der::encode(ObjectIdentifier("1.2.840.113549.1.1.11")),
        der::encode(ObjectIdentifier("1.2.643.7.1.1.3.2")),
        der::encode(ObjectIdentifier("2.999.1")),
        der::encode(der::Boolean{true}),
        der::encode(),
        der::encode(std::string_view("\xD0\x9F\xD1\x80")),
        der::encodeString(0x13, "Printable"),
        der::encodeString(0x16, "a@b.ru"),
        der::encode(hexBytes("AA BB"), 0),
        der::encode(hexBytes("01 02 03")),
        der::encode(der::ItemSet{der::encode(std::uint64_t{2}), der::encode(std::uint64_t{1})}),
        Asn1Time(std::string_view("261212180000Z")).derEncoding(),
        Asn1Time(std::string_view("20501212180000Z")).derEncoding(),
        der::encodeExplicit(der::encode(der::ItemList{der::encode(std::uint64_t{5})})),
        der::encode(der::ItemList{der::encode(ByteVector(300, 0x11))}),  // long-form length
    };
    const testsupport::TempFolder dir;
    const std::string path = dir / "encoders.der";
    openssl_cli::writeFile(path, der::encode(items));
    const openssl_cli::Result parsed = openssl_cli::run("openssl asn1parse -inform DER -in '" + path + "'");
    ASSERT_EQ(parsed.status, 0);
    const char* expected[] = {
        "INTEGER           :00",
        "INTEGER           :80",
        "INTEGER           :FFFFFFFFFFFFFFFF",
        "OBJECT            :sha256WithRSAEncryption",
        "OBJECT            :GOST R 34.10-2012 with GOST R 34.11-2012 (256 bit)",
        "OBJECT            :2.999.1",
        "BOOLEAN           :255",
        "NULL",
        "UTF8STRING        :\xD0\x9F\xD1\x80",
        "PRINTABLESTRING   :Printable",
        "IA5STRING         :a@b.ru",
        "BIT STRING",
        "OCTET STRING      [HEX DUMP]:010203",
        "SET",
        "INTEGER           :01",
        "INTEGER           :02",
        "UTCTIME           :261212180000Z",
        "GENERALIZEDTIME   :20501212180000Z",
        "cont [ 0 ]",
        "INTEGER           :05",
        "l= 300 prim: OCTET STRING",
    };
    std::size_t from = 0;
    for (const char* line : expected) {
        const std::size_t at = parsed.output.find(line, from);
        ASSERT_NE(at, std::string::npos) << line << "\n" << parsed.output;
        from = at;
    }
}

}  // namespace
