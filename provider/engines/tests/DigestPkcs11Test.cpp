// The PKCS#11 hash back-ends: the own module's software slot shared by every DigestZuvovi, a slot of
// a token's module (the own module, SoftHSM2) for DigestPkcs11, against DigestStd and openssl; the
// calls they make, seen through the scripted module; the factory's module rows.
#include "provider/engines/DigestPkcs11.h"
#include "provider/engines/DigestStd.h"
#include "provider/engines/DigestZuvovi.h"

#include "crypto/testing/OpensslTool.h"
#include "pkcs11/locations/ModuleLocations.h"
#include "pkcs11/locations/TokenSearch.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"
#include "testing/didavo_sim/sim_token.h"
#include "testing/p11script/script_handle.h"
#include "testing/softhsm/softhsm_token.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace
{

namespace fs = std::filesystem;
using cryptotest::reversed;
using cryptotest::toHex;

// The sets differ in their S-boxes, so the same input gives different GOST R 34.11-94 digests
// under each.
const std::string CRYPTOPRO_SET = "1.2.643.2.2.30.1";
const std::string TEST_SET = "1.2.643.2.2.30.0";

// Gives each test a simulated token and a placed copy of the own module. DigestPkcs11 is handed
// the path from ownModule, while DigestZuvovi takes no path and finds the module by itself.
class ModuleDigests : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        card = didavo_sim::insertToken();
        ownModule = didavo_sim::placeOwnModule(DIDAVO_SIM_PATH);
    }
    void TearDown() override
    {
        didavo_sim::removeToken();
        card.reset();
        didavo_sim::removeModuleFolder();
    }

    std::shared_ptr<cardsim::VuderCard> card;
    std::string ownModule;
};

// Each algorithm and length is hashed by openssl once, and each engine marked for that algorithm
// must reproduce the value, plain under ENDIAN_0 and reversed under ENDIAN_1.
TEST_F(ModuleDigests, EveryBackEndAgreesWithOpenssl)
{
    const SoftHsmToken token;
    DigestZuvovi zuvovi;
    // Slot 0 is the slot DigestZuvovi uses too, reached here through the general token engine.
    DigestPkcs11 ownSlot(ownModule, 0, pkcs11::SessionMode::NoLogin);
    DigestPkcs11 softHsm(SoftHsmToken::LIBRARY, token.slot(), pkcs11::SessionMode::NoLogin);
    DigestStd standard;
    struct Case {
        AlgorithmId algorithm;
        const char* openssl;
        bool onSoftHsm;
        bool inSoftware;
    };
    // Both engines on the own module run all rows; the flags add SoftHSM2 and DigestStd. The GOST
    // rows stay off SoftHSM2, which has no such hash, and DigestStd is left out for the 2012 ones.
    const Case cases[] = {
        {GOST_R_3411_1994, "md_gost94", false, true},       {GOST_R_3411_2012_256, "md_gost12_256", false, false},
        {GOST_R_3411_2012_512, "md_gost12_512", false, false}, {SHA1, "sha1", true, true},
        {SHA224, "sha224", true, true},                     {SHA256, "sha256", true, true},
        {SHA384, "sha384", true, true},                     {SHA512, "sha512", true, true},
    };
    const cryptotest::TempDir dir;
    // Covers empty input, less than one block, and 1048576 bytes that span many blocks.
    for (const std::size_t length : {std::size_t{0}, std::size_t{3}, std::size_t{1} << 20}) {
        const ByteVector data = cryptotest::pseudoRandomBytes(length, static_cast<std::uint32_t>(length) + 11);
        cryptotest::writeFile(dir.file("data"), data);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.algorithm.name() + " over " + std::to_string(length) + " bytes");
            // The md_gost names come from an engine, so openssl needs the configuration that loads
            // it.
            const std::string out = cryptotest::run("OPENSSL_CONF='" + cryptotest::engineConfig() + "' openssl dgst -" +
                                                    c.openssl + " -r '" + dir.file("data").string() + "'");
            // With -r openssl prints the hex digest, a space and the file name; the text before
            // the first space is the digest.
            const ByteVector expected = cryptotest::fromHex(out.substr(0, out.find(' ')));
            std::vector<DigestEngine*> engines{&zuvovi, &ownSlot};
            if (c.onSoftHsm)
                engines.push_back(&softHsm);
            if (c.inSoftware)
                engines.push_back(&standard);
            for (DigestEngine* engine : engines) {
                // The same engine object hashes twice in a row, so state left over from the first
                // hash would spoil the second.
                EXPECT_EQ(toHex(engine->digest(data, c.algorithm, ENDIAN_0, CRYPTOPRO_SET)), toHex(expected));
                EXPECT_EQ(engine->digest(data, c.algorithm, ENDIAN_1, CRYPTOPRO_SET), reversed(expected));
            }
        }
    }
    // Split updates give the same value.
    const ByteVector data = cryptotest::pseudoRandomBytes(1000, 3);
    // The cut at 333 lies inside a SHA-256 block, 13 bytes past 5 * 64 = 320, so the module has to
    // carry a partial block from one update to the next. DigestStd hashes the whole input in one
    // go for comparison.
    for (DigestEngine* engine : std::vector<DigestEngine*>{&zuvovi, &ownSlot, &softHsm}) {
        engine->init(SHA256, "");
        engine->update(ByteVector(data.begin(), data.begin() + 333));
        engine->update(ByteVector(data.begin() + 333, data.end()));
        EXPECT_EQ(engine->doFinal(ENDIAN_0), standard.digest(data, SHA256, ENDIAN_0, ""));
    }
}

TEST_F(ModuleDigests, TheTestParameterSetIsRefusedOnModules)
{
    const SoftHsmToken token;
    DigestZuvovi zuvovi;
    DigestPkcs11 ownSlot(ownModule, 0, pkcs11::SessionMode::NoLogin);
    DigestPkcs11 softHsm(SoftHsmToken::LIBRARY, token.slot(), pkcs11::SessionMode::NoLogin);
    for (DigestEngine* engine : std::vector<DigestEngine*>{&zuvovi, &ownSlot, &softHsm}) {
        EXPECT_THROW(engine->init(GOST_R_3411_1994, TEST_SET), FunctionNotImplemented);
        // A signature algorithm is accepted in place of its hash: GOST R 34.10-2001 implies GOST R
        // 34.11-94, so the same refusal applies.
        EXPECT_THROW(engine->init(GOST_R_3410_2001, TEST_SET), FunctionNotImplemented);
        // Plain RSA encryption names no hash, so no digest mechanism can be derived from it.
        EXPECT_THROW(engine->init(RSA_ENCRYPTION, ""), UnsupportedAlgorithm);
    }
    // Any other text is not the modules' business: the CryptoPro set is what they hash with.
    EXPECT_EQ(zuvovi.digest({0x61}, GOST_R_3411_1994, ENDIAN_0, ""),
              DigestStd().digest({0x61}, GOST_R_3411_1994, ENDIAN_0, CRYPTOPRO_SET));
    // SoftHSM2 has no GOST hash: its own refusal.
    EXPECT_THROW(softHsm.init(GOST_R_3411_1994, CRYPTOPRO_SET), pkcs11::Exception);
}

// Closing the sessions behind the engines' back must go unnoticed by their users, both by an
// engine built before the loss and by one built after it.
TEST_F(ModuleDigests, TheSharedSessionIsReopenedAfterTheModuleClosedIt)
{
    DigestZuvovi first;
    const ByteVector expected = first.digest({0x01, 0x02}, SHA1, ENDIAN_0, "");
    const auto module = Pkcs11::instance(ownModule, true);
    // PKCS#11 closes all sessions of one slot at a time, so the shared session's slot has to be
    // selected first.
    module->selectSlot(0);
    module->closeAllSessions();
    DigestZuvovi second;
    EXPECT_EQ(second.digest({0x01, 0x02}, SHA1, ENDIAN_0, ""), expected);
    // This engine was built before the sessions were closed and must not keep using the old
    // handle.
    EXPECT_EQ(first.digest({0x01, 0x02}, SHA1, ENDIAN_0, ""), expected);
}

// Puts the scripted module where the own module is looked for. The script records calls as text
// and returns the values a test sets, so handles, flags and call counts can be checked exactly.
class ScriptedDigests : public ::testing::Test
{
  protected:
    ScriptedDigests()
        : path(didavo_sim::placeOwnModule(P11SCRIPT_PATH)), script(path), softwareSlot(script.addSlot("SOFT"))
    {
    }
    ~ScriptedDigests() override { didavo_sim::removeModuleFolder(); }

    std::size_t count(const std::string& function) const { return script.callsOf(function).size(); }

    // The order of these members matters: the script is built from the path and the slot from the
    // script, and members are initialised in order of declaration.
    std::string path;
    ScriptHandle script;
    CK_SLOT_ID softwareSlot;
};

TEST_F(ScriptedDigests, EveryDigestZuvoviSharesOneSession)
{
    // DigestZuvovi works on slot 0, so the first slot added must get that number.
    ASSERT_EQ(softwareSlot, 0u);
    script.setOutput("C_DigestFinal", 4, {0x0A, 0x0B, 0x0C, 0x0D});
    DigestZuvovi first;
    DigestZuvovi second;
    // Two engines lead to a single open. Flags 4 is CKF_SERIAL_SESSION without CKF_RW_SESSION, a
    // read-only session.
    EXPECT_EQ(script.callsOf("C_OpenSession"),
              std::vector<std::string>{"C_OpenSession slot=0 flags=4 application=null notify=null"});
    // Comparing the rfind result from position 0 with 0 tests for a prefix. The slot list is asked
    // for without requiring a token, since the software slot needs none.
    EXPECT_EQ(script.callsOf("C_GetSlotList").front().rfind("C_GetSlotList present=0", 0), 0u);
    EXPECT_EQ(second.digest({0x01}, SHA256, ENDIAN_1, ""), (ByteVector{0x0D, 0x0C, 0x0B, 0x0A}));
    EXPECT_EQ(script.callsOf("C_DigestInit"),
              std::vector<std::string>{"C_DigestInit session=1 mechanism=592 parameter=null"});
    // Empty data: no update at all.
    EXPECT_EQ(first.digest({}, SHA1, ENDIAN_0, ""), (ByteVector{0x0A, 0x0B, 0x0C, 0x0D}));
    // The one update belongs to the hash of the byte 01 above.
    EXPECT_EQ(count("C_DigestUpdate"), 1u);
    // The shared session stays open after both hashes.
    EXPECT_EQ(count("C_CloseSession"), 0u);
}

TEST_F(ScriptedDigests, AnInvalidatedSessionIsReopenedOnce)
{
    DigestZuvovi engine;
    // The number is the position of the call: the first C_DigestInit fails, and init repeats it as
    // the second on a new session.
    script.forceReturn("C_DigestInit", 1, CKR_SESSION_HANDLE_INVALID);
    EXPECT_NO_THROW(engine.init(SHA1, ""));
    // One open by the constructor and one by the recovery, which is why the repeated call carries
    // session 2.
    EXPECT_EQ(count("C_OpenSession"), 2u);
    EXPECT_EQ(script.callsOf("C_DigestInit").back(), "C_DigestInit session=2 mechanism=544 parameter=null");
    engine.doFinal(ENDIAN_0);
    // Twice in a row: the second refusal is the caller's.
    script.forceReturn("C_DigestInit", 3, CKR_SESSION_HANDLE_INVALID);
    script.forceReturn("C_DigestInit", 4, CKR_SESSION_HANDLE_INVALID);
    try {
        engine.init(SHA1, "");
        FAIL();
    } catch (const pkcs11::Exception& error) {
        EXPECT_EQ(error.code(), CKR_SESSION_HANDLE_INVALID);
    }
    // The third open is the single recovery of this init; calls 3 and 4 both failed, and no
    // further session was tried.
    EXPECT_EQ(count("C_OpenSession"), 3u);
    // Another failure is never retried.
    script.forceReturn("C_DigestInit", 5, CKR_MECHANISM_INVALID);
    EXPECT_THROW(engine.init(SHA1, ""), pkcs11::Exception);
    // Only an invalid session handle leads to a new session, so the count stays at three.
    EXPECT_EQ(count("C_OpenSession"), 3u);
}

// The own module's slot-list recovery finalises and initialises it: the shared session of before is
// gone, and its handle may already be another session's.
TEST_F(ScriptedDigests, NoSessionOfAnEarlierInitialisationIsUsed)
{
    script.setDescription("orvkcs11 scripted");
    script.setOutput("C_DigestFinal", 2, {0x01, 0x02});
    const CK_SLOT_ID tokenSlot = script.addSlot("TOKEN");
    DigestZuvovi shared;
    DigestPkcs11 onToken(path, tokenSlot, pkcs11::SessionMode::NoLogin);
    shared.init(SHA1, "");
    onToken.init(SHA1, "");
    const auto module = Pkcs11::instance(path, true);
    // The position is the number of calls so far plus one, so exactly the next C_GetSlotList fails
    // and sets off the recovery.
    script.forceReturn("C_GetSlotList", static_cast<unsigned long>(count("C_GetSlotList") + 1), CKR_DEVICE_ERROR);
    module->slotList(true);
    ASSERT_EQ(count("C_Finalize"), 1u);
    // Taken after the recovery, so that an equal count later shows the refused calls were stopped
    // before they reached the module.
    const std::size_t callsBefore = script.calls().size();
    // A hash begun before cannot go on; nothing reaches the module through the void handles.
    EXPECT_THROW(shared.update({0x05}), DigestContextNotInitialized);
    EXPECT_THROW(onToken.doFinal(ENDIAN_0), DigestContextNotInitialized);
    EXPECT_EQ(script.calls().size(), callsBefore);
    // The next hash opens a session of the new initialisation.
    EXPECT_EQ(shared.digest({0x05}, SHA1, ENDIAN_0, ""), (ByteVector{0x01, 0x02}));
    EXPECT_EQ(onToken.digest({0x05}, SHA1, ENDIAN_0, ""), (ByteVector{0x01, 0x02}));
    DigestZuvovi later;
    EXPECT_EQ(later.digest({0x05}, SHA1, ENDIAN_0, ""), (ByteVector{0x01, 0x02}));
    const auto inits = script.callsOf("C_DigestInit");
    const auto opens = script.callsOf("C_OpenSession");
    // Sessions 1 and 2 were opened before the recovery by the shared and the token engine, 3 and 4
    // after it in the same order.
    ASSERT_EQ(opens.size(), 4u);
    EXPECT_EQ(inits.at(2), "C_DigestInit session=3 mechanism=544 parameter=null");
    EXPECT_EQ(inits.at(3), "C_DigestInit session=4 mechanism=544 parameter=null");
    // The engine built last reuses the new shared session 3 instead of opening a fifth one.
    EXPECT_EQ(inits.at(4), "C_DigestInit session=3 mechanism=544 parameter=null");
    // The token engine's void session was not closed through its old handle.
    EXPECT_EQ(count("C_CloseSession"), 0u);
}

TEST_F(ScriptedDigests, TheDigestIsAsLongAsTheSecondAnswerSays)
{
    // The length query may give an upper bound: 64 announced, 32 given.
    const ByteVector value(32, 0x77);
    script.setOutput("C_DigestFinal", 64, value);
    DigestZuvovi zuvovi;
    // Keeping the announced size would leave 32 surplus bytes behind the digest, and the
    // comparison would fail.
    EXPECT_EQ(zuvovi.digest({0x01}, SHA256, ENDIAN_0, ""), value);
    DigestPkcs11 onSlot(path, softwareSlot, pkcs11::SessionMode::NoLogin);
    EXPECT_EQ(onSlot.digest({0x01}, SHA256, ENDIAN_0, ""), value);
}

TEST_F(ScriptedDigests, DigestPkcs11OpensASessionPerInitAndClosesIt)
{
    const CK_SLOT_ID tokenSlot = script.addSlot("TOKEN");
    script.setOutput("C_DigestFinal", 2, {0x01, 0x02});
    {
        DigestPkcs11 engine(path, tokenSlot, pkcs11::SessionMode::NoLogin);
        // The constructor opens no session, so update and doFinal have nothing to work on before
        // init and throw without opening one.
        EXPECT_THROW(engine.update({0x01}), DigestContextNotInitialized);
        EXPECT_THROW(engine.doFinal(ENDIAN_0), DigestContextNotInitialized);
        EXPECT_EQ(count("C_OpenSession"), 0u);
        engine.init(GOST_R_3411_2012_512, "");
        engine.update({0x05, 0x06});
        EXPECT_EQ(engine.doFinal(ENDIAN_0), (ByteVector{0x01, 0x02}));
        // A new hash on a new session; the old one is closed first.
        engine.init(GOST_R_3411_2012_256, "");
        // Flags 6 is CKF_SERIAL_SESSION (4) plus CKF_RW_SESSION (2). The slot is 1 because the
        // fixture's software slot took 0.
        EXPECT_EQ(script.callsOf("C_OpenSession"),
                  (std::vector<std::string>{"C_OpenSession slot=1 flags=6 application=null notify=null",
                                            "C_OpenSession slot=1 flags=6 application=null notify=null"}));
        // Only session 1 is closed so far, by the second init; session 2 remains open until the
        // engine is destroyed at the end of the block.
        EXPECT_EQ(script.callsOf("C_CloseSession"), std::vector<std::string>{"C_CloseSession session=1"});
        EXPECT_EQ(script.callsOf("C_DigestInit").front(),
                  "C_DigestInit session=1 mechanism=3560050707 parameter=null");
        EXPECT_EQ(script.callsOf("C_DigestUpdate"), std::vector<std::string>{"C_DigestUpdate session=1 data=0506"});
        // A session the module lost cannot be closed: nothing is thrown when the engine goes.
        script.forceReturn("C_CloseSession", 0, CKR_SESSION_HANDLE_INVALID);
    }
    // The destructor has run by now: it tried to close session 2 and swallowed the forced failure.
    EXPECT_EQ(script.callsOf("C_CloseSession").back(), "C_CloseSession session=2");
}

TEST_F(ScriptedDigests, TheFactoryBuildsTheOwnModulesEngine)
{
    // The cast gives null for an engine of another class, so this checks the type and not merely
    // that something was built.
    EXPECT_NE(std::dynamic_pointer_cast<DigestZuvovi>(getDigestEngine("zuvovi")), nullptr);
}

// Builds a token info that is zero except for the token class. memcpy stores it in the machine's
// byte order at an offset that need not be aligned for CK_ULONG.
std::vector<unsigned char> ecpInfo()
{
    std::vector<unsigned char> info(rutoken_info::SIZE, 0);
    const CK_ULONG tokenClass = rutoken_info::TOKEN_CLASS_ECP;
    std::memcpy(info.data() + rutoken_info::TOKEN_CLASS_OFFSET, &tokenClass, sizeof(tokenClass));
    return info;
}

TEST(DigestEngineFactory, RutokenRowsHashOnTheFirstEcpToken)
{
    // The process id keeps test runs at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("orvex-digest-rt-" + std::to_string(::getpid()));
    setRutokenPkcs11EcpPath(folder.string());
    ScriptHandle script(copyModule(P11SCRIPT_EXT_PATH, folder / "librtpkcs11ecp.so"));
    // This slot has no extended info set, so it must not be taken for an ECP token, and both types
    // fail until one is added.
    script.addSlot("OTHER");
    for (const char* type : {"rutoken_2", "rutoken_2100"})
        EXPECT_THROW(getDigestEngine(type), DeviceNotFound) << type;
    const CK_SLOT_ID ecp = script.addSlot("ECP");
    script.setExtendedInfo(ecp, ecpInfo());
    for (const char* type : {"rutoken_2", "rutoken_2100"}) {
        const auto engine = getDigestEngine(type);
        ASSERT_NE(std::dynamic_pointer_cast<DigestPkcs11>(engine), nullptr) << type;
        // The engine opens its session only in init, so the recorded open call is what reveals the
        // slot it was built for.
        engine->init(SHA1, "");
        EXPECT_EQ(script.callsOf("C_OpenSession").back(),
                  "C_OpenSession slot=" + std::to_string(ecp) + " flags=6 application=null notify=null");
    }
    fs::remove_all(folder);
}

TEST(DigestEngineFactory, JaCartaRowHashesOnTheFirstGost2Token)
{
    ScriptHandle script(copyModule(P11SCRIPT_PATH, pkcs11jcPKCS11()));
    // This name is the beginning of the later one, so a search that matched loosely would settle
    // for the wrong token instead of throwing.
    script.addSlot("1", "JaCarta GOST");
    EXPECT_THROW(getDigestEngine("jacarta_2"), DeviceNotFound);
    const CK_SLOT_ID gost2 = script.addSlot("2", "JaCarta GOST 2.0");
    const auto engine = getDigestEngine("jacarta_2");
    ASSERT_NE(std::dynamic_pointer_cast<DigestPkcs11>(engine), nullptr);
    engine->init(SHA1, "");
    // The older token comes first in the slot list, yet the session must be opened on the slot of
    // the 2.0 token.
    EXPECT_EQ(script.callsOf("C_OpenSession").back(),
              "C_OpenSession slot=" + std::to_string(gost2) + " flags=6 application=null notify=null");
}

} // namespace
