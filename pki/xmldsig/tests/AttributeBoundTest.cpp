// Start tags with very many attributes: the XML library looks each one up among the earlier ones, so
// their number per element is bounded before it reads them, and reading costs time in proportion to size.
#include <time.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "pki/xmldsig/XmlReading.h"
#include "pki/xmldsig/XmlSignature.h"

namespace {

using xmldsig::XMLParseError;
using xmldsig::xml::MAX_ATTRIBUTES;

const std::string SIGNATURE =
    "<ds:Signature><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
    "<ds:Reference URI=\"\"><ds:Transforms><ds:Transform "
    "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></ds:Transforms><ds:DigestMethod "
    "Algorithm=\"urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-256\"/><ds:DigestValue/></ds:Reference>"
    "</ds:SignedInfo><ds:SignatureValue/></ds:Signature>";

// Names of a shared long prefix, so that each comparison of the library's look-up runs long.
std::string attribute(std::size_t i) { return " attribute_with_a_long_shared_name_" + std::to_string(i) + "=\"v\""; }

// Elements of `perElement` attributes each, at least one, until the document holds `bytes`; 0 puts every
// attribute into one element.
std::string manyAttributes(std::size_t bytes, std::size_t perElement)
{
    std::string document = "<r>";
    do {
        document += "<e";
        for (std::size_t i = 0; perElement == 0 ? document.size() < bytes : i < perElement; ++i)
            document += attribute(i);
        document += "/>";
    } while (document.size() < bytes);
    return document + SIGNATURE + "</r>";
}

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The least CPU time of a few readings of the document (refused or read), so that a busy machine's
// interruptions count as little as they can.
double readingTime(const std::string& document)
{
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        const double start = cpuSeconds();
        try {
            xmldsig::parseXml(document);
        } catch (const XMLParseError&) {
        }
        best = std::min(best, cpuSeconds() - start);
    }
    return best;
}

TEST(AttributeBoundTest, StartTagsBeyondTheBoundAreRefusedAndTheBoundIsRead)
{
    EXPECT_NO_THROW(xmldsig::parseXml(manyAttributes(1, MAX_ATTRIBUTES)));
    EXPECT_THROW(xmldsig::parseXml(manyAttributes(1, MAX_ATTRIBUTES + 1)), XMLParseError);
    const auto reads = [](const std::string& text) {
        try {
            (void)xmldsig::xml::read(text, xmldsig::xml::Prolog::Allowed);
            return true;
        } catch (const XMLParseError&) {
            return false;
        }
    };
    EXPECT_TRUE(
        reads("<r " + std::string(1000, ' ') + "a='=' b=\"==\"><!-- = = = --><![CDATA[= =]]>= = =</r>"));
    std::string tooMany = "<r";
    for (std::size_t i = 0; i <= MAX_ATTRIBUTES; ++i)
        tooMany += " a" + std::to_string(i) + "='1'";
    EXPECT_FALSE(reads(tooMany + "/>"));
    EXPECT_FALSE(reads("<r>" + tooMany + "></r></r>"));
    EXPECT_TRUE(reads("<!-- " + tooMany + "> --><r/>"));
}

// Four times the input costs less than eight times the time: one element holding every attribute (refused
// before the library reads it), and elements of as many attributes as the bound lets through.
TEST(AttributeBoundTest, FourTimesTheInputCostsLessThanEightTimesTheTime)
{
    constexpr std::size_t SMALL = std::size_t{128} << 10;
    for (const std::size_t perElement : {std::size_t{0}, MAX_ATTRIBUTES}) {
        SCOPED_TRACE(perElement);
        const std::string small = manyAttributes(SMALL, perElement);
        const std::string large = manyAttributes(4 * SMALL, perElement);
        const double smallTime = std::max(readingTime(small), 1e-4);
        const double largeTime = readingTime(large);
        EXPECT_LT(largeTime, 8 * smallTime) << smallTime << " s for " << small.size() << " bytes, " << largeTime
                                            << " s for " << large.size();
    }
}

}  // namespace
