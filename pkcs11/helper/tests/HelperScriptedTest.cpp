// The helper over the scripted module: the calls it makes, the templates it builds and the answers
// a module can force on it.
#include "pkcs11/helper/Helper.h"

#include "pkcs11/binding/AttributeValues.h"
#include "pkcs11/helper/Mechanisms.h"
#include "pki/asn1/Der.h"
#include "pki/testing/HexBytes.h"
#include "pki/testing/OpenSsl.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/keys/MetaInfoContainer.h"
#include "testing/p11script/script_handle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace
{

using pkcs11::Helper;
using pkcs11::SessionMode;

// Copies the characters without the terminating zero, so "1234" gives the four bytes 31 32 33 34
// and "" gives an empty PIN, which the session mode test uses for "no login".
PinBytes pinOf(const char* text)
{
    return PinBytes(text, text + std::strlen(text));
}

// Numeric attributes are held as a CK_ULONG in the machine's own width and byte order. Copying the
// value's memory keeps the comparisons right whatever that width and order are.
ByteVector ulongBytes(CK_ULONG value)
{
    ByteVector bytes(sizeof(value));
    std::memcpy(bytes.data(), &value, sizeof(value));
    return bytes;
}

// Common ground of the scripted tests: a script with two slots, the module loaded over it, and a
// way to open helpers on the second slot. A test scripts what the module answers, works through a
// helper, then compares the calls the script recorded.
class HelperScripted : public ::testing::Test
{
  protected:
    HelperScripted() : script(P11SCRIPT_PATH)
    {
        // This slot goes in first so that SER1 is not the first one. The expected C_OpenSession
        // lines name slot=1 and depend on this order.
        script.addSlot("EMPTY", "scripted", 4, 16, false);
        slot = script.addSlot("SER1");
        module = Pkcs11::instance(P11SCRIPT_PATH, true);
    }

    // Each call makes a new Helper with a session of its own on the shared module and slot.
    // Destroying the helper closes that session, so tests that check logout or close let the
    // pointer go first.
    std::unique_ptr<Helper> open(SessionMode mode = SessionMode::User, const char* pin = "1234")
    {
        return std::make_unique<Helper>(module, slot, mode, pinOf(pin));
    }

    // An object of the slot with byte-string attributes.
    CK_OBJECT_HANDLE addObject(const std::vector<std::pair<CK_ATTRIBUTE_TYPE, ByteVector>>& attributes)
    {
        // The entries only point at the bytes in attributes, which outlive the addObject call
        // below. CK_ATTRIBUTE wants a non-const pointer, hence the cast.
        std::vector<CK_ATTRIBUTE> list;
        // Bound by reference on purpose: with a copy, value.data() would dangle after each round
        // of the loop.
        for (const auto& [type, value] : attributes)
            list.push_back({type, const_cast<std::uint8_t*>(value.data()), value.size()});
        return script.addObject(slot, list);
    }

    // Puts an object with an id and a class straight into the script, without a C_CreateObject
    // from the helper. The extra attributes follow the three fixed ones.
    CK_OBJECT_HANDLE addKey(const ByteVector& id, const ByteVector& classValue,
                            std::vector<std::pair<CK_ATTRIBUTE_TYPE, ByteVector>> more = {})
    {
        // CKA_TOKEN has to be true here, because the key search accepts token objects only.
        more.insert(more.begin(), {{CKA_TOKEN, pkcs11::TRUE_VALUE}, {CKA_ID, id}, {CKA_CLASS, classValue}});
        return addObject(more);
    }

    // Counts the calls recorded since the script was last reset, so expected numbers add up over a
    // whole test and not just over its latest step.
    std::size_t count(const std::string& function) const { return script.callsOf(function).size(); }

    // Declared before module and therefore destroyed after it: the fixture lets go of the module
    // while the script handle still exists.
    ScriptHandle script;
    CK_SLOT_ID slot = 0;
    std::shared_ptr<Pkcs11> module;
};

TEST_F(HelperScripted, SessionModesLogInAndOutAsTheirModeSays)
{
    struct Case {
        SessionMode mode;
        const char* pin;
        const char* login; // the expected C_Login line, or "" for none
        bool logout;
    };
    // The PIN is logged as hex, so "1234" reads 31323334. User type 0 is the security officer and
    // 1 the normal user, as PKCS#11 numbers them.
    const Case cases[] = {
        {SessionMode::Admin, "1234", "C_Login session=1 user=0 pin=31323334", true},
        {SessionMode::User, "1234", "C_Login session=1 user=1 pin=31323334", true},
        // No PIN, no login: the helper must not end another session's login of the token.
        {SessionMode::User, "", "", false},
        {SessionMode::NoLogin, "1234", "", false},
        {SessionMode::NoLoginAllSlots, "1234", "", false},
    };
    for (const Case& c : cases) {
        // Starts the record afresh for each case, so that session=1 and the single logout and
        // close can be expected every time. The slots have to be added again afterwards.
        script.reset();
        script.addSlot("EMPTY", "scripted", 4, 16, false);
        slot = script.addSlot("SER1");
        {
            // The inner scope ends the helper before the logout and close checks below, which look
            // at what its destructor called.
            const auto helper = open(c.mode, c.pin);
            EXPECT_EQ(helper->session(), std::make_pair(c.mode, CK_SESSION_HANDLE{1}));
            EXPECT_EQ(helper->get(), module);
            EXPECT_EQ(module->slot(), slot);
            const auto logins = script.callsOf("C_Login");
            // The record is empty when no login is expected, and front() on an empty vector is
            // undefined, so the empty case is turned into "" first.
            EXPECT_EQ(logins.empty() ? std::string() : logins.front(), c.login);
            // Flags 6 is CKF_RW_SESSION (2) plus CKF_SERIAL_SESSION (4). The modes without a login
            // also open a read-write session.
            EXPECT_EQ(script.callsOf("C_OpenSession").front(),
                      "C_OpenSession slot=1 flags=6 application=null notify=null");
            // Only the last mode reads the full slot list, before the session.
            const auto slotLists = script.callsOf("C_GetSlotList");
            EXPECT_EQ(!slotLists.empty(), c.mode == SessionMode::NoLoginAllSlots);
            if (!slotLists.empty()) {
                // rfind with position 0 can match only at the start, which makes this a prefix
                // test. present=0 asks for slots without a token as well.
                EXPECT_EQ(slotLists.front().rfind("C_GetSlotList present=0", 0), 0u);
            }
        }
        // A logout is expected exactly where a login was made. An extra one would log out every
        // session this application has on the token.
        EXPECT_EQ(count("C_Logout"), c.logout ? 1u : 0u) << static_cast<int>(c.mode) << c.pin;
        EXPECT_EQ(script.callsOf("C_CloseSession"), std::vector<std::string>{"C_CloseSession session=1"});
    }
}

TEST_F(HelperScripted, AFailingLoginClosesTheSessionItOpened)
{
    // The second argument picks the call that fails: 1 is the first call of that function, 2 the
    // second, and 0 stands for every call.
    script.forceReturn("C_Login", 1, CKR_PIN_INCORRECT);
    try {
        // The constructor throws, so the caller gets no helper to close the session with. The
        // close has to happen on the way out of the constructor.
        open(SessionMode::User, "9999");
        FAIL() << "a helper exists after a refused PIN";
    } catch (const pkcs11::Exception& error) {
        EXPECT_EQ(error.code(), CKR_PIN_INCORRECT);
    }
    EXPECT_EQ(script.callsOf("C_CloseSession"), std::vector<std::string>{"C_CloseSession session=1"});
    // The login did not succeed, so there is nothing to log out of.
    EXPECT_EQ(count("C_Logout"), 0u);
    // A PIN outside the token's bounds never reaches the module, and the session goes as well.
    EXPECT_THROW(open(SessionMode::User, "12"), PinLengthRange);
    // Still the one login of the first attempt, while the closes below rise to two: the PIN's
    // length is checked after the session is opened but before C_Login.
    EXPECT_EQ(count("C_Login"), 1u);
    EXPECT_EQ(count("C_CloseSession"), 2u);
}

TEST_F(HelperScripted, ASerialChoosesTheSlotBeforeAnythingIsOpened)
{
    // No slot has this serial, so the search fails before C_OpenSession and leaves no session
    // behind to clean up.
    EXPECT_THROW(Helper(module, std::string("NOPE"), SessionMode::NoLogin, {}), DeviceNotFound);
    EXPECT_EQ(count("C_OpenSession"), 0u);
    // The serial form of the constructor also selects the slot it found in the shared module, just
    // as passing the slot number does.
    const Helper helper(module, std::string("SER1"), SessionMode::NoLogin, {});
    EXPECT_EQ(module->slot(), slot);
}

TEST_F(HelperScripted, APulledTokenEndsTheHelperQuietly)
{
    {
        const auto helper = open();
        // Forced only after the helper is open, so its destructor alone meets these errors. It has
        // to swallow them, because an exception leaving a destructor ends the program.
        script.forceReturn("C_CloseSession", 0, CKR_DEVICE_REMOVED);
        script.forceReturn("C_Logout", 0, CKR_DEVICE_REMOVED);
    }
    // The close is still attempted, although C_Logout fails in the same teardown.
    EXPECT_EQ(count("C_CloseSession"), 1u);
}

TEST_F(HelperScripted, PinsGoToTheModuleOrAreRefusedWithoutItsFunction)
{
    const auto helper = open();
    // The bytes arrive unchanged: "5678" becomes 35363738 in the record. For changePin the old PIN
    // comes first and the new one second.
    helper->initPin(pinOf("5678"));
    helper->changePin(pinOf("1234"), pinOf("87654321"));
    EXPECT_EQ(script.callsOf("C_InitPIN"), std::vector<std::string>{"C_InitPIN session=1 pin=35363738"});
    EXPECT_EQ(script.callsOf("C_SetPIN"),
              std::vector<std::string>{"C_SetPIN session=1 old=31323334 new=3837363534333231"});
}

// Entries a module leaves empty are found at load; the operations that need them are refused and the
// helper's end does without them.
TEST_F(HelperScripted, PinFunctionsAModuleLacksAreRefusedNotCalled)
{
    for (const char* entry : {"C_InitPIN", "C_SetPIN", "C_Logout"})
        script.setListed(entry, false);
    // The fixture has already loaded the module with its full function list. It is let go and
    // obtained again after the entries are unlisted, because the missing ones are noticed at load.
    module.reset();
    module = Pkcs11::instance(P11SCRIPT_PATH, false);
    {
        // Admin with a PIN does log in, so the end of this helper would call C_Logout if the
        // module had it.
        const auto helper = open(SessionMode::Admin);
        EXPECT_THROW(helper->initPin(pinOf("5678")), FunctionNotImplemented);
        EXPECT_THROW(helper->changePin(pinOf("1234"), pinOf("5678")), FunctionNotImplemented);
    }
    // The counts are unsigned, so a sum of zero means that each of the three is zero.
    EXPECT_EQ(count("C_InitPIN") + count("C_SetPIN") + count("C_Logout"), 0u);
    EXPECT_EQ(count("C_CloseSession"), 1u);
}

// The slot-list recovery of the own module finalises and initialises it under helpers that are still
// open: their handles are void from then on and may already name another client's session.
TEST_F(HelperScripted, AHelperOfAnEarlierInitialisationNeverReachesANewSession)
{
    script.setDescription("orvkcs11 scripted");
    auto kept = open();
    const CK_OBJECT_HANDLE key = addKey({0x01}, pkcs11::PRIVATE_KEY_VALUE);
    // Only the first C_GetSlotList fails. slotList answers the error by finalising the module once
    // and asking again, so its caller still gets the list, here the one slot with a token.
    script.forceReturn("C_GetSlotList", 1, CKR_DEVICE_ERROR);
    EXPECT_EQ(module->slotList(true), std::vector<CK_SLOT_ID>{slot});
    EXPECT_EQ(count("C_Finalize"), 1u);
    // Opened after the recovery, so this session belongs to the new initialisation, while kept
    // still holds a number from the old one.
    const auto fresh = open();
    // The total over all functions, so that any call made through kept from here on would show,
    // whatever its name.
    const std::size_t callsBefore = script.calls().size();
    try {
        kept->readAttribute(key, CKA_ID);
        FAIL() << "a void session handle was used";
    } catch (const pkcs11::Exception& error) {
        EXPECT_EQ(error.code(), CKR_SESSION_HANDLE_INVALID);
    }
    // Even handing out the number is refused, since a caller could pass a void handle to the
    // module directly.
    EXPECT_THROW(kept->session(), pkcs11::Exception);
    // The destructor has to notice the old initialisation too: a logout or close with the void
    // handle could hit the session of fresh.
    kept.reset();
    EXPECT_EQ(script.calls().size(), callsBefore) << "the void handle reached the module";
    // The new helper still works and reads the key, so nothing done through kept has disturbed it.
    EXPECT_EQ(fresh->readAttribute(key, CKA_ID), ByteVector{0x01});
}

TEST_F(HelperScripted, SignaturesComeBackWithTheirHalvesExchangedExceptRsa)
{
    const auto helper = open();
    const CK_OBJECT_HANDLE key = addKey({0x01}, pkcs11::PRIVATE_KEY_VALUE);
    struct Case {
        CK_MECHANISM_TYPE mechanism;
        const char* module;
        const char* result;
    };
    // The back half moves to the front. With an odd length the front part is the longer one:
    // 0102030405 splits into 010203 and 0405 and comes back as 0405010203. RSA output stays as it
    // is, and an empty signature stays empty.
    const Case cases[] = {
        {CKM_GOSTR3410, "A1A2A3A4 B1B2B3B4", "B1B2B3B4 A1A2A3A4"},
        {pkcs11::CKM_GOSTR3410_512, "0102030405", "0405010203"},
        {CKM_RSA_PKCS, "A1A2A3A4 B1B2B3B4", "A1A2A3A4 B1B2B3B4"},
        {CKM_GOSTR3410, "", ""},
    };
    for (const Case& c : cases) {
        const ByteVector output = hexBytes(c.module);
        script.setOutput("C_Sign", output.size(), output);
        EXPECT_EQ(helper->sign(key, hexBytes("00112233"), c.mechanism), hexBytes(c.result)) << c.module;
    }
    // The first case is the one checked here. The record shows mechanisms in decimal, and 4609 is
    // 0x1201, CKM_GOSTR3410.
    EXPECT_EQ(script.callsOf("C_SignInit").front(), "C_SignInit session=1 mechanism=4609 parameter=null key=" +
                                                        std::to_string(key));
}

TEST_F(HelperScripted, KeySearchStripsLeadingZerosOnceAndCachesEachHit)
{
    const auto helper = open();
    const CK_OBJECT_HANDLE key = addKey({0x2A}, pkcs11::PRIVATE_KEY_VALUE);
    EXPECT_EQ(helper->findKeyObject({0x00, 0x00, 0x2A}, pkcs11::PRIVATE_KEY_VALUE), key);
    // Two searches: 00 00 2A finds nothing, then both zeros are dropped together and 2A is found.
    // Dropping them one at a time would have taken three.
    EXPECT_EQ(count("C_FindObjectsInit"), 2u);
    // The miss under 00 00 2A is not cached: one more search, then the cached 2A answers.
    EXPECT_EQ(helper->findKeyObject({0x00, 0x00, 0x2A}, pkcs11::PRIVATE_KEY_VALUE), key);
    EXPECT_EQ(count("C_FindObjectsInit"), 3u);
    EXPECT_EQ(helper->findKeyObject({0x2A}, pkcs11::PRIVATE_KEY_VALUE), key);
    // No new search: the entry stored under 2A and the private class answers directly.
    EXPECT_EQ(count("C_FindObjectsInit"), 3u);
    // The class is part of the key.
    EXPECT_THROW(helper->findKeyObject({0x2A}, pkcs11::PUBLIC_KEY_VALUE), KeyNotFound);
    // One search and no second try, because 2A has no leading zero to drop. The entry cached for
    // the private key does not answer for the public class.
    EXPECT_EQ(count("C_FindObjectsInit"), 4u);
    // 00 00 falls back to 00 once, then gives up.
    EXPECT_THROW(helper->findKeyObject({0x00, 0x00}, pkcs11::PRIVATE_KEY_VALUE), KeyNotFound);
    // The searches for 00 00 and 00 take the count from 4 to 6. The last byte is kept even when it
    // is zero, so the id never becomes empty.
    EXPECT_EQ(count("C_FindObjectsInit"), 6u);
    // Token objects only.
    const CK_OBJECT_HANDLE sessionKey =
        addObject({{CKA_TOKEN, pkcs11::FALSE_VALUE}, {CKA_ID, {0x07}}, {CKA_CLASS, pkcs11::PRIVATE_KEY_VALUE}});
    EXPECT_NE(sessionKey, 0u);
    EXPECT_THROW(helper->findKeyObject({0x07}, pkcs11::PRIVATE_KEY_VALUE), KeyNotFound);
}

TEST_F(HelperScripted, AHandleTheModuleGivesAgainIsNotFoundThroughTheOldEntry)
{
    const auto helper = open();
    const CK_OBJECT_HANDLE key = addKey({0x01, 0x05}, pkcs11::PRIVATE_KEY_VALUE);
    // Fills the cache entry that the rest of the test depends on, hence an assertion that stops
    // the test.
    ASSERT_EQ(helper->findKeyObject({0x01, 0x05}, pkcs11::PRIVATE_KEY_VALUE), key);
    // From here on the entry for 01 05 must not answer any more. If it did, the search below would
    // return the handle of a different key.
    helper->deleteObject(key);
    // Makes the script give the next object the handle just freed, as a real module may do.
    script.setNextObject(key);
    ASSERT_EQ(addKey({0x01, 0x06}, pkcs11::PRIVATE_KEY_VALUE), key);
    EXPECT_THROW(helper->findKeyObject({0x01, 0x05}, pkcs11::PRIVATE_KEY_VALUE), KeyNotFound);
    EXPECT_EQ(helper->findKeyObject({0x01, 0x06}, pkcs11::PRIVATE_KEY_VALUE), key);
}

TEST_F(HelperScripted, KeyPairTemplatesAndMechanisms)
{
    const auto helper = open();
    struct Case {
        AlgorithmId algorithm;
        std::string paramSet;
        bool derive;
        CK_MECHANISM_TYPE mechanism;
        ObjectIdentifier digestParams;
    };
    // The digest parameters follow the algorithm and not the curve's set: the first two rows both
    // use a set under 1.2.643.2.2.35, yet only the 2001 algorithm gets the older digest set.
    const Case cases[] = {
        {GOST_R_3410_2001, "1.2.643.2.2.35.1", false, CKM_GOSTR3410_KEY_PAIR_GEN, gost3411::CRYPTOPRO_PARAM_SET},
        {GOST_R_3410_2012_256, "1.2.643.2.2.35.2", true, CKM_GOSTR3410_KEY_PAIR_GEN,
         ObjectIdentifier("1.2.643.7.1.1.2.2")},
        {GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN, "1.2.643.7.1.2.1.1.1", false, CKM_GOSTR3410_KEY_PAIR_GEN,
         ObjectIdentifier("1.2.643.7.1.1.2.2")},
        {GOST_R_3410_2012_512, "1.2.643.7.1.2.1.2.1", false, pkcs11::CKM_GOSTR3410_512_KEY_PAIR_GEN,
         ObjectIdentifier("1.2.643.7.1.1.2.3")},
    };
    for (const Case& c : cases) {
        const ObjectIdentifier paramSet(c.paramSet);
        const auto [publicKey, privateKey] = helper->generateKeyPair({0x01, 0x02}, c.algorithm, paramSet, c.derive);
        // back() is the call of this round. A key pair meant for derivation has one attribute more
        // on the private side, 7 instead of 6, and the public template does not change.
        EXPECT_EQ(script.callsOf("C_GenerateKeyPair").back(),
                  "C_GenerateKeyPair session=1 mechanism=" + std::to_string(c.mechanism) +
                      " publicCount=6 privateCount=" + std::to_string(c.derive ? 7 : 6));
        // Parameter sets are stored as the DER encoding of the identifier, tag and length
        // included, not as bare content bytes or text.
        EXPECT_EQ(helper->readAttribute(publicKey, CKA_GOSTR3411_PARAMS), der::encode(c.digestParams));
        EXPECT_EQ(helper->readAttribute(publicKey, CKA_GOSTR3410_PARAMS), der::encode(paramSet));
        EXPECT_EQ(helper->readAttribute(publicKey, CKA_VERIFY), pkcs11::TRUE_VALUE);
        EXPECT_EQ(helper->readAttribute(privateKey, CKA_SIGN), pkcs11::TRUE_VALUE);
        EXPECT_EQ(helper->readAttribute(privateKey, CKA_PRIVATE), pkcs11::TRUE_VALUE);
        EXPECT_EQ(helper->readAttribute(privateKey, CKA_ID), (ByteVector{0x01, 0x02}));
        // readStringAttribute gives an empty result for an attribute the object lacks, where
        // readAttribute throws. That lets one line check both kinds of row.
        EXPECT_EQ(helper->readStringAttribute(privateKey, CKA_DERIVE).empty(), !c.derive);
    }
    // RSA has a method of its own below, and GOST_28147 is a cipher without key pairs. They are
    // refused even though the parameter set is a valid one.
    for (const AlgorithmId& refused : {SHA256_WITH_RSA_ENCRYPTION, RSA_ENCRYPTION, GOST_28147})
        EXPECT_THROW(helper->generateKeyPair({0x01}, refused, ObjectIdentifier("1.2.643.2.2.35.1"), false),
                     UnsupportedAlgorithm)
            << refused.name();

    // A signature algorithm is accepted in place of the plain key algorithm. Mechanism 0 in the
    // record is CKM_RSA_PKCS_KEY_PAIR_GEN.
    const auto [publicKey, privateKey] = helper->generateRSAKeyPair({0x01, 0x09}, SHA256_WITH_RSA_ENCRYPTION, 2048);
    EXPECT_EQ(script.callsOf("C_GenerateKeyPair").back(),
              "C_GenerateKeyPair session=1 mechanism=0 publicCount=7 privateCount=6");
    EXPECT_EQ(helper->readAttribute(publicKey, CKA_MODULUS_BITS), ulongBytes(2048));
    EXPECT_EQ(helper->readAttribute(publicKey, CKA_KEY_TYPE), ulongBytes(CKK_RSA));
    EXPECT_EQ(helper->readAttribute(publicKey, CKA_PRIVATE), pkcs11::FALSE_VALUE);
    EXPECT_EQ(helper->readAttribute(privateKey, CKA_DECRYPT), pkcs11::TRUE_VALUE);
    EXPECT_THROW(helper->generateRSAKeyPair({0x01}, GOST_28147, 1024), UnsupportedAlgorithm);
}

TEST_F(HelperScripted, KeysByParameterSetAndByPublicKey)
{
    const auto helper = open();
    const ByteVector setA = der::encode(ObjectIdentifier("1.2.643.2.2.35.1"));
    const CK_OBJECT_HANDLE publicKey =
        addKey({0x01, 0x03}, pkcs11::PUBLIC_KEY_VALUE, {{CKA_VALUE, hexBytes("0A0B0C0D")}});
    // Only the private object carries the parameter set. The public half of the pair has to be
    // found through the id 01 03 that both share.
    const CK_OBJECT_HANDLE privateKey = addKey({0x01, 0x03}, pkcs11::PRIVATE_KEY_VALUE,
                                               {{CKA_PRIVATE, pkcs11::TRUE_VALUE}, {CKA_GOSTR3410_PARAMS, setA}});
    EXPECT_EQ(helper->findKeyByParams(GOST_R_3410_2001, ObjectIdentifier("1.2.643.2.2.35.1"), false),
              std::make_pair(publicKey, privateKey));
    EXPECT_THROW(helper->findKeyByParams(GOST_R_3410_2001, ObjectIdentifier("1.2.643.2.2.35.1"), true), KeyNotFound);
    EXPECT_THROW(helper->findKeyByParams(GOST_R_3410_2001, ObjectIdentifier("1.2.643.2.2.35.3"), false), KeyNotFound);

    // The private object holds no public value, so the match goes in two steps: CKA_VALUE finds
    // the public object, and its id leads to the private one.
    EXPECT_EQ(helper->findPrivateKey(PublicKey(hexBytes("0A0B0C0D"))), privateKey);
    EXPECT_THROW(helper->findPrivateKey(PublicKey(hexBytes("0A0B0C0E"))), KeyNotFound);

    // A certificate's modulus keeps its DER sign byte, the module's does not.
    const RsaPublicKey rsa{hexBytes("00C0FFEE"), 65537};
    addKey({0x01, 0x04}, pkcs11::PUBLIC_KEY_VALUE,
           {{CKA_MODULUS, hexBytes("C0FFEE")}, {CKA_PUBLIC_EXPONENT, {1, 0, 1}}});
    const CK_OBJECT_HANDLE rsaPrivate = addKey({0x01, 0x04}, pkcs11::PRIVATE_KEY_VALUE);
    EXPECT_EQ(helper->findPrivateKey(PublicKey(rsa)), rsaPrivate);
}

TEST_F(HelperScripted, MetaObjectsWithAndWithoutTheSystemMark)
{
    const auto helper = open();
    const CK_OBJECT_HANDLE marked = helper->createMetaInfo("meta1", true);
    // A new object starts with the data of an empty container, not with an empty value.
    EXPECT_EQ(helper->readAttribute(marked, CKA_VALUE), MetaInfoContainer().data());
    EXPECT_EQ(helper->readAttribute(marked, CKA_LABEL), (ByteVector{'m', 'e', 't', 'a', '1'}));
    EXPECT_EQ(helper->readAttribute(marked, CKA_APPLICATION), pkcs11::PELMO2_VALUE);
    EXPECT_EQ(helper->readAttribute(marked, pkcs11::CKA_META_MARK), pkcs11::FALSE_VALUE);
    EXPECT_EQ(helper->readAttribute(marked, CKA_CLASS), pkcs11::DATA_VALUE);
    const CK_OBJECT_HANDLE plain = helper->createMetaInfo("meta2", false);
    // Without the mark the attribute is absent altogether, not present with another value, so
    // reading it throws.
    EXPECT_THROW(helper->readAttribute(plain, CKA_APPLICATION), pkcs11::Exception);

    EXPECT_EQ(helper->metaObjectId("meta1", true), marked);
    // false does not mean "unmarked only": it accepts marked and plain objects alike, while true
    // insists on the mark.
    EXPECT_EQ(helper->metaObjectId("meta1", false), marked);
    EXPECT_THROW(helper->metaObjectId("meta2", true), KeyNotFound);
    EXPECT_EQ(helper->metaObjectId("meta2", false), plain);
    helper->deleteMetaInfo("meta1", true);
    EXPECT_THROW(helper->metaObjectId("meta1", false), KeyNotFound);
}

// A key's password state lives in its CKA_LABEL, as a base64 container with the allowed tries, the
// failed tries and the password hash. These tests plant such a label, check or change passwords
// through the helper, and read the label back.
class KeyPasswords : public HelperScripted
{
  protected:
    // The hash is one byte repeated 32 times, the same shape hash() gives, so a password is right
    // exactly when the two bytes are equal.
    static ByteVector labelOf(std::uint8_t maxTries, std::uint8_t failedTries, std::uint8_t hashByte)
    {
        MetaInfoContainer container;
        container.setMaxTries(maxTries);
        container.setFailedTries(failedTries);
        container.setPassHash(ByteVector(32, hashByte));
        return container.base64();
    }
    static pkcs11::PasswordHash hash(std::uint8_t byte) { return pkcs11::PasswordHash(32, byte); }

    // Reads the label back from the key, so the checks see what was written to the object and not
    // what the helper reported.
    MetaInfoContainer stored(Helper& helper, CK_OBJECT_HANDLE key)
    {
        return MetaInfoContainer(helper.readStringAttribute(key, CKA_LABEL), false);
    }
};

TEST_F(KeyPasswords, TriesAreCountedDownToABlockedKey)
{
    const auto helper = open();
    // Three tries allowed and one already used, which leaves two. The right password is 0x11
    // throughout.
    const CK_OBJECT_HANDLE key = addKey({0x01}, pkcs11::PRIVATE_KEY_VALUE, {{CKA_LABEL, labelOf(3, 1, 0x11)}});
    // Without counting: the label stays, two tries are reported left.
    try {
        helper->verifyKeyPassword(key, hash(0x22), false);
        FAIL();
    } catch (const InvalidPassword& error) {
        EXPECT_EQ(error.tries(), 2);
    }
    EXPECT_EQ(count("C_SetAttributeValue"), 0u);
    try {
        helper->verifyKeyPassword(key, hash(0x22), true);
        FAIL();
    } catch (const InvalidPassword& error) {
        // The failure is counted before the rest is reported: failed tries go from 1 to 2, and 3 -
        // 2 leaves 1.
        EXPECT_EQ(error.tries(), 1);
    }
    EXPECT_EQ(stored(*helper, key).failedTries(), 2);
    // The third failure reaches the limit. It is reported as KeyBlocked at once, not as a wrong
    // password with no tries left, and the count is still written.
    EXPECT_THROW(helper->verifyKeyPassword(key, hash(0x22), true), KeyBlocked);
    EXPECT_EQ(stored(*helper, key).failedTries(), 3);
    // From now on even the right password is refused.
    EXPECT_THROW(helper->verifyKeyPassword(key, hash(0x11), true), KeyBlocked);
    // A blocked key is refused before the count is touched, so it stays at 3 and cannot run past
    // the limit.
    EXPECT_EQ(stored(*helper, key).failedTries(), 3);
}

TEST_F(KeyPasswords, TheRightPasswordResetsTheCountOnlyWhenThereIsOne)
{
    const auto helper = open();
    const CK_OBJECT_HANDLE key = addKey({0x01}, pkcs11::PRIVATE_KEY_VALUE, {{CKA_LABEL, labelOf(3, 1, 0x11)}});
    helper->verifyKeyPassword(key, hash(0x11), true);
    EXPECT_EQ(stored(*helper, key).failedTries(), 0);
    // One write, which puts the count from 1 back to 0.
    EXPECT_EQ(count("C_SetAttributeValue"), 1u);
    helper->verifyKeyPassword(key, hash(0x11), true);
    // The count is already 0, so a correct password no longer writes to the token.
    EXPECT_EQ(count("C_SetAttributeValue"), 1u);
    // A hash of another length never matches.
    EXPECT_THROW(helper->verifyKeyPassword(key, pkcs11::PasswordHash(31, 0x11), false), InvalidPassword);
}

TEST_F(KeyPasswords, PlainLabelsMeanNoPasswordAndAreReplacedByANewOne)
{
    const auto helper = open();
    // None of these labels holds a container, so any password is accepted until changeKeyPassword
    // replaces the label with one. Each round adds another key under the same id, which does no
    // harm because the calls go by handle.
    for (const char* label : {"cuvsud", "plain text", "", "cGVtZg=="}) {
        const CK_OBJECT_HANDLE key =
            addKey({0x01}, pkcs11::PRIVATE_KEY_VALUE, {{CKA_LABEL, ByteVector(label, label + std::strlen(label))}});
        EXPECT_NO_THROW(helper->verifyKeyPassword(key, hash(0x55), true)) << label;
        helper->changeKeyPassword(key, hash(0x66), 5);
        const MetaInfoContainer written = stored(*helper, key);
        EXPECT_EQ(written.maxTries(), 5) << label;
        EXPECT_EQ(written.failedTries(), 0) << label;
        EXPECT_EQ(written.passHash(), ByteVector(32, 0x66)) << label;
        EXPECT_NO_THROW(helper->verifyKeyPassword(key, hash(0x66), true)) << label;
        EXPECT_THROW(helper->verifyKeyPassword(key, hash(0x55), false), InvalidPassword) << label;
    }
    // An existing container keeps its other fields; a wrong hash length changes nothing.
    const CK_OBJECT_HANDLE key = addKey({0x02}, pkcs11::PRIVATE_KEY_VALUE, {{CKA_LABEL, labelOf(3, 2, 0x11)}});
    EXPECT_THROW(helper->changeKeyPassword(key, pkcs11::PasswordHash(16, 0x66), 5), std::invalid_argument);
    // The length is checked before anything is written, so the old container is still there with
    // its two failed tries.
    EXPECT_EQ(stored(*helper, key).failedTries(), 2);
    // A container without a password is no password, whatever its hash bytes.
    const CK_OBJECT_HANDLE open = addKey({0x03}, pkcs11::PRIVATE_KEY_VALUE, {{CKA_LABEL, labelOf(0, 0, 0x11)}});
    EXPECT_NO_THROW(helper->verifyKeyPassword(open, hash(0x22), true));
}

TEST_F(HelperScripted, VerificationThroughATemporaryObject)
{
    const auto helper = open(SessionMode::NoLoginAllSlots, "");
    const ByteVector key = hexBytes("0102030405060708 1112131415161718");
    const ByteVector signature = hexBytes("A1A2 B1B2");
    const std::size_t objectsBefore = count("C_CreateObject");
    EXPECT_TRUE(helper->verifySign(hexBytes("CAFE"), signature, key, ObjectIdentifier("1.2.643.2.2.35.1"), {}));
    const auto created = script.callsOf("C_CreateObject");
    ASSERT_EQ(created.size(), objectsBefore + 1);
    // The module gets the signature with its halves exchanged, A1A2 B1B2 as B1B2 A1A2, which
    // undoes the exchange that signing makes.
    EXPECT_EQ(script.callsOf("C_Verify").back(), "C_Verify session=1 data=CAFE signature=B1B2A1A2");
    // Only the first 40 characters are compared, enough for the mechanism. The parameter after
    // them is left open.
    EXPECT_EQ(script.callsOf("C_VerifyInit").back().substr(0, 40), "C_VerifyInit session=1 mechanism=4609 pa");
    EXPECT_EQ(count("C_DestroyObject"), 1u);

    // The object the module saw: the key halves each reversed, the type and set of the key size.
    CK_BBOOL extraValue = CK_TRUE;
    // The template points at extraValue, so that variable has to live until the call is over. The
    // attribute is added to the temporary object, as the CKA_DERIVE check below shows.
    const Pkcs11Template extra{{CKA_DERIVE, &extraValue, 1}};
    // A refused destruction is ignored; here it keeps the object to look at.
    script.forceReturn("C_DestroyObject", 0, CKR_DEVICE_ERROR);
    // CKR_SIGNATURE_INVALID is an answer and not a failure: verifySign returns false for it
    // instead of throwing.
    script.forceReturn("C_Verify", 0, CKR_SIGNATURE_INVALID);
    EXPECT_FALSE(helper->verifySign(hexBytes("CAFE"), signature, ByteVector(128, 0x01),
                                    ObjectIdentifier("1.2.643.7.1.2.1.2.2"), extra));
    EXPECT_EQ(script.callsOf("C_VerifyInit").back().substr(0, 44),
              "C_VerifyInit session=1 mechanism=3560050694 ");
    CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
    std::vector<CK_ATTRIBUTE> search{{CKA_CLASS, &publicClass, sizeof(publicClass)}};
    Pkcs11Template searchTemplate(search.begin(), search.end());
    const auto left = helper->findObjects(searchTemplate);
    // Just one object: that of the first verification was destroyed, and only the second, whose
    // destruction was refused, is left.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(helper->readAttribute(left[0], CKA_KEY_TYPE), ulongBytes(pkcs11::CKK_GOSTR3410_512));
    EXPECT_EQ(helper->readAttribute(left[0], CKA_DERIVE), pkcs11::TRUE_VALUE);
    EXPECT_EQ(helper->readAttribute(left[0], CKA_GOSTR3410_PARAMS),
              der::encode(ObjectIdentifier("1.2.643.7.1.2.1.2.2")));
    // One marked byte at the start of each 64-byte half shows the reversal. Byte i of a half moves
    // to 63 - i, so 0xAA goes from 0 to 63 and 0xBB from 64 to 127. Reversing the whole key would
    // put 0xAA at 127 instead.
    ByteVector halves(128, 0x01);
    halves[0] = 0xAA;
    halves[64] = 0xBB;
    // The result does not matter here, since C_Verify is still forced to fail. The call is made
    // for the object it leaves behind.
    helper->verifySign({0x01}, {0x02}, halves, ObjectIdentifier("1.2.643.7.1.2.1.2.2"), {});
    const auto both = helper->findObjects(searchTemplate);
    ASSERT_EQ(both.size(), 2u);
    const ByteVector value = helper->readAttribute(both[1], CKA_VALUE);
    ASSERT_EQ(value.size(), 128u);
    EXPECT_EQ(value[63], 0xAA);
    EXPECT_EQ(value[127], 0xBB);
    script.reset();
}

TEST_F(HelperScripted, VerificationFailuresOtherThanNoMatchAreThrownAndTheObjectStillGoes)
{
    const auto helper = open(SessionMode::NoLogin, "");
    const ByteVector key(64, 0x05);
    script.forceReturn("C_Verify", 1, CKR_DEVICE_ERROR);
    EXPECT_THROW(helper->verifySign({0x01}, {0x02, 0x03}, key, ObjectIdentifier("1.2.643.2.2.35.1"), {}),
                 pkcs11::Exception);
    // Call number 2, because the verification above has already made the first C_VerifyInit. This
    // time the failure comes after the object exists but before C_Verify.
    script.forceReturn("C_VerifyInit", 2, CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_THROW(helper->verifySign({0x01}, {0x02, 0x03}, key, ObjectIdentifier("1.2.643.2.2.35.1"), {}),
                 pkcs11::Exception);
    EXPECT_THROW(helper->verifySign({0x01}, {0x02, 0x03}, key, ObjectIdentifier("1.2.643.9.9"), {}),
                 Gost3410ECParamsUnsupported);
    // Two objects for three attempts: the unknown parameter set is refused before anything is
    // created. Both objects are destroyed although their verifications threw.
    EXPECT_EQ(count("C_CreateObject"), 2u);
    EXPECT_EQ(count("C_DestroyObject"), 2u);

    CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
    Pkcs11Template rsaKey{{CKA_CLASS, &publicClass, sizeof(publicClass)}};
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    EXPECT_TRUE(helper->verifyRsaSign({0x01}, {0x02}, rsaKey, rsa));
    script.forceReturn("C_Verify", 0, CKR_SIGNATURE_INVALID);
    EXPECT_FALSE(helper->verifyRsaSign({0x01}, {0x02}, rsaKey, rsa));
    // For RSA only CKR_SIGNATURE_INVALID means "does not match". A wrong signature length is
    // thrown like any other error.
    script.forceReturn("C_Verify", 0, CKR_SIGNATURE_LEN_RANGE);
    EXPECT_THROW(helper->verifyRsaSign({0x01}, {0x02}, rsaKey, rsa), pkcs11::Exception);
    // Holds over every path of the test, with a match, without one and with an exception: each
    // object created is destroyed again.
    EXPECT_EQ(count("C_CreateObject"), count("C_DestroyObject"));
}

TEST_F(HelperScripted, SessionKeysByCipher)
{
    const auto helper = open();
    const CK_OBJECT_HANDLE base = addKey({0x01}, pkcs11::PRIVATE_KEY_VALUE);
    CK_MECHANISM derive{0xA3A00051, nullptr, 0};
    const ObjectIdentifier set("1.2.643.7.1.2.5.1.1");
    // The cipher alone decides the key type. The base key, the derivation mechanism and the
    // parameter set are the same in all three rounds.
    const std::pair<AlgorithmId, CK_KEY_TYPE> cases[] = {
        {GOST_R3412_2015_M, 0xA3A00013}, {GOST_R3412_2015_K, 0xD4321004}, {GOST_28147, CKK_GOST28147}};
    for (const auto& [cipher, type] : cases) {
        const CK_OBJECT_HANDLE key = helper->createSessionKey(base, &derive, set, cipher, {});
        EXPECT_EQ(helper->readAttribute(key, CKA_KEY_TYPE), ulongBytes(type)) << cipher.name();
        // The set goes into the GOST 28147 attribute for the two newer ciphers as well.
        EXPECT_EQ(helper->readAttribute(key, CKA_GOST28147_PARAMS), der::encode(set));
        EXPECT_EQ(helper->readAttribute(key, CKA_TOKEN), pkcs11::FALSE_VALUE);
        EXPECT_EQ(helper->readAttribute(key, CKA_EXTRACTABLE), pkcs11::TRUE_VALUE);
    }
    EXPECT_EQ(count("C_DeriveKey"), 3u);
    EXPECT_THROW(helper->createSessionKey(base, &derive, set, RSA_ENCRYPTION, {}), UnsupportedAlgorithm);
    // Still three: a cipher without a key type is refused before the module is asked to derive
    // anything.
    EXPECT_EQ(count("C_DeriveKey"), 3u);
}

TEST_F(HelperScripted, ACategoryTheModuleRefusesIsLeftOut)
{
    const auto helper = open();
    const ByteVector der = openssl_cli::readFile(CHAIN_DIR "/tc256A/ee.der");
    // Stops here if the test data cannot be read, since an empty certificate would make the later
    // checks meaningless.
    ASSERT_FALSE(der.empty());
    // An older certificate under the same id, of another kind, and one of another id.
    const CK_OBJECT_HANDLE older = addKey({0x01, 0x01}, pkcs11::CERTIFICATE_VALUE);
    const CK_OBJECT_HANDLE other = addKey({0x01, 0x02}, pkcs11::CERTIFICATE_VALUE);
    // Fails only the first attempt. The second, with one attribute fewer, is let through.
    script.forceReturn("C_CreateObject", 1, CKR_ATTRIBUTE_TYPE_INVALID);
    const CK_OBJECT_HANDLE created = helper->importCertificate({0x01, 0x01}, "holder", der, 1, true);
    // Ten attributes at first, then nine: the import is repeated once, and the check below shows
    // that the certificate category is the one dropped.
    EXPECT_EQ(script.callsOf("C_CreateObject"),
              (std::vector<std::string>{"C_CreateObject session=1 count=10", "C_CreateObject session=1 count=9"}));
    EXPECT_THROW(helper->readAttribute(created, CKA_CERTIFICATE_CATEGORY), pkcs11::Exception);
    EXPECT_EQ(helper->readAttribute(created, CKA_VALUE), der);
    EXPECT_EQ(helper->readAttribute(created, CKA_PRIVATE), pkcs11::TRUE_VALUE);
    // The new certificate has the same id and class as the older one, so the clean-up has to spare
    // the handle just created, and also the certificate under the other id.
    EXPECT_EQ(script.callsOf("C_DestroyObject"),
              std::vector<std::string>{"C_DestroyObject session=1 object=" + std::to_string(older)});
    EXPECT_EQ(helper->readAttribute(other, CKA_ID), (ByteVector{0x01, 0x02}));
    // A second refusal is the caller's.
    script.forceReturn("C_CreateObject", 0, CKR_TEMPLATE_INCONSISTENT);
    EXPECT_THROW(helper->importCertificate({0x01, 0x03}, "x", der, 2, false), pkcs11::Exception);
}

TEST_F(HelperScripted, AModuleWithoutChainVerificationIsRefused)
{
    const auto helper = open(SessionMode::NoLoginAllSlots, "");
    // index is passed by reference for the result. The start value 7 shows that a refused call
    // leaves it alone.
    std::uint32_t index = 7;
    EXPECT_THROW(helper->verifyCertificate({1}, {2}, {}, index), std::runtime_error);
    EXPECT_EQ(index, 7u);
}

TEST(HelperFunctions, KeyLabels)
{
    // The label is the id in lowercase hex without leading zeros: 0x05 gives "5" and not "05", and
    // an id of 0 gives an empty label.
    const std::pair<std::uint8_t, const char*> cases[] = {{0x00, ""}, {0x05, "5"}, {0x0F, "f"}, {0x1A, "1a"},
                                                          {0xFF, "ff"}};
    for (const auto& [id, label] : cases)
        EXPECT_EQ(pkcs11::keyLabel(id), label) << int(id);
}

TEST(HelperFunctions, DigestMechanisms)
{
    const std::pair<AlgorithmId, CK_MECHANISM_TYPE> cases[] = {
        {GOST_R_3411_1994, 0x1210}, {GOST_R_3411_2012_256, 0xD4321012}, {GOST_R_3411_2012_512, 0xD4321013},
        {SHA1, 0x220},              {SHA224, 0x255},                     {SHA256, 0x250},
        {SHA384, 0x260},            {SHA512, 0x270}};
    for (const auto& [algorithm, mechanism] : cases)
        EXPECT_EQ(pkcs11::digestAlgorithm(algorithm), mechanism) << algorithm.name();
    // An algorithm that merely contains a digest, such as RSA with SHA-256, is not reduced to it.
    // A default-constructed identifier is refused in the same way.
    for (const AlgorithmId& other : {GOST_R_3410_2001, SHA256_WITH_RSA_ENCRYPTION, GOST_28147, AlgorithmId()}) {
        try {
            pkcs11::digestAlgorithm(other);
            FAIL() << other.name();
        } catch (const UnsupportedAlgorithm& error) {
            // The exception carries the name of the refused algorithm, which EXPECT_THROW could
            // not check, hence the try block.
            EXPECT_EQ(error.algorithm(), other.name());
        }
    }
}

} // namespace
