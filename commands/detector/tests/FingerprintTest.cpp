/*
 * Compares the text of each fingerprint part with an exact expectation, then checks the digests
 * made from those texts. The parts come in the order system, disk, network, key and display, at
 * indexes 0 to 4. Since a digest covers the whole text, a changed quote, comma or entry order
 * gives a different fingerprint. A failing fact becomes an error text within its part, whereas an
 * exception that leaves a part replaces the digest by 0E and the text by the exception's message.
 */
#include "base/fs/FileIOError.h"
#include "commands/detector/DeviceFingerprint.h"
#include "commands/detector/FingerprintParts.h"
#include "commands/detector/testing/FakeSystemFacts.h"
#include "commands/detector/tests/RhashDigest.h"
#include "crypto/gost/Gost3411.h"

#include <gtest/gtest.h>

namespace
{

using detector::testing::FakeSystemFacts;

constexpr char PROPERTY_FILE[] = "/home/anna/.orvexsigner";
constexpr char MARKER[] = "/home/anna/.orvexsigner.sid";
// The fake's first 32 random bytes: 0x10 .. 0x2F.
constexpr char FIRST_MARKER_HEX[] = "101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F";
// Has the 64 hex digits of a real token but is passed in directly, so these tests need no property
// store.
constexpr char SWT[] = "5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A";

// Gives the marker an inode but no file, so the inode is answered only after the code under test
// has written the marker.
FakeSystemFacts withPropertyFile()
{
    FakeSystemFacts facts;
    facts.files[PROPERTY_FILE] = {1, 2, 3};
    facts.inodes[MARKER] = 4242;
    return facts;
}

TEST(SystemPart, AllFactsAndEachFailure)
{
    FakeSystemFacts facts;
    EXPECT_EQ(detector::getSystemPart(facts),
              "{'SC_1':'8'}, {'SC_2':'17179869184'}, {'SC_3':'MSK'}, {'SC_4':'/home/anna'}, {'SC_5':'anna'}");

    struct Case {
        // Lambdas without captures convert to this plain function pointer. Each one spoils a fresh
        // fake, so exactly one entry differs from the full text above.
        void (*spoil)(FakeSystemFacts&);
        const char* text;
    };
    const Case cases[] = {
        {[](FakeSystemFacts& f) { f.processors = {0, 22}; },
         "{'SC_1':'ERR19_22'}, {'SC_2':'17179869184'}, {'SC_3':'MSK'}, {'SC_4':'/home/anna'}, {'SC_5':'anna'}"},
        {[](FakeSystemFacts& f) { f.memory = {0, 12}; },
         "{'SC_1':'8'}, {'SC_2':'ERR1_12'}, {'SC_3':'MSK'}, {'SC_4':'/home/anna'}, {'SC_5':'anna'}"},
        {[](FakeSystemFacts& f) { f.zone = {"", 75}; },
         "{'SC_1':'8'}, {'SC_2':'17179869184'}, {'SC_3':'ERR2_75'}, {'SC_4':'/home/anna'}, {'SC_5':'anna'}"},
        {[](FakeSystemFacts& f) { f.throwHome = "no home"; },
         "{'SC_1':'8'}, {'SC_2':'17179869184'}, {'SC_3':'MSK'}, {'SC_4':'ERR16_no home'}, {'SC_5':'anna'}"},
        {[](FakeSystemFacts& f) { f.throwUser = "get user name error"; },
         "{'SC_1':'8'}, {'SC_2':'17179869184'}, {'SC_3':'MSK'}, {'SC_4':'/home/anna'}, "
         "{'SC_5':'ERR17_get user name error'}"},
    };
    for (const Case& c : cases) {
        FakeSystemFacts spoiled;
        c.spoil(spoiled);
        EXPECT_EQ(detector::getSystemPart(spoiled), c.text);
    }
}

TEST(DiskPart, MarkerIsWrittenOnceAndReadBack)
{
    FakeSystemFacts facts = withPropertyFile();
    // The inode 4242 can appear only if the marker is written for the SID entry before HDDC_2 asks
    // for its inode; in the other order HDDC_2 would be ERR13_2.
    const std::string expected = std::string("{'HDDC_1':{{'SID':'") + FIRST_MARKER_HEX + "'}, {'SWT':'" + SWT +
                                 "'}}}, {'HDDC_2':{{'INO':'4242'}}}, {'HDDC_3':'500107862016'}";
    EXPECT_EQ(detector::getHDDPart(facts, SWT), expected);
    EXPECT_EQ(facts.writes, 1);
    EXPECT_EQ(conv::bytes_to_hex(facts.files.at(MARKER)), FIRST_MARKER_HEX);
    // A second marker would take its random bytes from 0x30 on, so the equal text shows that the
    // first one was read back.
    EXPECT_EQ(detector::getHDDPart(facts, SWT), expected);
    EXPECT_EQ(facts.writes, 1) << "the second fingerprint reads the marker back";
}

TEST(DiskPart, EmptyOrUnreadableMarkerIsReplaced)
{
    FakeSystemFacts empty = withPropertyFile();
    // A marker without content counts as none and is replaced by 32 new random bytes.
    empty.files[MARKER] = {};
    EXPECT_EQ(detector::getFileSID(empty, PROPERTY_FILE), FIRST_MARKER_HEX);
    EXPECT_EQ(empty.writes, 1);

    FakeSystemFacts present = withPropertyFile();
    // Existing content is taken as it is, whatever its length: two bytes give the four digits
    // AB01, and nothing is written.
    present.files[MARKER] = {0xAB, 0x01};
    EXPECT_EQ(detector::getFileSID(present, PROPERTY_FILE), "AB01");
    EXPECT_EQ(present.writes, 0);
}

TEST(DiskPart, WithoutPropertyFileTheSidIsTheWriteError)
{
    FakeSystemFacts facts;
    // The SID entry carries the message of a failed marker write without an ERR prefix. Here
    // nothing is marked unwritable; the missing property file alone leads to it.
    const std::string message = filesys::WriteFileError(MARKER).what();
    EXPECT_EQ(detector::getHDDPart(facts, SWT), "{'HDDC_1':{{'SID':'" + message + "'}, {'SWT':'" + SWT +
                                                   "'}}}, {'HDDC_2':'ERR13_2'}, {'HDDC_3':'500107862016'}");
    EXPECT_EQ(facts.writes, 0);
    EXPECT_TRUE(facts.files.empty()) << "no marker without the property file";
}

TEST(DiskPart, FailingMarkerWriteAndDiskSize)
{
    FakeSystemFacts facts = withPropertyFile();
    facts.unwritable.insert(MARKER);
    // Each entry fails on its own: the marker was never written, so its inode gives errno 2
    // although a number is set for it, and the disk size gives errno 5. The empty token still
    // keeps its entry.
    facts.disk = {0, 5};
    EXPECT_EQ(detector::getHDDPart(facts, ""), "{'HDDC_1':{{'SID':'" +
                                                   std::string(filesys::WriteFileError(MARKER).what()) +
                                                   "'}, {'SWT':''}}}, {'HDDC_2':'ERR13_2'}, {'HDDC_3':'ERR14_5'}");
}

// What the fake's defaults give after the interfaces: the computer name, one configured name
// server with the extra entry that follows it, and empty braces for a proxy that is not set.
constexpr char NETWORK_TAIL[] = "{'NC_2':'desk'}, {{'DNS0':'192.168.0.1'}, {'DNS1':'0.0.0.0'}}, {}";

TEST(NetworkPart, TwoInterfacesOneWithoutAddressAndAFailingMtu)
{
    FakeSystemFacts facts;
    // Entries are numbered by position from 1, not by interface index: index 2 becomes MAC1 and
    // index 3 becomes MAC2. An interface without an address keeps an empty entry, and index 3 has
    // no MTU set, which gives errno 19.
    facts.links = {{2, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}}, {3, {}}};
    facts.mtus[2] = {1400, 0};
    EXPECT_EQ(detector::getNetworkPart(facts),
              std::string("{'NC_1':{{'MAC1':'020000000001'}, {'MTU1':'1400'}, {'MAC2':''}, {'MTU2':'ERR20_19'}}}, ") +
                  NETWORK_TAIL);
}

TEST(NetworkPart, NoInterfacesOrAFailingList)
{
    FakeSystemFacts none;
    // An empty list gives an empty value, whereas a list that cannot be read gives ERR20_ and the
    // message.
    EXPECT_EQ(detector::getNetworkPart(none), std::string("{'NC_1':''}, ") + NETWORK_TAIL);
    FakeSystemFacts failing;
    failing.failNetworkList = true;
    failing.throwComputer = "uname";
    EXPECT_EQ(detector::getNetworkPart(failing),
              "{'NC_1':'ERR20_no interfaces'}, {'NC_2':'ERR18_uname'}, {{'DNS0':'192.168.0.1'}, {'DNS1':'0.0.0.0'}}, {}");
}

TEST(NetworkPart, NameServers)
{
    struct Case {
        detector::ResolverState state;
        const char* text;
    };
    // The entries run from 0 up to and including the count, so count 0 gives one entry and count 3
    // gives four, the last lying beyond the three slots and shown as 0.0.0.0. A negative count
    // gives no entries, and an error replaces the whole text. Addresses are in network byte order:
    // 0x0100007F is held on a little-endian machine as 7F 00 00 01, which is 127.0.0.1.
    const Case cases[] = {
        {{0, {0, 0, 0}, 0}, "{'DNS0':'0.0.0.0'}"},
        {{1, {0x0100007Fu, 0, 0}, 0}, "{'DNS0':'127.0.0.1'}, {'DNS1':'0.0.0.0'}"},
        {{2, {0x08080808u, 0x04040808u, 0}, 0}, "{'DNS0':'8.8.8.8'}, {'DNS1':'8.8.4.4'}, {'DNS2':'0.0.0.0'}"},
        {{3, {0x01010101u, 0x02020202u, 0x03030303u}, 0},
         "{'DNS0':'1.1.1.1'}, {'DNS1':'2.2.2.2'}, {'DNS2':'3.3.3.3'}, {'DNS3':'0.0.0.0'}"},
        {{-1, {0x01010101u, 0, 0}, 0}, ""},
        {{0, {0, 0, 0}, 2}, "ERR21_2"},
    };
    for (const Case& c : cases) {
        FakeSystemFacts facts;
        facts.dns = c.state;
        EXPECT_EQ(detector::getDNSInfo(facts), c.text) << c.state.count;
    }
}

TEST(NetworkPart, ProxyEntries)
{
    FakeSystemFacts facts;
    EXPECT_EQ(detector::getProxySettings(facts), "");
    // Only the two texts get an entry; the third value leaves no trace in the result.
    facts.proxySettings = {"proxy.example:3128", "localhost;*.local", true};
    EXPECT_EQ(detector::getProxySettings(facts), "{'PROXY':'proxy.example:3128'}, {'NO_PROXY':'localhost;*.local'}");
}

TEST(KeyPart, EmptyPathAndAPath)
{
    FakeSystemFacts facts;
    // Without a path the whole part is empty, with no P or T entry either.
    EXPECT_EQ(detector::getKeyPart(facts, ""), "");
    facts.files["/home/anna/keys/store.ks"] = {1};
    facts.inodes["/home/anna/keys/store.ks"] = 77;
    EXPECT_EQ(detector::getKeyPart(facts, "/home/anna/keys/store.ks"),
              "{'P':'/home/anna/keys/store.ks'}, {'T':''}, {'KC_1':{{'INO':'77'}}}");
    // A path that does not exist is still named in P; only the inode entry turns into an error,
    // with errno 2.
    EXPECT_EQ(detector::getKeyPart(facts, "/gone"), "{'P':'/gone'}, {'T':''}, {'KC_1':'ERR13_2'}");
}

TEST(DisplayPart, ModesAndNoDisplay)
{
    struct Case {
        std::optional<detector::DisplayMode> mode;
        const char* text;
    };
    // HZ is the dot clock divided by the product of both totals, cut to a whole number: 148351648
    // / (2200 * 1125) is about 59.94 and gives 59. A total of zero gives 0 instead of a division.
    // The interlaced mode works out at 74250000 / 2475000 = 30 and is doubled to 60. No display
    // gives ERR15_ with no number after it.
    const Case cases[] = {
        {detector::DisplayMode{2560, 1600, 148500000, 2200, 1125}, "{'HRES':'1600'}, {'VRES':'2560'}, {'HZ':'60'}"},
        // 59.94 Hz: 1920x1080 at 148.3516 MHz
        {detector::DisplayMode{1920, 1080, 148351648, 2200, 1125}, "{'HRES':'1080'}, {'VRES':'1920'}, {'HZ':'59'}"},
        {detector::DisplayMode{2560, 1600, 0, 0, 0}, "{'HRES':'1600'}, {'VRES':'2560'}, {'HZ':'0'}"},
        {detector::DisplayMode{1920, 1080, 148500000, 2200, 0}, "{'HRES':'1080'}, {'VRES':'1920'}, {'HZ':'0'}"},
        {detector::DisplayMode{1920, 1080, 74250000, 2200, 1125, false, true},
         "{'HRES':'1080'}, {'VRES':'1920'}, {'HZ':'60'}"},
        {std::nullopt, "ERR15_"},
    };
    for (const Case& c : cases) {
        FakeSystemFacts facts;
        facts.mode = c.mode;
        EXPECT_EQ(detector::getUiInfo(facts), c.text);
    }
}

TEST(DeviceFingerprint, DigestsMatchRhashAndTheEmptyKeyPartHasTheCoreEmptyDigest)
{
    FakeSystemFacts facts = withPropertyFile();
    facts.links = {{2, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}}};
    facts.mtus[2] = {1500, 0};
    const detector::DFPInfo info = detector::deviceFingerprint("", SWT, facts);
    ASSERT_EQ(info.digests.size(), 5u);
    ASSERT_EQ(info.openTexts.size(), 5u);
    EXPECT_EQ(info.openTexts[0], detector::getSystemPart(facts));
    EXPECT_EQ(info.openTexts[1], detector::getHDDPart(facts, SWT));
    EXPECT_EQ(info.openTexts[3], "");
    EXPECT_EQ(info.openTexts[4], "{'HRES':'1600'}, {'VRES':'2560'}, {'HZ':'60'}");
    // Part 3 is left out because its text is empty, the one case where the two implementations
    // differ.
    for (const std::size_t part : {0u, 1u, 2u, 4u})
        EXPECT_EQ(info.digests[part], detectortest::rhashGost94(info.openTexts[part])) << part;
    // The empty message hashes one all-zero block before the length and sum steps; rhash hashes none.
    EXPECT_EQ(info.digests[3], conv::bytes_to_hex(gost3411Digest({})));
    EXPECT_NE(info.digests[3], detectortest::rhashGost94(""));
    // Lower-case digits would fail here, as the set holds only upper-case ones.
    for (const std::string& digest : info.digests)
        EXPECT_EQ(digest.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

TEST(DeviceFingerprint, ThrowingPartGivesItsMessageAndTheOthersStay)
{
    FakeSystemFacts facts = withPropertyFile();
    // One failure shows both ways of handling it. The system part catches it in its SC_4 entry and
    // keeps a normal digest, while the disk part needs the home folder to find its files and is
    // given up as a whole.
    facts.throwHome = "home lookup failed";
    const detector::DFPInfo info = detector::deviceFingerprint("", SWT, facts);
    ASSERT_EQ(info.digests.size(), 5u);
    ASSERT_EQ(info.openTexts.size(), 5u);
    EXPECT_EQ(info.digests[1], "0E");
    EXPECT_EQ(info.openTexts[1], "home lookup failed");
    EXPECT_NE(info.openTexts[0].find("{'SC_4':'ERR16_home lookup failed'}"), std::string::npos);
    EXPECT_EQ(info.digests[0], detector::fingerprintDigest(info.openTexts[0]));
    // The parts after the failed one keep their indexes, because the failed part still takes up
    // one digest and one text.
    EXPECT_EQ(info.digests[2], detector::fingerprintDigest(detector::getNetworkPart(facts)));
    EXPECT_EQ(info.digests[4], detector::fingerprintDigest(info.openTexts[4]));
}

TEST(DeviceFingerprint, PartCollectorsThrowingAnythingElsePropagate)
{
    detector::DFPInfo info;
    // Only exceptions such as std::runtime_error are turned into an entry; a thrown int passes
    // through. It leaves nothing behind in info, as the single element in each list below shows.
    EXPECT_THROW(detector::addDfpInfo(info, []() -> std::string { throw 5; }), int);
    detector::addDfpInfo(info, []() -> std::string { throw std::runtime_error("gone"); });
    EXPECT_EQ(info.digests, std::vector<std::string>{"0E"});
    EXPECT_EQ(info.openTexts, std::vector<std::string>{"gone"});
}

} // namespace
