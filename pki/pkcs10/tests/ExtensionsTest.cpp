#include <gtest/gtest.h>

#include <stdexcept>

#include "pki/asn1/Asn1Error.h"
#include "pki/asn1/Der.h"
#include "pki/asn1/Tlv.h"
#include "pki/pkcs10/Extensions.h"
#include "pki/testing/HexBytes.h"

namespace {

TEST(KeyUsage, EncodesNamedBits)
{
    // X.690 11.2.2: trailing zero bits removed; X.509 KeyUsage bit 0 is the first bit
    const std::pair<std::int32_t, const char*> cases[] = {
        {digitalSignature, "03 02 07 80"},
        {digitalSignature | nonRepudiation | keyEncipherment, "03 02 05 E0"},
        {keyCertSign | cRLSign, "03 02 01 06"},
        {encipherOnly, "03 02 00 01"},
        {digitalSignature | nonRepudiation | keyEncipherment | decipherOnly, "03 03 07 E0 80"},
        {decipherOnly, "03 03 07 00 80"},
        {511, "03 03 07 FF 80"},
    };
    for (const auto& [bits, der] : cases) {
        EXPECT_EQ(hexText(der::encodeKeyUsage(bits)), der) << bits;
        EXPECT_EQ(der::getKeyUsage(hexBytes(der)), bits) << der;
    }
    EXPECT_THROW(der::encodeKeyUsage(0), std::invalid_argument);
}

TEST(KeyUsage, ReadsOnlyWhatItNeeds)
{
    EXPECT_EQ(der::getKeyUsage(hexBytes("03 01 00")), 0);
    EXPECT_EQ(der::getKeyUsage(hexBytes("03 04 00 80 80 FF")), 1);  // further bytes are not read
    for (const char* bad : {"03 00", "04 02 07 80", "03 05 07 80"})
        EXPECT_THROW(der::getKeyUsage(hexBytes(bad)), Asn1DecodingError) << bad;
}

TEST(Extensions, EncodesTheAttributesField)
{
    EXPECT_EQ(hexText(der::encode(Extensions{})), "A0 11 30 0F 06 09 2A 86 48 86 F7 0D 01 09 0E 31 02 30 00");

    Extensions all;
    all.keyUsage = {digitalSignature, true};
    all.extendedKeyUsage = {{ObjectIdentifier("1.3.6.1.5.5.7.3.2")}, false};
    all.certificatePolicy = {{ObjectIdentifier("1.2.3.4")}, true};
    all.basicConstraints = {true, true, true};
    all.includeSubjSignTool = true;
    all.subjSignTool = "Tool";
    all.customExtensions = {Extension{ObjectIdentifier("2.5.29.17"), hexBytes("30 00"), false}};
    const ByteVector field = der::encode(all);
    const der::ItemList attribute = der::readVector(Tlv(field).value());
    const der::ItemList parts = der::getSequense(attribute.at(0));
    const der::ItemList list = der::getSequense(*der::getSet(parts.at(1)).begin());
    const char* expected[] = {
        "30 0E 06 03 55 1D 0F 01 01 FF 04 04 03 02 07 80",
        "30 13 06 03 55 1D 25 04 0C 30 0A 06 08 2B 06 01 05 05 07 03 02",
        "30 13 06 03 55 1D 20 01 01 FF 04 09 30 07 30 05 06 03 2A 03 04",
        "30 0F 06 03 55 1D 13 01 01 FF 04 05 30 03 01 01 FF",
        "30 0F 06 05 2A 85 03 64 6F 04 06 0C 04 54 6F 6F 6C",
        "30 09 06 03 55 1D 11 04 02 30 00",
    };
    ASSERT_EQ(list.size(), std::size(expected));
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(hexText(list[i]), expected[i]) << i;
}

TEST(Extensions, ReadsExtensionsBack)
{
    const Extension critical = der::getExtension(hexBytes("30 0E 06 03 55 1D 0F 01 01 FF 04 04 03 02 07 80"));
    EXPECT_EQ(critical.oid, ObjectIdentifier("2.5.29.15"));
    EXPECT_EQ(hexText(critical.value), "03 02 07 80");
    EXPECT_TRUE(critical.critical);
    // the BOOLEAN's own value is not examined: three elements mean critical
    EXPECT_TRUE(der::getExtension(hexBytes("30 0E 06 03 55 1D 0F 01 01 00 04 04 03 02 07 80")).critical);
    EXPECT_FALSE(der::getExtension(hexBytes("30 0B 06 03 55 1D 0F 04 04 03 02 07 80")).critical);
    EXPECT_EQ(der::encode(critical), hexBytes("30 0E 06 03 55 1D 0F 01 01 FF 04 04 03 02 07 80"));
    EXPECT_THROW(der::getExtension(hexBytes("30 00")), Asn1DecodingError);
}

}  // namespace
